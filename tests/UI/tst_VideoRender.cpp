// The video surface drawing real libmpv frames through OpenGL. It needs a display with OpenGL:
// run offscreen (as ctest does) it starts itself again under xvfb-run; it skips only when no
// OpenGL scene graph can be had there either.

#include "Playback/MpvEngine.h"
#include "UI/VideoSurface.h"

#include "Support/EventLimit.h"
#include "Support/TestPaths.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)

namespace {

const int timeout = TestTime::eventLimitMs();

std::unique_ptr<MpvEngine> makeEngine()
{
    MpvEngine::Options options;
    options.headless = true; // no sound card here; the picture is what counts
    options.reportIntervalMs = 100;
    return std::make_unique<MpvEngine>(options);
}

// The local test clip from `start` seconds on.
PlayerItemRequest clip(double start = 0)
{
    PlayerItemRequest request;
    request.url = QUrl::fromLocalFile(QDir(QStringLiteral(MIVORA_TEST_MEDIA_DIR)).filePath(QStringLiteral("clip.mp4")));
    request.start = start;
    request.userAgent = QStringLiteral("Mivora-iOS/1.0");
    return request;
}

// The share of pixels that are clearly not black.
double litShare(const QImage &image)
{
    if (image.isNull())
        return 0;
    int lit = 0;
    int all = 0;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) {
            const QColor pixel = image.pixelColor(x, y);
            lit += pixel.red() + pixel.green() + pixel.blue() > 90 ? 1 : 0;
            ++all;
        }
    return double(lit) / all;
}

} // namespace

class TestVideoRender : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void drawsFramesOfTheMedia();
    void rebindingMovesThePicture();

private:
    bool waitForPicture(const QString &saveAs);

    std::unique_ptr<QQmlEngine> m_qml;
    std::unique_ptr<QQuickWindow> m_window;
    VideoSurface *m_surface = nullptr;
};

void TestVideoRender::init()
{
    m_window = std::make_unique<QQuickWindow>();
    bool failed = false;
    connect(m_window.get(), &QQuickWindow::sceneGraphError, this, [&failed] { failed = true; });
    m_qml = std::make_unique<QQmlEngine>();
    m_qml->addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(m_qml.get());
    component.setData("import Mivora.UI\nVideoSurface { width: 320; height: 180 }", QUrl(QStringLiteral("qrc:/VideoRenderTest.qml")));
    m_surface = qobject_cast<VideoSurface *>(component.create());
    QVERIFY2(m_surface, qPrintable(component.errorString()));
    m_window->resize(320, 180);
    m_surface->setParentItem(m_window->contentItem());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    if (failed || m_window->rendererInterface()->graphicsApi() != QSGRendererInterface::OpenGL)
        QSKIP("no OpenGL context on this display");
}

void TestVideoRender::cleanup()
{
    delete m_surface;
    m_surface = nullptr;
    m_window.reset();
    m_qml.reset();
}

bool TestVideoRender::waitForPicture(const QString &saveAs)
{
    QImage frame;
    const bool lit = QTest::qWaitFor(
        [&] {
            frame = m_window->grabWindow();
            return litShare(frame) > 0.3;
        },
        timeout);
    QDir().mkpath(TestPaths::build(QStringLiteral("render")));
    frame.save(TestPaths::build(QStringLiteral("render/") + saveAs), "PNG");
    return lit;
}

void TestVideoRender::drawsFramesOfTheMedia()
{
    auto engine = makeEngine();
    // Black before anything plays.
    QSignalSpy swapped(m_window.get(), &QQuickWindow::frameSwapped);
    m_surface->setPlayer(engine.get());
    m_window->update();
    QVERIFY(swapped.wait(timeout)); // a whole frame drawn with the player bound
    QVERIFY(litShare(m_window->grabWindow()) < 0.05);

    engine->load(clip());
    QTRY_VERIFY_WITH_TIMEOUT(engine->timeControl() == PlayerEngine::TimeControl::Playing, timeout);
    QTRY_VERIFY_WITH_TIMEOUT(engine->videoAttached(), timeout);
    QVERIFY2(waitForPicture(QStringLiteral("frame.png")), "no picture of the clip");

    // The same engine handed over again: nothing restarts, frames keep coming.
    const int bindings = m_surface->bindings();
    m_surface->setPlayer(engine.get());
    QCOMPARE(m_surface->bindings(), bindings);
    QVERIFY(engine->videoAttached());
    QCOMPARE(engine->currentItem(), PlayerEngine::ItemId(1));
    QVERIFY(waitForPicture(QStringLiteral("frame-again.png")));
}

void TestVideoRender::rebindingMovesThePicture()
{
    auto first = makeEngine();
    auto second = makeEngine();
    m_surface->setPlayer(first.get());
    first->load(clip());
    QTRY_VERIFY_WITH_TIMEOUT(first->videoAttached(), timeout);
    QVERIFY(waitForPicture(QStringLiteral("first.png")));

    QSignalSpy firstFailed(first.get(), &PlayerEngine::failed);
    QSignalSpy firstEnded(first.get(), &PlayerEngine::ended);
    second->load(clip(2));
    m_surface->setPlayer(second.get());
    QVERIFY(!first->videoAttached());
    const double reached = first->position();
    QTRY_VERIFY_WITH_TIMEOUT(second->videoAttached(), timeout);
    QVERIFY(waitForPicture(QStringLiteral("second.png")));
    // The first one lost its picture, not its item: it plays on.
    QTRY_VERIFY_WITH_TIMEOUT(first->position() > reached + 0.5 || !firstEnded.isEmpty(), timeout);
    QVERIFY(firstFailed.isEmpty());
}

int main(int argc, char *argv[])
{
    // ctest runs everything offscreen, which has no OpenGL: go again on a virtual display.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && !qEnvironmentVariableIsSet("MIVORA_RENDER_DISPLAY")) {
        setenv("MIVORA_RENDER_DISPLAY", "xvfb", 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        std::vector<char *> arguments = {const_cast<char *>("xvfb-run"), const_cast<char *>("-a"),
                                         const_cast<char *>("-s"), const_cast<char *>("-screen 0 1280x1024x24")};
        for (int i = 0; i < argc; ++i)
            arguments.push_back(argv[i]);
        arguments.push_back(nullptr);
        execvp("xvfb-run", arguments.data());
        // No xvfb-run: offscreen after all, where the test skips.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen")
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication application(argc, argv);
    TestVideoRender test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_VideoRender.moc"
