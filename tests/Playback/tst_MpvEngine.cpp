/*
 * Tests MpvEngine against local media files and against a TLS test server that serves the test
 * media folder, where single paths can be given set replies or redirects through MediaServer. Each
 * test builds its own engine, usually through makeEngine, loads a PlayerItemRequest and watches
 * itemReady, timeReported, ended and failed with spies. Some tests also read mpv properties
 * directly through handle(). Item ids returned by load are compared with the ids carried in
 * signals, which ties each event to the item that caused it. Refusal tests add PlainServer or
 * TrapListener and require those listeners to see no request or connection.
 */
#include "Playback/MpvEngine.h"
#include "Playback/TunnelProxy.h"
#include "Core/SoundOutputs.h"
#include "Support/EventLimit.h"
#include "Support/LibraryOutput.h"
#include "Support/PlainServer.h"
#include "Support/TestServer.h"
#include "Support/TrapListener.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <mpv/client.h>

#include <memory>

namespace {

// One bound for every wait in this file, read once from TestTime so that all tests scale together.
const int timeout = TestTime::eventLimitMs();

// Resolves a path inside the media folder fixed at build time; hlsFile, clipFile and readMedia all
// build on it.
QString media(const QString &relative)
{
    return QDir(QStringLiteral(MIVORA_TEST_MEDIA_DIR)).filePath(relative);
}

// The test server over the test media folder, with set answers for some paths.
class MediaServer
{
public:
    // Trusted is the identity whose certificate makeEngine's CA file accepts.
    // segmentOnAnUntrustedHostFails builds a second server with Untrusted so that its handshake
    // fails.
    explicit MediaServer(TestServer::Identity identity = TestServer::Identity::Trusted) : m_server(identity)
    {
        m_server.serveFolder(QStringLiteral("/"), QStringLiteral(MIVORA_TEST_MEDIA_DIR));
    }
    // Paths here and in answer are given without the leading slash, which is added before routing.
    void redirect(const QString &path, const QString &location)
    {
        m_server.route("GET", u'/' + path, TestServer::redirect(302, location));
    }

    // A port of 0 is taken to mean the server could not listen; tests check this before building
    // URLs from it.
    bool isListening() const { return m_server.port() != 0; }
    QUrl url(const QString &path) const { return m_server.url(u'/' + path); }
    // Overrides the folder file for one path. The body is always labelled as an HLS playlist, even
    // when it is an empty 404 for a segment, as in brokenStreamFailsInsteadOfEnding.
    void answer(const QString &path, int status, const QByteArray &body = {})
    {
        m_server.route("GET", u'/' + path, TestServer::reply(status, body, "application/vnd.apple.mpegurl"));
    }
    QList<TestServer::Request> hits() const { return m_server.requests(); }
    // Matches on the end of the path only, so "seg2.ts" catches the seg2 of either variant folder.
    QList<TestServer::Request> hitsEndingWith(const QString &suffix) const
    {
        QList<TestServer::Request> result;
        for (const TestServer::Request &hit : m_server.requests()) {
            if (hit.path.endsWith(suffix))
                result << hit;
        }
        return result;
    }

private:
    TestServer m_server;
};

// Reports time every 100 ms so that waits on timeReported end quickly. Passing false leaves the
// test certificate untrusted, which verifiesCertificates relies on.
std::unique_ptr<MpvEngine> makeEngine(bool trustTestCertificate = true)
{
    MpvEngine::Options options;
    options.headless = true;
    options.reportIntervalMs = 100;
    if (trustTestCertificate)
        options.tlsCaFile = TestServer::certificatePath();
    return std::make_unique<MpvEngine>(options);
}

// By default the item starts at 0 and plays at once; tests pass paused=true to load it paused.
PlayerItemRequest request(const QUrl &url, double start = 0, bool paused = false)
{
    PlayerItemRequest item;
    item.url = url;
    item.start = start;
    item.userAgent = QStringLiteral("Mivora-iOS/1.0");
    item.paused = paused;
    return item;
}

QUrl hlsFile()
{
    return QUrl::fromLocalFile(media(QStringLiteral("hls/master.m3u8")));
}

QUrl clipFile()
{
    return QUrl::fromLocalFile(media(QStringLiteral("clip.mp4")));
}

QByteArray readMedia(const QString &relative)
{
    QFile file(media(relative));
    // Returns an empty array when the file cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// For two segments "a.ts" and "b.ts" this gives the VOD header, then "#EXTINF:4.0," lines with
// a.ts and b.ts, then "#EXT-X-ENDLIST". Each entry is written verbatim, so callers may pass full
// URLs on other hosts.
QByteArray variantPlaylist(const QList<QByteArray> &segments)
{
    QByteArray text("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-PLAYLIST-TYPE:VOD\n");
    for (const QByteArray &segment : segments)
        text += "#EXTINF:4.0,\n" + segment + '\n';
    return text + "#EXT-X-ENDLIST\n";
}

// mpv has nothing left to open or play.
bool idle(MpvEngine &engine)
{
    // The starting values make the result false if either property read fails: flag 0 is not idle,
    // and count -1 is never 0.
    int flag = 0;
    qint64 count = -1;
    mpv_get_property(engine.handle(), "idle-active", MPV_FORMAT_FLAG, &flag);
    mpv_get_property(engine.handle(), "playlist-count", MPV_FORMAT_INT64, &count);
    return flag && count == 0;
}

} // namespace

class TestMpvEngine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void startsAtRequestedPosition_data();
    void startsAtRequestedPosition();
    void seeks_data();
    void seeks();
    void rateAppliesToPlaybackAndLaterItems();
    void pauseAndPlay();
    void callsTakeEffectInOrder_data();
    void callsTakeEffectInOrder();
    void endIsReportedOnceForItsItem();
    void staleEndNeverReachesNewerItem();
    void seekAfterEndReopensItem();
    void failures_data();
    void failures();
    void refusesAddressesOutsideWhitelist_data();
    void refusesAddressesOutsideWhitelist();
    void playlistLeadingToHttpsPlays();
    void nestedRequestsStayOnHttps();
    void sendsUserAgentAndHeadersOnEveryRequest();
    void verifiesCertificates();
    void brokenStreamFailsInsteadOfEnding_data();
    void brokenStreamFailsInsteadOfEnding();
    void failedEntryOpensNoFurtherEntry_data();
    void failedEntryOpensNoFurtherEntry();
    void redirectToPlainHttpSendsNothing_data();
    void redirectToPlainHttpSendsNothing();
    void segmentOnAnUntrustedHostFails();
    void requestRefusals_data();
    void requestRefusals();
    void failureAfterARefusalShowsItsOwnText_data();
    void failureAfterARefusalShowsItsOwnText();
    void otherHostsOfAPlaylistAreRefused_data();
    void otherHostsOfAPlaylistAreRefused();
    void playsWithoutAnAudioDevice();
    void playsThroughATunnelOfItsOwn();
};

