/*
 * Tests PlaybackController against a local test server, a scripted fake player engine and a
 * manually advanced clock. The anonymous namespace builds service replies and a Rig that owns the
 * store, engine, clock and controller. Each test slot builds its own Rig, registers server routes,
 * then opens a route or an offline file. It then drives engine events (ready, failure, end,
 * reported position) and clock ticks, and checks engine loads and seeks, controller properties and
 * saved bookmarks. Routes must be registered before open or load, because the streams request goes
 * out during those calls.
 */
#include "Playback/PlaybackController.h"

#include "Core/PlaybackBookmark.h"
#include "Data/PlayerRoute.h"

#include "Support/FakePlayerEngine.h"
#include "Support/JSONText.h"
#include "Support/LibraryFixtures.h"
#include "Support/ManualClock.h"
#include "Support/Running.h"
#include "Support/Settled.h"
#include "Support/StoreFixture.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace std::chrono_literals;

namespace {

// Every path helper and route uses this id, but several tests also hard-code 3 in JSON history,
// bookmark rows and "anime/3/episodes" request filters, so those literals must change with it.
constexpr qint64 animeID = 3;

// The id must equal animeID so that the controller's requests hit the routes the Rig serves.
Anime anime(bool subtitles = false)
{
    Anime title;
    title.id = animeID;
    title.title = QStringLiteral("Тестовое аниме");
    title.subtitles = subtitles;
    return title;
}

// Each quality name yields a distinct URL, so tests tell which stream the engine loaded by
// comparing against streamURL(quality).
QString streamURL(const QString &name)
{
    return QStringLiteral("https://cdn.example/%1/index.m3u8").arg(name);
}

// A streams reply with the house voice-over in the qualities given, best first.
QByteArray streamsReply(const QStringList &qualities)
{
    // Sources keep the order of `qualities`, so the default {"720p", "360p"} makes streams()[0]
    // the 720p stream and streams()[1] the 360p one, which the select tests index directly.
    JSONValue::Array sources;
    for (const QString &quality : qualities)
        sources << JSONValue::object({{"url", streamURL(quality)}, {"quality", quality}, {"translation", "Mivora"}});
    return envelope(*JSONValue::object({{"sources", JSONValue(sources)}}).encode());
}

QByteArray episodesReply(const QList<int> &numbers)
{
    // Numbers are sent in the order given, unsorted, and every episode gets the same title;
    // endOfItem's "unsorted reply" row depends on that order.
    JSONValue::Array episodes;
    for (int number : numbers)
        episodes << JSONValue::object({{"number", number}, {"title", QStringLiteral("Серия")}});
    return envelope(*JSONValue::object({{"episodes", JSONValue(episodes)}}).encode());
}

// Example: streamsPath(2) gives "/api/v1/mobile/player/3/2/streams"; streamRequests matches a
// shorter fragment of the same path.
QString streamsPath(qint64 episode)
{
    return QStringLiteral("/api/v1/mobile/player/%1/%2/streams").arg(animeID).arg(episode);
}

// A store on the test server, a scripted engine, virtual time and the controller on them.
struct Rig
{
    // A null session makes the store a guest's (account id 0). The controller only receives the
    // engine's address and the clock, and both outlive it because it is declared last and so
    // destroyed first.
    explicit Rig(std::optional<QByteArray> session = std::nullopt)
    {
        store = fx.makeStore(std::move(session));
        controller = std::make_unique<PlaybackController>(&engine, clock);
    }

    // The default gives two qualities, best first, which tests that switch quality need.
    void serveStreams(qint64 episode, const QStringList &qualities = {"720p", "360p"})
    {
        fx.server.route("GET", streamsPath(episode), TestServer::json(200, streamsReply(qualities)));
    }
    void serveEpisodes(const QList<int> &numbers)
    {
        fx.server.route("GET", QStringLiteral("/api/v1/anime/%1/episodes").arg(animeID),
                        TestServer::json(200, episodesReply(numbers)));
    }

    // Opens the route and lets its item open with that length.
    void openPlaying(qint64 episode, double length = 1440, bool startOver = false)
    {
        // Counting loads first lets the helper wait for exactly one new load, so it also works
        // when a test opens a second episode on the same Rig.
        const int before = int(engine.loads.size());
        Running run(controller->open(PlayerRoute(anime(), episode, startOver), *store));
        // The load only happens after the streams reply comes back from the server, hence the
        // polling compare.
        QTRY_COMPARE(engine.loads.size(), before + 1);
        // Reporting the item ready with `length` is what lets the open operation finish.
        engine.makeReady(length);
        QVERIFY(run.wait());
    }
    // One clock tick with the engine at `seconds`.
    void tickAt(double seconds)
    {
        // The position is reported before the clock advances, so the tick driven by the advance
        // sees `seconds`.
        engine.report(seconds);
        clock.advance(1s);
    }
    int streamRequests(qint64 episode) const
    {
        // endOfItem uses this to prove that only the current and the next episode's streams were
        // requested.
        return int(fx.requestsTo(QStringLiteral("mobile/player/%1/%2/streams").arg(animeID).arg(episode)).size());
    }

    // Owns the test server and builds the store; its request log is what tests inspect.
    StoreFixture fx;
    std::unique_ptr<ExposedStore> store;
    // Records every load, seek and unload the controller asks for, and emits ready, failure and
    // end on the test's command.
    FakePlayerEngine engine;
    // Virtual time: nothing periodic runs in the controller unless a test calls advance.
    ManualClock clock;
    // Declared last so it is destroyed before the engine and clock it was given.
    std::unique_ptr<PlaybackController> controller;
};

QString mediaFile(const QString &name)
{
    // The offline tests expect clip.mp4 to exist in this directory, gone.mp4 to be absent and hls
    // to be a folder.
    return QDir(QStringLiteral(MIVORA_TEST_MEDIA_DIR)).filePath(name);
}

} // namespace

// Each private slot is one test case; a slot ending in _data supplies the rows that the slot of
// the same name fetches with QFETCH.
class TestPlaybackController : public QObject
{
    Q_OBJECT
private slots:
    void episodeList_data();
    void episodeList();
    void episodeListFailsSilently();
    void secondOpenDropsFirstList();
    void startRules_data();
    void startRules();
    void loadFailures_data();
    void loadFailures();
    void staleLoadIsDropped();
    void stopDuringLoadDropsIt();
    void stopCancelsTheStreamsRequest();
    void loadWithoutOpenDoesNothing();
    void itemFailures_data();
    void itemFailures();
    void userAgent_data();
    void userAgent();
    void selectKeepsPlaybackState_data();
    void selectKeepsPlaybackState();
    void failedSelectKeepsPreviousQuality();
    void selectedFromInstallation();
    void oldItemFailureAfterSelectIsIgnored();
    void rateAppliesNowAndLater();
    void skipIsClamped_data();
    void skipIsClamped();
    void periodicSaves_data();
    void periodicSaves();
    void pendingFractionSeeksOnceLengthIsKnown();
    void savesBeforeAnotherEpisode();
    void savesOnlyForOpeningAccount_data();
    void savesOnlyForOpeningAccount();
    void persistAfterStopStillSaves();
    void endOfItem_data();
    void endOfItem();
    void endedEpisodeStartsOverNextTime();
    void staleEndNeitherSavesNorAdvances();
    void offlineStart_data();
    void offlineStart();
    void offlineMissingFile_data();
    void offlineMissingFile();
    void offlineEndSavesAndLoadsNothing();
};

