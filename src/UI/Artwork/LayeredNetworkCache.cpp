#include "UI/Artwork/LayeredNetworkCache.h"

#include <QBuffer>
#include <QNetworkDiskCache>

#include <QMetaMethod>

#include <memory>

namespace {

// The write buffer of one reply. The network layer connects the reply to aboutToClose() so that
// it forgets the buffer when the cache closes it; once the reply is gone nothing is connected.
class PendingBuffer : public QBuffer
{
public:
    bool hasWriter() const { return isSignalConnected(QMetaMethod::fromSignal(&QIODevice::aboutToClose)); }
};

} // namespace

LayeredNetworkCache::LayeredNetworkCache(const QString &directory, qint64 memoryLimit, qint64 diskLimit, QObject *parent)
    : QAbstractNetworkCache(parent), m_memory(memoryLimit), m_disk(new QNetworkDiskCache(this))
{
    m_disk->setCacheDirectory(directory);
    m_disk->setMaximumCacheSize(diskLimit);
}

LayeredNetworkCache::~LayeredNetworkCache()
{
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
    // A reply that failed after prepare() is dropped here. Which of the replies for this address
    // failed is not said, so every buffer for it is closed first: each reply still writing hears
    // aboutToClose() and stops using its buffer before it is freed.
    const QList<QIODevice *> devices = m_pendingByURL.values(url);
    for (QIODevice *device : devices)
        drop(device);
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
    if (!metaData.isValid() || !metaData.url().isValid() || !metaData.saveToDisk())
        return nullptr;
    dropAbandoned();
    auto *buffer = new PendingBuffer;
    buffer->open(QIODevice::ReadWrite);
    m_pending.insert(buffer, metaData);
    m_pendingByURL.insert(metaData.url(), buffer);
    return buffer;
}

void LayeredNetworkCache::drop(QIODevice *device)
{
    const auto it = m_pending.find(device);
    if (it == m_pending.end())
        return;
    m_pendingByURL.remove(it.value().url(), device);
    m_pending.erase(it);
    device->close();
    delete device;
}

void LayeredNetworkCache::dropAbandoned()
{
    // A reply of known length that is aborted midway neither inserts nor removes its buffer; once
    // the reply is destroyed, nothing holds the buffer any more. Costs one pass over the replies
    // in flight, once per new reply.
    QList<QIODevice *> abandoned;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        if (!static_cast<const PendingBuffer *>(it.key())->hasWriter())
            abandoned.append(it.key());
    }
    for (QIODevice *device : abandoned)
        drop(device);
}

void LayeredNetworkCache::insert(QIODevice *device)
{
    const auto it = m_pending.constFind(device);
    if (it == m_pending.cend())
        return;
    const QNetworkCacheMetaData metaData = it.value();
    m_pendingByURL.remove(metaData.url(), device);
    m_pending.erase(it);
    const QByteArray bytes = static_cast<QBuffer *>(device)->data();
    delete device;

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
    if (!metaData.isValid() || bytes.size() > m_memory.maxCost())
        return;
    m_memory.insert(metaData.url(), new Entry{metaData, bytes}, bytes.size());
}