void TestMpvEngine::playsThroughATunnelOfItsOwn()
{
    // The tunnel opens only for the holder of its credential: a network item that plays went
    // through it, so mpv sent the credential from the proxy address.
    MediaServer server;
    // Every test that uses MediaServer checks isListening first, because a server that failed to
    // start would make all later checks meaningless.
    QVERIFY(server.isListening());
    // Counts are compared with values read just before, so tunnels left by other tests do not
    // matter.
    const int before = TunnelProxy::existing();
    auto engine = makeEngine();
    // Building an engine creates no tunnel; it appears only once a network item is loaded.
    QCOMPARE(TunnelProxy::existing(), before);
    QSignalSpy ready(engine.get(), &PlayerEngine::itemReady);
    QSignalSpy reports(engine.get(), &PlayerEngine::timeReported);
    const int opened = TunnelProxy::tunnelsOpened();
    engine->load(request(server.url(QStringLiteral("hls/master.m3u8"))));
    // The tunnel exists as soon as load returns, before any report arrives.
    QCOMPARE(TunnelProxy::existing(), before + 1);
    QVERIFY(reports.wait(timeout));
    QVERIFY(TunnelProxy::tunnelsOpened() > opened);
    // Segment requests reaching the server show that media data flowed through the tunnel, not
    // just the playlists.
    QVERIFY(!server.hitsEndingWith(QStringLiteral(".ts")).isEmpty());

    // Gone with the item; a local file needs none.
    engine->unload();
    QCOMPARE(TunnelProxy::existing(), before);
    engine->load(request(clipFile()));
    QVERIFY(ready.wait(timeout));
    // A local file goes straight to mpv, so the count stays where it was before the first load.
    QCOMPARE(TunnelProxy::existing(), before);
}

void TestMpvEngine::initTestCase()
{
    // Both media checks fail early, before any test runs against missing files.
    QVERIFY2(QFile::exists(hlsFile().toLocalFile()), "test media missing: build target mivora_test_media");
    QVERIFY(QFile::exists(clipFile().toLocalFile()));
}

void TestMpvEngine::startsAtRequestedPosition_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<double>("start");
    QTest::newRow("HLS between key frames") << hlsFile() << 5.5;
    QTest::newRow("HLS from the beginning") << hlsFile() << 0.0;
    QTest::newRow("local file") << clipFile() << 2.5;
}

void TestMpvEngine::startsAtRequestedPosition()
{
    QFETCH(QUrl, url);
    QFETCH(double, start);
    auto engine = makeEngine();
    QSignalSpy ready(engine.get(), &PlayerEngine::itemReady);
    QSignalSpy reports(engine.get(), &PlayerEngine::timeReported);

    const auto item = engine->load(request(url, start));
    QVERIFY(item != 0);
    // The first report is taken as the moment the item opened. The item must be ready exactly once
    // by then, and both signals must carry the id that load returned.
    QVERIFY(reports.wait(timeout));
    QCOMPARE(ready.size(), 1);
    QCOMPARE(ready.first().first().value<PlayerEngine::ItemId>(), item);
    QCOMPARE(reports.first().first().value<PlayerEngine::ItemId>(), item);
    // The opening position must be within 0.1 s of the requested start, e.g. 5.4 to 5.6 for the
    // 5.5 row. That holds even between key frames, so the start must be exact.
    QVERIFY2(qAbs(reports.first().at(1).toDouble() - start) < 0.1,
             qPrintable(QString::number(reports.first().at(1).toDouble())));
    QVERIFY(engine->duration() > start);
    QTRY_COMPARE_WITH_TIMEOUT(engine->timeControl(), PlayerEngine::TimeControl::Playing, timeout);
    // Moving more than 0.2 s past the start shows that media time really advances, not just that
    // the state says Playing.
    QTRY_VERIFY_WITH_TIMEOUT(engine->position() > start + 0.2, timeout);
}

void TestMpvEngine::seeks_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<double>("target");
    QTest::addColumn<double>("landing");
    // Key frames sit every 4 seconds.
    QTest::newRow("exact") << int(PlayerEngine::SeekMode::Exact) << 6.5 << 6.5;
    QTest::newRow("default lands on a key frame") << int(PlayerEngine::SeekMode::Default) << 6.5 << 4.0;
    QTest::newRow("exact back to the beginning") << int(PlayerEngine::SeekMode::Exact) << 0.0 << 0.0;
    QTest::newRow("default back to the beginning") << int(PlayerEngine::SeekMode::Default) << 0.0 << 0.0;
}

