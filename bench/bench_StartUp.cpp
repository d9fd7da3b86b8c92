// Start-up: from launching the program to its window's first frame, Mivora side by side with the
// smallest Qt Quick program (one window, one text), in one run and on the same platform
// (offscreen), each a new process every iteration, the two taking turns. Then each program's
// memory once it has idled for a second: the minimal window after its first frame, Mivora after
// its home tab has shown its content and pictures, and again once its picture helpers beyond
// the first have ended after their quiet spell.
//
//   bench_StartUp     // per case: medians of mivora_ms, minimal_ms, ratio, *_MiB (resident),
//                     // *_PSS_MiB, mivora_peak_MiB (the highest resident size of the run),
//                     // helpers_PSS_MiB (its picture helpers') and with_helpers_PSS_MiB, both
//                     // after the quiet spell and a second after the home settled (*_at_1s),
//                     // helpers_at_1s (how many ran then), helpers_private_MiB, vs_app_alone
//                     // (with_helpers_PSS_MiB against the app's PSS had it no helper: the same
//                     // less what only the helpers hold), with_helpers_private_MiB (what the app
//                     // and its helpers hold alone, which other programs sharing libraries leave
//                     // as it is), and with_helpers_peak_MiB (the
//                     // highest resident size of the app and its helpers together, sampled)
//     service:0       no service configured: the home tab shows its error cards
//     service:1       the home tab loaded from the local stand-in (titles, news and artwork)
//     service:2       the same over the hostile stand-in, whose banners and many posters declare
//                     huge progressive pictures; peak_vs_service1 compares its peak with service:1's
//                     (the goal is under 2), settled_vs_service1 its resident size once settled
//                     (the goal is under 1.2)
//     thresholds:1    the app with fixed heap thresholds on top of its own giving back (blocks
//                     under 32 MiB from the heaps, a heap's top kept up to 16 MiB, set through
//                     GLIBC_TUNABLES), to compare with thresholds:0 in the same run
//
// Every run gets its own empty home, data, cache and runtime folders, and no session bus (the
// keychain read at start-up fails at once instead of waiting for a secret service): the app
// starts as the guest, with no cached picture.

#include "Core/JSONValue.h"
#include "Support/StandinProcess.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

struct Start
{
    double seconds = 0;
    double residentMiB = 0;
    double proportionalMiB = 0;
    double helpersPSSMiB = 0; // its picture helpers'
    double helpersPrivateMiB = 0;
    double privateMiB = 0; // the app's own, which other processes' sharing cannot move
    double peakMiB = 0;
    double withHelpersPeakMiB = 0;
    // A second after the home settled, before the quiet spell.
    double proportionalAt1sMiB = 0;
    double helpersPSSAt1sMiB = 0;
    int helpersAt1s = 0;
    bool ok = false;
};

// A value of /proc/PID/<file> ("VmRSS:", "Pss:"), in MiB.
double memoryMiB(qint64 pid, const char *file, const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// The processes `pid` started that still run (its picture helpers).
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(tasks.filePath(task + QStringLiteral("/children")));
        if (list.open(QIODevice::ReadOnly)) {
            for (const QByteArray &child : list.readAll().split(' '))
                if (child.trimmed().toLongLong() > 0)
                    children.append(child.trimmed().toLongLong());
        }
    }
    return children;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs `program` until it prints `ready` (after "first-frame"), lets it idle for a second and
