// The player screen's logic over a real store on the HTTPS test server, a scripted engine and
// virtual time.

#include "Features/Player/PlayerScreenModel.h"

#include "Features/Player/PlayerRig.h"

#include "Support/LibraryFixtures.h"
#include "Support/Settled.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// A model on the rig, opened on `episode`, its first item open.
struct OpenScreen
{
    // Environment and route are set before appearing, because appearing is the step the tests
    // expect to open the route. `opened` records whether the rig reports item 1 ready. Later tests
    // pass 2 to `ready` after a second load.
    OpenScreen(PlayerRig &rig, qint64 episode)
    {
        model.setEnvironment(rig.environment.get());
        model.setRoute(PlayerRig::route(episode));
        model.setAppears(true);
        opened = rig.ready(1);
    }
    // Owned by the struct, so destroying an OpenScreen (as disappearanceStopsThenSaves does with
    // reset) destroys the model with it.
    PlayerScreenModel model;
    bool opened = false;
};

} // namespace

class TestPlayerScreenModel : public QObject
{
    Q_OBJECT
private slots:
    void opensTheRouteWithTheSetting();
    void routeIsTakenOnce();
    void emptyStreamListHasNoPickerOrDownload();
    void nextEpisode_data();
    void nextEpisode();
    void episodeGridLoadsWithoutStartingOver();
    void qualityChange();
    void downloadTwiceShowsTheDuplicateMessage_data();
    void downloadTwiceShowsTheDuplicateMessage();
    void downloadWithoutSelectedStreamDoesNothing();
    void errorCardRetryLoadsAgain();
    void switchFollowsTheSetting();
    void savesWhenTheSceneLeavesActive();
    void savesWhenTheScreenStopsAppearing();
    void opensWhateverThePhase();
    void disappearanceStopsThenSaves();
    void rateLabels_data();
    void rateLabels();
    void playbackLabel();
};

void TestPlayerScreenModel::opensTheRouteWithTheSetting()
{
    // The auto-next setting is turned off before the screen opens, so the controller must read it
    // at opening rather than keep a default.
    PlayerRig rig;
    rig.serveStreams(2);
    rig.serveEpisodes({1, 2, 3});
    rig.settings->setAutoNext(false);
    OpenScreen screen(rig, 2);
    QVERIFY(screen.opened);
    PlaybackController *controller = screen.model.controller();
    QCOMPARE(controller->autoNext(), false);
    // Exactly one streams request for episode 2, and the first engine load is that episode's 720p
    // stream.
    QCOMPARE(rig.streamRequests(2), 1);
    QCOMPARE(rig.engine().loads.first().url, QUrl(PlayerRig::streamURL(2, "720p")));
    QTRY_COMPARE(screen.model.episodeNumbers(), (QVariantList{1, 2, 3}));
    QCOMPARE(screen.model.episodeTitle(), QStringLiteral("Серия 2"));
    QCOMPARE(screen.model.title(), QStringLiteral("Тестовое аниме"));
    QTRY_VERIFY(!screen.model.loading());
    QCOMPARE(screen.model.selectedStream(), PlayerRig::streamURL(2, "720p"));
    // Appearing again opens nothing more.
    screen.model.setAppears(false);
    // Disappearing and appearing again must not reopen the route. settled waits until the session
    // has no request in flight, so the count below cannot miss a late request.
    screen.model.setAppears(true);
    QVERIFY(settled(rig.store->api().session()));
    QCOMPARE(rig.streamRequests(2), 1);
}

void TestPlayerScreenModel::routeIsTakenOnce()
{
    // No environment is set, so nothing opens. The second setRoute is ignored and the first route
    // (episode 4) stays.
    PlayerRig rig;
    PlayerScreenModel model;
    model.setRoute(PlayerRig::route(4));
    model.setRoute(PlayerRig::route(7));
    QCOMPARE(model.route()->episode, 4);
}