void TestMpvEngine::seeks()
{
    QFETCH(int, mode);
    QFETCH(double, target);
    QFETCH(double, landing);
    auto engine = makeEngine();
    QSignalSpy reports(engine.get(), &PlayerEngine::timeReported);
    // Loaded paused at 1.0, so the position changes only through the seek under test.
    engine->load(request(hlsFile(), 1.0, true));
    QVERIFY(reports.wait(timeout));
    QCOMPARE(engine->timeControl(), PlayerEngine::TimeControl::Paused);

    engine->seek(target, PlayerEngine::SeekMode(mode));
    // The landing must be within 0.05 s of the expected value, e.g. 4.0 for a default seek to 6.5.
    QTRY_VERIFY2_WITH_TIMEOUT(qAbs(engine->position() - landing) < 0.05, qPrintable(QString::number(engine->position())),
                              timeout);
    // Paused it stays, after the seek landed.
    QCOMPARE(engine->timeControl(), PlayerEngine::TimeControl::Paused);
}

void TestMpvEngine::rateAppliesToPlaybackAndLaterItems()
{
    auto engine = makeEngine();
    // The rate is set before any item exists, so it must be kept and applied when the first item
    // opens.
    engine->setRate(2.0);
    QSignalSpy reports(engine.get(), &PlayerEngine::timeReported);
    engine->load(request(hlsFile()));
    QTRY_COMPARE_WITH_TIMEOUT(engine->timeControl(), PlayerEngine::TimeControl::Playing, timeout);
    double speed = 0;
    // Reads mpv's own speed property to confirm the rate reached mpv, not just the engine's stored
    // value.
    QCOMPARE(mpv_get_property(engine->handle(), "speed", MPV_FORMAT_DOUBLE, &speed), 0);
    QCOMPARE(speed, 2.0);

    // Media time runs at twice the wall clock (with a wide margin for a busy machine).
    const double from = engine->position();
    QElapsedTimer wall;
    wall.start();
    QTRY_VERIFY_WITH_TIMEOUT(engine->position() >= from + 2.0, timeout);
    // At rate 2, two media seconds take about 1 s of wall time. The 1.6 s bound still rejects rate
    // 1, which would take 2 s.
    QVERIFY2(double(wall.elapsed()) / 1000 < 1.6, qPrintable(QString::number(wall.elapsed())));

    // Loading another item must not reset the speed back to 1.
    engine->load(request(clipFile()));
    QCOMPARE(engine->rate(), 2.0);
    QCOMPARE(mpv_get_property(engine->handle(), "speed", MPV_FORMAT_DOUBLE, &speed), 0);
    QCOMPARE(speed, 2.0);
}

void TestMpvEngine::pauseAndPlay()
{
    auto engine = makeEngine();
    QSignalSpy states(engine.get(), &PlayerEngine::timeControlChanged);
    const auto item = engine->load(request(hlsFile()));
    // load sets Waiting before it returns, before mpv has opened anything.
    QCOMPARE(engine->timeControl(), PlayerEngine::TimeControl::Waiting);
    QTRY_COMPARE_WITH_TIMEOUT(engine->timeControl(), PlayerEngine::TimeControl::Playing, timeout);
    // Each timeControlChanged carries the item id first and the new state second.
    QCOMPARE(states.last().first().value<PlayerEngine::ItemId>(), item);
    QCOMPARE(states.last().at(1).value<PlayerEngine::TimeControl>(), PlayerEngine::TimeControl::Playing);

    engine->pause();
    // pause() changes the engine's state and emits the signal before returning. mpv's own pause
    // flag follows later, so it is polled with QTRY.
    QCOMPARE(engine->timeControl(), PlayerEngine::TimeControl::Paused);
    QCOMPARE(states.last().at(1).value<PlayerEngine::TimeControl>(), PlayerEngine::TimeControl::Paused);
    int paused = 0;
    QTRY_VERIFY_WITH_TIMEOUT(mpv_get_property(engine->handle(), "pause", MPV_FORMAT_FLAG, &paused) == 0 && paused,
                             timeout);
    engine->play();
    QTRY_COMPARE_WITH_TIMEOUT(engine->timeControl(), PlayerEngine::TimeControl::Playing, timeout);
}

void TestMpvEngine::callsTakeEffectInOrder_data()
{
    QTest::addColumn<QString>("before");
    QTest::newRow("unload") << QStringLiteral("unload");
    QTest::newRow("pause") << QStringLiteral("pause");
    QTest::newRow("seek") << QStringLiteral("seek");
}

void TestMpvEngine::callsTakeEffectInOrder()
{
    QFETCH(QString, before);
    auto engine = makeEngine();
    QSignalSpy reports(engine.get(), &PlayerEngine::timeReported);
    // A few rounds: a reordering inside mpv shows up in some of them.
    for (int round = 0; round < 4; ++round) {
        // Each round waits for the first report, so the call under test always hits an item that
        // is already playing.
        engine->load(request(clipFile()));
        QVERIFY(reports.wait(timeout));
        if (before == u"unload")
            engine->unload();
        else if (before == u"pause")
            engine->pause();
        else
            engine->seek(4.0, PlayerEngine::SeekMode::Exact);
        // Whatever came just before, the next item opens where asked and plays.
        const auto item = engine->load(request(hlsFile(), 2.0));
        QTRY_COMPARE_WITH_TIMEOUT(engine->timeControl(), PlayerEngine::TimeControl::Playing, timeout);
        QCOMPARE(reports.last().first().value<PlayerEngine::ItemId>(), item);
        // The position must be at least the requested 2.0. Staying below 3.9 shows that the seek
        // to 4.0 in the "seek" row was not applied to the new item.
        QVERIFY(engine->position() >= 2.0 && engine->position() < 3.9);
    }
}

