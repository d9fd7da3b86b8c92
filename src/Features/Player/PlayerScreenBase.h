#pragma once

// PlayerScreenBase: what every screen that plays video shares (the online player, the offline
// player, a watch-party room). It takes the PlayerEnvironment once (in QML the one of its
// engine's AppEnvironment), works with its scene phase and clock, makes the screen's own engine
// and playback controller from it and holds both; in QML it counts its services only once all of
// its properties are set.
//
//   class OfflinePlayerModel : public PlayerScreenBase { ... bool hasSubject() const override; };
//   OfflinePlayerModel { item: page.item; appears: page.appears }   // QML
//   model.setEnvironment(&environment);                              // tests
//
// The screen has its services once the controller is made, the environment has a store and the
// screen's own subject (a route, an entry, a room) is set; a subclass calls servicesChanged()
// when its subject arrives. The controller's error reaches `errorChanged`; a subclass connects
// whatever else of the controller it shows in controllerMade(). A player opens its subject once,
// at its first appearance (openOnce), and ends once (stopPlayback: stop, then save).

#include "Playback/PlaybackController.h"
#include "UI/PlayerEnvironment.h"
#include "UI/Screens/ScreenModel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class PlayerScreenBase : public ScreenModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QObject *environment READ environmentObject NOTIFY environmentChanged)
    // The controller's engine, for the video surface.
    Q_PROPERTY(QObject *engine READ engine NOTIFY environmentChanged)
    Q_PROPERTY(PlaybackController *controller READ controller NOTIFY environmentChanged)

public:
    explicit PlayerScreenBase(QObject *parent = nullptr);
    ~PlayerScreenBase() override;

    PlayerEnvironment *environment() const { return m_environment; }
    // Once: makes the engine and the controller.
    void setEnvironment(PlayerEnvironment *environment);

    PlaybackController *controller() const { return m_controller.get(); }
    QObject *engine() const { return m_engine.get(); }

    void classBegin() override;
    void componentComplete() override;

signals:
    void environmentChanged();
    // The controller's failure changed (a subclass may emit it for failures of its own too).
    void errorChanged();

protected:
    // The environment, the controller with a store and the subject; never while QML builds it.
    bool hasServices() const final;
    // The screen's own subject is set (its route, its entry, its room).
    virtual bool hasSubject() const = 0;
    void environmentFound(AppEnvironment &environment) override;
    // The controller was just made, before `environmentChanged`: the subclass's connections to it.
    virtual void controllerMade(PlaybackController &controller) { Q_UNUSED(controller) }

    using Opening = std::function<QCoro::Task<void>(PlaybackController &, AppStore &)>;
    // Runs `opening` with the controller and the store, tied to the screen (stopPlayback() drops
    // it), unless the screen has opened or ended before; tells whether it ran.
    bool openOnce(Opening opening);
    // The end of an opened screen, once: the opening is dropped, playback stops, then it saves.
    void stopPlayback();
    // Opened and not ended.
    bool playing() const { return m_opened && !m_closed; }
    bool opened() const { return m_opened; }

    QPointer<PlayerEnvironment> m_environment;
    std::unique_ptr<PlayerEngine> m_engine;
    std::unique_ptr<PlaybackController> m_controller; // after the engine: goes first

private:
    QObject *environmentObject() const { return m_environment; }

    // Made by QML and not complete yet: its properties may still come.
    bool m_building = false;
    KeyedTask m_appearance;
    bool m_opened = false;
    bool m_closed = false;
};
