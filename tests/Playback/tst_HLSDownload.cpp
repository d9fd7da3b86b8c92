// Downloads on real libavformat: the build's HLS test clip over HTTPS from the test server,
// through the download store.

#include "Playback/DownloadStore.h"
#include "Playback/HLSDownloadSession.h"
#include "Playback/TunnelProxy.h"

#include "Core/Anime.h"
#include "Core/Stream.h"

#include "Support/EventLimit.h"
#include "Support/PlainServer.h"
#include "Support/TemporaryHome.h"
#include "Support/TestServer.h"
#include "Support/TrapListener.h"

#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// Shared wait limit for every qWaitFor and QTRY in these tests; it is separate from the 10000 ms
// network timeout that makeStore hands to the session.
const int timeout = TestTime::eventLimitMs();

// Fixed title with id 3: tests expect episode 1 of it to be stored as "3-1.mp4" and its container
// title to be this title followed by " · 1".
Anime anime()
{
    Anime title;
    title.id = 3;
    title.title = QStringLiteral("Тестовое аниме");
    return title;
}

// Fields keep their zero defaults when the file has no stream of that kind, so a missing video
// track shows up as width 0.
struct Probe
{
    double duration = 0;
    int width = 0;
    int audioStreams = 0;
    QString title;
};

// What libavformat itself reads from the finished file.
std::optional<Probe> probe(const QString &path)
{
    // Returns nullopt when the file cannot be opened, and also when stream info cannot be found;
    // in that case the context is still closed below.
    AVFormatContext *context = nullptr;
    if (avformat_open_input(&context, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    std::optional<Probe> result;
    if (avformat_find_stream_info(context, nullptr) >= 0) {
        result.emplace();
        // The container duration is in AV_TIME_BASE units (microseconds), so 12,000,000 becomes
        // 12.0 seconds.
        result->duration = double(context->duration) / AV_TIME_BASE;
        // If there are several video streams, the last one's width is kept; every audio stream
        // adds one to the count.
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            const AVCodecParameters *codec = context->streams[i]->codecpar;
            if (codec->codec_type == AVMEDIA_TYPE_VIDEO)
                result->width = codec->width;
            else if (codec->codec_type == AVMEDIA_TYPE_AUDIO)
                ++result->audioStreams;
        }
        // The title comes from the container-level metadata, not from any stream's metadata.
        if (const AVDictionaryEntry *title = av_dict_get(context->metadata, "title", nullptr, 0))
            result->title = QString::fromUtf8(title->value);
    }
    // Runs on both paths after a successful open; it frees the context and sets the pointer to
    // null.
    avformat_close_input(&context);
    return result;
}

// Builds a VOD media playlist in which every segment is declared as 4 seconds, so three segments
// add up to the 12 s the probes expect. Segment strings go in verbatim as URIs, so a row can
// supply an absolute URL, a file: URL or a bare path.
QByteArray mediaPlaylist(const QList<QByteArray> &segments)
{
    QByteArray text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:0\n"
                      "#EXT-X-PLAYLIST-TYPE:VOD\n";
    for (const QByteArray &segment : segments)
        text += "#EXTINF:4.000000,\n" + segment + "\n";
    // ENDLIST marks the playlist as complete, so the reader does not wait for more segments.
    return text + "#EXT-X-ENDLIST\n";
}

// One STREAM-INF entry per pair, in the given order, with the bandwidth only (no resolution), so
// the choice between variants can rest on bandwidth alone.
QByteArray masterPlaylist(const QList<std::pair<int, QByteArray>> &variants)
{
    QByteArray text = "#EXTM3U\n#EXT-X-VERSION:3\n";
    for (const auto &[bandwidth, url] : variants)
        text += "#EXT-X-STREAM-INF:BANDWIDTH=" + QByteArray::number(bandwidth) + "\n" + url + "\n";
    return text;
}

} // namespace

// Each private slot runs between init() and cleanup(), so every test starts with a new server,
// home, session and store.
class TestHLSDownload : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void downloadsTheBestVariant();
    void cancelMidwayLeavesNoFile();
    void refusedSegmentFails_data();
    void refusedSegmentFails();
    void missingPlaylistFails();
    void brokenUnusedVariantIsLeftOut_data();
    void brokenUnusedVariantIsLeftOut();
    void brokenChosenVariantFails();
    void untrustedCertificateFails();
    void segmentOnAnUntrustedHostFails();
    void dataFolderOutsideHome();
    void downloadsThroughATunnelOfItsOwn();
    void otherHostsOfAPlaylistAreRefused_data();
    void otherHostsOfAPlaylistAreRefused();