void TestMpvEngine::endIsReportedOnceForItsItem()
{
    auto engine = makeEngine();
    QSignalSpy ended(engine.get(), &PlayerEngine::ended);
    QSignalSpy failed(engine.get(), &PlayerEngine::failed);
    // Starting at 5.0 puts the clip near its end, so its end arrives soon.
    const auto first = engine->load(request(clipFile(), 5.0));
    QVERIFY(ended.wait(timeout));
    QCOMPARE(ended.first().first().value<PlayerEngine::ItemId>(), first);
    // Stays at its end, paused.
    QCOMPARE(engine->position(), engine->duration());
    QCOMPARE(engine->timeControl(), PlayerEngine::TimeControl::Paused);

    // A later item plays on; the first one's end never comes again.
    QSignalSpy reports(engine.get(), &PlayerEngine::timeReported);
    const auto second = engine->load(request(hlsFile()));
    QVERIFY(second != first);
    QTRY_VERIFY_WITH_TIMEOUT(engine->position() > 1.0, timeout);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(failed.size(), 0);
    for (const auto &report : reports)
        QCOMPARE(report.first().value<PlayerEngine::ItemId>(), second);
}

void TestMpvEngine::staleEndNeverReachesNewerItem()
{
    auto engine = makeEngine();
    QSignalSpy ended(engine.get(), &PlayerEngine::ended);
    QSignalSpy failed(engine.get(), &PlayerEngine::failed);
    const auto older = engine->load(request(clipFile(), 5.0));
    // Replace the item in its last moments, when mpv may already have queued its end.
    PlayerEngine::ItemId newer = 0;
    qsizetype endsBefore = 0;
    connect(engine.get(), &PlayerEngine::timeReported, this, [&](PlayerEngine::ItemId item, double seconds) {
        // The !newer guard makes sure the replacement load happens once, even though reports keep
        // arriving.
        if (item == older && seconds > 5.8 && !newer) {
            endsBefore = ended.size();
            // Starting the newer item at 11.0 makes its own end follow soon, so the test can check
            // that it arrives with its own id.
            newer = engine->load(request(hlsFile(), 11.0));
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(newer != 0, timeout);
    // The first report after the replacement marks the point by which any stale end of the older
    // item would have been delivered.
    QSignalSpy reports(engine.get(), &PlayerEngine::timeReported);
    QVERIFY(reports.wait(timeout));
    QCOMPARE(ended.size(), endsBefore);

    // The newer item's own end does arrive, tied to it.
    QVERIFY(ended.wait(timeout));
    QCOMPARE(ended.size(), endsBefore + 1);
    QCOMPARE(ended.last().first().value<PlayerEngine::ItemId>(), newer);
    QCOMPARE(failed.size(), 0);
}

void TestMpvEngine::seekAfterEndReopensItem()
{
    auto engine = makeEngine();
    QSignalSpy ended(engine.get(), &PlayerEngine::ended);
    const auto item = engine->load(request(clipFile(), 5.5));
    QVERIFY(ended.wait(timeout));

    // After the end the item is still current, so seeking reopens it. It stays paused and does not
    // start playing again.
    engine->seek(1.0, PlayerEngine::SeekMode::Exact);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(engine->position() - 1.0) < 0.05, timeout);
    QCOMPARE(engine->currentItem(), item);
    QCOMPARE(engine->timeControl(), PlayerEngine::TimeControl::Paused);
    // Seeking back near the end and playing must produce a second end for the same item id.
    engine->seek(5.5, PlayerEngine::SeekMode::Exact);
    engine->play();
    QVERIFY(ended.wait(timeout));
    QCOMPARE(ended.size(), 2);
    QCOMPARE(ended.last().first().value<PlayerEngine::ItemId>(), item);
}

void TestMpvEngine::failures_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    // A null content means no file is written, so mpv finds nothing at the path. Any text content
    // gives a file that is not media.
    QTest::newRow("missing file") << QString() << int(PlayerFailure::Kind::NotFound)
                                  << QStringLiteral("Файл видео не найден.");
    QTest::newRow("not a video") << QStringLiteral("plain text, no media")
                                 << int(PlayerFailure::Kind::Unsupported)
                                 << QStringLiteral("Этот видеопоток не поддерживается устройством.");
}

void TestMpvEngine::failures()
{
    QFETCH(QString, content);
    QFETCH(int, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("episode.mp4"));
    if (!content.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content.toUtf8());
    }
    auto engine = makeEngine();
    QSignalSpy failed(engine.get(), &PlayerEngine::failed);
    QSignalSpy ready(engine.get(), &PlayerEngine::itemReady);
    const auto item = engine->load(request(QUrl::fromLocalFile(path)));
    QVERIFY(failed.wait(timeout));
    QCOMPARE(failed.first().first().value<PlayerEngine::ItemId>(), item);
    const auto failure = failed.first().at(1).value<PlayerFailure>();
    QCOMPARE(int(failure.kind), kind);
    QCOMPARE(failure.message, message);
    // A failed item never becomes ready and leaves the engine Paused rather than Waiting.
    QCOMPARE(ready.size(), 0);
    QCOMPARE(engine->timeControl(), PlayerEngine::TimeControl::Paused);
}

void TestMpvEngine::refusesAddressesOutsideWhitelist_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("playlist");
    const QString file = hlsFile().toString();
    // Plain http is refused even when it points at a local address and a port number.
    QTest::newRow("plain http") << QStringLiteral("http://127.0.0.1:9/hls/master.m3u8") << QString();
    QTest::newRow("lavfi source") << QStringLiteral("lavfi://sine") << QString();
    QTest::newRow("av source") << QStringLiteral("av://lavfi:sine") << QString();
    QTest::newRow("path without scheme") << media(QStringLiteral("clip.mp4")) << QString();
    QTest::newRow("relative path") << QStringLiteral("clip.mp4") << QString();
    // An https URL with no host is refused like any other address outside the allowed form.
    QTest::newRow("https without host") << QStringLiteral("https:///hls/master.m3u8") << QString();
    // Rows with a playlist set serve it from the server as list.m3u. The https list itself is
    // allowed, and only the entry inside it must be refused.
    QTest::newRow("playlist leading to http") << QString() << QStringLiteral("http://127.0.0.1:9/hls/master.m3u8\n");
    QTest::newRow("playlist leading to a file") << QString() << (file + u'\n');
    QTest::newRow("playlist leading to lavfi") << QString() << QStringLiteral("lavfi://sine\n");
}

