/*
 * Tests a network cache with a memory tier in front of a disk tier. The constructor takes the
 * folder and two sizes; with the second at 16, a 64-byte reply stays out of memory. The helpers
 * write a reply through prepare and insert and read it back through data. The cases check that
 * small replies sit in both tiers, larger ones only on disk, and disk hits are copied into memory.
 * They also check that remove and clear empty the cache.
 */
#include "UI/LayeredNetworkCache.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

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
    // prepare returns the device the reply is written into; insert commits it, after which
    // memorySize counts its bytes.
    QIODevice *device = cache.prepare(metaFor(url));
    QVERIFY(device);
    device->write(bytes);
    cache.insert(device);
}

QByteArray read(LayeredNetworkCache &cache, const QUrl &url)
{
    const std::unique_ptr<QIODevice> device(cache.data(url));
    return device ? device->readAll() : QByteArray();
}

} // namespace

class TestLayeredNetworkCache : public QObject
{
    Q_OBJECT
private slots:
    void keepsBothTiers();
    void largeRepliesOnlyOnDisk();
    void diskReadsArePromoted();
    void failedReplyIsDropped();
    void removeAndClear();
};

void TestLayeredNetworkCache::keepsBothTiers()
{
    QTemporaryDir folder;
    const QUrl url("https://h.example/a.png");
    {
        LayeredNetworkCache cache(folder.path(), 1024, 1 << 20);
        store(cache, url, "bytes of a");
        // memorySize counts body bytes: ten for this reply.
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
    LayeredNetworkCache cache(folder.path(), 16, 1 << 20);
    const QUrl url("https://h.example/big.png");
    // The 64-byte reply is larger than the 16 given as the second constructor argument, so memory
    // stays at 0 while the read is served from disk.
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
    LayeredNetworkCache cache(folder.path(), 1024, 1 << 20); // a new process: memory is empty
    QCOMPARE(cache.memorySize(), 0);
    QCOMPARE(read(cache, url), QByteArray("persisted"));
    // Reading from disk copies the nine bytes into memory.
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
    QVERIFY(!cache.data(url));
    // After remove, neither the body nor valid metadata remains for the url.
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

QTEST_GUILESS_MAIN(TestLayeredNetworkCache)
#include "tst_LayeredNetworkCache.moc"
