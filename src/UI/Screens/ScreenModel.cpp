#include "UI/Screens/ScreenModel.h"

#include "Data/AppStore.h"
#include "UI/Screens/ScenePhase.h"
#include "UI/Screens/ScreenClock.h"

void ScreenModel::setStore(AppStore *store)
{
    if (m_store == store)
        return;
    AppStore *previous = m_store;
    const bool wasShown = m_shown;
    m_store = store;
    storeReplaced(previous);
    emit storeChanged();
    // A new store while on screen is a new start; update() handles the store coming or going.
    if (wasShown && hasServices())
        appear();
    else
        update();
}

void ScreenModel::setAppears(bool appears)
{
    if (m_appears == appears)
        return;
    // The app's phase is found on the engine once the screen is part of it.
    if (appears && m_phaseFromEngine && !m_phase)
        watchPhase(screenScenePhase(this));
    m_appears = appears;
    emit appearsChanged();
    update();
}

void ScreenModel::setClock(Clock &clock)
{
    m_clock = &clock;
}

Clock &ScreenModel::clock() const
{
    return m_clock ? *m_clock : screenClock(this);
}

void ScreenModel::setScenePhase(ScenePhase *phase)
{
    m_phaseFromEngine = false;
    watchPhase(phase);
    update();
}

void ScreenModel::watchPhase(ScenePhase *phase)
{
    if (m_phase == phase)
        return;
    disconnect(m_phaseConnection);
    m_phase = phase;
    if (phase)
        m_phaseConnection = connect(phase, &ScenePhase::phaseChanged, this, &ScreenModel::update);
}

bool ScreenModel::inFront() const
{
    return !m_phase || m_phase->phase() == ScenePhase::Phase::Active;
}

void ScreenModel::update()
{
    const bool shown = m_appears && hasServices() && inFront();
    if (shown == m_shown)
        return;
    m_shown = shown;
    if (shown)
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