void TestMpvEngine::refusesAddressesOutsideWhitelist()
{
    QFETCH(QString, address);
    QFETCH(QString, playlist);
    MediaServer server;
    QVERIFY(server.isListening());
    QUrl url(address);
    if (!playlist.isNull()) {
        server.answer(QStringLiteral("list.m3u"), 200, playlist.toUtf8());
        url = server.url(QStringLiteral("list.m3u"));
    }
    auto engine = makeEngine();
    QSignalSpy failed(engine.get(), &PlayerEngine::failed);
    QSignalSpy reports(engine.get(), &PlayerEngine::timeReported);
    const auto item = engine->load(request(url));
    QVERIFY(failed.wait(timeout));
    QCOMPARE(failed.first().first().value<PlayerEngine::ItemId>(), item);
    QCOMPARE(failed.first().at(1).value<PlayerFailure>().kind, PlayerFailure::Kind::Refused);
    // No report means nothing was opened before the refusal.
    QCOMPARE(reports.size(), 0);
    // Nothing reached the server's master playlist in any row, so no entry of a list was followed
    // there.
    QVERIFY(server.hitsEndingWith(QStringLiteral("master.m3u8")).isEmpty());
}

void TestMpvEngine::playlistLeadingToHttpsPlays()
{
    MediaServer server;
    QVERIFY(server.isListening());
    // Here the entry is an https URL on the same server, so the list leads on and playback starts
    // at 3.0.
    server.answer(QStringLiteral("list.m3u"), 200,
                  server.url(QStringLiteral("hls/master.m3u8")).toEncoded() + '\n');
    auto engine = makeEngine();
    QSignalSpy reports(engine.get(), &PlayerEngine::timeReported);
    QSignalSpy failed(engine.get(), &PlayerEngine::failed);
    const auto item = engine->load(request(server.url(QStringLiteral("list.m3u")), 3.0));
    QVERIFY(reports.wait(timeout));
    QCOMPARE(reports.first().first().value<PlayerEngine::ItemId>(), item);
    QCOMPARE(failed.size(), 0);
}

void TestMpvEngine::nestedRequestsStayOnHttps()
{
    MediaServer server;
    QVERIFY(server.isListening());
    // Variant playlists that point their segments at local files.
    QByteArray playlist("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-PLAYLIST-TYPE:VOD\n");
    for (int i = 0; i < 3; ++i)
        playlist += "#EXTINF:4.0,\n" + QUrl::fromLocalFile(media(QStringLiteral("hls/v0/seg%1.ts").arg(i))).toEncoded() + '\n';
    playlist += "#EXT-X-ENDLIST\n";
    // Both variant folders are overridden, so whichever variant mpv picks leads to file URLs.
    server.answer(QStringLiteral("hls/v0/index.m3u8"), 200, playlist);
    server.answer(QStringLiteral("hls/v1/index.m3u8"), 200, playlist);
    auto engine = makeEngine();
    QSignalSpy failed(engine.get(), &PlayerEngine::failed);
    QSignalSpy ended(engine.get(), &PlayerEngine::ended);
    QSignalSpy reports(engine.get(), &PlayerEngine::timeReported);
    engine->load(request(server.url(QStringLiteral("hls/master.m3u8"))));
    // The item must fail, with no end and no report, so no segment data was ever played from disk.
    QVERIFY(failed.wait(timeout));
    QCOMPARE(ended.size(), 0);
    QCOMPARE(reports.size(), 0);
}

void TestMpvEngine::sendsUserAgentAndHeadersOnEveryRequest()
{
    MediaServer server;
    QVERIFY(server.isListening());
    auto engine = makeEngine();
    PlayerItemRequest item = request(server.url(QStringLiteral("hls/master.m3u8")));
    // The comma in the user agent and in the token value must arrive unchanged.
    item.userAgent = QStringLiteral("Mivora-Test/2.0 (stand-in, comma)");
    // A "user-agent" entry among the headers must not replace the item's userAgent; the check
    // below expects the userAgent value on every request.
    item.headers = {{QStringLiteral("X-Mivora-Token"), QStringLiteral("a,b")},
                    {QStringLiteral("user-agent"), QStringLiteral("ignored")},
                    {QStringLiteral("X-Injected"), QStringLiteral("x\r\nX-Evil: 1")}};
    QSignalSpy reports(engine.get(), &PlayerEngine::timeReported);
    engine->load(item);
    QVERIFY(reports.wait(timeout));
    // Waiting for two segment requests makes the header check cover segment fetches, not only
    // playlist fetches.
    QTRY_VERIFY_WITH_TIMEOUT(server.hitsEndingWith(QStringLiteral(".ts")).size() >= 2, timeout);

    QVERIFY(!server.hitsEndingWith(QStringLiteral("master.m3u8")).isEmpty());
    QVERIFY(!server.hitsEndingWith(QStringLiteral("index.m3u8")).isEmpty());
    for (const auto &hit : server.hits()) {
        QCOMPARE(hit.header("User-Agent"), QByteArray("Mivora-Test/2.0 (stand-in, comma)"));
        QCOMPARE(hit.header("X-Mivora-Token"), QByteArray("a,b"));
    }
}

void TestMpvEngine::verifiesCertificates()
{
    MediaServer server;
    QVERIFY(server.isListening());
    // Without the test CA file mpv cannot verify the server, so the load fails.
    auto engine = makeEngine(false);
    QSignalSpy failed(engine.get(), &PlayerEngine::failed);
    engine->load(request(server.url(QStringLiteral("hls/master.m3u8"))));
    QVERIFY(failed.wait(timeout));
    QCOMPARE(failed.first().at(1).value<PlayerFailure>().kind, PlayerFailure::Kind::LoadFailed);
    // The handshake fails before any HTTP request is sent, so the server records none.
    QVERIFY(server.hits().isEmpty());
}