// Rows pin the episode parser: a missing or non-array "episodes" gives an empty list, invalid
// numbers are dropped, the list is sorted stably by number, a blank title becomes a numbered
// placeholder, and previews fall back field by field.
void TestPlaybackController::episodeList_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<qint64>>("numbers");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("previews");

    QTest::newRow("no episodes key") << QByteArray(R"({"items":[]})") << QList<qint64>{} << QStringList{} << QStringList{};
    QTest::newRow("not an array") << QByteArray(R"({"episodes":{"number":1}})") << QList<qint64>{} << QStringList{}
                                  << QStringList{};
    // Of 0, -2, a missing number, "abc", the text "3" and the bare 7 (not an object), only the
    // text "3" survives, as number 3 with the placeholder title.
    QTest::newRow("numbers that do not count are dropped")
        << QByteArray(R"({"episodes":[{"number":0},{"number":-2},{},{"number":"abc"},{"number":"3"},7]})")
        << QList<qint64>{3} << QStringList{"Серия 3"} << QStringList{""};
    // A title with surrounding spaces is kept untrimmed, while an all-space title counts as blank
    // and is replaced.
    QTest::newRow("titles: blank, surrounded by spaces")
        << QByteArray(R"({"episodes":[{"number":2,"title":"  Начало  "},{"number":1,"title":"   "}]})")
        << QList<qint64>{1, 2} << QStringList{"Серия 1", "  Начало  "} << QStringList{"", ""};
    // Sorting by number is stable: the two episode 2 entries stay in reply order, b before c.
    QTest::newRow("equal numbers keep the service's order")
        << QByteArray(R"({"episodes":[{"number":2,"title":"b"},{"number":1,"title":"a"},{"number":2,"title":"c"}]})")
        << QList<qint64>{1, 2, 2} << QStringList{"a", "b", "c"} << QStringList{"", "", ""};
    // preview_url is tried first, then preview, then thumbnail; blank values are skipped, but a
    // chosen value is kept untrimmed. Episode 3's " t " wins because its first two fields are
    // blank, and episode 4 has none, so it gets "".
    QTest::newRow("previews fall back in order")
        << QByteArray(R"({"episodes":[{"number":1,"preview_url":"p1","preview":"x","thumbnail":"y"},)"
                      R"({"number":2,"preview_url":" ","preview":"p2","thumbnail":"y"},)"
                      R"({"number":3,"preview_url":"","preview":" ","thumbnail":" t "},{"number":4}]})")
        << QList<qint64>{1, 2, 3, 4} << QStringList{"Серия 1", "Серия 2", "Серия 3", "Серия 4"}
        << QStringList{"p1", "p2", " t ", ""};
}

void TestPlaybackController::episodeList()
{
    QFETCH(QByteArray, reply);
    QFETCH(QList<qint64>, numbers);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, previews);

    // Through the service, as the player loads it.
    Rig rig;
    // Streams are served so that the open can finish; the episode list is fetched alongside it.
    rig.serveStreams(1);
    rig.fx.server.route("GET", QStringLiteral("/api/v1/anime/%1/episodes").arg(animeID),
                        TestServer::json(200, envelope(reply)));
    QSignalSpy changed(rig.controller.get(), &PlaybackController::episodesChanged);
    rig.openPlaying(1);
    QTRY_COMPARE(rig.fx.requestsTo(QStringLiteral("anime/3/episodes")).size(), 1);
    // The signal is only awaited when the row parses to a non-empty list.
    if (!numbers.isEmpty())
        QTRY_COMPARE(changed.size(), 1);
    QVERIFY(settled(rig.store->api().session()));

    const QList<Episode> episodes = rig.controller->episodes();
    QCOMPARE(episodes.size(), numbers.size());
    for (qsizetype i = 0; i < episodes.size(); ++i) {
        QCOMPARE(episodes[i].number, numbers[i]);
        QCOMPARE(episodes[i].title, titles[i]);
        QCOMPARE(episodes[i].preview, previews[i]);
    }
    // The static parser, given the same payload, must agree with what the controller holds.
    QCOMPARE(PlaybackController::episodesFrom(parsed(reply)), episodes);
}

// A 500 on the episode list leaves the list empty but raises neither a controller error nor a
// store alert.
void TestPlaybackController::episodeListFailsSilently()
{
    Rig rig;
    rig.serveStreams(1);
    rig.fx.server.route("GET", "/api/v1/anime/3/episodes", TestServer::json(500, failure("Сбой")));
    rig.openPlaying(1);
    QTRY_COMPARE(rig.fx.requestsTo(QStringLiteral("anime/3/episodes")).size(), 1);
    QVERIFY(settled(rig.store->api().session()));
    QVERIFY(rig.controller->episodes().isEmpty());
    QCOMPARE(rig.controller->error(), std::nullopt);
    QCOMPARE(rig.store->alert(), std::nullopt);
}

void TestPlaybackController::secondOpenDropsFirstList()
{
    Rig rig;
    rig.serveStreams(1);
    rig.serveStreams(2);
    rig.fx.server.route("GET", "/api/v1/anime/3/episodes", TestServer::hold());
    rig.openPlaying(1);
    QTRY_COMPARE(rig.fx.requestsTo(QStringLiteral("anime/3/episodes")).size(), 1);
    // The first list's held exchange is captured before the second open, so the test can answer it
    // after it was superseded.
    const auto first = rig.fx.server.waiting();
    QCOMPARE(first.size(), 1);
    rig.openPlaying(2);
    QTRY_COMPARE(rig.fx.requestsTo(QStringLiteral("anime/3/episodes")).size(), 2);

    // The first list is cancelled; even an answer that still reached it changes nothing.
    first[0]->respond(200, episodesReply({1, 2, 3}), {{"Content-Type", "application/json"}});
    QVERIFY(settled(rig.store->api().session(), 1)); // the second list is still held
    QVERIFY(rig.controller->episodes().isEmpty());
    // Whatever is still held now is the second open's list request.
    for (const auto &exchange : rig.fx.server.waiting())
        exchange->respond(200, episodesReply({1, 2}), {{"Content-Type", "application/json"}});
    QTRY_COMPARE(rig.controller->episodes().size(), 2);
}

