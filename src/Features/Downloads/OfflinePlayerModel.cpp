/*
 * Implements the offline player screen on top of PlayerScreenBase. The entry is set once, from QML
 * through the variant property or from C++, and setting it makes `hasSubject` true and calls
 * `servicesChanged`. On appearance the entry's file is opened through the controller by
 * `openOnce`. `retry` opens the same entry again in a detached task that holds only guarded
 * pointers. `close` and the destructor both stop playback.
 */
#include "Features/Downloads/OfflinePlayerModel.h"

#include "Data/AppStore.h"

OfflinePlayerModel::OfflinePlayerModel(QObject *parent) : PlayerScreenBase(parent) {}

OfflinePlayerModel::~OfflinePlayerModel()
{
    close();
}

void OfflinePlayerModel::controllerMade(PlaybackController &controller)
{
    connect(&controller, &PlaybackController::loadingChanged, this, &OfflinePlayerModel::loadingChanged);
}

void OfflinePlayerModel::setItem(const OfflineEpisode &item)
{
    // Only the first entry is kept; a later assignment, even of another episode, is ignored while
    // this model lives.
    if (m_item)
        return;
    m_item = item;
    emit itemChanged();
    // Setting the entry makes `hasSubject` true, and the base is told here that its readiness may
    // have changed.
    servicesChanged();
}

QVariant OfflinePlayerModel::itemVariant() const
{
    return m_item ? QVariant::fromValue(*m_item) : QVariant();
}

void OfflinePlayerModel::setItemVariant(const QVariant &item)
{
    // A variant of any other type, such as null, is ignored, so the entry stays as it was.
    if (item.metaType() == QMetaType::fromType<OfflineEpisode>())
        setItem(item.value<OfflineEpisode>());
}

void OfflinePlayerModel::appear()
{
    // The entry is copied into the callback, so the controller opens a copy of `m_item`.
    openOnce([item = *m_item](PlaybackController &controller, AppStore &store) { return controller.openOffline(item, store); });
}

void OfflinePlayerModel::close()
{
    stopPlayback();
}

void OfflinePlayerModel::retry()
{
    // Retrying does nothing unless playback is active and the environment still has a store.
    if (!playing() || !m_environment || !m_environment->store())
        return;
    // Not tied to the screen; a closed player has stopped its controller, which drops the result.
    detach([controller = QPointer(m_controller.get()), item = *m_item,
            store = QPointer(m_environment->store())]() -> QCoro::Task<void> {
        // The controller or the store may be destroyed before the task runs; in that case it ends
        // without opening anything.
        if (!controller || !store)
            co_return;
        QCoro::Task<void> opening = controller->openOffline(item, *store);
        co_await opening;
    });
}

QString OfflinePlayerModel::title() const
{
    return m_item ? QStringLiteral("Серия %1").arg(m_item->episode) : QString();
}

bool OfflinePlayerModel::loading() const
{
    return m_controller && m_controller->loading();
}

QVariant OfflinePlayerModel::error() const
{
    // The controller's failure text is copied into the variant; with no controller or no error the
    // result is null.
    return m_controller && m_controller->error() ? QVariant(*m_controller->error()) : QVariant();
}