void TestMpvEngine::brokenStreamFailsInsteadOfEnding_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("last segment missing") << QStringLiteral("seg2.ts") << QByteArray();
    // mpv plays such a stream out to where its media stops and calls that the end.
    QTest::newRow("media stops before its length")
        << QStringLiteral("index.m3u8")
        << QByteArray("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                      "#EXTINF:4.0,\nseg0.ts\n#EXTINF:4.0,\nseg1.ts\n#EXTINF:10.0,\nseg2.ts\n#EXT-X-ENDLIST\n");
}

void TestMpvEngine::brokenStreamFailsInsteadOfEnding()
{
    QFETCH(QString, variant);
    QFETCH(QByteArray, answer);
    MediaServer server;
    QVERIFY(server.isListening());
    for (const QString &folder : {QStringLiteral("hls/v0/"), QStringLiteral("hls/v1/")}) {
        // An empty answer becomes a 404 for that path in both variant folders; otherwise the text
        // replaces the variant playlist.
        server.answer(folder + variant,
                      answer.isEmpty() ? 404 : 200,
                      answer);
    }
    auto engine = makeEngine();
    QSignalSpy ended(engine.get(), &PlayerEngine::ended);
    QSignalSpy failed(engine.get(), &PlayerEngine::failed);
    // Rate 4 and a start at 7.0 reach the broken part of the stream quickly.
    engine->setRate(4.0);
    engine->load(request(server.url(QStringLiteral("hls/master.m3u8")), 7.0));
    QVERIFY(failed.wait(timeout));
    QCOMPARE(failed.first().at(1).value<PlayerFailure>().kind, PlayerFailure::Kind::LoadFailed);
    // A stream that breaks off must be reported as a failure and never as an end.
    QCOMPARE(ended.size(), 0);
}

void TestMpvEngine::failedEntryOpensNoFurtherEntry_data()
{
    QTest::addColumn<QString>("next"); // {plain}: the plain listener's port
    QTest::newRow("plain http") << QStringLiteral("http://127.0.0.1:{plain}/clip.mp4");
    QTest::newRow("local file") << clipFile().toString();
    QTest::newRow("path") << media(QStringLiteral("clip.mp4"));
    QTest::newRow("lavfi") << QStringLiteral("av://lavfi:testsrc");
    QTest::newRow("https") << QStringLiteral("{https}clip.mp4");
}

void TestMpvEngine::failedEntryOpensNoFurtherEntry()
{
    QFETCH(QString, next);
    PlainServer plain(readMedia(QStringLiteral("clip.mp4")), "video/mp4");
    MediaServer server;
    QVERIFY(server.isListening());
    // Placeholders are filled once the servers are up: {plain} becomes the plain listener's port,
    // and {https} becomes the server's root URL with its trailing slash.
    next.replace(QStringLiteral("{plain}"), QString::number(plain.port()))
        .replace(QStringLiteral("{https}"), server.url(QString()).toString());
    const QByteArray missing = server.url(QStringLiteral("missing.mp4")).toEncoded();
    // The list's first entry is missing.mp4 on the server; the row's entry comes second and must
    // never be opened.
    server.answer(QStringLiteral("list.m3u"), 200, missing + '\n' + next.toUtf8() + '\n');
    auto engine = makeEngine();
    QSignalSpy failed(engine.get(), &PlayerEngine::failed);
    QSignalSpy ready(engine.get(), &PlayerEngine::itemReady);
    QSignalSpy reports(engine.get(), &PlayerEngine::timeReported);
    const auto item = engine->load(request(server.url(QStringLiteral("list.m3u"))));
    QVERIFY(failed.wait(timeout));
    QCOMPARE(failed.first().first().value<PlayerEngine::ItemId>(), item);
    // The failed item stops: mpv does not go on to the next entry of the list.
    QTRY_VERIFY_WITH_TIMEOUT(idle(*engine), timeout);
    // The plain listener counts requests, and zero shows that the plain-http row's entry was never
    // fetched.
    QCOMPARE(plain.requests, 0);
    QVERIFY(server.hitsEndingWith(QStringLiteral("/clip.mp4")).isEmpty());
    QCOMPARE(ready.size(), 0);
    QCOMPARE(reports.size(), 0);
    // One failure for the whole item; no second failure arrives for the skipped entry.
    QCOMPARE(failed.size(), 1);
}

void TestMpvEngine::redirectToPlainHttpSendsNothing_data()
{
    QTest::addColumn<QString>("redirected"); // the path that answers with a redirect to plain http
    QTest::addColumn<QString>("target");     // what the plain listener would serve there
    QTest::newRow("the item") << QStringLiteral("hls/master.m3u8") << QStringLiteral("hls/master.m3u8");
    QTest::newRow("a variant") << QStringLiteral("hls/v0/index.m3u8") << QStringLiteral("hls/v0/index.m3u8");
    QTest::newRow("a segment") << QStringLiteral("hls/v0/seg1.ts") << QStringLiteral("hls/v0/seg1.ts");
}

