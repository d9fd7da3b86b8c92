/*
 * Sets up a player screen once its player environment is known. setEnvironment takes only the
 * first environment, makes the controller, forwards its error signal and hands it to the subclass
 * through controllerMade. While QML builds the object, m_building keeps hasServices false and
 * makes playerChanged ignored. componentComplete then looks up the app environment. openOnce
 * starts the opening at most once, and stopPlayback blocks any later opening.
 */
#include "Features/Player/PlayerScreenBase.h"

#include "Data/AppStore.h"

PlayerScreenBase::PlayerScreenBase(QObject *parent) : ScreenModel(parent) {}

PlayerScreenBase::~PlayerScreenBase()
{
    // The subclass is gone by now: nothing the controller says on its way out may reach it.
    if (m_controller)
        disconnect(m_controller.get(), nullptr, this, nullptr);
}

void PlayerScreenBase::setEnvironment(PlayerEnvironment *environment)
{
    // A null environment is ignored, and so is a second one.
    if (!environment || m_environment)
        return;
    m_environment = environment;
    setScenePhase(environment->scenePhase());
    setClock(environment->clock());
    m_controller = environment->makeController(m_engine);
    // Without a controller, environmentChanged is not emitted and controllerMade is not called.
    if (!m_controller)
        return;
    connect(m_controller.get(), &PlaybackController::errorChanged, this, &PlayerScreenBase::errorChanged);
    controllerMade(*m_controller);
    emit environmentChanged();
    // Emitted after the controller is in place, so subclasses recheck hasServices with it set.
    servicesChanged();
}

void PlayerScreenBase::classBegin()
{
    m_building = true;
    ScreenModel::classBegin();
}

void PlayerScreenBase::componentComplete()
{
    m_building = false;
    ScreenModel::componentComplete();
    if (AppEnvironment *found = appEnvironment())
        setEnvironment(found->player());
    servicesChanged();
}

void PlayerScreenBase::environmentFound(AppEnvironment &environment)
{
    // A player environment that comes later is taken then; the first one stays.
    connect(&environment, &AppEnvironment::playerChanged, this, [this] {
        if (!m_building)
            setEnvironment(appEnvironment()->player());
    });
}

bool PlayerScreenBase::hasServices() const
{
    return !m_building && m_controller && hasSubject() && m_environment && m_environment->store();
}

bool PlayerScreenBase::openOnce(Opening opening)
{
    // m_opened blocks a second opening, and m_closed, set by stopPlayback, blocks any later one.
    if (m_opened || m_closed)
        return false;
    m_opened = true;
    m_appearance.start(QVariant(), [controller = QPointer(m_controller.get()), store = QPointer(m_environment->store()),
                                    opening = std::move(opening)](CancellationToken) -> QCoro::Task<void> {
        // Both are captured as QPointers, so if either is gone when the task runs, nothing opens.
        if (!controller || !store)
            co_return;
        QCoro::Task<void> running = opening(*controller, *store);
        co_await running;
    });
    return true;
}

void PlayerScreenBase::stopPlayback()
{
    // When not playing, nothing changes and m_closed stays unset, so an opening can still happen.
    if (!playing())
        return;
    m_closed = true;
    m_appearance.cancel();
    m_controller->stop();
    m_controller->persist();
}
