#pragma once

// LayeredNetworkCache: an HTTP cache with a small in-memory tier over a disk cache.
//
//   session->setCache(new LayeredNetworkCache(folder, 8 * 1024 * 1024, 128 * 1024 * 1024));
//
// Every stored reply goes to disk; replies that fit stay in memory as well (least recently
// used go first), so a reply read again soon is served without touching the disk. Reads from
// disk are promoted into memory. GUI thread only, like the QNetworkAccessManager that uses it.

#include <QAbstractNetworkCache>
#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QNetworkCacheMetaData>
#include <QUrl>

class QNetworkDiskCache;

class LayeredNetworkCache : public QAbstractNetworkCache
{
    Q_OBJECT
public:
    LayeredNetworkCache(const QString &directory, qint64 memoryLimit, qint64 diskLimit, QObject *parent = nullptr);
    ~LayeredNetworkCache() override;

    QNetworkCacheMetaData metaData(const QUrl &url) override;
    void updateMetaData(const QNetworkCacheMetaData &metaData) override;
    QIODevice *data(const QUrl &url) override;
    bool remove(const QUrl &url) override;
    qint64 cacheSize() const override;
    QIODevice *prepare(const QNetworkCacheMetaData &metaData) override;
    void insert(QIODevice *device) override;
    void clear() override;

    qint64 memoryLimit() const { return m_memory.maxCost(); }
    qint64 diskLimit() const;
    qint64 memorySize() const { return m_memory.totalCost(); }
    QString directory() const;
    // Write buffers handed out by prepare() and neither inserted nor dropped yet.
    int pendingCount() const { return int(m_pending.size()); }

private:
    struct Entry
    {
        QNetworkCacheMetaData metaData;
        QByteArray bytes;
    };

    void keepInMemory(const QNetworkCacheMetaData &metaData, const QByteArray &bytes);
    void drop(QIODevice *device);
    void dropAbandoned();

    QCache<QUrl, Entry> m_memory;
    QNetworkDiskCache *m_disk;
    QHash<QIODevice *, QNetworkCacheMetaData> m_pending; // prepared, not inserted yet
    QMultiHash<QUrl, QIODevice *> m_pendingByURL;       // the same buffers, by address
};