// Rows pin where an episode starts. Start-over wins outright. Next, this episode's bookmark
// resumes unless position/duration is at least 0.97 or past the end. Failing that, the profile
// history gives a percentage that becomes a seek pending until the length is known.
void TestPlaybackController::startRules_data()
{
    QTest::addColumn<bool>("startOver");
    QTest::addColumn<int>("bookmarkEpisode"); // 0: no bookmark
    QTest::addColumn<double>("bookmarkPosition");
    QTest::addColumn<double>("bookmarkDuration");
    QTest::addColumn<QByteArray>("history");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("fraction"); // -1: none pending

    // Profile history with episode 2 at 50 %, which openPlaying's 1000 s length turns into a 500 s
    // seek when it applies.
    const QByteArray half = R"([{"anime_id":3,"episode_number":2,"progress":50}])";
    QTest::newRow("start over ignores bookmark and history") << true << 2 << 300.0 << 1440.0 << half << 0.0 << -1.0;
    QTest::newRow("bookmark resumes at its position") << false << 2 << 300.0 << 1440.0 << half << 300.0 << -1.0;
    // 970 / 1000 = 0.97 reaches the threshold, so the start is 0.
    QTest::newRow("bookmark at 97% starts over") << false << 2 << 970.0 << 1000.0 << half << 0.0 << -1.0;
    QTest::newRow("bookmark past its end starts over") << false << 2 << 1500.0 << 1440.0 << half << 0.0 << -1.0;
    // 969 / 1000 = 0.969 stays under the threshold, so playback resumes at 969.
    QTest::newRow("bookmark at 96.9% resumes") << false << 2 << 969.0 << 1000.0 << half << 969.0 << -1.0;
    // A zero duration means the length is unknown, so the ratio test is skipped and the position
    // is used.
    QTest::newRow("bookmark without a length resumes") << false << 2 << 50.0 << 0.0 << half << 50.0 << -1.0;
    // The bookmark is for episode 1, so for episode 2 the history's 50 applies as a 0.5 fraction.
    QTest::newRow("bookmark of another episode: history") << false << 1 << 300.0 << 1440.0 << half << 0.0 << 0.5;
    QTest::newRow("no bookmark, no history") << false << 0 << 0.0 << 0.0 << QByteArray("[]") << 0.0 << -1.0;
    QTest::newRow("history not an array") << false << 0 << 0.0 << 0.0 << QByteArray(R"({"anime_id":3})") << 0.0 << -1.0;
    const auto progress = [](const QByteArray &value) {
        return R"([{"anime_id":3,"episode_number":2,"progress":)" + value + "}]";
    };
    // Progress of 97 or more, and progress of zero or below, gives no pending seek.
    QTest::newRow("history 97") << false << 0 << 0.0 << 0.0 << progress("97") << 0.0 << -1.0;
    QTest::newRow("history 100") << false << 0 << 0.0 << 0.0 << progress("100") << 0.0 << -1.0;
    QTest::newRow("history 0") << false << 0 << 0.0 << 0.0 << progress("0") << 0.0 << -1.0;
    QTest::newRow("history negative") << false << 0 << 0.0 << 0.0 << progress("-5") << 0.0 << -1.0;
    // Numeric text is accepted: "42.5" becomes 0.425, while "42%" in the next row is rejected.
    QTest::newRow("history as text") << false << 0 << 0.0 << 0.0 << progress(R"("42.5")") << 0.0 << 0.425;
    QTest::newRow("history text with percent sign") << false << 0 << 0.0 << 0.0 << progress(R"("42%")") << 0.0 << -1.0;
    QTest::newRow("history ids as text") << false << 0 << 0.0 << 0.0
                                         << QByteArray(R"([{"anime_id":"3","episode_number":"2","progress":25}])")
                                         << 0.0 << 0.25;
    // The bare 7, episode 1 and anime 4 are skipped; the first matching entry (20) wins over the
    // later 60, giving 0.2.
    QTest::newRow("other episode skipped, first match wins")
        << false << 0 << 0.0 << 0.0
        << QByteArray(R"([7,{"anime_id":3,"episode_number":1,"progress":30},{"anime_id":4,"episode_number":2,"progress":40},)"
                      R"({"anime_id":3,"episode_number":2,"progress":20},{"anime_id":3,"episode_number":2,"progress":60}])")
        << 0.0 << 0.2;
}

void TestPlaybackController::startRules()
{
    QFETCH(bool, startOver);
    QFETCH(int, bookmarkEpisode);
    QFETCH(double, bookmarkPosition);
    QFETCH(double, bookmarkDuration);
    QFETCH(QByteArray, history);
    QFETCH(double, start);
    QFETCH(double, fraction);

    Rig rig;
    rig.serveStreams(2);
    // A bookmark episode of 0 means the row has no bookmark.
    if (bookmarkEpisode)
        rig.store->setBookmarks({bookmarkOf(animeID, bookmarkEpisode, bookmarkPosition, bookmarkDuration)});
    rig.store->setProfile(parsed(R"({"history":)" + history + "}"));

    // A length of 1000 makes an expected seek equal fraction × 1000 seconds.
    rig.openPlaying(2, 1000, startOver);
    QCOMPARE(rig.engine.loads.size(), 1);
    QCOMPARE(rig.engine.loads[0].start, start);
    QCOMPARE(rig.engine.loads[0].paused, false);
    QCOMPARE(rig.controller->loading(), false);
    // The first served stream (the best quality) is the one chosen.
    QCOMPARE(rig.controller->selectedStream(), streamURL("720p"));

    // A pending fraction is applied by the first tick that knows the length.
    rig.clock.advance(1s);
    // A fraction of -1 in the row means no seek is expected.
    if (fraction < 0) {
        QVERIFY(rig.engine.seeks.isEmpty());
    } else {
        QCOMPARE(rig.engine.seeks.size(), 1);
        // Compared with a tolerance because products such as 0.425 × 1000 need not be exact in
        // floating point.
        QVERIFY(qAbs(rig.engine.seeks[0].seconds - fraction * 1000) < 1e-9);
        QCOMPARE(rig.engine.seeks[0].mode, PlayerEngine::SeekMode::Default);
    }
}

// Both no-stream rows expect the same message: an empty source list, and a list where one source
// is plain http and the only https source is from another translation than the one streamsReply
// uses.
void TestPlaybackController::loadFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");

    const QString noStream = QStringLiteral("Для этой серии пока нет доступного потока Mivora. Попробуйте позже.");
    QTest::newRow("no sources") << 200 << envelope(R"({"sources":[]})") << noStream;
    QTest::newRow("only other teams and plain http")
        << 200
        << envelope(R"({"sources":[{"url":"http://cdn.example/a.m3u8","translation":"Mivora"},)"
                    R"({"url":"https://cdn.example/b.m3u8","translation":"Другая студия"}]})")
        << noStream;
    // The service's own failure text is passed through as the error.
    QTest::newRow("service error") << 404 << failure(QStringLiteral("Серия пока недоступна."))
                                   << QStringLiteral("Серия пока недоступна.");
    // A body that is not the expected envelope gives the generic unexpected-reply message.
    QTest::newRow("unexpected reply") << 200 << QByteArray("[1]")
                                      << QStringLiteral("Сервер вернул неожиданный ответ. Попробуйте ещё раз.");
}

void TestPlaybackController::loadFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);

    Rig rig;
    rig.fx.server.route("GET", streamsPath(1), TestServer::json(status, body));
    QSignalSpy loading(rig.controller.get(), &PlaybackController::loadingChanged);
    Running run(rig.controller->open(PlayerRoute(anime(), 1), *rig.store));
    QVERIFY(run.wait());
    // The open operation itself ends without error; the failure is reported through error()
    // instead.
    QVERIFY(!run.error());
    QCOMPARE(rig.controller->error(), std::optional(error));
    QCOMPARE(rig.controller->loading(), false);
    // loadingChanged fires twice, once when loading starts and once when it ends.
    QCOMPARE(loading.size(), 2);
    QVERIFY(rig.controller->streams().isEmpty());
    QVERIFY(rig.engine.loads.isEmpty());
    // ItemId 0 is how every test checks that the engine has no current item.
    QCOMPARE(rig.engine.currentItem(), PlayerEngine::ItemId(0));
    QCOMPARE(rig.store->alert(), std::nullopt);
}