// reads its memory.
Start launch(const QString &program, const QStringList &arguments, const QByteArray &ready, bool thresholds = false)
{
    QTemporaryDir home;
    for (const char *folder : {"home", "data", "config", "cache", "runtime"})
        QDir(home.path()).mkpath(QLatin1String(folder));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    if (thresholds)
        environment.insert(QStringLiteral("GLIBC_TUNABLES"),
                           QStringLiteral("glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=16777216"));

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    Start result;
    QByteArray output;
    const auto sample = [&] {
        double resident = memoryMiB(process.processId(), "status", "VmRSS:");
        for (const qint64 helper : childrenOf(process.processId()))
            resident += memoryMiB(helper, "status", "VmRSS:");
        result.withHelpersPeakMiB = std::max(result.withHelpersPeakMiB, resident);
    };
    const auto waitFor = [&](const QByteArray &line, qint64 limit) {
        while (!output.contains(line) && process.state() != QProcess::NotRunning && timer.elapsed() < limit) {
            if (process.waitForReadyRead(20))
                output += process.readAllStandardOutput();
            sample();
        }
        return output.contains(line);
    };
    const auto helpersPSS = [&] {
        double sum = 0;
        for (const qint64 helper : childrenOf(process.processId()))
            sum += memoryMiB(helper, "smaps_rollup", "Pss:");
        return sum;
    };
    result.ok = waitFor("first-frame\n", 30000);
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    if (result.ok && !ready.isEmpty())
        result.ok = waitFor(ready, 90000);
    if (result.ok) {
        const auto idle = [&](qint64 milliseconds) {
            QElapsedTimer idled;
            idled.start();
            while (idled.elapsed() < milliseconds) {
                QThread::msleep(20);
                sample();
            }
        };
        idle(1000);
        result.proportionalAt1sMiB = memoryMiB(process.processId(), "smaps_rollup", "Pss:");
        result.helpersPSSAt1sMiB = helpersPSS();
        result.helpersAt1s = int(childrenOf(process.processId()).size());
        // The quiet spell runs from the last picture decoded, which may come after the home
        // settled: until one helper is left, and a second more.
        QElapsedTimer quiet;
        quiet.start();
        while (childrenOf(process.processId()).size() > 1 && quiet.elapsed() < 30000)
            idle(100);
        idle(1000);
        result.residentMiB = memoryMiB(process.processId(), "status", "VmRSS:");
        result.proportionalMiB = memoryMiB(process.processId(), "smaps_rollup", "Pss:");
        result.helpersPSSMiB = helpersPSS();
        result.privateMiB = memoryMiB(process.processId(), "smaps_rollup", "Private_Clean:")
            + memoryMiB(process.processId(), "smaps_rollup", "Private_Dirty:");
        for (const qint64 helper : childrenOf(process.processId()))
            result.helpersPrivateMiB += memoryMiB(helper, "smaps_rollup", "Private_Clean:")
                + memoryMiB(helper, "smaps_rollup", "Private_Dirty:");
        result.peakMiB = memoryMiB(process.processId(), "status", "VmHWM:");
    }
    process.kill();
    process.waitForFinished(5000);
    return result;
}

// The app with an info file of its own, naming the stand-in: the program is hard-linked (or
// copied) into a folder beside the build's, since the app reads the info file next to itself.
struct Bundle
{
    std::unique_ptr<QTemporaryDir> folder;
    QString program;

    bool make(const JSONValue &service)
    {
        const QFileInfo app(QStringLiteral(MIVORA_APP));
        folder = std::make_unique<QTemporaryDir>(app.dir().filePath(QStringLiteral("bench-bundle-XXXXXX")));
        if (!folder->isValid())
            return false;
        const QString linked = folder->filePath(app.fileName());
        if (::link(QFile::encodeName(app.filePath()).constData(), QFile::encodeName(linked).constData()) != 0
            && !QFile::copy(app.filePath(), linked))
            return false;
        const JSONValue info = JSONValue::object({
            {"CFBundleShortVersionString", "1.0"},
            {"MivoraBaseURL", service["base_url"]},
            {"MivoraAPIKey", service["api_key"]},
            {"MivoraDevelopmentCA", service["ca_file"]},
        });
        QFile file(folder->filePath(QStringLiteral("Info.json")));
        if (!file.open(QIODevice::WriteOnly) || file.write(info.encode().value_or(QByteArray())) <= 0)
            return false;
        program = linked;
        return true;
    }
};

// Made by the first case that needs them (the plain stand-in, then the hostile one), ended
// before the application object.
std::unique_ptr<StandinProcess> standins[2];
std::unique_ptr<Bundle> bundles[2];
// The medians over the plain stand-in, for the hostile case to compare with, per thresholds arm.
double plainPeakMiB[2] = {0, 0};
double plainMiB[2] = {0, 0};
double plainWithHelpersPeakMiB[2] = {0, 0};
double plainWithHelpersPSSMiB[2] = {0, 0};
double plainWithHelpersPrivateMiB[2] = {0, 0};

