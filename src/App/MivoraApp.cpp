#include "App/MivoraApp.h"

#include "App/RootController.h"
#include "Data/AppSettings.h"
#include "Core/APIClient.h"
#include "Core/APIError.h"
#include "Data/AppStore.h"
#include "Playback/DownloadStore.h"
#include "UI/Appearance.h"
#include "UI/DesktopSettings.h"
#include "UI/ItemSearch.h"
#include "UI/ScenePhase.h"
#include "UI/SymbolImageProvider.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

namespace {

// SEAM: the store's own request path and account refresh (AppStore::request and
// AppStore::refreshAccount) are not built yet. Until they are, signed-in requests go straight
// through the client with the session's token (no forced sign-out on a rejected token), and the
// refresh does nothing. Replace both bodies with the store's calls when they land.
RootServices storeServices(AppStore &store)
{
    RootServices services;
    services.request = [&store](QString path, QString method, std::optional<JSONValue> body,
                                CancellationToken token) -> QCoro::Task<JSONValue> {
        const std::optional<AccountSession> session = store.session();
        if (!session) {
            store.setShowAuthentication(true);
            throw APIError::authentication();
        }
        HTTPRequest request = store.api().makeRequest(path, {}, method.toUtf8(), session->token);
        if (body)
            request.setBody(body->encode().value_or(QByteArrayLiteral("{}")), "application/json; charset=utf-8");
        const HTTPReply reply = co_await store.api().session().send(request, token);
        token.throwIfCancelled();
        if (!store.session() || store.session()->token != session->token)
            throw APIError::changedAccount();
        co_return APIClient::unwrap(reply.body, reply.response);
    };
    services.refreshAccount = []() -> QCoro::Task<void> { co_return; };
    return services;
}

} // namespace

MivoraApp::MivoraApp(LaunchOptions launch, std::unique_ptr<AppStore> store, QObject *parent)
    : QObject(parent),
      m_launch(std::move(launch)),
      m_store(store ? std::move(store) : std::make_unique<AppStore>()),
      m_downloads(std::make_unique<DownloadStore>()),
      m_settings(std::make_unique<AppSettings>())
{
    m_desktop = DesktopSettings::fromDesktop(this);
    m_appearance = new Appearance(m_settings.get(), m_desktop, this);
    m_scenePhase = new ScenePhase(this);
    m_root = new RootController(*m_store, *m_scenePhase, storeServices(*m_store), Clock::system(), this);
}

MivoraApp::~MivoraApp()
{
    // The controller's tasks refer to the store: end them first.
    delete m_root;
}

QObject *MivoraApp::storeObject() const
{
    return m_store.get();
}

QObject *MivoraApp::downloadsObject() const
{
    return m_downloads.get();
}

QObject *MivoraApp::settingsObject() const
{
    return m_settings.get();
}

bool MivoraApp::show(QQmlApplicationEngine &engine)
{
    // Our QML modules live in the resources under their URI paths.
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(this)}});
    engine.load(QUrl(QStringLiteral("qrc:/Mivora/App/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return false;
    m_window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!m_window)
        return false;
    m_window->show();
    m_scenePhase->track(m_window);
    m_root->appear();
    for (const QString &link : std::as_const(m_launch.links))
        m_root->openLink(link);
    return true;
}

void MivoraApp::screenshotWhenReady(const QString &file)
{
    auto *poll = new QTimer(this);
    poll->setInterval(50);
    connect(poll, &QTimer::timeout, this, [this, poll, file] {
        QQuickItem *home = m_window ? findItem(m_window->contentItem(), QStringLiteral("home-root")) : nullptr;
        if (!m_root->launchRefreshed() || !home || !home->isVisible() || !m_window->isExposed())
            return;
        poll->stop();
        const bool saved = m_window->grabWindow().save(file, "PNG");
        QCoreApplication::exit(saved ? 0 : 1);
    });
    poll->start();
}