void TestPlayerScreenModel::emptyStreamListHasNoPickerOrDownload()
{
    PlayerRig rig;
    // Episode 1 is served with an empty quality list, so the model reports an error instead of a
    // picker.
    rig.serveStreams(1, {});
    rig.serveEpisodes({1, 2});
    PlayerScreenModel model;
    model.setEnvironment(rig.environment.get());
    model.setRoute(PlayerRig::route(1));
    model.setAppears(true);
    QTRY_VERIFY(model.error().isValid());
    QCOMPARE(model.error().toString(), QStringLiteral("Для этой серии пока нет доступного потока Mivora. Попробуйте позже."));
    QVERIFY(!model.hasStreams());
    QVERIFY(model.qualities().isEmpty());
    QTRY_COMPARE(model.episodeNumbers().size(), 2);
    // With no stream, download neither records a download nor raises an alert.
    model.download();
    QVERIFY(rig.downloads.isEmpty());
    QVERIFY(!rig.store->alert());
}

void TestPlayerScreenModel::nextEpisode_data()
{
    QTest::addColumn<QList<int>>("episodes");
    QTest::addColumn<int>("current");
    // A `next` of 0 means hasNext is false and playNext must do nothing. In "skips a gap", 5
    // follows 2 because the next episode is the following number in the list, not current + 1.
    QTest::addColumn<int>("next"); // 0: disabled
    QTest::newRow("skips a gap") << QList<int>{1, 2, 5} << 2 << 5;
    QTest::newRow("last of the list") << QList<int>{1, 2, 5} << 5 << 0;
    QTest::newRow("empty list") << QList<int>{} << 1 << 0;
}

void TestPlayerScreenModel::nextEpisode()
{
    QFETCH(QList<int>, episodes);
    QFETCH(int, current);
    QFETCH(int, next);

    PlayerRig rig;
    rig.serveStreams(current);
    // Streams are served for the expected next episode only, so a wrong request would find no
    // route.
    if (next)
        rig.serveStreams(next);
    rig.serveEpisodes(episodes);
    OpenScreen screen(rig, current);
    QVERIFY(screen.opened);
    // The episode list arrives asynchronously, so hasNext is only checked once the list and the
    // first load are both in.
    QTRY_COMPARE(screen.model.episodeNumbers().size(), episodes.size());
    QTRY_VERIFY(!screen.model.loading());
    QCOMPARE(screen.model.hasNext(), next != 0);

    screen.model.playNext();
    if (next) {
        QTRY_COMPARE(rig.streamRequests(next), 1);
        QCOMPARE(screen.model.episode(), next);
        // The second engine item must become ready after the switch.
        QVERIFY(rig.ready(2));
        QTRY_VERIFY(!screen.model.loading());
        // Here 5 is the last number of {1, 2, 5}, so no further episode is offered.
        QVERIFY(!screen.model.hasNext());
    } else {
        // No next episode: once the session has settled, only the first load exists and the
        // episode is unchanged.
        QVERIFY(settled(rig.store->api().session()));
        QCOMPARE(rig.engine().loads.size(), 1);
        QCOMPARE(screen.model.episode(), current);
    }
}

void TestPlayerScreenModel::episodeGridLoadsWithoutStartingOver()
{
    PlayerRig rig;
    rig.serveStreams(1);
    rig.serveStreams(3);
    rig.serveEpisodes({1, 2, 3});
    // A resume point of episode 3: picking it in the grid resumes there.
    rig.store->setBookmarks({bookmarkOf(PlayerRig::animeID, 3, 95, 1440)});
    OpenScreen screen(rig, 1);
    QVERIFY(screen.opened);
    QSignalSpy episode(&screen.model, &PlayerScreenModel::episodeChanged);
    screen.model.chooseEpisode(3);
    QTRY_COMPARE(rig.engine().loads.size(), 2);
    QCOMPARE(screen.model.episode(), 3);
    // episodeChanged fires once for the switch to 3.
    QCOMPARE(episode.size(), 1);
    QCOMPARE(rig.engine().loads.last().url, QUrl(PlayerRig::streamURL(3, "720p")));
    QCOMPARE(rig.engine().loads.last().start, 95.0);
}

