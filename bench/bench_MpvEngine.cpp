// Time from load to the first position report for the local HLS test clip: the engine beside a
// bare libmpv handle with only the headless options (the baseline), and beside the mpv
// command-line player when it is installed (`mpv --vo=null --ao=null --frames=1`, which also
// pays for its own start-up).

#include "Playback/MpvEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <mpv/client.h>

#include <clocale>

namespace {

QUrl clip()
{
#ifdef MIVORA_TEST_MEDIA_DIR
    return QUrl::fromLocalFile(QStringLiteral(MIVORA_TEST_MEDIA_DIR "/hls/master.m3u8"));
#else
    return {};
#endif
}

void BM_EngineLoadToFirstReport(benchmark::State &state)
{
    if (clip().isEmpty())
        return state.SkipWithError("test media not built");
    MpvEngine::Options options;
    options.headless = true;
    MpvEngine engine(options);
    for (auto _ : state) {
        QEventLoop loop;
        bool reported = false;
        const auto connection = QObject::connect(&engine, &PlayerEngine::timeReported, &loop, [&] {
            reported = true;
            loop.quit();
        });
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        PlayerItemRequest request;
        request.url = clip();
        request.userAgent = QStringLiteral("Mivora-iOS/1.0");
        engine.load(request);
        loop.exec();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        QObject::disconnect(connection);
        engine.unload();
        if (!reported)
            return state.SkipWithError(qPrintable(QStringLiteral("no time report, iteration %1").arg(state.iterations())));
    }
}
BENCHMARK(BM_EngineLoadToFirstReport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_BareLibmpvLoadToFirstReport(benchmark::State &state)
{
    if (clip().isEmpty())
        return state.SkipWithError("test media not built");
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle *mpv = mpv_create();
    mpv_set_option_string(mpv, "vo", "null");
    mpv_set_option_string(mpv, "ao", "null");
    mpv_initialize(mpv);
    const QByteArray url = clip().toEncoded();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const char *command[] = {"loadfile", url.constData(), "replace", nullptr};
        mpv_command(mpv, command);
        bool restarted = false;
        while (!restarted) {
            const mpv_event *event = mpv_wait_event(mpv, 20);
            if (event->event_id == MPV_EVENT_NONE)
                break;
            restarted = event->event_id == MPV_EVENT_PLAYBACK_RESTART;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        const char *stop[] = {"stop", nullptr};
        mpv_command(mpv, stop);
        if (!restarted)
            return state.SkipWithError("no playback start");
    }
    mpv_terminate_destroy(mpv);
}
BENCHMARK(BM_BareLibmpvLoadToFirstReport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_MpvCommandLineFirstFrame(benchmark::State &state)
{
    const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
    if (mpv.isEmpty() || clip().isEmpty())
        return state.SkipWithError("mpv command-line player not installed");
    for (auto _ : state) {
        QProcess process;
        QElapsedTimer timer;
        timer.start();
        process.start(mpv, {QStringLiteral("--vo=null"), QStringLiteral("--ao=null"), QStringLiteral("--frames=1"),
                            QStringLiteral("--no-config"), QStringLiteral("--really-quiet"), clip().toString()});
        process.waitForFinished(20000);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_MpvCommandLineFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
