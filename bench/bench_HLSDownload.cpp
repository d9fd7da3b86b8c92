// A 5-minute 720p HLS episode over HTTPS on loopback, downloaded by the app's session and by the
// ffmpeg command line (`ffmpeg -i <master> -c copy out.mp4`) in the same run, from the same
// in-process server. Reports both times and the session's speed against ffmpeg's (above 1:
// faster). Needs the episode: cmake --build build --target mivora_bench_media

#include "Playback/HLSDownloadSession.h"

#include "Support/TestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

QString episodeFolder()
{
    // MIVORA_BENCH_MEDIA_DIR is a string literal set at build time, joined with "/episode" into
    // one literal.
    return QStringLiteral(MIVORA_BENCH_MEDIA_DIR "/episode");
}

// Waits on the event loop (the server answers there) until `done` or 10 minutes.
template <typename Done>
bool spin(Done done)
{
    // The check timer polls `done` every 5 ms, because what it watches changes in signal handlers
    // that run inside this loop, not in the loop itself.
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start();
    // Ten minutes is the cap: after it the loop quits whatever `done` says, and the final `done()`
    // tells a timeout from a finish.
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    // A condition that already holds returns at once instead of waiting for the first tick.
    if (!done())
        loop.exec();
    return done();
}

void BM_DownloadBesideFFmpeg(benchmark::State &state)
{
    // Without the built episode the benchmark is skipped rather than timed against a server with
    // nothing to serve.
    if (!QFile::exists(episodeFolder() + QStringLiteral("/master.m3u8")))
        return state.SkipWithError("benchmark episode missing: build target mivora_bench_media");
    TestServer server;
    server.serveFolder(QStringLiteral("/episode/"), episodeFolder());
    const QUrl master = server.url(QStringLiteral("/episode/master.m3u8"));
    QTemporaryDir folder;
    double sessionTotal = 0;
    double ffmpegTotal = 0;
    for (auto _ : state) {
        HLSDownloadSession::Options options;
        options.folder = folder.path();
        options.caFile = TestServer::certificatePath();
        HLSDownloadSession session(options);
        // Outer empty means not completed yet; inner empty means completed without error; inner
        // set holds the error text.
        std::optional<std::optional<QString>> outcome;
        QObject::connect(&session, &DownloadSession::completed, &session,
                         [&](DownloadSession::TaskId, const QString &, const std::optional<QString> &error) { outcome = error; });
        QElapsedTimer timer;
        timer.start();
        const auto task = session.createTask({master, QStringLiteral("Mivora-iOS/1.0"), QStringLiteral("bench")},
                                             QStringLiteral("1-1"));
        session.resume(task);
        // A timeout leaves the outer optional empty, so the message reads "no end"; any failure
        // ends the whole benchmark, not just this iteration.
        if (!spin([&] { return outcome.has_value(); }) || *outcome)
            return state.SkipWithError(qPrintable(QStringLiteral("session: %1").arg(outcome && *outcome ? **outcome : QStringLiteral("no end"))));
        const double sessionSeconds = double(timer.nsecsElapsed()) / 1e9;

        QProcess ffmpeg;
        const QString out = folder.filePath(QStringLiteral("ffmpeg.mp4"));
        timer.restart();
        // ffmpeg gets the same user agent, certificate and master URL as the session, and -y
        // overwrites the file from the previous iteration.
        ffmpeg.start(QStringLiteral(FFMPEG_EXECUTABLE),
                     {"-hide_banner", "-loglevel", "error", "-nostdin", "-tls_verify", "1", "-ca_file",
                      TestServer::certificatePath(), "-user_agent", "Mivora-iOS/1.0", "-i", master.toString(), "-c",
                      "copy", "-y", out});
        if (!spin([&] { return ffmpeg.state() == QProcess::NotRunning; }) || ffmpeg.exitCode() != 0)
            return state.SkipWithError(qPrintable(QStringLiteral("ffmpeg: ") + QString::fromUtf8(ffmpeg.readAllStandardError())));
        const double ffmpegSeconds = double(timer.nsecsElapsed()) / 1e9;

        // Only the session's time becomes the reported iteration time (manual time, see the
        // registration); ffmpeg's time goes only into the counters.
        state.SetIterationTime(sessionSeconds);
        sessionTotal += sessionSeconds;
        ffmpegTotal += ffmpegSeconds;
        // Removing and recreating the folder leaves each iteration's session nothing from the last
        // one.
        QDir(folder.path()).removeRecursively();
        QDir().mkpath(folder.path());
    }
    state.counters["session_s"] = benchmark::Counter(sessionTotal / double(state.iterations()));
    state.counters["ffmpeg_s"] = benchmark::Counter(ffmpegTotal / double(state.iterations()));
    // A ratio of totals: for example 30 s of ffmpeg against 20 s of session gives 1.5.
    state.counters["speed_vs_ffmpeg"] = benchmark::Counter(ffmpegTotal / sessionTotal);
}
BENCHMARK(BM_DownloadBesideFFmpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // The event loops, timers and QProcess above need a QCoreApplication before any benchmark
    // runs.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
