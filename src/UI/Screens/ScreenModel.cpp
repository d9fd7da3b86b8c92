/*
 * Finds the engine's AppEnvironment either when QML builds the model or, for a model made
 * elsewhere, when it first appears. It then follows the environment's store and scene phase unless
 * the model was given its own. update() turns appears plus services into the shown state and calls
 * appear() or disappear() only when that state flips. replaceStore() restarts a shown screen by
 * calling appear() again, while the phase reports only through scenePhaseChanged().
 */
#include "UI/Screens/ScreenModel.h"

#include "Data/AppStore.h"
#include "UI/Screens/AppEnvironment.h"
#include "UI/Screens/ScenePhase.h"

void ScreenModel::classBegin()
{
    // componentComplete tries again if no environment was found here.
    findEnvironment();
}

void ScreenModel::componentComplete()
{
    findEnvironment();
}

void ScreenModel::findEnvironment()
{
    // Once found, the environment stays, and later calls do nothing.
    if (m_environment)
        return;
    AppEnvironment *environment = AppEnvironment::of(this);
    if (!environment)
        return;
    m_environment = environment;
    environmentFound(*environment);
    connect(environment, &AppEnvironment::storeChanged, this, [this] {
        if (m_storeFromEnvironment)
            replaceStore(m_environment->store());
    });
    connect(environment, &AppEnvironment::scenePhaseChanged, this, [this] {
        if (m_phaseFromEnvironment)
            watchPhase(m_environment->scenePhase());
    });
    // The phase comes first, so scenePhaseChanged has run before appear() sees the store.
    if (m_phaseFromEnvironment)
        watchPhase(environment->scenePhase());
    if (m_storeFromEnvironment)
        replaceStore(environment->store());
    else
        update();
}

void ScreenModel::setStore(AppStore *store)
{
    m_storeFromEnvironment = false;
    replaceStore(store);
}

void ScreenModel::replaceStore(AppStore *store)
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
    // A model made outside QML's creation finds its engine's environment once it is part of it.
    if (appears)
        findEnvironment();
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
    if (m_clock)
        return *m_clock;
    if (m_environment)
        return m_environment->clock();
    AppEnvironment *environment = AppEnvironment::of(this);
    return environment ? environment->clock() : Clock::system();
}

void ScreenModel::setScenePhase(ScenePhase *phase)
{
    m_phaseFromEnvironment = false;
    watchPhase(phase);
}

void ScreenModel::watchPhase(ScenePhase *phase)
{
    if (m_phase == phase)
        return;
    disconnect(m_phaseConnection);
    m_phase = phase;
    if (phase)
        m_phaseConnection = connect(phase, &ScenePhase::phaseChanged, this, &ScreenModel::phaseMoved);
    phaseMoved();
}

void ScreenModel::phaseMoved()
{
    // No phase counts as Active, matching inFront(); for example, dropping a Background phase
    // reports a change.
    const ScenePhase::Phase now = m_phase ? m_phase->phase() : ScenePhase::Phase::Active;
    if (now == m_seenPhase)
        return;
    m_seenPhase = now;
    scenePhaseChanged();
}

bool ScreenModel::inFront() const
{
    return !m_phase || m_phase->phase() == ScenePhase::Phase::Active;
}

void ScreenModel::update()
{
    // The scene phase is no part of it: minimising the window keeps every screen as it is.
    const bool shown = m_appears && hasServices();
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