private:
    // The default CA file trusts the test server's certificate; an empty string leaves the session
    // with the system's roots only.
    void makeStore(const QString &caFile = TestServer::certificatePath());
    // Starts episode `episode` from `path` on the server and waits for the task's end.
    std::optional<QString> download(const QString &path, int episode = 1);
    // Only regular files are listed, so an empty list means neither a finished file nor a partial
    // one was left behind.
    QStringList filesLeft() const { return QDir(m_folder).entryList(QDir::Files | QDir::NoDotAndDotDot); }

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TemporaryHome> m_home;
    QString m_folder; // the downloads folder
    std::unique_ptr<DownloadStore> m_store;
    // Owned by m_store once the session is moved into it; it stays valid only while m_store
    // exists.
    HLSDownloadSession *m_session = nullptr;
    // Watches the session's completed signal; argument 2 carries nullopt on success or an error
    // message.
    std::unique_ptr<QSignalSpy> m_completed;
};

void TestHLSDownload::init()
{
    // The server serves the build's media folder under /media/, so "/media/hls/master.m3u8" maps
    // to the test clip.
    m_server = std::make_unique<TestServer>();
    m_server->serveFolder(QStringLiteral("/media/"), QStringLiteral(MIVORA_TEST_MEDIA_DIR));
    m_home = std::make_unique<TemporaryHome>();
    QVERIFY(m_home->isValid());
    // The downloads folder is read only once the temporary home is in place; dataFolderOutsideHome
    // reads it again after replacing the home.
    m_folder = OfflineEpisode::downloadsFolder();
    makeStore();
}

void TestHLSDownload::cleanup()
{
    // The spy goes first because it watches a session that the store owns and destroys; the server
    // goes before the home.
    m_completed.reset();
    m_store.reset();
    m_server.reset();
    m_home.reset();
}

void TestHLSDownload::makeStore(const QString &caFile)
{
    // The old spy and store are dropped before the new session is built, so no spy is left
    // pointing at a destroyed session.
    m_completed.reset();
    m_store.reset();
    HLSDownloadSession::Options options;
    options.caFile = caFile;
    options.timeoutMs = 10000;
    auto session = std::make_unique<HLSDownloadSession>(options);
    // The raw pointer is taken before the move, while the unique_ptr still holds the session.
    m_session = session.get();
    // The spy is attached before the store exists, so no completion signal can be missed.
    m_completed = std::make_unique<QSignalSpy>(m_session, &DownloadSession::completed);
    m_store = std::make_unique<DownloadStore>(std::move(session), m_home->home() + QStringLiteral("/settings.ini"));
}

std::optional<QString> TestHLSDownload::download(const QString &path, int episode)
{
    // The stream carries a quality label, a name and a token header; downloadsTheBestVariant
    // checks that the token never reaches the server.
    const Stream stream{m_server->url(path), QStringLiteral("720p"), QStringLiteral("Mivora"),
                        {{QStringLiteral("X-Mivora-Token"), QStringLiteral("stream-only")}}};
    m_store->start(anime(), episode, stream);
    // A timeout returns its own message, so a caller that expects nullopt still fails.
    if (!QTest::qWaitFor([this] { return !m_completed->isEmpty(); }, timeout))
        return QStringLiteral("the download did not end");
    // Argument 2 of completed is the outcome: nullopt on success, otherwise the error text the
    // store also records.
    return m_completed->takeFirst().at(2).value<std::optional<QString>>();
}

