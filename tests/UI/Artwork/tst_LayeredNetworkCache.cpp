/*
 * Tests LayeredNetworkCache, a network cache that keeps entries both in memory and in an on-disk
 * folder. Entries are written through prepare() and insert(), read back through data() and
 * metaData(), and measured through memorySize(), cacheSize() and pendingCount(). The first tests
 * drive the cache directly with the store() and read() helpers. The later ones put it behind a
 * QNetworkAccessManager through CachedSession and answer held TestServer routes by hand, so each
 * test decides when head and body bytes arrive. pendingCount() tracks the buffers handed out by
 * prepare(), and the tests check when failed, aborted and still-running replies give them up.
 */
#include "UI/Artwork/LayeredNetworkCache.h"

#include "Support/TestServer.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Builds metadata that asks for disk storage, as every store in these tests does.
QNetworkCacheMetaData metaFor(const QUrl &url)
{
    QNetworkCacheMetaData meta;
    meta.setUrl(url);
    meta.setSaveToDisk(true);
    meta.setRawHeaders({{"Content-Type", "image/png"}});
    return meta;
}

void store(LayeredNetworkCache &cache, const QUrl &url, const QByteArray &bytes)
{
    // A null device ends this helper through QVERIFY, before anything is written or inserted.
    QIODevice *device = cache.prepare(metaFor(url));
    QVERIFY(device);
    device->write(bytes);
    cache.insert(device);
}

QByteArray read(LayeredNetworkCache &cache, const QUrl &url)
{
    // The caller owns the device returned by data(), so the unique_ptr closes and frees it. A miss
    // yields an empty QByteArray, so it reads the same as an empty body.
    const std::unique_ptr<QIODevice> device(cache.data(url));
    return device ? device->readAll() : QByteArray();
}

// A network manager that stores into `cache` and trusts the test server.
struct CachedSession
{
    // ssl is declared before manager, so it is built first. When the session is destroyed, manager
    // goes first and deletes the cache it took ownership of through setCache().
    explicit CachedSession(const TestServer &server, LayeredNetworkCache *cache) : ssl(server.sslConfiguration())
    {
        manager.setCache(cache);
    }
    // The label travels in the X-Load header so the server side can tell two requests for one URL
    // apart.
    QNetworkReply *get(const QUrl &url, const QByteArray &label = {})
    {
        QNetworkRequest request(url);
        // Each request carries the server's SSL configuration, so the TLS handshake with the test
        // server succeeds.
        request.setSslConfiguration(ssl);
        if (!label.isEmpty())
            request.setRawHeader("X-Load", label);
        return manager.get(request);
    }
    QSslConfiguration ssl;
    QNetworkAccessManager manager;
};

// This is 524288 bytes, well above the 1 << 16 (65536) passed as the cache's second argument in
// the server tests.
constexpr int kLarge = 512 * 1024;
// These are the headers every served poster carries. Tests that need a reply of known length
// append Content-Length to a copy.
const HeaderList posterHead{{"Content-Type", "image/png"}, {"Cache-Control", "max-age=3600"}};

} // namespace

// Each slot builds its own temporary folder and cache, so no state carries over between tests.
class TestLayeredNetworkCache : public QObject
{
    Q_OBJECT
private slots:
    void keepsBothTiers();
    void largeRepliesOnlyOnDisk();
    void diskReadsArePromoted();
    void failedReplyIsDropped();
    void removeAndClear();
    void removeClosesEveryBufferBeforeFreeingIt();
    void concurrentLoadsSurviveAFailedOne();
    void abortedReplyOfKnownLengthIsFreed();
    void bufferStillWrittenIsKept();
};

void TestLayeredNetworkCache::keepsBothTiers()
{
    QTemporaryDir folder;
    const QUrl url("https://h.example/a.png");
    {
        LayeredNetworkCache cache(folder.path(), 1024, 1 << 20);
        store(cache, url, "bytes of a");
        // "bytes of a" is 10 bytes, and all of it sits in memory because 10 does not exceed the
        // 1024 passed as the second argument.
        QCOMPARE(cache.memorySize(), 10);
        QVERIFY(cache.cacheSize() > 0);
        // The memory tier answers even once the disk has lost the file.
        QDir(folder.path()).removeRecursively();
        QCOMPARE(read(cache, url), QByteArray("bytes of a"));
        QCOMPARE(cache.metaData(url).url(), url);
    }
    QVERIFY(folder.isValid());
}

void TestLayeredNetworkCache::largeRepliesOnlyOnDisk()
{
    QTemporaryDir folder;
    // A 16-byte second argument against a 64-byte body keeps the entry out of memory. It can still
    // be read back, so it comes from disk.
    LayeredNetworkCache cache(folder.path(), 16, 1 << 20);
    const QUrl url("https://h.example/big.png");
    store(cache, url, QByteArray(64, 'x'));
    QCOMPARE(cache.memorySize(), 0);
    QCOMPARE(read(cache, url), QByteArray(64, 'x'));
}

