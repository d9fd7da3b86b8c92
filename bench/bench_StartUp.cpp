// Start-up: from launching the program to its window's first frame, Mivora's home screen side by
// side with the smallest Qt Quick program (one window, one text), in one run and on the same
// platform (offscreen), each a new process every iteration. Counters: both times, their ratio,
// and each program's resident memory once it has idled for a second after its first frame.
//
//   bench_StartUp                      // mivora_ms, minimal_ms, ratio, *_idle_MiB
//
// Every run gets its own empty home, data, cache and runtime folders, and no session bus (the
// keychain read at start-up fails at once instead of waiting for a secret service).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace {

struct Start
{
    double seconds = 0;
    double idleMiB = 0;
    bool ok = false;
};

// VmRSS of a running process, in MiB.
double residentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

Start launch(const QString &program, const QStringList &arguments, bool measureMemory)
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

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    Start result;
    QByteArray output;
    while (!output.contains("first-frame\n") && process.state() != QProcess::NotRunning && timer.elapsed() < 30000) {
        if (process.waitForReadyRead(100))
            output += process.readAllStandardOutput();
    }
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    result.ok = output.contains("first-frame\n");
    if (result.ok && measureMemory) {
        QThread::sleep(1);
        result.idleMiB = residentMiB(process.processId());
    }
    process.kill();
    process.waitForFinished(5000);
    return result;
}

void BM_StartUpToFirstFrame(benchmark::State &state)
{
    double app = 0, minimal = 0, appMiB = 0, minimalMiB = 0;
    bool first = true;
    for (auto _ : state) {
        const Start small = launch(QStringLiteral(MIVORA_MINIMAL_QUICK), {}, first);
        const Start mivora = launch(QStringLiteral(MIVORA_APP), {QStringLiteral("--report-first-frame")}, first);
        if (!small.ok || !mivora.ok) {
            state.SkipWithError("a program did not draw its first frame");
            return;
        }
        if (first) {
            appMiB = mivora.idleMiB;
            minimalMiB = small.idleMiB;
            first = false;
        }
        app += mivora.seconds;
        minimal += small.seconds;
        state.SetIterationTime(mivora.seconds);
    }
    const double runs = double(state.iterations());
    state.counters["mivora_ms"] = app / runs * 1000;
    state.counters["minimal_ms"] = minimal / runs * 1000;
    state.counters["ratio"] = minimal > 0 ? app / minimal : 0;
    state.counters["mivora_idle_MiB"] = appMiB;
    state.counters["minimal_idle_MiB"] = minimalMiB;
}
BENCHMARK(BM_StartUpToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
