// The controller on the real libmpv engine, with service and media on the HTTPS test server.

#include "Playback/MpvEngine.h"
#include "Playback/PlaybackController.h"

#include "Core/PlaybackBookmark.h"
#include "Data/PlayerRoute.h"

#include "Support/EventLimit.h"
#include "Support/LibraryFixtures.h"
#include "Support/ManualClock.h"
#include "Support/Running.h"
#include "Support/StoreFixture.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace std::chrono_literals;

namespace {

const int timeout = TestTime::eventLimitMs();
constexpr qint64 animeID = 3;

QString mediaDir()
{
    return QStringLiteral(MIVORA_TEST_MEDIA_DIR);
}

Anime anime()
{
    Anime title;
    title.id = animeID;
    title.title = QStringLiteral("Тестовое аниме");
    return title;
}

struct Rig
{
    Rig()
    {
        fx.server.serveFolder(QStringLiteral("/media/"), mediaDir());
        store = fx.makeStore();
        MpvEngine::Options options;
        options.headless = true;
        options.reportIntervalMs = 100;
        options.tlsCaFile = TestServer::certificatePath();
        engine = std::make_unique<MpvEngine>(options);
        controller = std::make_unique<PlaybackController>(engine.get(), clock);
    }

    // Episode `episode` streams the HLS clip, with these headers on the reply.
    void serveStreams(qint64 episode, const QByteArray &headers = "{}")
    {
        const QByteArray url = fx.server.url(QStringLiteral("/media/hls/master.m3u8")).toEncoded();
        fx.server.route("GET", QStringLiteral("/api/v1/mobile/player/%1/%2/streams").arg(animeID).arg(episode),
                        TestServer::json(200, envelope(R"({"headers":)" + headers + R"(,"sources":[{"url":")" + url
                                                       + R"(","quality":"720p","translation":"Mivora"}]})")));
    }
    int streamRequests(qint64 episode) const
    {
        return int(fx.requestsTo(QStringLiteral("mobile/player/%1/%2/streams").arg(animeID).arg(episode)).size());
    }
    QList<TestServer::Request> mediaRequests() const
    {
        QList<TestServer::Request> media;
        for (const auto &request : fx.server.requests()) {
            if (request.path.startsWith(u"/media/"))
                media << request;
        }
        return media;
    }
    bool open(qint64 episode)
    {
        Running run(controller->open(PlayerRoute(anime(), episode), *store));
        return run.wait(std::chrono::milliseconds(timeout));
    }

    StoreFixture fx;
    std::unique_ptr<ExposedStore> store;
    ManualClock clock;
    std::unique_ptr<MpvEngine> engine;
    std::unique_ptr<PlaybackController> controller;
};

} // namespace

class TestPlaybackControllerMpv : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void startsAtResumePoint();
    void userAgentOnPlaylistsAndSegments_data();
    void userAgentOnPlaylistsAndSegments();
    void rateAndSkip();
    void endReachesHandlerOnce();
    void unsafeStreamAddressesAreRefused_data();
    void unsafeStreamAddressesAreRefused();
    void failedQualityChange_data();
    void failedQualityChange();
    void offlineFilePlays();

private:
    // Plays episode 1, then changes to the quality at `url`, which fails with `message` (any
    // message when none is given) while the quality before plays on and stays selected.
    void qualityChangeFails(Rig &rig, const QUrl &url, const std::optional<QString> &message);
};

void TestPlaybackControllerMpv::initTestCase()
{
    QVERIFY2(QFile::exists(QDir(mediaDir()).filePath("hls/master.m3u8")), "test media missing");
}

void TestPlaybackControllerMpv::startsAtResumePoint()
{
    Rig rig;
    rig.serveStreams(1);
    rig.store->setBookmarks({bookmarkOf(animeID, 1, 5.5, 12)});
    QVERIFY(rig.open(1));
    QCOMPARE(rig.controller->error(), std::nullopt);
    QCOMPARE(rig.controller->loading(), false);

    QTRY_VERIFY_WITH_TIMEOUT(std::isfinite(rig.engine->duration()), timeout);
    rig.clock.advance(1s);
    QVERIFY2(qAbs(rig.controller->position() - 5.5) < 0.2, qPrintable(QString::number(rig.controller->position())));
    QVERIFY(qAbs(rig.controller->duration() - 12) < 0.5);
    QTRY_COMPARE_WITH_TIMEOUT(rig.engine->timeControl(), PlayerEngine::TimeControl::Playing, timeout);
}

