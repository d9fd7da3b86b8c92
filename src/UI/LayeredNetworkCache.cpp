/*
 * A network cache in two layers: whole replies in memory, in front of a QNetworkDiskCache. Writes
 * go into a buffer from prepare(), kept in m_pending with its metadata until insert() copies the
 * bytes into both layers. Reads look in memory first and lift disk hits into memory. remove() and
 * clear() act on both layers.
 */
#include "UI/LayeredNetworkCache.h"

#include <QBuffer>
#include <QNetworkDiskCache>

#include <memory>

LayeredNetworkCache::LayeredNetworkCache(const QString &directory, qint64 memoryLimit, qint64 diskLimit, QObject *parent)
    : QAbstractNetworkCache(parent), m_memory(memoryLimit), m_disk(new QNetworkDiskCache(this))
{
    m_disk->setCacheDirectory(directory);
    m_disk->setMaximumCacheSize(diskLimit);
}

LayeredNetworkCache::~LayeredNetworkCache()
{
    // Buffers handed out by prepare() but never inserted or removed belong to the cache and are
    // deleted with it.
    qDeleteAll(m_pending.keyBegin(), m_pending.keyEnd());
}

qint64 LayeredNetworkCache::diskLimit() const
{
    return m_disk->maximumCacheSize();
}

QString LayeredNetworkCache::directory() const
{
    return m_disk->cacheDirectory();
}

QNetworkCacheMetaData LayeredNetworkCache::metaData(const QUrl &url)
{
    if (const Entry *entry = m_memory.object(url))
        return entry->metaData;
    return m_disk->metaData(url);
}

void LayeredNetworkCache::updateMetaData(const QNetworkCacheMetaData &metaData)
{
    if (Entry *entry = m_memory.object(metaData.url()))
        entry->metaData = metaData;
    m_disk->updateMetaData(metaData);
}

QIODevice *LayeredNetworkCache::data(const QUrl &url)
{
    QByteArray bytes;
    if (const Entry *entry = m_memory.object(url)) {
        bytes = entry->bytes;
    } else {
        // The disk's device is read whole and freed at once. Each caller gets its own read-only
        // QBuffer over the bytes.
        const std::unique_ptr<QIODevice> stored(m_disk->data(url));
        if (!stored)
            return nullptr;
        bytes = stored->readAll();
        keepInMemory(m_disk->metaData(url), bytes);
    }
    auto *buffer = new QBuffer;
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

bool LayeredNetworkCache::remove(const QUrl &url)
{
    // A reply that failed after prepare() is dropped here: forget its buffer too.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it.value().url() == url) {
            delete it.key();
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    const bool inMemory = m_memory.remove(url);
    const bool onDisk = m_disk->remove(url);
    return inMemory || onDisk;
}

qint64 LayeredNetworkCache::cacheSize() const
{
    return m_disk->cacheSize();
}

QIODevice *LayeredNetworkCache::prepare(const QNetworkCacheMetaData &metaData)
{
    // Replies not meant to be saved, or with invalid metadata or URL, get no device and so are
    // never cached.
    if (!metaData.isValid() || !metaData.url().isValid() || !metaData.saveToDisk())
        return nullptr;
    auto *buffer = new QBuffer;
    buffer->open(QIODevice::ReadWrite);
    m_pending.insert(buffer, metaData);
    return buffer;
}

void LayeredNetworkCache::insert(QIODevice *device)
{
    const auto it = m_pending.constFind(device);
    if (it == m_pending.cend())
        return;
    const QNetworkCacheMetaData metaData = it.value();
    m_pending.erase(it);
    // Every key of m_pending was made by prepare() as a QBuffer, which is what makes this cast
    // hold.
    const QByteArray bytes = static_cast<QBuffer *>(device)->data();
    delete device;

    // The disk may refuse the entry, but the bytes still go to memory.
    if (QIODevice *stored = m_disk->prepare(metaData)) {
        stored->write(bytes);
        m_disk->insert(stored);
    }
    keepInMemory(metaData, bytes);
}

void LayeredNetworkCache::clear()
{
    m_memory.clear();
    m_disk->clear();
}

void LayeredNetworkCache::keepInMemory(const QNetworkCacheMetaData &metaData, const QByteArray &bytes)
{
    // Each entry costs its byte count, so a reply larger than the whole memory limit is kept on
    // disk only.
    if (!metaData.isValid() || bytes.size() > m_memory.maxCost())
        return;
    m_memory.insert(metaData.url(), new Entry{metaData, bytes}, bytes.size());
}