void TestPlaybackController::staleLoadIsDropped()
{
    Rig rig;
    rig.fx.server.route("GET", streamsPath(2), TestServer::hold());
    rig.fx.server.route("GET", streamsPath(3), TestServer::hold());
    rig.controller->setAutoNext(false);
    Running first(rig.controller->open(PlayerRoute(anime(), 2), *rig.store));
    QTRY_COMPARE(rig.streamRequests(2), 1);
    // Episode 3 is requested while episode 2's streams are still held, so episode 2's reply
    // becomes stale.
    Running second(rig.controller->load(3, false));
    QTRY_COMPARE(rig.streamRequests(3), 1);

    const auto held = rig.fx.server.waiting();
    const auto answer = [](const std::shared_ptr<TestServer::Exchange> &exchange, const QString &quality) {
        exchange->respond(200, streamsReply({quality}), {{"Content-Type", "application/json"}});
    };
    // Only the stale request is answered first.
    for (const auto &exchange : held) {
        if (exchange->request().path == streamsPath(2))
            answer(exchange, "1080p");
    }
    // The first open completes, but its 1080p reply is discarded: the episode stays 3, loading
    // stays true and nothing is loaded.
    QVERIFY(first.wait());
    QCOMPARE(rig.controller->episode(), 3);
    QCOMPARE(rig.controller->loading(), true);
    QCOMPARE(rig.controller->error(), std::nullopt);
    QVERIFY(rig.controller->streams().isEmpty());
    QVERIFY(rig.engine.loads.isEmpty());

    // Now episode 3's reply arrives, and its 480p stream is what the engine loads.
    for (const auto &exchange : held) {
        if (exchange->request().path == streamsPath(3))
            answer(exchange, "480p");
    }
    QTRY_COMPARE(rig.engine.loads.size(), 1);
    QCOMPARE(rig.engine.loads[0].url.toString(), streamURL("480p"));
    rig.engine.makeReady(1440);
    QVERIFY(second.wait());
    QCOMPARE(rig.controller->loading(), false);
    QCOMPARE(rig.controller->selectedStream(), streamURL("480p"));
}

void TestPlaybackController::stopDuringLoadDropsIt()
{
    Rig rig;
    rig.fx.server.route("GET", streamsPath(1), TestServer::hold());
    Running run(rig.controller->open(PlayerRoute(anime(), 1), *rig.store));
    QTRY_COMPARE(rig.fx.server.waiting().size(), 1);
    QCOMPARE(rig.controller->loading(), true);
    // Stopping before the streams reply comes in means the later reply loads nothing, and the test
    // expects loading() to stay true.
    rig.controller->stop();
    rig.fx.server.waiting()[0]->respond(200, streamsReply({"720p"}), {{"Content-Type", "application/json"}});
    QVERIFY(run.wait());
    QVERIFY(rig.engine.loads.isEmpty());
    QCOMPARE(rig.controller->loading(), true);
    QVERIFY(rig.controller->streams().isEmpty());

    // A stop while the item opens: nothing plays on.
    Rig opening;
    opening.serveStreams(1);
    Running second(opening.controller->open(PlayerRoute(anime(), 1), *opening.store));
    QTRY_COMPARE(opening.engine.loads.size(), 1);
    // Stopping after the item was installed but before it is ready removes the item and leaves no
    // clock alarm pending.
    opening.controller->stop();
    QVERIFY(second.wait());
    QCOMPARE(opening.engine.currentItem(), PlayerEngine::ItemId(0));
    // Selected from its installation on; stop() leaves it as it was.
    QCOMPARE(opening.controller->selectedStream(), streamURL("720p"));
    QCOMPARE(opening.controller->loading(), true);
    // The clock is gone too.
    QCOMPARE(opening.clock.pendingAlarms(), 0);
}

void TestPlaybackController::stopCancelsTheStreamsRequest()
{
    Rig rig;
    rig.fx.server.route("GET", streamsPath(1), TestServer::hold());
    Running run(rig.controller->open(PlayerRoute(anime(), 1), *rig.store));
    QTRY_COMPARE(rig.fx.server.waiting().size(), 1);
    // The exchange is kept so that its connection can still be checked after stop().
    const auto exchange = rig.fx.server.waiting()[0];
    rig.controller->stop();
    // The request itself goes, not only its result.
    QTRY_VERIFY(!exchange->isConnected());
    QVERIFY(run.wait());
    QVERIFY(rig.engine.loads.isEmpty());
    // A cancelled request must not surface as an error.
    QCOMPARE(rig.controller->error(), std::nullopt);
}

// With no prior open, load(4) changes nothing: the episode stays at a fresh controller's 1, no
// signal fires, the engine is not unloaded and no request is sent.
void TestPlaybackController::loadWithoutOpenDoesNothing()
{
    Rig rig;
    QSignalSpy episode(rig.controller.get(), &PlaybackController::episodeChanged);
    Running run(rig.controller->load(4, false));
    QVERIFY(run.wait());
    QCOMPARE(rig.controller->episode(), 1);
    QCOMPARE(rig.controller->loading(), false);
    QCOMPARE(episode.size(), 0);
    QCOMPARE(rig.engine.unloads, 0);
    QVERIFY(rig.fx.server.requests().isEmpty());
}

// Kind is passed as an int and converted back with PlayerFailure::Kind(kind). Unsupported and
// refused items fail during set-up and get the unsupported-stream message; a playback failure
// after ready gets the generic playback message.
void TestPlaybackController::itemFailures_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("beforeReady");
    QTest::addColumn<QString>("error");

    const QString unsupported = QStringLiteral("Этот видеопоток не поддерживается устройством.");
    const QString playback =
        QStringLiteral("Не удалось воспроизвести видео. Выберите другое качество или повторите загрузку.");
    QTest::newRow("cannot be played") << int(PlayerFailure::Kind::Unsupported) << true << unsupported;
    QTest::newRow("refused address") << int(PlayerFailure::Kind::Refused) << true << unsupported;
    QTest::newRow("fails while playing") << int(PlayerFailure::Kind::Playback) << false << playback;
}

void TestPlaybackController::itemFailures()
{
    QFETCH(int, kind);
    QFETCH(bool, beforeReady);
    QFETCH(QString, error);

    Rig rig;
    rig.serveStreams(1);
    Running run(rig.controller->open(PlayerRoute(anime(), 1), *rig.store));
    QTRY_COMPARE(rig.engine.loads.size(), 1);
    // For the playing row the open first completes; otherwise the failure hits the item while it
    // is still being set up.
    if (!beforeReady) {
        rig.engine.makeReady(1440);
        QVERIFY(run.wait());
    }
    rig.engine.fail(PlayerFailure::Kind(kind));
    QVERIFY(run.wait());
    QTRY_COMPARE(rig.controller->error(), std::optional(error));
    QCOMPARE(rig.controller->loading(), false);
    // The two served streams stay listed after the failure, so another quality can still be
    // chosen.
    QCOMPARE(rig.controller->streams().size(), 2);
    // Set-up failures leave no item; a failure while playing leaves the item in place.
    QCOMPARE(rig.engine.currentItem() != 0, !beforeReady);
    // A set-up failure leaves no selected stream, while a playback failure keeps the one that was
    // playing.
    QCOMPARE(rig.controller->selectedStream().isEmpty(), beforeReady);
}