void TestPlayerScreenModel::qualityChange()
{
    PlayerRig rig;
    // Qualities are served in the order 1080p, 720p, so index 1 of the model's list is 720p.
    rig.serveStreams(1, {"1080p", "720p"});
    rig.serveEpisodes({1});
    OpenScreen screen(rig, 1);
    QVERIFY(screen.opened);
    QTRY_VERIFY(!screen.model.loading());
    const QVariantList qualities = screen.model.qualities();
    QCOMPARE(qualities.size(), 2);
    QCOMPARE(qualities[1].toMap()["label"].toString(), QStringLiteral("720p"));
    const QString second = qualities[1].toMap()["value"].toString();
    QCOMPARE(second, PlayerRig::streamURL(1, "720p"));

    // A value that is no stream of the list changes nothing.
    screen.model.chooseQuality(QStringLiteral("https://cdn.example/other.m3u8"));
    QVERIFY(settled(rig.store->api().session()));
    QCOMPARE(rig.engine().loads.size(), 1);

    screen.model.chooseQuality(second);
    QTRY_COMPARE(rig.engine().loads.size(), 2);
    QCOMPARE(rig.engine().loads.last().url, QUrl(second));
    // The new item is made ready (duration 1440) before selectedStream is expected to show the
    // chosen URL.
    rig.engine().makeReady(1440);
    QTRY_COMPARE(screen.model.selectedStream(), second);
    // The quality change reuses the already fetched list, so the streams request count stays 1.
    QCOMPARE(rig.streamRequests(1), 1);
}

void TestPlayerScreenModel::downloadTwiceShowsTheDuplicateMessage_data()
{
    QTest::addColumn<qint64>("episode");
    QTest::newRow("episode 2") << qint64(2);
    // 4294967299 is 2^32 + 3. A value cut to 32 bits would read as episode 3, so this row checks
    // that the full qint64 reaches the request and the download record.
    QTest::newRow("a number beyond 32 bits") << qint64(4294967299);
}

void TestPlayerScreenModel::downloadTwiceShowsTheDuplicateMessage()
{
    QFETCH(qint64, episode);
    PlayerRig rig;
    rig.serveStreams(episode);
    rig.serveEpisodes({1, 2});
    OpenScreen screen(rig, episode);
    QVERIFY(screen.opened);
    QTRY_VERIFY(!screen.model.loading());

    screen.model.download();
    // The first download records anime, episode and the 720p URL, and raises no alert.
    QCOMPARE(rig.downloads,
             (QList<PlayerRig::Download>{{PlayerRig::animeID, episode, PlayerRig::streamURL(episode, "720p")}}));
    QVERIFY(!rig.store->alert());

    // A second download of the same episode records nothing more and sets the store's duplicate
    // message as the alert.
    screen.model.download();
    QCOMPARE(rig.downloads.size(), 1);
    QCOMPARE(rig.store->alert(), std::optional<QString>(PlayerRig::duplicateMessage));
}

void TestPlayerScreenModel::downloadWithoutSelectedStreamDoesNothing()
{
    PlayerRig rig;
    rig.serveStreams(1);
    rig.serveStreams(2);
    // The server holds episode 2's streams request unanswered, so the model stays loading with an
    // empty stream list.
    rig.fx.server.route("GET", PlayerRig::streamsPath(2), TestServer::hold());
    rig.serveEpisodes({1, 2});
    OpenScreen screen(rig, 1);
    QVERIFY(screen.opened);
    QTRY_VERIFY(!screen.model.loading());
    // Another episode is loading: the old selection is not in the (empty) new list.
    screen.model.chooseEpisode(2);
    QTRY_VERIFY(screen.model.loading());
    QVERIFY(!screen.model.hasStreams());
    // During that load the previous episode's selected stream no longer counts, so download
    // records nothing and raises no alert.
    screen.model.download();
    QVERIFY(rig.downloads.isEmpty());
    QVERIFY(!rig.store->alert());
}