void TestMpvEngine::redirectToPlainHttpSendsNothing()
{
    QFETCH(QString, redirected);
    QFETCH(QString, target);
    // The plain listener serves the real file, so any request that got through would succeed; only
    // the request count tells the cases apart.
    PlainServer plain(readMedia(target));
    MediaServer server;
    QVERIFY(server.isListening());
    server.redirect(redirected, QStringLiteral("http://127.0.0.1:%1/%2").arg(plain.port()).arg(target));
    // The segment row: both variants lead there, whichever mpv picks.
    if (redirected.contains(u"seg"))
        server.redirect(QStringLiteral("hls/v1/seg1.ts"), QStringLiteral("http://127.0.0.1:%1/%2").arg(plain.port()).arg(target));
    auto engine = makeEngine();
    QSignalSpy failed(engine.get(), &PlayerEngine::failed);
    QSignalSpy ended(engine.get(), &PlayerEngine::ended);
    engine->setRate(4.0);
    // The segment rows start at 3.0, so playback soon needs seg1 from one of the variants.
    engine->load(request(server.url(QStringLiteral("hls/master.m3u8")), redirected.contains(u"seg") ? 3.0 : 0.0));
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty() || !ended.isEmpty(), timeout);
    // The redirecting path was requested, which shows that mpv got as far as the redirect.
    QVERIFY(!server.hitsEndingWith(redirected).isEmpty());
    // Refused at the tunnel: the plain listener never sees a request (mpv may go on with
    // another variant, or without the segment).
    QCOMPARE(plain.requests, 0);
}

void TestMpvEngine::segmentOnAnUntrustedHostFails()
{
    MediaServer server;
    MediaServer other(TestServer::Identity::Untrusted);
    QVERIFY(server.isListening() && other.isListening());
    // Only the middle segment is on the untrusted server, with segments on the trusted one before
    // and after it.
    const QList<QByteArray> segments{server.url(QStringLiteral("hls/v0/seg0.ts")).toEncoded(),
                                     other.url(QStringLiteral("hls/v0/seg1.ts")).toEncoded(),
                                     server.url(QStringLiteral("hls/v0/seg2.ts")).toEncoded()};
    server.answer(QStringLiteral("split.m3u8"), 200, variantPlaylist(segments));
    auto engine = makeEngine();
    QSignalSpy failed(engine.get(), &PlayerEngine::failed);
    QSignalSpy ended(engine.get(), &PlayerEngine::ended);
    engine->setRate(4.0);
    engine->load(request(server.url(QStringLiteral("split.m3u8")), 3.0));
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty() || !ended.isEmpty(), timeout);
    // A request for seg2 shows that mpv carried on past the failed segment.
    QVERIFY(!server.hitsEndingWith(QStringLiteral("seg2.ts")).isEmpty());
    // The handshake fails before any request reaches the other host.
    QVERIFY(other.hits().isEmpty());
}

void TestMpvEngine::requestRefusals_data()
{
    // Lines of mpv's log as FFmpeg writes them for a request: -1 says nothing of one, 0 a failure,
    // 1 a refusal by the tunnel.
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("refused");
    QTest::newRow("the tunnel refuses a tunnel") << QByteArray("ffmpeg") << QByteArray("httpproxy: HTTP error 403 Forbidden\n") << 1;
    QTest::newRow("the tunnel refuses a plain request") << QByteArray("ffmpeg") << QByteArray("http: HTTP error 403 Forbidden\n") << 1;
    QTest::newRow("the tunnel finds no target") << QByteArray("ffmpeg") << QByteArray("httpproxy: HTTP error 502 Bad Gateway\n") << 0;
    QTest::newRow("the host refuses") << QByteArray("ffmpeg") << QByteArray("https: HTTP error 403 Forbidden\n") << 0;
    QTest::newRow("the host has no such file") << QByteArray("ffmpeg") << QByteArray("https: HTTP error 404 Not Found\n") << 0;
    QTest::newRow("a host's reason names the tunnel") << QByteArray("ffmpeg") << QByteArray("https: HTTP error 500 httpproxy: HTTP error 403\n") << 0;
    QTest::newRow("the demuxer skips a segment") << QByteArray("ffmpeg/demuxer") << QByteArray("hls: Failed to open segment 2 of playlist 0\n") << -1;
    QTest::newRow("a connection is not reused")
        << QByteArray("ffmpeg") << QByteArray("https: Cannot reuse HTTP connection for different host: a:1 != b:2\n") << -1;
    // The same text counts only with the "ffmpeg" prefix; from any other part of mpv it says
    // nothing of a request.
    QTest::newRow("another part of mpv") << QByteArray("cplayer") << QByteArray("httpproxy: HTTP error 403 Forbidden\n") << -1;
}

void TestMpvEngine::requestRefusals()
{
    QFETCH(QByteArray, prefix);
    QFETCH(QByteArray, text);
    QFETCH(int, refused);
    const std::optional<bool> read = MpvEngine::requestRefusal(prefix, text);
    // A nullopt result maps to -1 and true or false to 1 or 0. For example, "http: HTTP error 403
    // Forbidden" from "ffmpeg" gives true, so 1.
    QCOMPARE(read ? int(*read) : -1, refused);
}

void TestMpvEngine::failureAfterARefusalShowsItsOwnText_data()
{
    // The segments of a one-variant playlist: {server} is the item's host, {trap} a loopback port
    // the tunnel refuses.
    QTest::addColumn<QByteArrayList>("segments");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    // The Refused kind is expected to show the same text that failures_data expects for an
    // unsupported file.
    const QString refused = QStringLiteral("Этот видеопоток не поддерживается устройством.");
    const QString ownText = QStringLiteral("Не удалось загрузить видео. Проверьте подключение к интернету и повторите попытку.");
    QTest::newRow("the last segment refused")
        << QByteArrayList{"{server}hls/v0/seg0.ts", "{server}hls/v0/seg1.ts", "{trap}hls/v0/seg2.ts"}
        << int(PlayerFailure::Kind::Refused) << refused;
    // The refusal comes first, but the later failure, a segment the server does not have, decides
    // both the kind and the message.
    QTest::newRow("a segment refused, then the stream ends early")
        << QByteArrayList{"{server}hls/v0/seg0.ts", "{trap}hls/v0/seg1.ts", "{server}hls/v0/missing.ts"}
        << int(PlayerFailure::Kind::LoadFailed) << ownText;
}

