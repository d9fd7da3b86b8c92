// The program entry: what has to be settled before the application object exists (the heap, the
// proxy environment, the graphics API), then appMain().

#include "App/AppMain.h"
#include "Core/HeapPolicy.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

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
    HeapPolicy::apply();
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
    return appMain(QGuiApplication::arguments());
}