void TestPlayerScreenModel::errorCardRetryLoadsAgain()
{
    PlayerRig rig;
    // The returned counter counts streams requests for episode 1. Only the first one fails, with
    // the given message.
    const std::shared_ptr<int> calls = rig.serveStreamsFailingOnce(1, QStringLiteral("Сервис отдыхает."));
    rig.serveEpisodes({1});
    PlayerScreenModel model;
    model.setEnvironment(rig.environment.get());
    model.setRoute(PlayerRig::route(1));
    model.setAppears(true);
    QTRY_VERIFY(model.error().isValid());
    QCOMPARE(model.error().toString(), QStringLiteral("Сервис отдыхает."));
    // After a failure, loading is false and error carries the service's message.
    QVERIFY(!model.loading());

    model.retry();
    QVERIFY(rig.ready(1));
    QTRY_VERIFY(!model.loading());
    QVERIFY(!model.error().isValid());
    // retry issues exactly one more request (2 in all) and stays on episode 1.
    QCOMPARE(*calls, 2);
    QCOMPARE(model.episode(), 1);
}

void TestPlayerScreenModel::switchFollowsTheSetting()
{
    PlayerRig rig;
    rig.serveStreams(1);
    rig.serveEpisodes({1, 2});
    OpenScreen screen(rig, 1);
    QVERIFY(screen.opened);
    QVERIFY(screen.model.autoNext());
    QVERIFY(screen.model.controller()->autoNext());

    // The switch writes the shared setting; the controller follows without reopening.
    screen.model.setAutoNext(false);
    QVERIFY(!rig.settings->autoNext());
    QVERIFY(!screen.model.controller()->autoNext());
    // A change from elsewhere (the profile) arrives too.
    QSignalSpy changed(&screen.model, &PlayerScreenModel::autoNextChanged);
    // A change made directly on the settings emits autoNextChanged once and reaches the
    // controller.
    rig.settings->setAutoNext(true);
    QCOMPARE(changed.size(), 1);
    QVERIFY(screen.model.controller()->autoNext());

    // Off: the end of the episode saves and loads nothing.
    rig.settings->setAutoNext(false);
    // Waiting for both episode numbers ensures a next episode is known, so zero requests for
    // episode 2 after finish is due to the setting being off, not to a missing list.
    QTRY_COMPARE(screen.model.episodeNumbers().size(), 2);
    rig.engine().finish();
    QVERIFY(settled(rig.store->api().session()));
    QCOMPARE(rig.streamRequests(2), 0);
    QCOMPARE(rig.streamRequests(1), 1);
}

void TestPlayerScreenModel::savesWhenTheSceneLeavesActive()
{
    PlayerRig rig;
    rig.serveStreams(1);
    rig.serveEpisodes({1});
    OpenScreen screen(rig, 1);
    QVERIFY(screen.opened);
    // Position 7 is reported and a second of virtual time passes, yet no bookmark is saved while
    // the scene is active.
    rig.engine().report(7);
    rig.clock.advance(1s);
    QVERIFY(rig.store->bookmarks().isEmpty());

    // Leaving the active phase saves a single bookmark at the last reported position.
    rig.phase.setPhase(ScenePhase::Phase::Inactive);
    QCOMPARE(rig.store->bookmarks().size(), 1);
    QCOMPARE(rig.store->bookmarks().first().position, 7.0);
}

void TestPlayerScreenModel::savesWhenTheScreenStopsAppearing()
{
    PlayerRig rig;
    rig.serveStreams(1);
    rig.serveEpisodes({1});
    OpenScreen screen(rig, 1);
    QVERIFY(screen.opened);
    rig.engine().report(9);
    rig.clock.advance(1s);
    QVERIFY(rig.store->bookmarks().isEmpty());
    const int unloads = rig.engine().unloads;

    // Stopping appearing saves at once (position 9) but does not unload the engine; only close
    // does.
    screen.model.setAppears(false);
    QCOMPARE(rig.store->bookmarks().size(), 1);
    QCOMPARE(rig.store->bookmarks().first().position, 9.0);
    // Only closing stops.
    QCOMPARE(rig.engine().unloads, unloads);
}

