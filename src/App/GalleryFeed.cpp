/*
 * Loads the first catalog page for QML. Setting a store starts reload, which runs a coroutine
 * through m_load that requests "anime" with a limit of 12, keeps each element Anime::from accepts,
 * and on its return sets items, error and loading. A failed request keeps the previous items; a
 * successful one clears the error.
 */
#include "App/GalleryFeed.h"

#include "Core/Observable.h"

#include "Core/Anime.h"
#include "Data/AppStore.h"

QObject *GalleryFeed::storeObject() const
{
    return m_store;
}

void GalleryFeed::setStoreObject(QObject *store)
{
    auto *typed = qobject_cast<AppStore *>(store);
    // qobject_cast gives null for anything but an AppStore, so such an object clears the store,
    // and reload then does nothing.
    if (typed == m_store)
        return;
    m_store = typed;
    emit storeChanged();
    reload();
}

void GalleryFeed::reload()
{
    if (!m_store)
        return;
    setLoading(true);
    // The feed is held only through a QPointer and checked after the await, since it may be
    // destroyed while the request runs.
    m_load.start(QVariant(), [self = QPointer(this), store = m_store](CancellationToken token) -> QCoro::Task<void> {
        QString failure;
        QVariantList items;
        try {
            QCoro::Task<JSONValue> fetching = alive(store)->request(QStringLiteral("anime"), {{QStringLiteral("limit"), QStringLiteral("12")}},
                                                                    "GET", std::nullopt, false, token);
            const JSONValue data = co_await fetching;
            for (const JSONValue &element : data[QStringLiteral("items")].items()) {
                if (std::optional<Anime> anime = Anime::from(element))
                    items.append(QVariant::fromValue(*anime));
            }
        } catch (...) {
            const std::optional<QString> message = errorMessage(std::current_exception());
            if (!message)
                co_return; // cancelled: a newer load or the feed's end
            failure = *message;
        }
        GalleryFeed *me = self.data();
        if (!me)
            co_return;
        if (failure.isEmpty()) {
            me->m_items = items;
            emit me->itemsChanged();
        }
        me->setError(failure);
        me->setLoading(false);
    });
}

void GalleryFeed::setLoading(bool loading)
{
    if (assignIfChanged(m_loading, loading))
        emit loadingChanged();
}

void GalleryFeed::setError(const QString &error)
{
    if (assignIfChanged(m_error, error))
        emit errorChanged();
}
