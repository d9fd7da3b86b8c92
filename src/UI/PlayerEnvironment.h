#pragma once

// PlayerEnvironment: what every player screen takes from the app: the store, the settings, the
// scene phase, a fresh engine per screen, the download starter, the download store (for the
// downloads screen and its offline player), the clock and the launch flag "-testPlayback". The
// app makes one; tests make their own with a scripted engine.
//
//   PlayerEnvironment::Services services;
//   services.store = &store; services.settings = &settings; services.scenePhase = &phase;
//   services.makeEngine = [] { return std::make_unique<MpvEngine>(); };
//   services.startDownload = [&downloads](const Anime &a, qint64 e, const Stream &s) { downloads.start(a, e, s); };
//   services.downloads = &downloads;
//   PlayerEnvironment environment(services);
//   appEnvironment.setPlayer(&environment);               // each player screen takes it from there

#include "Core/Anime.h"
#include "Core/Async.h"
#include "Core/Stream.h"
#include "Playback/PlayerEngine.h"

class PlaybackController;

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class AppSettings;
class AppStore;
class DownloadStore;
class ScenePhase;

class PlayerEnvironment : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")
    Q_PROPERTY(bool testPlayback READ testPlayback CONSTANT)
    // The store's list for QML; not a QML type of its own (its library knows nothing of QML).
    Q_PROPERTY(QObject *downloads READ downloadsObject CONSTANT)
    // The app's AppSettings, for the screens that change them.
    Q_PROPERTY(QObject *settings READ settingsObject CONSTANT)

public:
    using EngineFactory = std::function<std::unique_ptr<PlayerEngine>()>;
    // Starts an offline download of an episode from a stream; throws APIError when it cannot.
    using DownloadStarter = std::function<void(const Anime &anime, qint64 episode, const Stream &stream)>;

    struct Services
    {
        AppStore *store = nullptr;
        AppSettings *settings = nullptr;
        ScenePhase *scenePhase = nullptr;
        EngineFactory makeEngine;
        DownloadStarter startDownload;
        DownloadStore *downloads = nullptr;
        Clock *clock = &Clock::system();
        bool testPlayback = false;
    };

    explicit PlayerEnvironment(Services services, QObject *parent = nullptr);

    AppStore *store() const { return m_services.store; }
    AppSettings *settings() const { return m_services.settings; }
    ScenePhase *scenePhase() const { return m_services.scenePhase; }
    Clock &clock() const { return *m_services.clock; }
    bool testPlayback() const { return m_services.testPlayback; }
    DownloadStore *downloads() const { return m_services.downloads; }
    std::unique_ptr<PlayerEngine> makeEngine() const { return m_services.makeEngine(); }
    // A screen's player: makes `engine` and returns the controller that drives it on this
    // environment's clock; null when no engine could be made. The caller keeps both and
    // destroys the controller first.
    std::unique_ptr<PlaybackController> makeController(std::unique_ptr<PlayerEngine> &engine) const;
    void startDownload(const Anime &anime, qint64 episode, const Stream &stream) const;

private:
    QObject *downloadsObject() const;
    QObject *settingsObject() const;

    Services m_services;
};