void TestMpvEngine::failureAfterARefusalShowsItsOwnText()
{
    QFETCH(QByteArrayList, segments);
    QFETCH(int, kind);
    QFETCH(QString, message);
    TrapListener trap;
    MediaServer server;
    QVERIFY(server.isListening());
    const QByteArray serverURL = server.url(QString()).toEncoded();
    // The trap URL is https on the loopback address and the trap port, so it passes the scheme
    // check and must be refused as another host.
    const QByteArray trapURL = "https://127.0.0.1:" + QByteArray::number(trap.port()) + '/';
    for (QByteArray &segment : segments)
        segment.replace("{server}", serverURL).replace("{trap}", trapURL);
    server.answer(QStringLiteral("split.m3u8"), 200, variantPlaylist(segments));
    auto engine = makeEngine();
    QSignalSpy failed(engine.get(), &PlayerEngine::failed);
    QSignalSpy ended(engine.get(), &PlayerEngine::ended);
    // Rate 4 and a start at 3.0 reach the later segments quickly.
    engine->setRate(4.0);
    const auto item = engine->load(request(server.url(QStringLiteral("split.m3u8")), 3.0));
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty() || !ended.isEmpty(), timeout);
    QCOMPARE(ended.size(), 0);
    QCOMPARE(trap.connections(), 0);
    QCOMPARE(failed.first().first().value<PlayerEngine::ItemId>(), item);
    const auto failure = failed.first().at(1).value<PlayerFailure>();
    QCOMPARE(int(failure.kind), kind);
    QCOMPARE(failure.message, message);
}

void TestMpvEngine::otherHostsOfAPlaylistAreRefused_data()
{
    // What the item on the server names: {host} is another port of the loopback, by address or by
    // a name that resolves to it.
    QTest::addColumn<QString>("item");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("host");
    const QByteArray segments = variantPlaylist({"https://{host}/hls/v0/seg0.ts", "https://{host}/hls/v0/seg1.ts",
                                                 "https://{host}/hls/v0/seg2.ts"});
    // Three rows for each of the two hosts: an entry of a plain list, segments of a variant
    // playlist, and a variant of a master playlist.
    for (const char *host : {"127.0.0.1", "localhost"}) {
        QTest::addRow("an entry of a list on %s", host) << QStringLiteral("list.m3u") << QByteArray("https://{host}/clip.mp4\n") << QString::fromLatin1(host);
        QTest::addRow("segments on %s", host) << QStringLiteral("split.m3u8") << segments << QString::fromLatin1(host);
        QTest::addRow("a variant on %s", host)
            << QStringLiteral("master.m3u8") << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=400000\nhttps://{host}/hls/v0/index.m3u8\n")
            << QString::fromLatin1(host);
    }
}

void TestMpvEngine::otherHostsOfAPlaylistAreRefused()
{
    // Only the item's own host is the tunnel's to reach as it likes; any other must be a public
    // one on the https port, so this listener never sees a connection.
    QFETCH(QString, item);
    QFETCH(QByteArray, text);
    QFETCH(QString, host);
    TrapListener trap;
    MediaServer server;
    QVERIFY(server.isListening());
    // Each {host} becomes host:port, e.g. "localhost:PORT", with the trap's port, and the result
    // is served under the row's item path.
    server.answer(item, 200, text.replace("{host}", QStringLiteral("%1:%2").arg(host).arg(trap.port()).toUtf8()));
    auto engine = makeEngine();
    QSignalSpy failed(engine.get(), &PlayerEngine::failed);
    QSignalSpy ended(engine.get(), &PlayerEngine::ended);
    QSignalSpy reports(engine.get(), &PlayerEngine::timeReported);
    const auto loaded = engine->load(request(server.url(item)));
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty() || !ended.isEmpty(), timeout);
    QCOMPARE(trap.connections(), 0);
    QCOMPARE(ended.size(), 0);
    QCOMPARE(failed.first().first().value<PlayerEngine::ItemId>(), loaded);
    // Every form must fail as Refused before any report, whether the host is named by address or
    // as "localhost".
    QCOMPARE(failed.first().at(1).value<PlayerFailure>().kind, PlayerFailure::Kind::Refused);
    QCOMPARE(reports.size(), 0);
}

void TestMpvEngine::playsWithoutAnAudioDevice()
{
    // The default audio output: on a machine without sound it cannot open, and the clip plays
    // on without sound to its end. The sound libraries say nothing of their own meanwhile; the
    // app says once what is missing.
    LibraryOutput output("mivora.media");
    // Two engines in one process, one after the other, check that the missing-sound message is
    // given once in total and not once per engine.
    for (int run = 0; run < 2; ++run) {
        MpvEngine::Options options;
        // Unlike makeEngine, headless is not set, so the default audio output is tried. No video
        // output keeps the run free of a display.
        options.video = MpvEngine::VideoOutput::None;
        options.reportIntervalMs = 100;
        MpvEngine engine(options);
        QSignalSpy ended(&engine, &PlayerEngine::ended);
        QSignalSpy failed(&engine, &PlayerEngine::failed);
        engine.setRate(4.0);
        engine.load(request(clipFile(), 3.0));
        QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty() || !failed.isEmpty(), timeout);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(ended.size(), 1);
    }
    const QByteArray printed = output.stderrText();
    // The captured stderr must contain none of these strings; on failure the whole output is
    // printed.
    for (const char *noise : {"ALSA lib", "pw.conf", "AL lib", "libcuda", "[ao"})
        QVERIFY2(!printed.contains(noise), printed.constData());
    // One info message is expected only when SoundOutputs finds no sound output at all, and none
    // when one exists.
    QCOMPARE(output.messages(QtInfoMsg).size(), SoundOutputs::probe().any() ? 0 : 1);
}

QTEST_GUILESS_MAIN(TestMpvEngine)
#include "tst_MpvEngine.moc"
