// The program entry: one instance per user, Russian platform texts (numbers in the user's
// locale), the development CA when the bundle info file names one (read meanwhile on a thread),
// then the window with the root view.

#include "App/DevelopmentTrust.h"
#include "App/InterfaceLanguage.h"
#include "App/LaunchOptions.h"
#include "App/LinkReceiver.h"
#include "App/MivoraApp.h"
#include "App/RootController.h"
#include "Data/AppStore.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTranslator>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <cstring>

Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

namespace {

// The platform this run will use: "-platform NAME" wins over QT_QPA_PLATFORM.
QByteArray platformName(int argc, char *argv[])
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0)
            return QByteArray(argv[i + 1]);
    }
    return qgetenv("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char *argv[])
{
    // Playback and downloads send every request through the app's own tunnel proxy, so that a
    // redirect to plain http never leaves the machine; FFmpeg skips the proxy for hosts listed in
    // no_proxy. Cleared before any thread starts.
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    // The video surface draws through OpenGL. Platforms without it (offscreen, minimal) keep the
    // scene graph Qt picks, the software one, and the video simply stays black there.
    const QByteArray platform = platformName(argc, argv);
    if (!platform.startsWith("offscreen") && !platform.startsWith("minimal"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication application(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Mivora"));
    QGuiApplication::setApplicationName(QStringLiteral("Mivora"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Mivora"));
    QGuiApplication::setDesktopFileName(QStringLiteral("mivora"));
    QTranslator qtTexts;
    installInterfaceLanguage(qtTexts);

    const LaunchOptions options = LaunchOptions::parse(QGuiApplication::arguments());

    LinkReceiver links;
    if (options.smokeScreenshot.isEmpty() && links.claimOrForward(options.links))
        return 0;

    // The development CA is read on a thread of its own while the app is put together; the
    // screens' first requests wait for it.
    const QString developmentCA = developmentCAFile();
    if (!developmentCA.isEmpty())
        trustDevelopmentCALater(developmentCA);

    QQuickStyle::setStyle(QStringLiteral("Basic"));
    MivoraApp app(options);
    QQmlApplicationEngine engine; // goes first, while everything its screens show still exists
    if (!awaitDevelopmentTrust())
        std::fprintf(stderr, "mivora: no certificate in the development CA file\n");
    if (!app.show(engine))
        return 1;
    QObject::connect(&links, &LinkReceiver::linkReceived, &app,
                     [&app](const QString &link) { app.root()->openLink(link); });
    QObject::connect(&links, &LinkReceiver::activationRequested, &app, [&app] {
        if (QQuickWindow *window = app.window())
            raiseWindow(*window);
    });
    if (!options.smokeScreenshot.isEmpty())
        app.screenshotWhenReady(options.smokeScreenshot);
    if (options.reportFirstFrame && app.window()) {
        // May run on the render thread: stdio is enough there.
        QObject::connect(
            app.window(), &QQuickWindow::frameSwapped, app.window(),
            [] {
                std::fputs("first-frame\n", stdout);
                std::fflush(stdout);
            },
            Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
        app.whenHomeSettled([] {
            std::fputs("home-settled\n", stdout);
            std::fflush(stdout);
        });
    }
    if (options.reportAccount) {
        app.whenSavedSessionRead([&app] {
            std::printf("account %lld\n", static_cast<long long>(app.store()->userID()));
            std::fflush(stdout);
        });
    }
    const int status = QGuiApplication::exec();
    app.finish();
    return status;
}