void TestPlaybackControllerMpv::userAgentOnPlaylistsAndSegments_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("userAgent");
    QTest::newRow("the stream's own") << QByteArray(R"({"User-Agent":"Mivora-Test/2","Referer":"https://a/"})")
                                      << QByteArray("Mivora-Test/2");
    QTest::newRow("the default") << QByteArray(R"({"Referer":"https://a/"})") << QByteArray("Mivora-iOS/1.0");
}

void TestPlaybackControllerMpv::userAgentOnPlaylistsAndSegments()
{
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, userAgent);

    Rig rig;
    rig.serveStreams(1, headers);
    QVERIFY(rig.open(1));
    const auto segments = [&] {
        int count = 0;
        for (const auto &request : rig.mediaRequests())
            count += request.path.endsWith(u".ts");
        return count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(segments() >= 2, timeout);
    bool master = false, variant = false;
    for (const auto &request : rig.mediaRequests()) {
        QCOMPARE(request.header("User-Agent"), userAgent);
        QVERIFY(!request.hasHeader("Referer"));
        master = master || request.path.endsWith(u"master.m3u8");
        variant = variant || request.path.endsWith(u"index.m3u8");
    }
    QVERIFY(master && variant);
}

void TestPlaybackControllerMpv::rateAndSkip()
{
    Rig rig;
    rig.serveStreams(1);
    QVERIFY(rig.open(1));
    QTRY_COMPARE_WITH_TIMEOUT(rig.engine->timeControl(), PlayerEngine::TimeControl::Playing, timeout);
    rig.controller->setRate(2);
    QCOMPARE(rig.engine->rate(), 2.0);

    rig.clock.advance(1s);
    rig.controller->skip(6);
    QTRY_VERIFY_WITH_TIMEOUT(rig.engine->position() >= 4, timeout);
    rig.clock.advance(1s);
    QVERIFY(rig.controller->position() >= 4);
    // Back past the beginning lands on it.
    rig.controller->skip(-60);
    QTRY_VERIFY_WITH_TIMEOUT(rig.engine->position() < 2, timeout);
}

void TestPlaybackControllerMpv::endReachesHandlerOnce()
{
    Rig rig;
    rig.serveStreams(1);
    rig.serveStreams(2);
    rig.fx.server.route("GET", "/api/v1/anime/3/episodes",
                        TestServer::json(200, envelope(R"({"episodes":[{"number":1},{"number":2}]})")));
    rig.store->setBookmarks({bookmarkOf(animeID, 1, 10.5, 12)});
    QSignalSpy ended(rig.engine.get(), &PlayerEngine::ended);
    QVERIFY(rig.open(1));
    QTRY_COMPARE(rig.controller->episodes().size(), 2);

    // The end saves episode 1 as watched and moves on to episode 2, once.
    QTRY_COMPARE_WITH_TIMEOUT(rig.streamRequests(2), 1, timeout);
    QCOMPARE(ended.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller->loading(), false, timeout);
    QCOMPARE(rig.controller->episode(), 2);
    QCOMPARE(rig.controller->error(), std::nullopt);
    const PlaybackBookmark saved = rig.store->bookmarks().first();
    QCOMPARE(saved.episode, 1);
    QVERIFY2(saved.isWatched(), qPrintable(QString::number(saved.position)));
    QTRY_COMPARE_WITH_TIMEOUT(rig.engine->timeControl(), PlayerEngine::TimeControl::Playing, timeout);
    QCOMPARE(rig.streamRequests(2), 1);
    QCOMPARE(rig.streamRequests(1), 1);
}

void TestPlaybackControllerMpv::unsafeStreamAddressesAreRefused_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("playlist"); // served at /media/list.m3u8 when set
    QTest::newRow("local file") << QStringLiteral("file:///etc/hostname") << QByteArray();
    QTest::newRow("plain http") << QStringLiteral("http://127.0.0.1:9/media/hls/master.m3u8") << QByteArray();
    QTest::newRow("program") << QStringLiteral("av://lavfi:testsrc") << QByteArray();
    QTest::newRow("playlist leading to a local file")
        << QStringLiteral("/media/list.m3u8")
        << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\nfile:///etc/hostname\n#EXT-X-ENDLIST\n");
}

