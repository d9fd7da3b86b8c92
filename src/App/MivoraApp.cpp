#include "App/MivoraApp.h"

#include "App/DevelopmentTrust.h"
#include "App/RootController.h"
#include "App/WindowPlacement.h"
#include "Calls/WebRTCModule.h"
#include "Data/AppSettings.h"
#include "Core/Service/APIClient.h"
#include "Data/AppStore.h"
#include "Playback/DownloadStore.h"
#include "Playback/HLSDownloadSession.h"
#include "Playback/MpvEngine.h"
#include "UI/Appearance.h"
#include "UI/Artwork/ArtworkItem.h"
#include "UI/DesktopSettings.h"
#include "UI/ItemSearch.h"
#include "UI/Screens/ScenePhase.h"
#include "UI/Artwork/SymbolImageProvider.h"
#include "UI/Typography.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

namespace {

// The root view's requests and refresh go through the store, so that they share its sign-in,
// changed-account and forced sign-out rules.
RootServices storeServices(AppStore &store)
{
    RootServices services;
    services.request = [&store](QString path, QString method, std::optional<JSONValue> body,
                                CancellationToken token) -> QCoro::Task<JSONValue> {
        std::optional<RequestBody> members;
        if (body) {
            members.emplace();
            for (const JSONValue::Member &member : body->members())
                members->insert(member.key, member.value);
        }
        co_return co_await store.request(path, {}, method.toUtf8(), members, true, token);
    };
    services.refreshAccount = [&store]() -> QCoro::Task<void> {
        return store.refreshAccount({}, AppStore::RefreshOrigin::Automatic);
    };
    return services;
}


// The download session; it learns the development CA when the window is shown (see show()).
std::unique_ptr<DownloadSession> makeDownloadSession(HLSDownloadSession *&made)
{
    auto session = std::make_unique<HLSDownloadSession>(HLSDownloadSession::Options{});
    made = session.get();
    return session;
}

} // namespace

MivoraApp::MivoraApp(LaunchOptions launch, QObject *parent) : MivoraApp(std::move(launch), nullptr, parent) {}

MivoraApp::MivoraApp(LaunchOptions launch, std::unique_ptr<AppStore> store, QObject *parent)
    : QObject(parent),
      m_launch(std::move(launch)),
      m_store(store ? std::move(store) : std::make_unique<AppStore>()),
      m_downloads(std::make_unique<DownloadStore>(makeDownloadSession(m_downloadSession))),
      m_settings(std::make_unique<AppSettings>())
{
    m_desktop = DesktopSettings::fromDesktop(this);
    m_appearance = new Appearance(m_settings.get(), m_desktop, this);
    m_scenePhase = new ScenePhase(this);
    m_artwork = ArtworkContext::make(m_store->api().configuration());
    m_artwork->setExposesAccessibility(m_launch.testArtwork);
    m_root = new RootController(*m_store, *m_scenePhase, storeServices(*m_store), Clock::system(), this);

    PlayerEnvironment::Services player;
    player.store = m_store.get();
    player.settings = m_settings.get();
    player.scenePhase = m_scenePhase;
    player.testPlayback = m_launch.testPlayback;
    player.makeEngine = []() -> std::unique_ptr<PlayerEngine> {
        MpvEngine::Options options;
        options.tlsCaFile = trustedDevelopmentCA();
        return std::make_unique<MpvEngine>(options);
    };
    player.startDownload = [downloads = m_downloads.get()](const Anime &anime, qint64 episode, const Stream &stream) {
        downloads->start(anime, episode, stream);
    };
    player.downloads = m_downloads.get();
    m_player = new PlayerEnvironment(std::move(player), this);
    // The call stack (GStreamer) is loaded with the first call, not with the app.
    m_calls = new CallEnvironment(m_store.get(), [] { return loadWebRTCModule(); }, Clock::system(), this);

    m_environment = new AppEnvironment(this);
    m_environment->setStore(m_store.get());
    m_environment->setDownloads(m_downloads.get());
    m_environment->setSettings(m_settings.get());
    m_environment->setAppearance(m_appearance);
    m_environment->setScenePhase(m_scenePhase);
    m_environment->setRoot(m_root);
    m_environment->setPlayer(m_player);
    m_environment->setCalls(m_calls);
    m_environment->setArtwork(m_artwork);
    m_placement = new WindowPlacement(*m_settings, this);
}

MivoraApp::~MivoraApp()
{
    // The controller's tasks refer to the store: end them first.
    delete m_root;
}

bool MivoraApp::show(QQmlApplicationEngine &engine)
{
    // Downloads trust the development CA only when the bundle info names one, as the rest of the
    // app does. Its trust may still be under way on its own thread: this waits for it, before the
    // screens send their first requests.
    m_downloadSession->setCAFile(trustedDevelopmentCA());
    installTypography();
    // Our QML modules live in the resources under their URI paths.
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    AppEnvironment::install(engine, *m_environment);
    engine.load(QUrl(QStringLiteral("qrc:/Mivora/App/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return false;
    m_window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!m_window)
        return false;
    m_placement->apply(*m_window);
    m_window->show();
    m_scenePhase->track(m_window);
    m_root->appear();
    for (const QString &link : std::as_const(m_launch.links))
        m_root->openLink(link);
    return true;
}

bool MivoraApp::finish(Clock::Duration limit, Clock &clock)
{
    m_placement->save();
    return m_store->finishKeychainSaves(limit, clock);
}

void MivoraApp::screenshotWhenReady(const QString &file)
{
    // The saved session too: what the window shows depends on who is signed in.
    whenHomeSettled([this, file] {
        whenSavedSessionRead([this, file] {
            const bool saved = m_window->grabWindow().save(file, "PNG");
            QCoreApplication::exit(saved ? 0 : 1);
        });
    });
}

void MivoraApp::whenSavedSessionRead(std::function<void()> then)
{
    if (!m_store->readingSavedSession()) {
        then();
        return;
    }
    auto *poll = new QTimer(this);
    poll->setInterval(50);
    connect(poll, &QTimer::timeout, this, [this, poll, then = std::move(then)] {
        if (m_store->readingSavedSession())
            return;
        poll->stop();
        poll->deleteLater();
        then();
    });
    poll->start();
}

void MivoraApp::whenHomeSettled(std::function<void()> then)
{
    auto *poll = new QTimer(this);
    poll->setInterval(50);
    connect(poll, &QTimer::timeout, this, [this, poll, then = std::move(then)] {
        QQuickItem *home = m_window ? findItem(m_window->contentItem(), QStringLiteral("home-root")) : nullptr;
        if (!m_root->launchRefreshed() || !home || !home->isVisible() || !m_window->isExposed())
            return;
        // The home tab's content and its pictures have arrived (or failed).
        if (home->property("settled").isValid() && !home->property("settled").toBool())
            return;
        if (ArtworkItem::loadingBelow(home))
            return;
        poll->stop();
        poll->deleteLater();
        then();
    });
    poll->start();
}