void TestLayeredNetworkCache::diskReadsArePromoted()
{
    QTemporaryDir folder;
    const QUrl url("https://h.example/p.png");
    {
        LayeredNetworkCache writer(folder.path(), 1024, 1 << 20);
        store(writer, url, "persisted");
    }
    // This cache opens the folder the first one wrote to, and nothing has been read yet.
    LayeredNetworkCache cache(folder.path(), 1024, 1 << 20); // a new process: memory is empty
    QCOMPARE(cache.memorySize(), 0);
    QCOMPARE(read(cache, url), QByteArray("persisted"));
    // The disk read copies the entry into memory: memorySize() becomes 9, the length of
    // "persisted".
    QCOMPARE(cache.memorySize(), 9);
}

void TestLayeredNetworkCache::failedReplyIsDropped()
{
    QTemporaryDir folder;
    LayeredNetworkCache cache(folder.path(), 1024, 1 << 20);
    const QUrl url("https://h.example/broken.png");
    QIODevice *device = cache.prepare(metaFor(url));
    QVERIFY(device);
    device->write("half");
    cache.remove(url); // what the network layer does when the reply fails after prepare()
    // Neither the data nor the metadata of the half-written entry survives remove().
    QVERIFY(!cache.data(url));
    QVERIFY(!cache.metaData(url).isValid());
}

void TestLayeredNetworkCache::removeAndClear()
{
    QTemporaryDir folder;
    LayeredNetworkCache cache(folder.path(), 1024, 1 << 20);
    const QUrl a("https://h.example/a"), b("https://h.example/b");
    store(cache, a, "a");
    store(cache, b, "b");
    QVERIFY(cache.remove(a));
    QVERIFY(!cache.data(a));
    QCOMPARE(read(cache, b), QByteArray("b"));
    cache.clear();
    QVERIFY(!cache.data(b));
    QCOMPARE(cache.memorySize(), 0);
}

void TestLayeredNetworkCache::removeClosesEveryBufferBeforeFreeingIt()
{
    // Two replies of one address are writing when one of them fails: the network layer calls
    // remove() for the address, and the other reply must hear that its buffer goes away.
    QTemporaryDir folder;
    LayeredNetworkCache cache(folder.path(), 1024, 1 << 20);
    const QUrl url("https://h.example/poster.png");
    // These objects only serve as connection contexts for the lambdas below.
    QObject failing, surviving;
    // Each reply listens to its buffer as soon as it has it.
    bool firstTold = false, secondTold = false;
    QIODevice *first = cache.prepare(metaFor(url));
    QVERIFY(first);
    QObject::connect(first, &QIODevice::aboutToClose, &failing, [&] { firstTold = true; });
    QIODevice *second = cache.prepare(metaFor(url));
    QVERIFY(second);
    QObject::connect(second, &QIODevice::aboutToClose, &surviving, [&] { secondTold = true; });
    // Both prepare() calls for the same URL are outstanding, so there is one buffer each.
    QCOMPARE(cache.pendingCount(), 2);
    cache.remove(url);
    QVERIFY(firstTold);
    QVERIFY(secondTold);
    QCOMPARE(cache.pendingCount(), 0);
    cache.insert(second); // a late insert of a dropped buffer is ignored
    QVERIFY(!cache.data(url));
}

void TestLayeredNetworkCache::concurrentLoadsSurviveAFailedOne()
{
    TestServer server;
    server.route("GET", "/poster.png", TestServer::hold());
    QTemporaryDir folder;
    auto *cache = new LayeredNetworkCache(folder.path(), 1 << 16, 1 << 24);
    CachedSession session(server, cache);
    const QUrl url = server.url("/poster.png");
    const QByteArray body(kLarge, 'p');

    // The failing one has no length (so its failure goes through remove()); the other one is
    // large: both write into their own buffer from the first byte on.
    std::unique_ptr<QNetworkReply> failing(session.get(url, "failing"));
    // The replies are declared after session, so they are destroyed before the manager and its
    // cache.
    std::unique_ptr<QNetworkReply> surviving(session.get(url, "surviving"));
    QTRY_COMPARE(server.waiting().size(), 2);
    auto exchanges = server.waiting();
    // The two requests may reach the server in either order. The swap makes exchanges[0] the
    // failing one.
    if (exchanges[0]->request().header("X-Load") != "failing")
        std::swap(exchanges[0], exchanges[1]);
    exchanges[0]->writeHead(200, posterHead);
    exchanges[0]->writeBody(body.left(1000));
    HeaderList head = posterHead;
    head.emplace_back("Content-Length", QByteArray::number(kLarge));
    exchanges[1]->writeHead(200, head);
    exchanges[1]->writeBody(body.left(1000));
    QTRY_VERIFY(failing->bytesAvailable() > 0 && surviving->bytesAvailable() > 0);
    // Both replies have started and each holds a buffer.
    QCOMPARE(cache->pendingCount(), 2);

    failing->abort();
    // The abort frees both buffers at once, including the surviving reply's, because they share
    // one URL.
    QCOMPARE(cache->pendingCount(), 0);
    QSignalSpy finished(surviving.get(), &QNetworkReply::finished);
    exchanges[1]->writeBody(body.mid(1000));
    QTRY_VERIFY(finished.size() == 1);
    // The surviving reply still delivers the whole body after losing its buffer.
    QCOMPARE(surviving->readAll(), body);
    QCOMPARE(cache->pendingCount(), 0);
}

