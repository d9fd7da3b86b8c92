// The player as the root view presents it, over a real store on the HTTPS test server with
// scripted engines: a route opens a screen of its own, closing stops and saves.

#include "App/RootViewHarness.h"
#include "Features/Player/PlayerRig.h"
#include "Features/Player/PlayerScreenModel.h"
#include "UI/ItemSearch.h"

#include <QPointer>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

using namespace std::chrono_literals;

class TestPlayerCover : public QObject
{
    Q_OBJECT
private slots:
    void routeOpensItsOwnPlayer();
    void closingStopsAndSaves_data();
    void closingStopsAndSaves();
};

void TestPlayerCover::routeOpensItsOwnPlayer()
{
    PlayerRig rig;
    rig.serveStreams(1);
    rig.serveStreams(4);
    rig.serveEpisodes({1, 2, 3, 4});
    RootViewHarness view;
    QVERIFY2(view.start(*rig.store, rig.environment.get()), qPrintable(view.error));
    QVERIFY(!view.item("player-screen"));

    rig.store->setPlayerRoute(PlayerRig::route(1));
    QTRY_VERIFY(view.item("player-screen"));
    QVERIFY(rig.ready(1));
    QTRY_VERIFY(view.item("episode-4"));
    QCOMPARE(view.item("player-episode-title")->property("text").toString(), QStringLiteral("Серия 1"));
    const QPointer<QQuickItem> firstScreen = view.item("player-screen");

    // Another route: a new screen with a new engine; the old one is stopped.
    rig.store->setPlayerRoute(PlayerRig::route(4));
    QTRY_VERIFY(!firstScreen);
    QTRY_VERIFY(view.item("player-screen"));
    QCOMPARE(rig.engines.size(), 2);
    QVERIFY(rig.ready(1));
    QTRY_COMPARE(view.item("player-episode-title")->property("text").toString(), QStringLiteral("Серия 4"));
    view.stop();
}

void TestPlayerCover::closingStopsAndSaves_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("close button") << false;
    QTest::newRow("Escape") << true;
}

void TestPlayerCover::closingStopsAndSaves()
{
    QFETCH(bool, escape);
    PlayerRig rig;
    rig.serveStreams(2);
    rig.serveEpisodes({1, 2});
    RootViewHarness view;
    QVERIFY2(view.start(*rig.store, rig.environment.get()), qPrintable(view.error));
    rig.store->setPlayerRoute(PlayerRig::route(2));
    QTRY_VERIFY(view.item("player-screen"));
    QVERIFY(rig.ready(1));
    rig.engine().report(33);
    rig.clock.advance(1s);

    QQuickItem *close = view.item("cover-close");
    QTRY_VERIFY(close->mapToScene(QPointF()).y() < 100); // slid in
    if (escape) {
        view.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(view.window.get()));
        QTest::keyClick(view.window.get(), Qt::Key_Escape);
    } else {
        QTest::mouseClick(view.window.get(), Qt::LeftButton, {}, close->mapToScene(QPointF(19, 19)).toPoint());
    }
    QVERIFY(!rig.store->playerRoute());
    QTRY_VERIFY(!view.item("player-screen"));
    // The screen stopped its controller and saved where it was.
    QCOMPARE(rig.store->bookmarks().size(), 1);
    QCOMPARE(rig.store->bookmarks().first().episode, 2);
    QCOMPARE(rig.store->bookmarks().first().position, 33.0);
    view.stop();
}

QTEST_MAIN(TestPlayerCover)
#include "tst_PlayerCover.moc"
