// Player timings over HTTPS on loopback (a 12-second 720p HLS clip with a 360p second variant,
// made at build time, served by the test server on a thread of its own), each beside a bare libmpv handle doing the same with only the options it needs
// (null outputs, the test certificate) and reading its events with mpv_wait_event:
//   FirstPlayback   a fresh player, load to the first frame (playback restart);
//   QualitySwitch   playing one variant, the other variant at the same position;
//   NextEpisode     playing, then pause, stop and the next item from its start;
// each over HTTPS (local:0) and from local files (local:1);
// and the mpv command line from its start to the first frame (its "playback restart complete"
// log line), when it is installed. Compare each Engine figure with its Bare one.

#include "Playback/MpvEngine.h"

#include "Support/ServerThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <mpv/client.h>

#include <clocale>
#include <memory>

namespace {

// The test server on a thread of its own, so that a bare handle may block on its events.
ServerThread &server()
{
    static ServerThread running(
        [](TestServer &server) { server.serveFolder(QStringLiteral("/"), QStringLiteral(MIVORA_BENCH_HLS_DIR)); });
    return running;
}

// Argument 0: over HTTPS; 1: the same clip as local files (where the load itself is short and
// what the engine adds shows most).
bool local = false;

QUrl media(const QString &path)
{
    return local ? QUrl::fromLocalFile(QStringLiteral(MIVORA_BENCH_HLS_DIR "/") + path) : server().url(u'/' + path);
}
QUrl master() { return media(QStringLiteral("hls/master.m3u8")); }
QUrl variant(int index) { return media(QStringLiteral("hls/v%1/index.m3u8").arg(index)); }

PlayerItemRequest item(const QUrl &url, double start = 0)
{
    PlayerItemRequest request;
    request.url = url;
    request.start = start;
    request.userAgent = QStringLiteral("Mivora-iOS/1.0");
    return request;
}

std::unique_ptr<MpvEngine> makeEngine()
{
    MpvEngine::Options options;
    options.headless = true;
    options.video = MpvEngine::VideoOutput::None;
    options.tlsCaFile = TestServer::certificatePath();
    return std::make_unique<MpvEngine>(options);
}

// Loads `request` (after `before`, timed as well) and waits for the item's first time report,
// which the engine sends at its first frame. Seconds, or a negative value on a failure.
template <typename Before>
double engineLoad(MpvEngine &engine, const PlayerItemRequest &request, Before before)
{
    QEventLoop loop;
    PlayerEngine::ItemId item = 0;
    bool reported = false;
    const auto report = QObject::connect(&engine, &PlayerEngine::timeReported, &loop, [&](PlayerEngine::ItemId id) {
        if (id == item) {
            reported = true;
            loop.quit();
        }
    });
    const auto failure = QObject::connect(&engine, &PlayerEngine::failed, &loop, [&] { loop.quit(); });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    before();
    item = engine.load(request);
    loop.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    QObject::disconnect(report);
    QObject::disconnect(failure);
    return reported ? seconds : -1;
}

double engineLoad(MpvEngine &engine, const PlayerItemRequest &request)
{
    return engineLoad(engine, request, [] {});
}

// Lets the engine play until `seconds` into the item.
bool playUntil(MpvEngine &engine, double seconds)
{
    QEventLoop loop;
    QTimer check;
    check.setInterval(10);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (engine.position() >= seconds)
            loop.quit();
    });
    check.start();
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    return engine.position() >= seconds;
}

struct Bare
{
    Bare()
    {
        std::setlocale(LC_NUMERIC, "C");
        handle = mpv_create();
        mpv_set_option_string(handle, "vo", "null");
        mpv_set_option_string(handle, "ao", "null");
        mpv_set_option_string(handle, "ytdl", "no");
        mpv_set_option_string(handle, "tls-verify", "yes");
        mpv_set_option_string(handle, "tls-ca-file", TestServer::certificatePath().toUtf8().constData());
        mpv_initialize(handle);
        mpv_observe_property(handle, 1, "time-pos", MPV_FORMAT_DOUBLE);
    }
    ~Bare() { mpv_terminate_destroy(handle); }

    void command(std::initializer_list<const char *> words)
    {
        std::vector<const char *> list(words);
        list.push_back(nullptr);
        mpv_command(handle, list.data());
    }
    // loadfile with a start, then the first playback restart. Seconds from `started`.
    double load(const QUrl &url, double start, const QElapsedTimer &started)
    {
        const QByteArray address = url.toEncoded();
        const QByteArray options = "start=" + QByteArray::number(start, 'f', 3);
        command({"loadfile", address.constData(), "replace", options.constData()});
        while (true) {
            const mpv_event *event = mpv_wait_event(handle, 20);
            if (event->event_id == MPV_EVENT_NONE || event->event_id == MPV_EVENT_SHUTDOWN)
                return -1;
            if (event->event_id == MPV_EVENT_END_FILE
                && static_cast<mpv_event_end_file *>(event->data)->reason == MPV_END_FILE_REASON_ERROR)
                return -1;
            if (event->event_id == MPV_EVENT_PLAYBACK_RESTART)
                return double(started.nsecsElapsed()) / 1e9;
            if (event->event_id == MPV_EVENT_PROPERTY_CHANGE && event->reply_userdata == 1) {
                const auto *property = static_cast<mpv_event_property *>(event->data);
                if (property->format == MPV_FORMAT_DOUBLE)
                    position = *static_cast<double *>(property->data);
            }
        }
    }
    bool playUntil(double seconds)
    {
        QElapsedTimer waited;
        waited.start();
        while (position < seconds && waited.elapsed() < 20000) {
            const mpv_event *event = mpv_wait_event(handle, 1);
            if (event->event_id == MPV_EVENT_PROPERTY_CHANGE && event->reply_userdata == 1) {
                const auto *property = static_cast<mpv_event_property *>(event->data);
                if (property->format == MPV_FORMAT_DOUBLE)
                    position = *static_cast<double *>(property->data);
            }
        }
        return position >= seconds;
    }