// Only a header whose key is exactly "User-Agent" overrides the default agent; a lowercase key and
// other headers fall back to the default.
void TestPlaybackController::userAgent_data()
{
    QTest::addColumn<StreamHeaders>("headers");
    QTest::addColumn<QString>("userAgent");
    QTest::newRow("own User-Agent") << StreamHeaders{{"User-Agent", "Player/2"}, {"Referer", "https://a/"}}
                                    << QStringLiteral("Player/2");
    QTest::newRow("other headers only") << StreamHeaders{{"Referer", "https://a/"}} << QStringLiteral("Mivora-iOS/1.0");
    QTest::newRow("no headers") << StreamHeaders{} << QStringLiteral("Mivora-iOS/1.0");
    QTest::newRow("other letter case") << StreamHeaders{{"user-agent", "Player/2"}} << QStringLiteral("Mivora-iOS/1.0");
}

void TestPlaybackController::userAgent()
{
    QFETCH(StreamHeaders, headers);
    QFETCH(QString, userAgent);

    Rig rig;
    rig.serveStreams(1);
    rig.openPlaying(1);
    // The stream is built by hand with the row's headers instead of coming from the server.
    Stream stream{QUrl(streamURL("own")), QStringLiteral("720p"), QStringLiteral("Mivora"), headers};
    Running run(rig.controller->select(stream));
    // select installs the new item synchronously, so the second load is already recorded without
    // waiting.
    QCOMPARE(rig.engine.loads.size(), 2);
    QCOMPARE(rig.engine.loads[1].userAgent, userAgent);
    // Only the User-Agent goes with the stream's requests.
    QVERIFY(rig.engine.loads[1].headers.isEmpty());
    rig.engine.makeReady(1440);
    QVERIFY(run.wait());
}

void TestPlaybackController::selectKeepsPlaybackState_data()
{
    QTest::addColumn<bool>("playing");
    QTest::addColumn<double>("position");
    QTest::newRow("paused") << false << 300.0;
    QTest::newRow("playing") << true << 300.0;
    // Position 0 checks that a start of zero is carried over too, and not treated as "no
    // position".
    QTest::newRow("at the beginning") << true << 0.0;
}

void TestPlaybackController::selectKeepsPlaybackState()
{
    QFETCH(bool, playing);
    QFETCH(double, position);

    Rig rig;
    rig.serveStreams(1);
    rig.openPlaying(1);
    // The rate is set before switching, so the test can check that it survives the new item.
    rig.controller->setRate(1.5);
    if (!playing)
        rig.engine.pause();
    rig.tickAt(position);
    QSignalSpy loading(rig.controller.get(), &PlaybackController::loadingChanged);

    // streams()[1] is the 360p stream, second in the default served order.
    Running run(rig.controller->select(rig.controller->streams()[1]));
    QCOMPARE(rig.controller->loading(), true);
    QCOMPARE(rig.engine.loads.size(), 2);
    QCOMPARE(rig.engine.loads[1].url.toString(), streamURL("360p"));
    // The new item starts at the position and in the paused state captured from the last tick.
    QCOMPARE(rig.engine.loads[1].start, position);
    QCOMPARE(rig.engine.loads[1].paused, !playing);
    rig.engine.makeReady(1440);
    QVERIFY(run.wait());
    QCOMPARE(rig.controller->selectedStream(), streamURL("360p"));
    QCOMPARE(rig.controller->loading(), false);
    QCOMPARE(loading.size(), 2);
    QCOMPARE(rig.engine.rate(), 1.5);
    QCOMPARE(rig.engine.timeControl() == PlayerEngine::TimeControl::Playing, playing);
    QCOMPARE(rig.controller->streams().size(), 2);
    QCOMPARE(rig.controller->episode(), 1);
}

void TestPlaybackController::failedSelectKeepsPreviousQuality()
{
    Rig rig;
    rig.serveStreams(1);
    rig.openPlaying(1);
    rig.tickAt(120);

    Running run(rig.controller->select(rig.controller->streams()[1]));
    // The new quality fails before it is ready.
    rig.engine.fail(PlayerFailure::Kind::Unsupported);
    QVERIFY(run.wait());
    QCOMPARE(rig.controller->error(), std::optional(QStringLiteral("Этот видеопоток не поддерживается устройством.")));
    QCOMPARE(rig.controller->loading(), false);
    // The failed quality is not recorded; the selection stays on 720p.
    QCOMPARE(rig.controller->selectedStream(), streamURL("720p"));
    // The previous quality is back where it was, playing as it was.
    QCOMPARE(rig.engine.loads.size(), 3);
    // A third load reinstalls 720p at the 120 s captured by the last tick, unpaused as it was.
    QCOMPARE(rig.engine.loads[2].url.toString(), streamURL("720p"));
    QCOMPARE(rig.engine.loads[2].start, 120.0);
    QCOMPARE(rig.engine.loads[2].paused, false);
    QVERIFY(rig.engine.currentItem() != 0);
}

void TestPlaybackController::selectedFromInstallation()
{
    Rig rig;
    rig.serveStreams(1);
    rig.openPlaying(1);
    QSignalSpy selected(rig.controller.get(), &PlaybackController::selectedStreamChanged);
    Running run(rig.controller->select(rig.controller->streams()[1]));
    QCOMPARE(rig.engine.loads.size(), 2);
    // Installed, not ready yet: already the selected quality (a download now takes it).
    QCOMPARE(rig.controller->selectedStream(), streamURL("360p"));
    // selectedStreamChanged fires once, when the item is installed, and not again when it becomes
    // ready.
    QCOMPARE(selected.size(), 1);
    rig.engine.makeReady(1440);
    QVERIFY(run.wait());
    QCOMPARE(rig.controller->selectedStream(), streamURL("360p"));
    QCOMPARE(selected.size(), 1);
}

void TestPlaybackController::oldItemFailureAfterSelectIsIgnored()
{
    Rig rig;
    rig.serveStreams(1);
    rig.openPlaying(1);
    // The replaced item's id is kept so events can be sent for it after the switch.
    const auto oldItem = rig.engine.currentItem();
    Running run(rig.controller->select(rig.controller->streams()[1]));
    // Failure and end events from the replaced item must neither set an error nor end the pending
    // load.
    rig.engine.emitFailed(oldItem, PlayerFailure::of(PlayerFailure::Kind::Playback));
    rig.engine.emitEnded(oldItem);
    QVERIFY(settled(rig.store->api().session()));
    QCOMPARE(rig.controller->error(), std::nullopt);
    QCOMPARE(rig.controller->loading(), true);
    rig.engine.makeReady(1440);
    QVERIFY(run.wait());
    QCOMPARE(rig.controller->error(), std::nullopt);
    QCOMPARE(rig.controller->selectedStream(), streamURL("360p"));
}