void BM_StartUp(benchmark::State &state)
{
    const int kind = int(state.range(0));
    const bool thresholds = state.range(1) != 0;
    const bool service = kind > 0;
    QString app = QStringLiteral(MIVORA_APP);
    if (service) {
        std::unique_ptr<StandinProcess> &standin = standins[kind - 1];
        std::unique_ptr<Bundle> &bundle = bundles[kind - 1];
        if (!standin) {
            standin = std::make_unique<StandinProcess>();
            const QStringList arguments = kind == 2 ? QStringList{QStringLiteral("--hostile")} : QStringList();
            if (!standin->start(QStringLiteral(MIVORA_BENCH_STANDIN_DATA), arguments))
                return state.SkipWithError("the stand-in did not start");
            bundle = std::make_unique<Bundle>();
            if (!bundle->make(standin->info))
                return state.SkipWithError("no app bundle for the stand-in");
        }
        if (!bundle || bundle->program.isEmpty())
            return state.SkipWithError("the stand-in did not start");
        app = bundle->program;
    }
    std::vector<double> appSeconds, minimalSeconds, appMiB, minimalMiB, appPSS, minimalPSS, appPeak, helpersPSS;
    std::vector<double> withHelpersPeak, appPSSAt1s, helpersPSSAt1s, helpersAt1s, helpersPrivate, withHelpersPrivate;
    bool appFirst = false;
    for (auto _ : state) {
        // The two take turns going first, so that neither always runs on a warmer machine.
        appFirst = !appFirst;
        Start mivora, small;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == appFirst)
                mivora = launch(app, {QStringLiteral("--report-first-frame")},
                                service ? QByteArray("home-settled\n") : QByteArray(), thresholds);
            else
                small = launch(QStringLiteral(MIVORA_MINIMAL_QUICK), {}, {});
        }
        if (!small.ok || !mivora.ok)
            return state.SkipWithError(service ? "a program did not draw its first frame, or the home tab did not load"
                                               : "a program did not draw its first frame");
        appSeconds.push_back(mivora.seconds);
        minimalSeconds.push_back(small.seconds);
        appMiB.push_back(mivora.residentMiB);
        minimalMiB.push_back(small.residentMiB);
        appPSS.push_back(mivora.proportionalMiB);
        helpersPSS.push_back(mivora.helpersPSSMiB);
        appPeak.push_back(mivora.peakMiB);
        withHelpersPeak.push_back(mivora.withHelpersPeakMiB);
        appPSSAt1s.push_back(mivora.proportionalAt1sMiB);
        helpersPSSAt1s.push_back(mivora.helpersPSSAt1sMiB);
        helpersAt1s.push_back(mivora.helpersAt1s);
        helpersPrivate.push_back(mivora.helpersPrivateMiB);
        withHelpersPrivate.push_back(mivora.privateMiB + mivora.helpersPrivateMiB);
        minimalPSS.push_back(small.proportionalMiB);
        state.SetIterationTime(mivora.seconds);
    }
    const double appTime = median(appSeconds), minimalTime = median(minimalSeconds);
    state.counters["mivora_ms"] = appTime * 1000;
    state.counters["minimal_ms"] = minimalTime * 1000;
    state.counters["ratio"] = minimalTime > 0 ? appTime / minimalTime : 0;
    state.counters["mivora_MiB"] = median(appMiB);
    state.counters["minimal_MiB"] = median(minimalMiB);
    state.counters["MiB_ratio"] = median(minimalMiB) > 0 ? median(appMiB) / median(minimalMiB) : 0;
    state.counters["mivora_PSS_MiB"] = median(appPSS);
    state.counters["minimal_PSS_MiB"] = median(minimalPSS);
    // The app's pictures are decoded in helpers: they count with it.
    state.counters["helpers_PSS_MiB"] = median(helpersPSS);
    state.counters["with_helpers_PSS_MiB"] = median(appPSS) + median(helpersPSS);
    state.counters["with_helpers_PSS_at_1s_MiB"] = median(appPSSAt1s) + median(helpersPSSAt1s);
    state.counters["helpers_PSS_at_1s_MiB"] = median(helpersPSSAt1s);
    state.counters["helpers_at_1s"] = median(helpersAt1s);
    state.counters["mivora_peak_MiB"] = median(appPeak);
    state.counters["with_helpers_peak_MiB"] = median(withHelpersPeak);
    const double withHelpersPSS = median(appPSS) + median(helpersPSS);
    // Without its helpers the app would hold what it shares with them and they do not hold alone.
    state.counters["helpers_private_MiB"] = median(helpersPrivate);
    state.counters["vs_app_alone"] = withHelpersPSS / (withHelpersPSS - median(helpersPrivate));
    state.counters["with_helpers_private_MiB"] = median(withHelpersPrivate);
    if (kind == 1) {
        plainPeakMiB[thresholds] = median(appPeak);
        plainMiB[thresholds] = median(appMiB);
        plainWithHelpersPeakMiB[thresholds] = median(withHelpersPeak);
        plainWithHelpersPSSMiB[thresholds] = withHelpersPSS;
        plainWithHelpersPrivateMiB[thresholds] = median(withHelpersPrivate);
    }
    if (kind == 2 && plainPeakMiB[thresholds] > 0) {
        state.counters["peak_vs_service1"] = median(appPeak) / plainPeakMiB[thresholds];
        state.counters["with_helpers_peak_vs_service1"] = median(withHelpersPeak) / plainWithHelpersPeakMiB[thresholds];
        state.counters["with_helpers_PSS_vs_service1"] = withHelpersPSS / plainWithHelpersPSSMiB[thresholds];
        state.counters["with_helpers_private_vs_service1"] =
            median(withHelpersPrivate) / plainWithHelpersPrivateMiB[thresholds];
    }
    if (kind == 2 && plainMiB[thresholds] > 0)
        state.counters["settled_vs_service1"] = median(appMiB) / plainMiB[thresholds];
}
BENCHMARK(BM_StartUp)
    ->ArgNames({"service", "thresholds"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (std::unique_ptr<Bundle> &bundle : bundles)
        bundle.reset();
    for (std::unique_ptr<StandinProcess> &standin : standins)
        standin.reset();
    return 0;
}