// A player presented while the window is behind opens at once: the phase is no part of appearing.
void TestPlayerScreenModel::opensWhateverThePhase()
{
    PlayerRig rig;
    rig.serveStreams(1);
    rig.serveEpisodes({1});
    // The scene is in the background before the screen appears.
    rig.phase.setPhase(ScenePhase::Phase::Background);
    PlayerScreenModel model;
    model.setEnvironment(rig.environment.get());
    model.setRoute(PlayerRig::route(1));
    model.setAppears(true);
    QVERIFY(model.shown());
    QVERIFY(rig.ready(1));
    QCOMPARE(rig.streamRequests(1), 1);

    // Coming to the front opens nothing again.
    rig.phase.setPhase(ScenePhase::Phase::Active);
    QVERIFY(settled(rig.store->api().session()));
    QCOMPARE(rig.streamRequests(1), 1);
    QCOMPARE(rig.engine().loads.size(), 1);
}

void TestPlayerScreenModel::disappearanceStopsThenSaves()
{
    PlayerRig rig;
    rig.serveStreams(1);
    rig.serveEpisodes({1});
    // Held by unique_ptr so the model can be destroyed mid-test, after close.
    auto screen = std::make_unique<OpenScreen>(rig, 1);
    QVERIFY(screen->opened);
    rig.engine().report(42);
    rig.clock.advance(1s);
    const int unloads = rig.engine().unloads;
    // close unloads the engine exactly once, leaves no current item and saves position 42 with
    // duration 1440.
    screen->model.close();
    QCOMPARE(rig.engine().unloads, unloads + 1);
    QCOMPARE(rig.engine().currentItem(), PlayerEngine::ItemId(0));
    QCOMPARE(rig.store->bookmarks().size(), 1);
    QCOMPARE(rig.store->bookmarks().first().position, 42.0);
    QCOMPARE(rig.store->bookmarks().first().duration, 1440.0);
    // Going away for good does it only once.
    screen.reset();
    QCOMPARE(rig.store->bookmarks().size(), 1);
}

void TestPlayerScreenModel::rateLabels_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("label");
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    // The decimal separator follows the default locale, and a whole rate shows no fractional part:
    // 1.0 gives "1×", 1.25 gives "1,25×" in Russian and 0.75 gives "0.75×" in English.
    QTest::newRow("whole") << russian << 1.0 << "1×";
    QTest::newRow("russian comma") << russian << 1.25 << "1,25×";
    QTest::newRow("half") << russian << 0.5 << "0,5×";
    QTest::newRow("english point") << QLocale(QLocale::English) << 0.75 << "0.75×";
}

void TestPlayerScreenModel::rateLabels()
{
    QFETCH(QLocale, locale);
    QFETCH(double, rate);
    QFETCH(QString, label);
    // Copy of the default locale, put back after the comparison so other rows and tests are not
    // affected.
    const QLocale saved;
    QLocale::setDefault(locale);
    QCOMPARE(PlayerScreenModel::rateLabel(rate), label);
    QLocale::setDefault(saved);
}

void TestPlayerScreenModel::playbackLabel()
{
    // The true argument enables the test playback label, which testPlayback then reports.
    PlayerRig rig(true);
    rig.serveStreams(1);
    rig.serveEpisodes({1});
    OpenScreen screen(rig, 1);
    QVERIFY(screen.opened);
    QVERIFY(screen.model.testPlayback());
    QCOMPARE(screen.model.playbackLabel(), QStringLiteral("Ожидание видео"));
    QCOMPARE(screen.model.playbackLabelID(), QStringLiteral("player.waiting"));
    // 1.9 still counts as waiting. Only a reported position of 2 switches the label to
    // progressing.
    rig.engine().report(1.9);
    rig.clock.advance(1s);
    QCOMPARE(screen.model.playbackLabelID(), QStringLiteral("player.waiting"));
    rig.engine().report(2);
    rig.clock.advance(1s);
    QCOMPARE(screen.model.playbackLabel(), QStringLiteral("Видео воспроизводится"));
    QCOMPARE(screen.model.playbackLabelID(), QStringLiteral("player.progressing"));
}

QTEST_MAIN(TestPlayerScreenModel)
#include "tst_PlayerScreenModel.moc"
