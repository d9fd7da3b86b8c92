#pragma once

// MivoraApp: the objects that live as long as the process, created in this order: the store
// (session from the keychain, the account's library), the download store and the settings; then
// the appearance, the scene phase, the root view's controller and what the player and call screens use;
// last the environment that hands all of them to the screens (AppEnvironment), installed on the
// engine before Main.qml loads.
//
//   MivoraApp app(LaunchOptions::parse(arguments));
//   app.show(engine);          // loads Main.qml, tracks the window, shows the root view
//   QGuiApplication::exec(); app.finish();   // quitting waits a little for the keychain
//
// End-to-end tests hand in a store of their own (a client for the stand-in, a memory keychain).

#include "App/LaunchOptions.h"
#include "App/RootController.h"
#include "Calls/View/CallEnvironment.h"
#include "UI/Appearance.h"
#include "UI/PlayerEnvironment.h"
#include "UI/Screens/AppEnvironment.h"
#include "UI/Screens/ScenePhase.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class AppSettings;
class ArtworkContext;
class AppStore;
class DesktopSettings;
class DownloadStore;
class HLSDownloadSession;
class QQmlApplicationEngine;
class QQuickWindow;
class WindowPlacement;

class MivoraApp : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by main()")

public:
    explicit MivoraApp(LaunchOptions launch, QObject *parent = nullptr);
    MivoraApp(LaunchOptions launch, std::unique_ptr<AppStore> store, QObject *parent = nullptr);
    ~MivoraApp() override;

    AppStore *store() const { return m_store.get(); }
    DownloadStore *downloads() const { return m_downloads.get(); }
    AppSettings *settings() const { return m_settings.get(); }
    Appearance *appearance() const { return m_appearance; }
    ScenePhase *scenePhase() const { return m_scenePhase; }
    RootController *root() const { return m_root; }
    PlayerEnvironment *player() const { return m_player; }
    CallEnvironment *calls() const { return m_calls; }
    LaunchOptions launch() const { return m_launch; }
    // What the screens read all of the above through.
    AppEnvironment *environment() const { return m_environment; }

    // Loads the window into `engine` and shows it; false when the QML failed to load.
    bool show(QQmlApplicationEngine &engine);
    QQuickWindow *window() const { return m_window; }
    // What every artwork view of the app shares: image session, caches, configuration.
    const std::shared_ptr<ArtworkContext> &artwork() const { return m_artwork; }

    // Once the home tab shows with its pictures and the launch refresh is over: save the window
    // to `file`, quit.
    void screenshotWhenReady(const QString &file);
    // Runs `then` once, when the home tab shows with its content and pictures (or their errors)
    // and the launch refresh is over.
    void whenHomeSettled(std::function<void()> then);
    // Runs `then` once, when the keychain has answered the read of the saved session.
    void whenSavedSessionRead(std::function<void()> then);

    // How long quitting waits for the keychain at most.
    static constexpr Clock::Duration kQuitLimit{3000};
    // The quit path, once the event loop has ended: keeps the window's size and place, and lets
    // keychain saves and deletions still running end (a sign-out just before quitting stays a
    // sign-out), for at most `limit`. True when nothing was left unfinished.
    bool finish(Clock::Duration limit = kQuitLimit, Clock &clock = Clock::system());

private:
    LaunchOptions m_launch;
    std::unique_ptr<AppStore> m_store;
    HLSDownloadSession *m_downloadSession = nullptr; // owned by m_downloads
    std::unique_ptr<DownloadStore> m_downloads;
    std::unique_ptr<AppSettings> m_settings;
    std::shared_ptr<ArtworkContext> m_artwork;
    DesktopSettings *m_desktop = nullptr;
    Appearance *m_appearance = nullptr;
    ScenePhase *m_scenePhase = nullptr;
    RootController *m_root = nullptr;
    PlayerEnvironment *m_player = nullptr;
    CallEnvironment *m_calls = nullptr;
    AppEnvironment *m_environment = nullptr;
    QQuickWindow *m_window = nullptr;
    WindowPlacement *m_placement = nullptr;
};
