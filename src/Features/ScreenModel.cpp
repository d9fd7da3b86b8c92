/*
 * Holds the store and the visibility flag shared by screen models and turns their changes into
 * hook calls. A new store triggers storeReplaced before storeChanged, then appear again if the
 * screen is showing. Each real change of active calls appear or disappear exactly once.
 */
#include "Features/ScreenModel.h"

#include "Data/AppStore.h"

void ScreenModel::setStore(AppStore *store)
{
    if (m_store == store)
        return;
    AppStore *previous = m_store;
    m_store = store;
    storeReplaced(previous);
    emit storeChanged();
    if (m_active)
        appear();
}

void ScreenModel::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged();
    if (active)
        appear();
    else
        disappear();
}

QObject *ScreenModel::storeObject() const
{
    return m_store.data();
}

void ScreenModel::setStoreObject(QObject *store)
{
    setStore(qobject_cast<AppStore *>(store));
}
