// The hostile stand-in's playlists whose segments sit on another port of the loopback (named by
// address, and as "localhost"), as the service offers them, played and downloaded for real: both
// fail as refused, and the listener on that port never sees a connection.

#include "Core/JSONValue.h"
#include "Core/Stream.h"
#include "Playback/HLSDownloadSession.h"
#include "Playback/MpvEngine.h"

#include "Support/EventLimit.h"
#include "Support/StandinProcess.h"
#include "Support/TestPaths.h"
#include "Support/TrapListener.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Starts the service process with "--hostile" and the trap listener's URL, asks its streams
// endpoint once, and keeps what Stream::eligible offers from the reply. Each data row picks one
// offered playlist by its file name. playerRefuses plays that playlist through MpvEngine and
// expects a Refused failure. downloadRefuses runs it through HLSDownloadSession and expects
// completion with an error text and an empty folder. Both also require the trap listener to count
// no connection. initTestCase must run first, because both tests read m_streams and
// m_standin.info.
class tst_HostilePlaylists : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    // Both tests share the same two rows, so each playlist is tried by the player and by the
    // downloader.
    void playerRefuses_data() { playlists(); }
    void playerRefuses();
    void downloadRefuses_data() { playlists(); }
    void downloadRefuses();

private:
    void playlists();
    // The offered stream whose playlist has this file name.
    std::optional<Stream> stream(const QString &file) const;

    // Its URL goes to the service as "--trap-url". Its connection count must stay zero, which
    // shows nothing ever dialled that port.
    TrapListener m_trap;
    StandinProcess m_standin;
    // Filled once in initTestCase and read by every row through stream().
    QList<Stream> m_streams;
};

void tst_HostilePlaylists::initTestCase()
{
    QDir().mkpath(TestPaths::build(QStringLiteral("playback")));
    QVERIFY(m_standin.start(TestPaths::build(QStringLiteral("playback/standin-data")),
                            {QStringLiteral("--hostile"), QStringLiteral("--trap-url"), m_trap.url()}));
    const QUrl base(m_standin.info["base_url"].string());
    // The manager is local: it and the reply only have to live until the body is read in this
    // function.
    QNetworkAccessManager network;
    QNetworkRequest request(base.resolved(QUrl(QStringLiteral("api/v1/mobile/player/1/1/streams"))));
    request.setSslConfiguration(m_standin.trusting());
    request.setRawHeader("X-API-Key", m_standin.info["api_key"].string().toUtf8());
    // Without a transfer timeout, a service that never answers would hang the test instead of
    // failing it.
    request.setTransferTimeout(TestTime::eventLimitMs());
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QSignalSpy done(reply.get(), &QNetworkReply::finished);
    // Checking isFinished first covers a reply that finished before the spy was connected, which
    // wait() would otherwise miss until the time limit.
    QVERIFY(reply->isFinished() || done.wait(TestTime::eventLimitMs()));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    const std::optional<JSONValue> envelope = JSONValue::decode(reply->readAll());
    QVERIFY(envelope);
    // What the app would offer for the episode.
    m_streams = Stream::eligible((*envelope)["data"], false, base);
    QVERIFY(!m_streams.isEmpty());
}

void tst_HostilePlaylists::cleanupTestCase()
{
    m_standin.stop();
}

void tst_HostilePlaylists::playlists()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("by address") << QStringLiteral("loopback.m3u8");
    QTest::newRow("as localhost") << QStringLiteral("localhost.m3u8");
}

// Matches the whole URL path, e.g. "/media/hostile/localhost.m3u8". It returns nullopt when
// nothing matches, and the callers' QVERIFY then fails the row.
std::optional<Stream> tst_HostilePlaylists::stream(const QString &file) const
{
    for (const Stream &offered : m_streams) {
        if (offered.url.path() == QStringLiteral("/media/hostile/") + file)
            return offered;
    }
    return std::nullopt;
}

void tst_HostilePlaylists::playerRefuses()
{
    QFETCH(QString, file);
    const std::optional<Stream> offered = stream(file);
    QVERIFY(offered);
    // On the stand-in itself, so the app plays it as it would any other of its streams.
    QCOMPARE(offered->url.port(), QUrl(m_standin.info["base_url"].string()).port());
    MpvEngine::Options options;
    options.headless = true;
    options.tlsCaFile = m_standin.info["ca_file"].string();
    MpvEngine engine(options);
    QSignalSpy failed(&engine, &PlayerEngine::failed);
    QSignalSpy ended(&engine, &PlayerEngine::ended);
    PlayerItemRequest item;
    item.url = offered->url;
    item.userAgent = QStringLiteral("Mivora-iOS/1.0");
    engine.load(item);
    // Waits for whichever comes first, so a stream that wrongly plays to its end fails on the next
    // checks instead of timing out.
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty() || !ended.isEmpty(), TestTime::eventLimitMs());
    QCOMPARE(m_trap.connections(), 0);
    QCOMPARE(ended.size(), 0);
    // The failure is the signal's second argument; the first is the item id.
    QCOMPARE(failed.first().at(1).value<PlayerFailure>().kind, PlayerFailure::Kind::Refused);
}

void tst_HostilePlaylists::downloadRefuses()
{
    QFETCH(QString, file);
    const std::optional<Stream> offered = stream(file);
    QVERIFY(offered);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    HLSDownloadSession::Options options;
    options.folder = folder.path();
    options.caFile = m_standin.info["ca_file"].string();
    HLSDownloadSession session(options);
    QSignalSpy completed(&session, &DownloadSession::completed);
    // Returns 0 when no task could be created, which the next check rejects before resume is
    // called.
    const DownloadSession::TaskId task =
        session.createTask({offered->url, QStringLiteral("Mivora-iOS/1.0"), QStringLiteral("Эпизод")}, QStringLiteral("1-1"));
    QVERIFY(task != 0);
    session.resume(task);
    QVERIFY(completed.wait(TestTime::eventLimitMs()));
    QCOMPARE(m_trap.connections(), 0);
    // The third argument of completed carries the error text; a nullopt there would mean success.
    QCOMPARE(completed.first().at(2).value<std::optional<QString>>(),
             std::optional<QString>(QStringLiteral("Поток ведёт на недопустимый адрес.")));
    // The refused download must leave no file at all in its folder, not even a partial one.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList());
}

QTEST_GUILESS_MAIN(tst_HostilePlaylists)
#include "tst_HostilePlaylists.moc"