    mpv_handle *handle = nullptr;
    double position = 0;
};

void report(benchmark::State &state, double seconds)
{
    if (seconds < 0)
        state.SkipWithError("no first frame");
    else
        state.SetIterationTime(seconds);
}

void BM_FirstPlayback_Engine(benchmark::State &state)
{
    local = state.range(0) == 1;
    for (auto _ : state) {
        auto engine = makeEngine();
        report(state, engineLoad(*engine, item(master())));
    }
}
BENCHMARK(BM_FirstPlayback_Engine)->ArgName("local")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_FirstPlayback_Bare(benchmark::State &state)
{
    local = state.range(0) == 1;
    for (auto _ : state) {
        Bare bare;
        QElapsedTimer timer;
        timer.start();
        report(state, bare.load(master(), 0, timer));
    }
}
BENCHMARK(BM_FirstPlayback_Bare)->ArgName("local")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_QualitySwitch_Engine(benchmark::State &state)
{
    local = state.range(0) == 1;
    auto engine = makeEngine();
    for (auto _ : state) {
        const bool playing = engineLoad(*engine, item(variant(0))) >= 0 && playUntil(*engine, 1.0);
        if (!playing)
            return state.SkipWithError("the first variant did not play");
        report(state, engineLoad(*engine, item(variant(1), engine->position())));
    }
}
BENCHMARK(BM_QualitySwitch_Engine)->ArgName("local")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_QualitySwitch_Bare(benchmark::State &state)
{
    local = state.range(0) == 1;
    Bare bare;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        bare.position = 0;
        if (bare.load(variant(0), 0, timer) < 0 || !bare.playUntil(1.0))
            return state.SkipWithError("the first variant did not play");
        timer.restart();
        report(state, bare.load(variant(1), bare.position, timer));
    }
}
BENCHMARK(BM_QualitySwitch_Bare)->ArgName("local")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_NextEpisode_Engine(benchmark::State &state)
{
    local = state.range(0) == 1;
    auto engine = makeEngine();
    for (auto _ : state) {
        const bool playing = engineLoad(*engine, item(variant(0))) >= 0 && playUntil(*engine, 1.0);
        if (!playing)
            return state.SkipWithError("the episode did not play");
        // What the controller does before another episode: pause, remove the item, load.
        report(state, engineLoad(*engine, item(master()), [&] {
                   engine->pause();
                   engine->unload();
               }));
    }
}
BENCHMARK(BM_NextEpisode_Engine)->ArgName("local")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_NextEpisode_Bare(benchmark::State &state)
{
    local = state.range(0) == 1;
    Bare bare;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        bare.position = 0;
        if (bare.load(variant(0), 0, timer) < 0 || !bare.playUntil(1.0))
            return state.SkipWithError("the episode did not play");
        timer.restart();
        bare.command({"set", "pause", "yes"});
        bare.command({"stop"});
        bare.command({"set", "pause", "no"});
        report(state, bare.load(master(), 0, timer));
    }
}
BENCHMARK(BM_NextEpisode_Bare)->ArgName("local")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_MpvCommandLineToFirstFrame(benchmark::State &state)
{
    local = false;
    const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
    if (mpv.isEmpty())
        return state.SkipWithError("mpv command-line player not installed");
    for (auto _ : state) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        bool started = false;
        QEventLoop loop;
        QByteArray output;
        QObject::connect(&process, &QProcess::readyRead, &loop, [&] {
            output += process.readAll();
            if (output.contains("playback restart complete")) {
                started = true;
                loop.quit();
            }
        });
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        process.start(mpv, {QStringLiteral("--no-config"), QStringLiteral("--vo=null"), QStringLiteral("--ao=null"),
                            QStringLiteral("--ytdl=no"), QStringLiteral("--tls-verify=yes"),
                            QStringLiteral("--tls-ca-file=") + TestServer::certificatePath(),
                            QStringLiteral("--msg-level=all=no,cplayer=v"), master().toString()});
        loop.exec();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        process.kill();
        process.waitForFinished(5000);
        report(state, started ? seconds : -1);
    }
}
BENCHMARK(BM_MpvCommandLineToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