void TestPlaybackController::rateAppliesNowAndLater()
{
    Rig rig;
    rig.serveStreams(1);
    rig.serveStreams(2);
    rig.openPlaying(1);
    rig.engine.pause();
    QSignalSpy rate(rig.controller.get(), &PlaybackController::rateChanged);
    rig.controller->setRate(1.5);
    // Setting the same rate a second time must not emit rateChanged again.
    rig.controller->setRate(1.5);
    QCOMPARE(rate.size(), 1);
    QCOMPARE(rig.controller->rate(), 1.5f);
    QCOMPARE(rig.engine.rate(), 1.5);
    // Changing the rate must not resume a paused engine.
    QCOMPARE(rig.engine.timeControl(), PlayerEngine::TimeControl::Paused);

    // The next item plays at the same speed.
    rig.engine.setRate(1.0);
    // The engine was reset to 1.0, so the 1.5 seen after this load must come from the controller
    // reapplying its own rate to the new item.
    Running run(rig.controller->load(2, false));
    QTRY_COMPARE(rig.engine.loads.size(), 2);
    QCOMPARE(rig.engine.rate(), 1.5);
    rig.engine.makeReady(1440);
    QVERIFY(run.wait());
}

// A NaN length stands for "not known yet". Targets are clamped to [0, length] only when the length
// is known: 4 - 10 clamps to 0, and 1435 + 10 gives 1445 unclamped when the length is unknown.
void TestPlaybackController::skipIsClamped_data()
{
    QTest::addColumn<double>("length"); // NaN: not known yet
    QTest::addColumn<double>("position");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("target");
    QTest::newRow("back past the beginning") << 1440.0 << 4.0 << -10.0 << 0.0;
    QTest::newRow("back") << 1440.0 << 100.0 << -10.0 << 90.0;
    QTest::newRow("forward past the end") << 1440.0 << 1435.0 << 10.0 << 1440.0;
    QTest::newRow("forward, length unknown") << qQNaN() << 1435.0 << 10.0 << 1445.0;
}

void TestPlaybackController::skipIsClamped()
{
    QFETCH(double, length);
    QFETCH(double, position);
    QFETCH(double, seconds);
    QFETCH(double, target);

    Rig rig;
    rig.serveStreams(1);
    // The row's length, NaN included, is what the item reports when it becomes ready.
    rig.openPlaying(1, length);
    rig.tickAt(position);
    rig.controller->skip(seconds);
    // skip issues exactly one seek, synchronously, with the default seek mode.
    QCOMPARE(rig.engine.seeks.size(), 1);
    QCOMPARE(rig.engine.seeks[0].seconds, target);
    QCOMPARE(rig.engine.seeks[0].mode, PlayerEngine::SeekMode::Default);
    // The position follows at the next tick, not before.
    QCOMPARE(rig.controller->position(), position);
}

// A periodic save happens when the position is at least 15 s away from the last save in either
// direction, and the reference is 0 when the item opens. Worked rows: 0→15 saves at 15, and the
// tick at 16 does not. From a 600 s bookmark, 600 − 0 saves at once. 30 then 10 differ by 20, so
// 10 saves. 30 then 20 differ by 10, so 20 does not save. 30 then 45 differ by exactly 15, so 45
// saves.
void TestPlaybackController::periodicSaves_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<QList<double>>("ticks");
    QTest::addColumn<QList<double>>("saved");

    QList<double> fromZero;
    for (int second = 1; second <= 16; ++second)
        fromZero << second;
    QTest::newRow("first save at 15 s") << 0.0 << fromZero << QList<double>{15};
    QTest::newRow("resumed far in saves at once") << 600.0 << QList<double>{600, 601, 602} << QList<double>{600};
    QTest::newRow("seek back 20 s saves") << 0.0 << QList<double>{30, 10, 11} << QList<double>{30, 10};
    QTest::newRow("seek back 10 s does not") << 0.0 << QList<double>{30, 20, 21} << QList<double>{30};
    QTest::newRow("seek forward 15 s saves") << 0.0 << QList<double>{30, 45} << QList<double>{30, 45};
}

void TestPlaybackController::periodicSaves()
{
    QFETCH(double, start);
    QFETCH(QList<double>, ticks);
    QFETCH(QList<double>, saved);

    Rig rig;
    rig.serveStreams(1);
    // A start of 0 means no bookmark, so playback begins at the beginning.
    if (start > 0)
        rig.store->setBookmarks({bookmarkOf(animeID, 1, start, 1440)});
    rig.openPlaying(1);
    QList<double> positions;
    // Connected after the open, so only saves caused by the ticks are recorded.
    connect(rig.store.get(), &AppStore::bookmarksChanged, this,
            [&] { positions << rig.store->bookmarks().first().position; });
    for (double tick : ticks)
        rig.tickAt(tick);
    QCOMPARE(positions, saved);
    // The saved duration is the item's length given by openPlaying.
    QCOMPARE(rig.store->bookmarks().first().duration, 1440.0);
}

void TestPlaybackController::pendingFractionSeeksOnceLengthIsKnown()
{
    Rig rig;
    rig.serveStreams(1);
    rig.store->setProfile(parsed(R"({"history":[{"anime_id":3,"episode_number":1,"progress":50}]})"));
    Running run(rig.controller->open(PlayerRoute(anime(), 1), *rig.store));
    QTRY_COMPARE(rig.engine.loads.size(), 1);
    // Without a length the history's 50 % has nothing to be applied to yet.
    rig.engine.makeReady(); // length not known yet
    QVERIFY(run.wait());
    QSignalSpy saves(rig.store.get(), &AppStore::bookmarksChanged);

    // A tick while the length is still unknown must not seek.
    rig.tickAt(0);
    QVERIFY(rig.engine.seeks.isEmpty());
    rig.engine.setDuration(1440);
    // Once the length is 1440, the next tick seeks to 0.5 × 1440 = 720.
    rig.tickAt(0);
    QCOMPARE(rig.engine.seeks.size(), 1);
    QCOMPARE(rig.engine.seeks[0].seconds, 720.0);
    // The seek by itself does not save.
    QCOMPARE(saves.size(), 0);
    // 720 − 0 is at least 15, so this tick saves.
    rig.tickAt(720);
    QCOMPARE(saves.size(), 1);
    QCOMPARE(rig.store->bookmarks().first().position, 720.0);
    rig.tickAt(721);
    // The pending fraction is applied only once.
    QCOMPARE(rig.engine.seeks.size(), 1);
}