void TestHLSDownload::downloadsTheBestVariant()
{
    QList<double> fractions;
    // Records item 0's fraction on every change, to prove that progress was reported between 0 and
    // 1 and not only at the end.
    connect(m_store.get(), &DownloadStore::itemsChanged, this, [&] { fractions << m_store->items().value(0).fraction; });
    QCOMPARE(download(QStringLiteral("/media/hls/master.m3u8")), std::nullopt);

    const OfflineEpisode item = m_store->items().value(0);
    QCOMPARE(item.fraction, 1.0);
    QVERIFY(!item.error);
    QVERIFY(item.fileURL());
    // The file is named "<anime id>-<episode>.mp4" inside the downloads folder: id 3, episode 1
    // gives "3-1.mp4".
    QCOMPARE(item.fileURL()->toLocalFile(), QDir(m_folder).filePath(QStringLiteral("3-1.mp4")));
    QCOMPARE(filesLeft(), QStringList{QStringLiteral("3-1.mp4")});
    QVERIFY(std::any_of(fractions.cbegin(), fractions.cend(), [](double f) { return f > 0 && f < 1; }));

    const auto file = probe(item.fileURL()->toLocalFile());
    QVERIFY(file);
    // Three 4-second segments give 12 s; the 0.3 s tolerance allows for how the duration is
    // rounded.
    QVERIFY2(std::abs(file->duration - 12.0) < 0.3, qPrintable(QString::number(file->duration)));
    QCOMPARE(file->width, 320); // the 400k variant, not the 160-wide one
    QCOMPARE(file->audioStreams, 1);
    // The store writes the anime title and the episode number, joined by " · ", into the
    // container's title.
    QCOMPARE(file->title, QStringLiteral("Тестовое аниме · 1"));

    int segments = 0;
    // Every request must carry the fixed User-Agent and none of the stream's own headers or an
    // Icy-MetaData request.
    for (const TestServer::Request &request : m_server->requests()) {
        QCOMPARE(request.header("User-Agent"), QByteArray("Mivora-iOS/1.0"));
        QVERIFY(!request.hasHeader("X-Mivora-Token"));
        QVERIFY(!request.hasHeader("Icy-MetaData"));
        if (request.path.startsWith(u"/media/hls/v0/seg"))
            ++segments;
        // Of the other variant, at most what opening the master playlist looks at.
        QVERIFY2(request.path != u"/media/hls/v1/seg2.ts", "the discarded variant was fetched");
    }
    // Exactly three v0 segment requests means each segment of the chosen variant was fetched once.
    QCOMPARE(segments, 3);
    const auto requests = m_server->requests();
    QVERIFY(std::any_of(requests.cbegin(), requests.cend(),
                        [](const TestServer::Request &r) { return r.path == u"/media/hls/master.m3u8"; }));
}

