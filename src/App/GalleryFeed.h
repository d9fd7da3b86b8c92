#pragma once

// GalleryFeed: the first catalog page for the home tab's component gallery, which stands in
// for the home screen until that is built. QML gives it the store and reads `items` (Anime).
//   GalleryFeed { id: feed; store: app.store }      feed.items, feed.loading, feed.error

#include "Core/Async.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class AppStore;

class GalleryFeed : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *store READ storeObject WRITE setStoreObject NOTIFY storeChanged)
    Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    using QObject::QObject;

    QObject *storeObject() const;
    void setStoreObject(QObject *store);
    QVariantList items() const { return m_items; }
    bool loading() const { return m_loading; }
    QString error() const { return m_error; }

    Q_INVOKABLE void reload();

signals:
    void storeChanged();
    void itemsChanged();
    void loadingChanged();
    void errorChanged();

private:
    void setLoading(bool loading);
    void setError(const QString &error);

    QPointer<AppStore> m_store;
    QVariantList m_items;
    bool m_loading = false;
    QString m_error;
    KeyedTask m_load;
};
