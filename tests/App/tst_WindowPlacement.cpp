// Where the main window opens and what of its place is kept, on a small screen of the offscreen
// platform (1280 × 800, as a laptop or a small display gives).

#include "App/LaunchOptions.h"
#include "App/MivoraApp.h"
#include "App/WindowPlacement.h"
#include "Data/AppSettings.h"
#include "Data/AppStore.h"

#include "Support/TemporaryHome.h"
#include "Support/TestStore.h"

#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

Q_DECLARE_METATYPE(std::optional<QRect>)

namespace {

constexpr QSize kMinimum{320, 560};

// The whole app in this process, its library and keychain the test's own.
struct App
{
    QTemporaryDir folder;
    std::unique_ptr<MivoraApp> app;
    QQmlApplicationEngine engine;

    bool start()
    {
        app = std::make_unique<MivoraApp>(LaunchOptions::parse({QStringLiteral("mivora")}),
                                          std::make_unique<TestStore>(folder.path()));
        return app->show(engine) && QTest::qWaitForWindowExposed(app->window());
    }
    ~App()
    {
        if (app)
            app->finish();
    }
};

} // namespace

class tst_WindowPlacement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void placed_data();
    void placed();
    void opensWithinTheScreenAndKeepsItsPlace();

private:
    std::unique_ptr<TemporaryHome> m_home;
};

void tst_WindowPlacement::initTestCase()
{
    // The app's own settings file, in a home of the test's.
    m_home = std::make_unique<TemporaryHome>();
    QVERIFY(m_home->isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("Mivora"));
    QCoreApplication::setApplicationName(QStringLiteral("Mivora"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

void tst_WindowPlacement::placed_data()
{
    QTest::addColumn<QList<QRect>>("available");
    QTest::addColumn<std::optional<QRect>>("saved");
    QTest::addColumn<QRect>("expected");
    const QRect large(0, 0, 1920, 1050);
    const QRect laptop(0, 0, 1280, 768); // 800 less a panel
    QTest::newRow("room for the phone size") << QList{large} << std::optional<QRect>()
                                             << QRect(765, 119, 390, 844);
    // The phone's proportions, as tall as the screen allows below the title bar.
    QTest::newRow("a screen lower than the phone") << QList{laptop} << std::optional<QRect>() << QRect(474, 40, 332, 720);
    QTest::newRow("a place that fits") << QList{laptop} << std::optional(QRect(100, 50, 500, 700))
                                       << QRect(100, 50, 500, 700);
    QTest::newRow("a place on the second screen") << QList{laptop, QRect(1280, 0, 1920, 1080)}
                                                  << std::optional(QRect(1500, 100, 400, 900))
                                                  << QRect(1500, 100, 400, 900);
    QTest::newRow("a screen no longer there") << QList{laptop} << std::optional(QRect(1500, 100, 400, 700))
                                              << QRect(474, 40, 332, 720);
    QTest::newRow("larger than the screen now") << QList{laptop} << std::optional(QRect(0, 0, 1200, 1000))
                                                << QRect(474, 40, 332, 720);
    QTest::newRow("partly off the screen") << QList{laptop} << std::optional(QRect(-50, 10, 400, 700))
                                           << QRect(474, 40, 332, 720);
    // Smaller than the window's minimum: the screen's own size wins.
    QTest::newRow("a tiny screen") << QList{QRect(0, 0, 640, 480)} << std::optional<QRect>() << QRect(160, 40, 320, 432);
}

void tst_WindowPlacement::placed()
{
    QFETCH(QList<QRect>, available);
    QFETCH(std::optional<QRect>, saved);
    QFETCH(QRect, expected);
    QCOMPARE(WindowPlacement::placed(available, available.first(), saved, kMinimum), expected);
}

void tst_WindowPlacement::opensWithinTheScreenAndKeepsItsPlace()
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(screen.size(), QSize(1280, 800));
    {
        App first;
        QVERIFY(first.start());
        QQuickWindow *window = first.app->window();
        QVERIFY2(screen.contains(window->geometry()), qPrintable(QDebug::toString(window->geometry())));
        QCOMPARE(window->height(), 800 - 48);
        QVERIFY(qAbs(window->width() - 390 * window->height() / 844) <= 1);
        // The user gives it a size and a place of their own.
        QSignalSpy resized(window, &QWindow::heightChanged);
        window->setGeometry(QRect(100, 60, 420, 640));
        QTRY_VERIFY(!resized.isEmpty());
        QCOMPARE(window->geometry(), QRect(100, 60, 420, 640));
    }
    {
        App second;
        QVERIFY(second.start());
        QCOMPARE(second.app->window()->geometry(), QRect(100, 60, 420, 640));
        // Maximised at quit: the place it had before is what is kept.
        second.app->window()->showMaximized();
        QTRY_VERIFY(second.app->window()->windowStates() & Qt::WindowMaximized);
    }
    {
        App third;
        QVERIFY(third.start());
        QCOMPARE(third.app->window()->geometry(), QRect(100, 60, 420, 640));
    }
    // Kept from a larger desktop that this one no longer is: the fitted size again.
    AppSettings().setWindowGeometry(QRect(1400, 100, 400, 700));
    App fourth;
    QVERIFY(fourth.start());
    QVERIFY(screen.contains(fourth.app->window()->geometry()));
    QCOMPARE(fourth.app->window()->height(), 800 - 48);
}

int main(int argc, char *argv[])
{
    // One screen of 1280 × 800 for the offscreen platform.
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(R"({"screens":[{"name":"small","x":0,"y":0,"width":1280,"height":800,"logicalDpi":96}]})") < 0)
        return 1;
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    QGuiApplication application(argc, argv);
    tst_WindowPlacement test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WindowPlacement.moc"