void TestHLSDownload::cancelMidwayLeavesNoFile()
{
    // Holding seg1 stalls the download after its first segment, so the removal below happens
    // mid-way.
    m_server->route("GET", QStringLiteral("/media/hls/v0/seg1.ts"), TestServer::hold());
    const Stream stream{m_server->url(QStringLiteral("/media/hls/master.m3u8")), QStringLiteral("720p"),
                        QStringLiteral("Mivora"), {}};
    m_store->start(anime(), 2, stream);
    // True once the server is holding an open exchange for seg1, which means the session is
    // waiting on that segment right now.
    const auto held = [this] {
        const auto waiting = m_server->waiting();
        return std::any_of(waiting.cbegin(), waiting.cend(),
                           [](const auto &exchange) { return exchange->request().path == u"/media/hls/v0/seg1.ts"; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(held(), timeout);
    // The download must still be running at the moment of removal.
    QVERIFY(m_completed->isEmpty());

    // Removing the item drops it from the list at once; the session then still ends with a single
    // completed signal that carries an error.
    m_store->remove(m_store->items().value(0));
    QVERIFY(m_store->items().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_completed->size(), 1, timeout);
    QVERIFY(m_completed->first().at(2).value<std::optional<QString>>());
    QCOMPARE(filesLeft(), QStringList());
    // The item must not come back once the cancelled session reports its end.
    QVERIFY(m_store->items().isEmpty());
}

void TestHLSDownload::refusedSegmentFails_data()
{
    // Placeholders are filled in per row: {plain} by the port of a plain HTTP server that serves
    // seg1, {media} by the media folder path.
    QTest::addColumn<QString>("segment"); // {plain}: the plain server's port; {media}: the media folder
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("plainRequests"); // what reached the plain server

    const QString refused = QStringLiteral("Поток ведёт на недопустимый адрес.");
    // A file: URL is refused before anything is read.
    QTest::newRow("file") << QStringLiteral("file://{media}/hls/v0/seg1.ts") << refused << 0;
    // A path is resolved against the playlist's address: it never reaches a local file.
    QTest::newRow("local path") << QStringLiteral("{media}/hls/v0/seg1.ts")
                                << QStringLiteral("Серия не найдена на сервере (ошибка 404).") << 0;
    // Plain HTTP is refused even on the loopback, where a server is really listening.
    QTest::newRow("http") << QStringLiteral("http://127.0.0.1:{plain}/seg1.ts") << refused << 0;
    // The reader follows the redirect itself; the plain request ends at the tunnel.
    QTest::newRow("redirect to http") << QStringLiteral("/moved/seg1.ts") << refused << 0;
}

// The playlist takes its first and last segments from the real server and uses the row's URI for
// the middle one.
void TestHLSDownload::refusedSegmentFails()
{
    QFETCH(QString, segment);
    QFETCH(QString, error);
    QFETCH(int, plainRequests);
    QFile media(QStringLiteral(MIVORA_TEST_MEDIA_DIR "/hls/v0/seg1.ts"));
    QVERIFY(media.open(QIODevice::ReadOnly));
    PlainServer plain(media.readAll());
    const QString port = QString::number(plain.port());
    segment.replace(QStringLiteral("{plain}"), port).replace(QStringLiteral("{media}"), QStringLiteral(MIVORA_TEST_MEDIA_DIR));
    // The redirect route is registered on every row, but only the "redirect to http" row requests
    // it.
    m_server->route("GET", QStringLiteral("/moved/seg1.ts"),
                    TestServer::redirect(302, QStringLiteral("http://127.0.0.1:%1/seg1.ts").arg(port)));
    const QByteArray first = m_server->url(QStringLiteral("/media/hls/v0/seg0.ts")).toEncoded();
    const QByteArray last = m_server->url(QStringLiteral("/media/hls/v0/seg2.ts")).toEncoded();
    m_server->route("GET", QStringLiteral("/bad/index.m3u8"),
                    TestServer::reply(200, mediaPlaylist({first, segment.toUtf8(), last}), "application/vnd.apple.mpegurl"));

    const auto outcome = download(QStringLiteral("/bad/index.m3u8"));
    QVERIFY(outcome);
    // An empty expected message would accept any error; every current row names one.
    if (!error.isEmpty())
        QCOMPARE(*outcome, error);
    QCOMPARE(m_store->items().value(0).error, outcome);
    QVERIFY(!m_store->items().value(0).fileURL());
    QCOMPARE(filesLeft(), QStringList());
    // Zero in every row: the plain server is never contacted, whether directly or through the
    // redirect.
    QCOMPARE(plain.requests, plainRequests);
}

void TestHLSDownload::missingPlaylistFails()
{
    // The server's 404 for the playlist becomes the same message as a missing segment.
    QCOMPARE(download(QStringLiteral("/media/hls/missing.m3u8")),
             std::optional<QString>(QStringLiteral("Серия не найдена на сервере (ошибка 404).")));
    QCOMPARE(m_store->items().value(0).error, QStringLiteral("Серия не найдена на сервере (ошибка 404)."));
    QCOMPARE(filesLeft(), QStringList());
}

void TestHLSDownload::untrustedCertificateFails()
{
    // With the system's roots only, the test server's certificate is not trusted, so the TLS
    // handshake fails and the server records no request.
    makeStore(QString()); // the system's roots only
    const auto outcome = download(QStringLiteral("/media/hls/master.m3u8"));
    QVERIFY(outcome);
    QCOMPARE(m_store->items().value(0).error, outcome);
    QCOMPARE(filesLeft(), QStringList());
    QVERIFY(m_server->requests().isEmpty());
}

void TestHLSDownload::brokenUnusedVariantIsLeftOut_data()
{
    QTest::addColumn<int>("brokenBandwidth");
    QTest::addColumn<int>("brokenStatus");
    // The broken variant sits either below or above the working 400000 one and answers with 404 or
    // 500.
    QTest::newRow("lower, 404") << 100000 << 404;
    QTest::newRow("higher, 404") << 900000 << 404;
    QTest::newRow("higher, 500") << 900000 << 500;
}

// In the "higher" rows the broken variant advertises more bandwidth than v0, yet the download must
// still succeed with v0's 320-wide, 12 s stream.
void TestHLSDownload::brokenUnusedVariantIsLeftOut()
{
    QFETCH(int, brokenBandwidth);
    QFETCH(int, brokenStatus);
    m_server->route("GET", QStringLiteral("/broken/index.m3u8"), TestServer::reply(brokenStatus, "gone", "text/plain"));
    m_server->route("GET", QStringLiteral("/two/master.m3u8"),
                    TestServer::reply(200,
                                      masterPlaylist({{400000, m_server->url(QStringLiteral("/media/hls/v0/index.m3u8")).toEncoded()},
                                                      {brokenBandwidth, m_server->url(QStringLiteral("/broken/index.m3u8")).toEncoded()}}),
                                      "application/vnd.apple.mpegurl"));
    QCOMPARE(download(QStringLiteral("/two/master.m3u8")), std::nullopt);
    const OfflineEpisode item = m_store->items().value(0);
    QVERIFY(item.fileURL());
    const auto file = probe(item.fileURL()->toLocalFile());
    QVERIFY(file);
    QCOMPARE(file->width, 320);
    QVERIFY2(std::abs(file->duration - 12.0) < 0.3, qPrintable(QString::number(file->duration)));
}

void TestHLSDownload::brokenChosenVariantFails()
{
    // Only the chosen variant's middle segment fails, and that fails the whole download with no
    // partial file left.
    m_server->route("GET", QStringLiteral("/media/hls/v0/seg1.ts"), TestServer::reply(404, "gone", "text/plain"));
    QCOMPARE(download(QStringLiteral("/media/hls/master.m3u8")),
             std::optional<QString>(QStringLiteral("Серия не найдена на сервере (ошибка 404).")));
    QCOMPARE(filesLeft(), QStringList());
}

void TestHLSDownload::segmentOnAnUntrustedHostFails()
{
    // A second server with an untrusted identity serves the same media, and the playlist puts the
    // middle segment on it.
    TestServer other(TestServer::Identity::Untrusted);
    other.serveFolder(QStringLiteral("/media/"), QStringLiteral(MIVORA_TEST_MEDIA_DIR));
    const QByteArray first = m_server->url(QStringLiteral("/media/hls/v0/seg0.ts")).toEncoded();
    const QByteArray elsewhere = other.url(QStringLiteral("/media/hls/v0/seg1.ts")).toEncoded();
    const QByteArray last = m_server->url(QStringLiteral("/media/hls/v0/seg2.ts")).toEncoded();
    m_server->route("GET", QStringLiteral("/split/index.m3u8"),
                    TestServer::reply(200, mediaPlaylist({first, elsewhere, last}), "application/vnd.apple.mpegurl"));
    const auto outcome = download(QStringLiteral("/split/index.m3u8"));
    QVERIFY(outcome);
    QCOMPARE(m_store->items().value(0).error, outcome);
    QCOMPARE(filesLeft(), QStringList());
    // The handshake failed before any request reached it.
    QVERIFY(other.requests().isEmpty());
}

void TestHLSDownload::downloadsThroughATunnelOfItsOwn()
{
    // None while nothing downloads; the tunnel opens only for the holder of its credential, so a
    // finished download went through it and libavformat sent the credential from the proxy address.
    QCOMPARE(TunnelProxy::existing(), 0);
    // The counter is read before the download, so the check below needs at least one new tunnel.
    const int opened = TunnelProxy::tunnelsOpened();
    QCOMPARE(download(QStringLiteral("/media/hls/master.m3u8")), std::nullopt);
    QVERIFY(TunnelProxy::tunnelsOpened() > opened);
    // QTRY because the tunnel may close only after the completion signal has been delivered.
    QTRY_COMPARE(TunnelProxy::existing(), 0);
}

void TestHLSDownload::otherHostsOfAPlaylistAreRefused_data()
{
    // Where the playlist on the episode's host leads: {host} is another port of the loopback,
    // by address or by a name that resolves to it.
    QTest::addColumn<QString>("named"); // segment, variant, key, or a segment redirected there
    QTest::addColumn<QString>("host");
    // Four kinds times two host spellings make eight rows.
    for (const char *named : {"segment", "variant", "key", "redirect"}) {
        for (const char *host : {"127.0.0.1", "localhost"})
            QTest::addRow("%s on %s", named, host) << QString::fromLatin1(named) << QString::fromLatin1(host);
    }
}

void TestHLSDownload::otherHostsOfAPlaylistAreRefused()
{
    // Only the episode's own host is the tunnel's to reach as it likes; any other must be a
    // public one on the https port, so this listener never sees a connection.
    QFETCH(QString, named);
    QFETCH(QString, host);
    TrapListener trap;
    // The https URL points at the trap's port on the row's host, not at the episode's server.
    const QString elsewhere = QStringLiteral("https://%1:%2").arg(host).arg(trap.port());
    const QByteArray first = m_server->url(QStringLiteral("/media/hls/v0/seg0.ts")).toEncoded();
    const QByteArray middle = m_server->url(QStringLiteral("/media/hls/v0/seg1.ts")).toEncoded();
    const QByteArray last = m_server->url(QStringLiteral("/media/hls/v0/seg2.ts")).toEncoded();
    QByteArray playlist = mediaPlaylist({first, middle, last});
    if (named == u"segment") {
        playlist = mediaPlaylist({first, (elsewhere + QStringLiteral("/media/hls/v0/seg1.ts")).toUtf8(), last});
    } else if (named == u"variant") {
        playlist = masterPlaylist({{400000, (elsewhere + QStringLiteral("/media/hls/v0/index.m3u8")).toUtf8()}});
    } else if (named == u"key") {
        // QByteArray::replace changes every occurrence, so a key line goes in before each of the
        // three segments.
        playlist.replace("#EXTINF", "#EXT-X-KEY:METHOD=AES-128,URI=\"" + (elsewhere + QStringLiteral("/key.bin")).toUtf8() + "\"\n#EXTINF");
    } else {
        // The episode's own server answers seg1 with a 302 to the other host, so the refusal has
        // to apply to redirect targets too.
        m_server->route("GET", QStringLiteral("/moved/seg1.ts"),
                        TestServer::redirect(302, elsewhere + QStringLiteral("/media/hls/v0/seg1.ts")));
        playlist = mediaPlaylist({first, m_server->url(QStringLiteral("/moved/seg1.ts")).toEncoded(), last});
    }
    m_server->route("GET", QStringLiteral("/split/index.m3u8"), TestServer::reply(200, playlist, "application/vnd.apple.mpegurl"));

    const std::optional<QString> outcome = download(QStringLiteral("/split/index.m3u8"));
    // The trap is checked first: the refusal must happen before any connection is made, not after
    // one fails.
    QCOMPARE(trap.connections(), 0);
    QCOMPARE(outcome, std::optional<QString>(QStringLiteral("Поток ведёт на недопустимый адрес.")));
    QCOMPARE(filesLeft(), QStringList());
}

void TestHLSDownload::dataFolderOutsideHome()
{
    // The spy, store and home are torn down in this order before the home is replaced with one
    // whose data folder lies outside it.
    m_completed.reset();
    m_store.reset();
    m_home.reset();
    m_home = std::make_unique<TemporaryHome>(TemporaryHome::DataOutside);
    QVERIFY(m_home->isValid());
    m_folder = OfflineEpisode::downloadsFolder();
    // The folder must really lie outside the home directory, or this test would repeat
    // downloadsTheBestVariant.
    QVERIFY(!m_folder.startsWith(QDir::homePath() + u'/'));
    makeStore();
    QCOMPARE(download(QStringLiteral("/media/hls/master.m3u8")), std::nullopt);
    const OfflineEpisode item = m_store->items().value(0);
    QVERIFY(!item.error);
    // The stored path is relative ("Offline/3-1.mp4"), while fileURL() resolves it against the
    // current downloads folder.
    QCOMPARE(item.relativePath, QStringLiteral("Offline/3-1.mp4"));
    QCOMPARE(item.fileURL(), QUrl::fromLocalFile(QDir(m_folder).filePath(QStringLiteral("3-1.mp4"))));
}

// QTEST_GUILESS_MAIN builds a QCoreApplication and runs the slots; the moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestHLSDownload)
#include "tst_HLSDownload.moc"
