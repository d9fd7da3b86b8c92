#pragma once

// ScreenModel: what every screen's model shares: the store it works with, the clock it waits on,
// the scene phase and whether its screen appears. A model made by QML takes all three from the
// AppEnvironment of its engine and follows a store or phase replaced there. The screen appears
// while its page says so (on top of its stack, its tab selected, no full-screen cover over it:
// OraPage.appears) and its services are set (the store, unless the screen says otherwise through
// hasServices()). appear() runs at each appearance, and again when the store is replaced while it
// appears; disappear() when it ends (page gone, tab left, covered). The window going to the
// background is no disappearance: a model whose work follows the scene phase reads inFront() and
// hears of each change in scenePhaseChanged(). A screen that loads nothing by itself leaves all
// three as they are.
//
//   class ScheduleModel : public ScreenModel { ... void appear() override; void disappear() override; };
//   ScheduleModel { appears: page.appears }      // in QML: the store comes from the environment
//   model.setStore(&store); model.setClock(clock); model.setScenePhase(&phase);   // in C++ tests
//   model.setAppears(true);

#include "Core/Async.h"
#include "Data/AppStore.h"
#include "UI/Screens/AppEnvironment.h"
#include "UI/Screens/ScenePhase.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

class ScreenModel : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QObject *store READ storeObject NOTIFY storeChanged)
    // The page shows this screen: on top of its stack, in the selected tab, not covered.
    Q_PROPERTY(bool appears READ appears WRITE setAppears NOTIFY appearsChanged)

public:
    using QObject::QObject;

    AppStore *store() const { return m_store; }
    // A store of its own from now on, whatever the environment holds.
    void setStore(AppStore *store);
    bool appears() const { return m_appears; }
    void setAppears(bool appears);
    // By default the clock and the scene phase of the environment; without a phase the screen
    // counts as in front. Set, they stay the model's own.
    void setClock(Clock &clock);
    void setScenePhase(ScenePhase *phase);

    // The environment is taken as soon as the model belongs to an engine.
    void classBegin() override;
    void componentComplete() override;

    // The screen is on screen now: appears, with its services, whatever the scene phase.
    bool shown() const { return m_shown; }

signals:
    void storeChanged();
    void appearsChanged();

protected:
    // The store was replaced; runs before appear() sees the new one.
    virtual void storeReplaced(AppStore *previous) { Q_UNUSED(previous) }
    virtual void appear() {}
    virtual void disappear() {}
    // The scene phase moved (or another phase object with another value came), shown or not.
    virtual void scenePhaseChanged() {}
    // Whether the screen has what it works with; by default the store. A screen that works with
    // something else (a player's environment) overrides this and calls servicesChanged() when
    // that changes.
    virtual bool hasServices() const { return m_store; }
    void servicesChanged() { update(); }

    Clock &clock() const;
    ScenePhase *scenePhase() const { return m_phase; }
    // The scene phase is active, or there is none.
    bool inFront() const;
    // The environment of the model's engine, once found; null for a model of no engine.
    AppEnvironment *appEnvironment() const { return m_environment; }
    // The model has just found its environment (once, before it reads the store from it).
    virtual void environmentFound(AppEnvironment &environment) { Q_UNUSED(environment) }

    QPointer<AppStore> m_store;

private:
    QObject *storeObject() const;
    void findEnvironment();
    void replaceStore(AppStore *store);
    void watchPhase(ScenePhase *phase);
    void phaseMoved();
    void update();

    bool m_appears = false;
    bool m_shown = false;
    Clock *m_clock = nullptr;
    QPointer<ScenePhase> m_phase;
    // The phase last heard of; no phase counts as active.
    ScenePhase::Phase m_seenPhase = ScenePhase::Phase::Active;
    QPointer<AppEnvironment> m_environment;
    bool m_storeFromEnvironment = true;
    bool m_phaseFromEnvironment = true;
    QMetaObject::Connection m_phaseConnection;
};