void TestPlaybackController::savesBeforeAnotherEpisode()
{
    Rig rig;
    rig.serveStreams(1);
    rig.serveStreams(2);
    rig.openPlaying(1);
    // The tick at 100 saves (100 − 0 ≥ 15); the tick at 101 does not (1 < 15), so the bookmark
    // still holds 100.
    rig.tickAt(100);
    rig.tickAt(101);
    QCOMPARE(rig.store->bookmarks().first().position, 100.0);

    // load saves the current 101 synchronously, then clears the position and duration and unloads
    // the item, all before the streams reply arrives.
    Running run(rig.controller->load(2, false));
    // Saved before anything else changes.
    QCOMPARE(rig.store->bookmarks().first().episode, 1);
    QCOMPARE(rig.store->bookmarks().first().position, 101.0);
    QCOMPARE(rig.controller->position(), 0.0);
    QCOMPARE(rig.controller->duration(), 0.0);
    QCOMPARE(rig.engine.currentItem(), PlayerEngine::ItemId(0));
    // The new item only loads after the streams reply, hence the wait.
    QTRY_COMPARE(rig.engine.loads.size(), 2);
    rig.engine.makeReady(1440);
    QVERIFY(run.wait());

    // The new episode's first periodic save counts from 0 again.
    QSignalSpy saves(rig.store.get(), &AppStore::bookmarksChanged);
    // 14 − 0 < 15 gives no save; at 15 the first periodic save for episode 2 happens.
    rig.tickAt(14);
    QCOMPARE(saves.size(), 0);
    rig.tickAt(15);
    QCOMPARE(saves.size(), 1);
    QCOMPARE(rig.store->bookmarks().first().episode, 2);
}

void TestPlaybackController::savesOnlyForOpeningAccount_data()
{
    // An account id of 0 means a guest.
    QTest::addColumn<qint64>("openedAs"); // 0: guest
    QTest::addColumn<qint64>("laterAs");
    QTest::addColumn<bool>("saves");
    QTest::newRow("guest stays guest") << qint64(0) << qint64(0) << true;
    QTest::newRow("same account") << qint64(42) << qint64(42) << true;
    QTest::newRow("sign out") << qint64(42) << qint64(0) << false;
    QTest::newRow("sign in") << qint64(0) << qint64(7) << false;
    QTest::newRow("switch account") << qint64(42) << qint64(7) << false;
}

void TestPlaybackController::savesOnlyForOpeningAccount()
{
    QFETCH(qint64, openedAs);
    QFETCH(qint64, laterAs);
    QFETCH(bool, saves);

    // sessionItem stores a session for the given account id; a row with 0 opens as a guest.
    Rig rig(openedAs ? std::optional(sessionItem("token-a", openedAs)) : std::nullopt);
    QCOMPARE(rig.store->userID(), openedAs);
    rig.serveStreams(1);
    rig.serveStreams(2);
    rig.openPlaying(1);
    // The session changes only after the open, so the controller opened under `openedAs`.
    if (laterAs != openedAs) {
        if (laterAs)
            rig.store->setSession(AccountSession{"token-b", JSONValue::object({{"id", laterAs}})});
        else
            rig.store->setSession(std::nullopt);
    }
    QSignalSpy bookmarks(rig.store.get(), &AppStore::bookmarksChanged);
    rig.tickAt(20);         // periodic
    rig.controller->persist(); // on demand
    rig.engine.finish();    // end of item
    QVERIFY(settled(rig.store->api().session()));
    // With an unchanged account each of the three triggers saves once; after any account change
    // none of them saves.
    QCOMPARE(bookmarks.size(), saves ? 3 : 0);
}

void TestPlaybackController::persistAfterStopStillSaves()
{
    Rig rig;
    rig.serveStreams(1);
    rig.openPlaying(1);
    rig.tickAt(200);
    rig.tickAt(205);
    // stop unloads the item but keeps the last position (205) and duration, which persist then
    // writes.
    rig.controller->stop();
    QCOMPARE(rig.engine.currentItem(), PlayerEngine::ItemId(0));
    QCOMPARE(rig.controller->position(), 205.0);
    rig.controller->persist();
    QCOMPARE(rig.store->bookmarks().first().position, 205.0);
    QCOMPARE(rig.store->bookmarks().first().duration, 1440.0);
    QCOMPARE(rig.store->bookmarks().first().episode, 1);
}

// The next episode is the smallest listed number above the current one, after sorting: from 3 it
// is 5 (4 is not listed), and from 1 in {4, 2, 1} it is 2. The last episode, an empty list, or
// automatic next being off loads nothing.
void TestPlaybackController::endOfItem_data()
{
    QTest::addColumn<QList<int>>("episodes");
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("autoNext");
    QTest::addColumn<int>("next"); // 0: nothing loads

    QTest::newRow("first higher number") << QList<int>{1, 2, 3, 5} << 3 << true << 5;
    QTest::newRow("next in order") << QList<int>{1, 2, 3, 5} << 1 << true << 2;
    QTest::newRow("last episode") << QList<int>{1, 2, 3, 5} << 5 << true << 0;
    QTest::newRow("empty list") << QList<int>{} << 1 << true << 0;
    QTest::newRow("unsorted reply") << QList<int>{4, 2, 1} << 1 << true << 2;
    QTest::newRow("automatic next off") << QList<int>{1, 2, 3} << 1 << false << 0;
}

void TestPlaybackController::endOfItem()
{
    QFETCH(QList<int>, episodes);
    QFETCH(int, current);
    QFETCH(bool, autoNext);
    QFETCH(int, next);

    Rig rig;
    rig.serveEpisodes(episodes);
    // Streams are served for every number so that a wrong pick would still load; the request
    // counts at the end catch it.
    for (int number : {1, 2, 3, 4, 5})
        rig.serveStreams(number);
    rig.controller->setAutoNext(autoNext);
    rig.openPlaying(current);
    QTRY_COMPARE(rig.fx.requestsTo(QStringLiteral("anime/3/episodes")).size(), 1);
    // The list must have arrived before the item ends, so the next number can be found.
    if (!episodes.isEmpty())
        QTRY_COMPARE(rig.controller->episodes().size(), episodes.size());
    rig.tickAt(1430);

    QSignalSpy saves(rig.store.get(), &AppStore::bookmarksChanged);
    rig.engine.finish();
    // Saved at the end itself, and once more as the next episode loads.
    QTRY_COMPARE(saves.size(), next ? 2 : 1);
    QCOMPARE(rig.store->bookmarks().first().episode, current);
    // The end saves the item's full length, 1440, not the last tick's 1430.
    QCOMPARE(rig.store->bookmarks().first().position, 1440.0);
    if (next) {
        QCOMPARE(rig.controller->episode(), next);
        QCOMPARE(rig.controller->loading(), true);
        QTRY_COMPARE(rig.engine.loads.size(), 2);
        // The next episode always starts from 0.
        QCOMPARE(rig.engine.loads[1].start, 0.0);
    } else {
        QCOMPARE(rig.controller->episode(), current);
        QCOMPARE(rig.controller->loading(), false);
        QVERIFY(settled(rig.store->api().session()));
        QCOMPARE(rig.engine.loads.size(), 1);
    }
    // Each episode's streams are requested once if it is the current or the next one, and never
    // otherwise.
    for (int number : {1, 2, 3, 4, 5})
        QCOMPARE(rig.streamRequests(number), int(number == current || number == next));
}

void TestPlaybackController::endedEpisodeStartsOverNextTime()
{
    Rig rig;
    rig.serveStreams(1);
    rig.controller->setAutoNext(false);
    rig.openPlaying(1);
    rig.tickAt(1200);
    rig.engine.finish();
    // The finished episode is saved at 1440 of 1440, a ratio of 1, so a later open starts over.
    QTRY_COMPARE(rig.store->bookmarks().first().position, 1440.0);

    Rig again;
    again.serveStreams(1);
    again.store->setBookmarks(rig.store->bookmarks());
    again.openPlaying(1);
    QCOMPARE(again.engine.loads[0].start, 0.0);
}