void TestLayeredNetworkCache::abortedReplyOfKnownLengthIsFreed()
{
    TestServer server;
    server.route("GET", "/cut.png", TestServer::hold());
    server.route("GET", "/whole.png", TestServer::reply(200, "whole", "image/png", posterHead));
    QTemporaryDir folder;
    auto *cache = new LayeredNetworkCache(folder.path(), 1 << 16, 1 << 24);
    CachedSession session(server, cache);

    std::unique_ptr<QNetworkReply> cut(session.get(server.url("/cut.png")));
    QTRY_COMPARE(server.waiting().size(), 1);
    const auto exchange = server.waiting()[0];
    // Large enough that the reply streams into its buffer rather than filling one of its own.
    HeaderList head = posterHead;
    head.emplace_back("Content-Length", QByteArray::number(kLarge));
    exchange->writeHead(200, head);
    exchange->writeBody(QByteArray(kLarge / 2, 'c'));
    QTRY_VERIFY(cut->bytesAvailable() > 0);
    // The cut reply is streaming, so its buffer is pending.
    QCOMPARE(cache->pendingCount(), 1);
    cut->abort();
    // After the abort the reply is deleted. The buffer is not checked here; only the next request
    // shows it gone.
    cut.reset();

    std::unique_ptr<QNetworkReply> whole(session.get(server.url("/whole.png")));
    QSignalSpy finished(whole.get(), &QNetworkReply::finished);
    QTRY_VERIFY(finished.size() == 1);
    QCOMPARE(whole->readAll(), QByteArray("whole"));
    // Serving the next reply has released the aborted reply's buffer, so only the finished entry
    // remains.
    QCOMPARE(cache->pendingCount(), 0);
    QCOMPARE(read(*cache, server.url("/whole.png")), QByteArray("whole"));
}

void TestLayeredNetworkCache::bufferStillWrittenIsKept()
{
    TestServer server;
    server.route("GET", "/slow.png", TestServer::hold());
    server.route("GET", "/quick.png", TestServer::reply(200, "quick", "image/png", posterHead));
    QTemporaryDir folder;
    auto *cache = new LayeredNetworkCache(folder.path(), 1 << 16, 1 << 24);
    CachedSession session(server, cache);

    std::unique_ptr<QNetworkReply> slow(session.get(server.url("/slow.png")));
    QTRY_COMPARE(server.waiting().size(), 1);
    const auto exchange = server.waiting()[0];
    HeaderList head = posterHead;
    head.emplace_back("Content-Length", QByteArray::number(kLarge));
    exchange->writeHead(200, head);
    exchange->writeBody(QByteArray(kLarge / 2, 's'));
    // Half of the slow body, 262144 bytes, has arrived, and the reply is still open.
    QTRY_VERIFY(slow->bytesAvailable() > 0);

    // A new reply sweeps abandoned buffers; the one still written stays.
    std::unique_ptr<QNetworkReply> quick(session.get(server.url("/quick.png")));
    QSignalSpy quickDone(quick.get(), &QNetworkReply::finished);
    QTRY_VERIFY(quickDone.size() == 1);
    // The quick reply's buffer is gone, while the slow reply's buffer, still being written, is the
    // one that remains.
    QCOMPARE(cache->pendingCount(), 1);

    QSignalSpy slowDone(slow.get(), &QNetworkReply::finished);
    exchange->writeBody(QByteArray(kLarge / 2, 'd'));
    QTRY_VERIFY(slowDone.size() == 1);
    QCOMPARE(slow->readAll().size(), kLarge);
    // The stored entry is both halves joined in arrival order, 524288 bytes in total.
    QCOMPARE(read(*cache, server.url("/slow.png")), QByteArray(kLarge / 2, 's') + QByteArray(kLarge / 2, 'd'));
}

QTEST_GUILESS_MAIN(TestLayeredNetworkCache)
#include "tst_LayeredNetworkCache.moc"
