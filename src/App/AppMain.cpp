/*
 * Runs the program over an existing application object: it names the application, installs Qt's
 * Russian texts and parses the command line. Then it either hands the links to a running instance
 * and quits, or it builds the app and engine, waits for any development CA, shows the window,
 * wires incoming links and the requested reports, and runs the event loop before letting the app
 * finish.
 */
#include "App/AppMain.h"

#include "App/DevelopmentTrust.h"
#include "App/InterfaceLanguage.h"
#include "App/LaunchOptions.h"
#include "App/LinkReceiver.h"
#include "App/MivoraApp.h"
#include "App/RootController.h"
#include "Data/AppStore.h"
#include "UI/Artwork/PictureHelpers.h"
#include "UI/Artwork/PictureWork.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTranslator>

#include <cstdio>

int appMain(const QStringList &arguments)
{
    return appMain(arguments, nullptr);
}

int appMain(const QStringList &arguments, std::unique_ptr<AppStore> store)
{
    // The names come first because QStandardPaths derives from them the cache folder that may hold
    // the link socket.
    QGuiApplication::setOrganizationName(QStringLiteral("Mivora"));
    QGuiApplication::setApplicationName(QStringLiteral("Mivora"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Mivora"));
    QGuiApplication::setDesktopFileName(QStringLiteral("mivora"));
    QTranslator qtTexts;
    installInterfaceLanguage(qtTexts);

    const LaunchOptions options = LaunchOptions::parse(arguments);

    LinkReceiver links;
    // A screenshot run never looks for another instance and never listens for links; otherwise a
    // true result means a running instance took the links, so this launch ends.
    if (options.smokeScreenshot.isEmpty() && links.claimOrForward(options.links))
        return 0;

    // The development CA is read on a thread of its own while the app is put together; the
    // screens' first requests wait for it.
    const QString developmentCA = developmentCAFile();
    if (!developmentCA.isEmpty())
        trustDevelopmentCALater(developmentCA);

    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // The picture helpers start once the first frame is shown: they cost that frame nothing.
    PictureHelpers::holdUntilStarted();
    MivoraApp app(options, std::move(store));
    QQmlApplicationEngine engine; // goes first, while everything its screens show still exists
    // This wait happens before the screens are shown; a file with no certificate is only reported,
    // and the default roots stay unchanged.
    if (!awaitDevelopmentTrust())
        std::fprintf(stderr, "mivora: no certificate in the development CA file\n");
    if (!app.show(engine))
        return 1;
    if (QQuickWindow *window = app.window()) {
        // The connection is queued to the app's thread, because frameSwapped may come from the
        // render thread, and it fires once, so the helpers start after the first frame only;
        // without a window they start at once.
        QObject::connect(window, &QQuickWindow::frameSwapped, &app, PictureWorkers::startHelpers,
                         Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    } else {
        PictureWorkers::startHelpers();
    }
    QObject::connect(&links, &LinkReceiver::linkReceived, &app,
                     [&app](const QString &link) { app.root()->openLink(link); });
    // An empty line from another launch only brings the window forward.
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
    // This runs after the loop returns, while the app and engine still exist; the loop's status is
    // returned regardless.
    app.finish();
    return status;
}