void TestPlaybackController::staleEndNeitherSavesNorAdvances()
{
    Rig rig;
    rig.serveEpisodes({1, 2, 3});
    rig.serveStreams(1);
    rig.serveStreams(2);
    rig.openPlaying(1);
    QTRY_COMPARE(rig.controller->episodes().size(), 3);
    rig.tickAt(600);
    // The first item's id is kept so a late end event can be sent for it after the switch.
    const auto firstItem = rig.engine.currentItem();

    // Another quality is up: the first item's late end is not this item's end.
    Running run(rig.controller->select(rig.controller->streams()[1]));
    rig.engine.makeReady(1440);
    QVERIFY(run.wait());
    QSignalSpy saves(rig.store.get(), &AppStore::bookmarksChanged);
    // An end from the replaced item neither saves nor advances, and episode 2's streams are not
    // requested.
    rig.engine.emitEnded(firstItem);
    QVERIFY(settled(rig.store->api().session()));
    QCOMPARE(saves.size(), 0);
    QCOMPARE(rig.controller->episode(), 1);
    QCOMPARE(rig.streamRequests(2), 0);

    // After a stop no end counts, not even the last item's.
    const auto lastItem = rig.engine.currentItem();
    rig.controller->stop();
    // After stop, even the end of the item that was current is ignored.
    rig.engine.emitEnded(lastItem);
    QVERIFY(settled(rig.store->api().session()));
    QCOMPARE(saves.size(), 0);
    QCOMPARE(rig.controller->episode(), 1);
    // Only the original load and the quality switch were made.
    QCOMPARE(rig.engine.loads.size(), 2);
}

void TestPlaybackController::offlineStart_data()
{
    QTest::addColumn<int>("bookmarkEpisode"); // 0: none
    QTest::addColumn<double>("bookmarkPosition");
    QTest::addColumn<double>("start");
    QTest::newRow("no bookmark") << 0 << 0.0 << 0.0;
    QTest::newRow("bookmark of this episode") << 4 << 300.0 << 300.0;
    QTest::newRow("bookmark of another episode") << 3 << 300.0 << 0.0;
    // 1396.8 / 1440 = 0.97 reaches the start-over threshold, so the start is 0.
    QTest::newRow("bookmark at 97%") << 4 << 1396.8 << 0.0;
}

void TestPlaybackController::offlineStart()
{
    QFETCH(int, bookmarkEpisode);
    QFETCH(double, bookmarkPosition);
    QFETCH(double, start);

    // Signed in as account 42 so that the history set below would otherwise count.
    Rig rig(sessionItem("token-a", 42));
    if (bookmarkEpisode)
        rig.store->setBookmarks({bookmarkOf(animeID, bookmarkEpisode, bookmarkPosition, 1440)});
    // The service's history is never read offline.
    rig.store->setProfile(parsed(R"({"history":[{"anime_id":3,"episode_number":4,"progress":50}]})"));
    // clip.mp4 must exist in the test media directory.
    const QUrl file = QUrl::fromLocalFile(mediaFile("clip.mp4"));

    // openOffline installs the item synchronously, turns automatic next off and uses the default
    // user agent.
    Running run(rig.controller->openOffline(anime(), 4, file, *rig.store));
    QCOMPARE(rig.controller->loading(), true);
    QCOMPARE(rig.controller->autoNext(), false);
    QCOMPARE(rig.controller->episode(), 4);
    QCOMPARE(rig.engine.loads.size(), 1);
    QCOMPARE(rig.engine.loads[0].url, file);
    QCOMPARE(rig.engine.loads[0].start, start);
    QCOMPARE(rig.engine.loads[0].userAgent, QStringLiteral("Mivora-iOS/1.0"));
    rig.engine.makeReady(1440);
    QVERIFY(run.wait());
    QCOMPARE(rig.controller->loading(), false);
    QCOMPARE(rig.controller->error(), std::nullopt);
    // The selected stream is the file URL in its fully encoded form, and no stream list is kept.
    QCOMPARE(rig.controller->selectedStream(), file.toString(QUrl::FullyEncoded));
    QVERIFY(rig.controller->streams().isEmpty());
    // No tick applies a history fraction offline, even though the history holds 50 %.
    rig.clock.advance(1s);
    QVERIFY(rig.engine.seeks.isEmpty());
    QVERIFY(rig.fx.server.requests().isEmpty());
}

// An empty URL, a missing file, a folder and a non-local URL all fail with the same
// file-unavailable message.
void TestPlaybackController::offlineMissingFile_data()
{
    QTest::addColumn<QUrl>("file");
    QTest::newRow("no file") << QUrl();
    QTest::newRow("deleted file") << QUrl::fromLocalFile(mediaFile("gone.mp4"));
    QTest::newRow("a folder") << QUrl::fromLocalFile(mediaFile("hls"));
    QTest::newRow("not a local file") << QUrl(QStringLiteral("https://cdn.example/clip.mp4"));
}

void TestPlaybackController::offlineMissingFile()
{
    QFETCH(QUrl, file);
    Rig rig;
    Running run(rig.controller->openOffline(anime(), 4, file, *rig.store));
    QVERIFY(run.wait());
    QCOMPARE(rig.controller->error(), std::optional(QStringLiteral("Файл серии больше недоступен. Загрузите его повторно.")));
    QCOMPARE(rig.controller->loading(), false);
    // The engine is not even asked to load.
    QVERIFY(rig.engine.loads.isEmpty());
    QCOMPARE(rig.engine.currentItem(), PlayerEngine::ItemId(0));
}

void TestPlaybackController::offlineEndSavesAndLoadsNothing()
{
    Rig rig; // a guest
    rig.serveEpisodes({4, 5});
    rig.serveStreams(5);
    // Automatic next is on before openOffline, which turns it off, so the end below advances
    // nowhere.
    rig.controller->setAutoNext(true);
    Running run(rig.controller->openOffline(anime(), 4, QUrl::fromLocalFile(mediaFile("clip.mp4")), *rig.store));
    // The item reports a 6 s length.
    rig.engine.makeReady(6);
    QVERIFY(run.wait());
    // 3 − 0 < 15, so this tick does not save.
    rig.tickAt(3);
    // The end saves the full 6 s length for episode 4; no next episode loads and no request is
    // made, even though episode 5 is served.
    rig.engine.finish();
    QTRY_VERIFY(!rig.store->bookmarks().isEmpty());
    QCOMPARE(rig.store->bookmarks().first().position, 6.0);
    QCOMPARE(rig.store->bookmarks().first().episode, 4);
    QVERIFY(settled(rig.store->api().session()));
    QCOMPARE(rig.controller->episode(), 4);
    QCOMPARE(rig.engine.loads.size(), 1);
    QVERIFY(rig.fx.server.requests().isEmpty());
    // Saved in the guest's library.
    QVERIFY(QFile::exists(rig.fx.libraryFile(0)));
}

// Runs every private slot under a QCoreApplication; the .moc include is needed because a Q_OBJECT
// class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestPlaybackController)
#include "tst_PlaybackController.moc"
