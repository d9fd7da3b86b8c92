#pragma once

// AppEnvironment: the one place where screens find the app's services: the store, the download
// store, the settings, the appearance, the scene phase, the clock, the artwork's loading context,
// the player's and the call screen's environments. The app fills one and installs it on its QML engine before loading the
// window; QML reads it as the singleton `AppEnvironment`, C++ models through the engine that made
// them. Each engine has its own; an engine given none gets an empty one on first use (no store,
// the system clock, counted as in front).
//
//   AppEnvironment environment;
//   environment.setStore(&store); environment.setScenePhase(&phase); environment.setClock(clock);
//   AppEnvironment::install(engine, environment);    // before the first screen; outlives the engine's screens
//   AppEnvironment *found = AppEnvironment::of(model); // in a model made by that engine
//   AppEnvironment.store / AppEnvironment.inFront       // in QML
//
// Every property notifies when it is replaced; ScreenModel follows a replaced store and phase.

#include "Core/Async.h"
#include "Data/AppSettings.h"
#include "Data/AppStore.h"
#include "Playback/DownloadStore.h"
#include "UI/Appearance.h"
#include "UI/Artwork/ArtworkLoader.h"
#include "UI/PlayerEnvironment.h"
#include "UI/Screens/ScenePhase.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

class AppEnvironment : public QObject
{
    Q_OBJECT
    // Not QML types of their own (their libraries know nothing of QML): plain objects there.
    Q_PROPERTY(QObject *store READ storeObject NOTIFY storeChanged)
    Q_PROPERTY(QObject *downloads READ downloadsObject NOTIFY downloadsChanged)
    Q_PROPERTY(QObject *settings READ settingsObject NOTIFY settingsChanged)
    Q_PROPERTY(Appearance *appearance READ appearance NOTIFY appearanceChanged)
    Q_PROPERTY(ScenePhase *scenePhase READ scenePhase NOTIFY scenePhaseChanged)
    // The scene phase is active, or there is none.
    Q_PROPERTY(bool inFront READ inFront NOTIFY inFrontChanged)
    Q_PROPERTY(PlayerEnvironment *player READ player NOTIFY playerChanged)
    // The call screen's environment (a CallEnvironment, whose library sits above this one).
    Q_PROPERTY(QObject *calls READ calls NOTIFY callsChanged)
    // The object that steers the root view (the app's RootController, which sits above this library).
    Q_PROPERTY(QObject *root READ root NOTIFY rootChanged)

public:
    explicit AppEnvironment(QObject *parent = nullptr);
    ~AppEnvironment() override;

    // `environment` serves the screens of `engine` from now on; it must outlive them.
    static void install(QQmlEngine &engine, AppEnvironment &environment);
    // The environment of the engine that made `object`; null for an object of no engine.
    static AppEnvironment *of(const QObject *object);
    // The environment of `engine`: the installed one, else an empty one made now.
    static AppEnvironment &of(QQmlEngine &engine);

    AppStore *store() const { return m_store; }
    void setStore(AppStore *store);
    DownloadStore *downloads() const { return m_downloads; }
    void setDownloads(DownloadStore *downloads);
    AppSettings *settings() const { return m_settings; }
    void setSettings(AppSettings *settings);
    Appearance *appearance() const { return m_appearance; }
    void setAppearance(Appearance *appearance);
    ScenePhase *scenePhase() const { return m_phase; }
    void setScenePhase(ScenePhase *phase);
    bool inFront() const;
    PlayerEnvironment *player() const { return m_player; }
    void setPlayer(PlayerEnvironment *player);
    QObject *calls() const { return m_calls; }
    void setCalls(QObject *calls);
    QObject *root() const { return m_root; }
    void setRoot(QObject *root);
    // What screens wait on (debounces, delays, polls); the system clock unless set. Set it before
    // the first screen waits; it must outlive the screens.
    Clock &clock() const { return m_clock ? *m_clock : Clock::system(); }
    void setClock(Clock &clock);
    // What every artwork of the engine's screens loads through (the image session and cache);
    // none: artwork stays idle. Read when an artwork item is made.
    std::shared_ptr<ArtworkContext> artwork() const { return m_artwork; }
    void setArtwork(std::shared_ptr<ArtworkContext> artwork) { m_artwork = std::move(artwork); }

signals:
    void storeChanged();
    void downloadsChanged();
    void settingsChanged();
    void appearanceChanged();
    void scenePhaseChanged();
    void inFrontChanged();
    void playerChanged();
    void callsChanged();
    void rootChanged();

private:
    QObject *storeObject() const;
    QObject *downloadsObject() const;
    QObject *settingsObject() const;

    QPointer<AppStore> m_store;
    QPointer<DownloadStore> m_downloads;
    QPointer<AppSettings> m_settings;
    QPointer<Appearance> m_appearance;
    QPointer<ScenePhase> m_phase;
    QMetaObject::Connection m_phaseConnection;
    QPointer<PlayerEnvironment> m_player;
    QPointer<QObject> m_calls;
    QPointer<QObject> m_root;
    Clock *m_clock = nullptr;
    std::shared_ptr<ArtworkContext> m_artwork;
};

// The QML singleton `AppEnvironment`: the environment installed on the engine, which stays the
// app's (C++ ownership). A type of its own, or QML would make a new environment by itself.
struct AppEnvironmentForeign
{
    Q_GADGET
    QML_FOREIGN(AppEnvironment)
    QML_NAMED_ELEMENT(AppEnvironment)
    QML_SINGLETON

public:
    static AppEnvironment *create(QQmlEngine *engine, QJSEngine *);
};