void TestPlaybackControllerMpv::unsafeStreamAddressesAreRefused()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, playlist);

    Rig rig;
    if (!playlist.isEmpty())
        rig.fx.server.route("GET", address, TestServer::reply(200, playlist, "application/vnd.apple.mpegurl"));
    const QUrl url = playlist.isEmpty() ? QUrl(address) : rig.fx.server.url(address);
    qualityChangeFails(rig, url, std::nullopt);
}

void TestPlaybackControllerMpv::qualityChangeFails(Rig &rig, const QUrl &url, const std::optional<QString> &message)
{
    rig.serveStreams(1);
    QVERIFY(rig.open(1));
    QTRY_COMPARE_WITH_TIMEOUT(rig.engine->timeControl(), PlayerEngine::TimeControl::Playing, timeout);
    const QString playing = rig.controller->selectedStream();

    Running run(rig.controller->select(Stream{url, QStringLiteral("1080p"), QStringLiteral("Mivora"), {}}));
    QVERIFY(run.wait(std::chrono::milliseconds(timeout)));
    if (message)
        QCOMPARE(rig.controller->error(), message);
    else
        QVERIFY(rig.controller->error().has_value());
    QCOMPARE(rig.controller->selectedStream(), playing);
    QCOMPARE(rig.controller->loading(), false);
    // The previous quality plays on.
    QTRY_COMPARE_WITH_TIMEOUT(rig.engine->timeControl(), PlayerEngine::TimeControl::Playing, timeout);
}

void TestPlaybackControllerMpv::failedQualityChange_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("message");
    const QString unsupported = QStringLiteral("Этот видеопоток не поддерживается устройством.");
    QTest::newRow("a playlist answering with text") << 200 << QByteArray("Страница не найдена\nПопробуйте позже\n")
                                                    << QByteArray("text/plain; charset=utf-8") << unsupported;
    QTest::newRow("a playlist answering with a page")
        << 200 << QByteArray("<html><body><p>Сервис на обслуживании</p></body></html>\n")
        << QByteArray("text/html; charset=utf-8") << unsupported;
    QTest::newRow("a playlist answering with bytes of no known kind")
        << 200 << QByteArray(4096, '\x7f') << QByteArray("application/vnd.apple.mpegurl") << unsupported;
    QTest::newRow("a playlist that is not there")
        << 404 << QByteArray("Нет") << QByteArray("text/plain")
        << QStringLiteral("Не удалось загрузить видео. Проверьте подключение к интернету и повторите попытку.");
}

void TestPlaybackControllerMpv::failedQualityChange()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, message);

    Rig rig;
    rig.fx.server.route("GET", QStringLiteral("/media/other/index.m3u8"), TestServer::reply(status, body, contentType));
    qualityChangeFails(rig, rig.fx.server.url(QStringLiteral("/media/other/index.m3u8")), message);
}

void TestPlaybackControllerMpv::offlineFilePlays()
{
    Rig rig;
    const QUrl file = QUrl::fromLocalFile(QDir(mediaDir()).filePath("clip.mp4"));
    rig.store->setBookmarks({bookmarkOf(animeID, 2, 2.5, 6)});
    Running run(rig.controller->openOffline(anime(), 2, file, *rig.store));
    QVERIFY(run.wait(std::chrono::milliseconds(timeout)));
    QCOMPARE(rig.controller->error(), std::nullopt);
    QCOMPARE(rig.controller->loading(), false);
    QCOMPARE(rig.controller->selectedStream(), file.toString(QUrl::FullyEncoded));
    QTRY_COMPARE_WITH_TIMEOUT(rig.engine->timeControl(), PlayerEngine::TimeControl::Playing, timeout);
    QTRY_VERIFY_WITH_TIMEOUT(rig.engine->position() > 3, timeout);
    rig.clock.advance(1s);
    QVERIFY(rig.controller->position() > 3);
    QVERIFY(qAbs(rig.controller->duration() - 6) < 0.5);
    QVERIFY(rig.fx.server.requests().isEmpty());
}

QTEST_GUILESS_MAIN(TestPlaybackControllerMpv)
#include "tst_PlaybackControllerMpv.moc"
