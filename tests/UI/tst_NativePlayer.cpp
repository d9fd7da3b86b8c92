// The native player view offscreen, on scripted engines: which engine it binds, what it leaves
// alone, its controls. The software scene graph has no OpenGL: the picture stays empty.

#include "UI/Artwork/SymbolImageProvider.h"
#include "UI/ItemSearch.h"
#include "UI/VideoSurface.h"

#include "Support/FakePlayerEngine.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)

namespace {

// Counts of each call the fake engine received, compared as a whole through the defaulted equality
// to prove the view asked nothing of it.
struct Calls
{
    qsizetype loads, seeks;
    int unloads, plays, pauses;
    friend bool operator==(const Calls &, const Calls &) = default;
};

PlayerItemRequest itemAt(const QString &url)
{
    PlayerItemRequest request;
    request.url = QUrl(url);
    return request;
}

Calls callsOf(const FakePlayerEngine &engine)
{
    // Loads and seeks are lists in the fake, so their sizes are taken; the others are plain
    // counters.
    return {engine.loads.size(), engine.seeks.size(), engine.unloads, engine.plays, engine.pauses};
}

} // namespace

class TestNativePlayer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void sameEngineAgainLeavesItUntouched();
    void anotherEngineRebinds();
    void togglingControlsKeepsThePicture();
    void controlsDriveTheEngine();

private:
    QQuickItem *item(const QString &name) const { return findItem(m_window->contentItem(), name); }
    VideoSurface *surface() const { return qobject_cast<VideoSurface *>(item("video-surface")); }
    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        QVERIFY(target);
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }

    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    // Created by the component and held by no smart pointer, so cleanup deletes it itself.
    QQuickItem *m_view = nullptr;
    FakePlayerEngine m_first;
    FakePlayerEngine m_second;
};

void TestNativePlayer::init()
{
    // A fresh engine for each test. The view is shown in its own 320 by 180 window so clicks land
    // on its controls.
    m_engine = std::make_unique<QQmlEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/"));
    m_engine->addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    QQmlComponent component(m_engine.get());
    component.setData("import QtQuick\nimport Mivora.UI\nNativePlayer { width: 320; height: 180 }",
                      QUrl(QStringLiteral("qrc:/NativePlayerTest.qml")));
    m_view = qobject_cast<QQuickItem *>(component.create());
    QVERIFY2(m_view, qPrintable(component.errorString()));
    m_window = std::make_unique<QQuickWindow>();
    m_window->resize(320, 180);
    m_view->setParentItem(m_window->contentItem());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestNativePlayer::cleanup()
{
    // The view goes first, then the window it is parented into, then the engine that created it.
    delete m_view;
    m_window.reset();
    m_engine.reset();
}

void TestNativePlayer::sameEngineAgainLeavesItUntouched()
{
    m_first.load(itemAt(QStringLiteral("https://cdn.example/a.m3u8")));
    // makeReady sets the duration and report the position, which the surface takes up when bound.
    m_first.makeReady(100);
    m_first.report(12);
    const Calls before = callsOf(m_first);

    m_view->setProperty("player", QVariant::fromValue(static_cast<QObject *>(&m_first)));
    // bindings counts how often the surface bound an engine; setting the same engine again must
    // neither add to it nor emit playerChanged.
    QCOMPARE(surface()->bindings(), 1);
    QCOMPARE(surface()->position(), 12.0);
    QSignalSpy rebound(surface(), &VideoSurface::playerChanged);
    m_view->setProperty("player", QVariant::fromValue(static_cast<QObject *>(&m_first)));
    QCOMPARE(rebound.size(), 0);
    QCOMPARE(surface()->bindings(), 1);
    // Nothing asked of the engine: its item, position and state are as they were.
    QCOMPARE(callsOf(m_first), before);
    // The item loaded before binding is still the current one.
    QCOMPARE(m_first.currentItem(), PlayerEngine::ItemId(1));
    QCOMPARE(m_first.position(), 12.0);
    // Grabbing checks that the window still renders with the engine bound.
    QVERIFY(!m_window->grabWindow().isNull());
}

void TestNativePlayer::anotherEngineRebinds()
{
    m_first.load(itemAt(QStringLiteral("https://cdn.example/a.m3u8")));
    m_first.makeReady(100);
    m_second.load(itemAt(QStringLiteral("https://cdn.example/b.m3u8")));
    m_second.makeReady(200);
    m_view->setProperty("player", QVariant::fromValue(static_cast<QObject *>(&m_first)));
    // A QPointer, so the comparison below fails if the surface was replaced rather than kept and
    // rebound.
    const QPointer<VideoSurface> picture = surface();

    m_view->setProperty("player", QVariant::fromValue(static_cast<QObject *>(&m_second)));
    QCOMPARE(picture.data(), surface());
    QCOMPARE(surface()->bindings(), 2);
    QCOMPARE(surface()->player(), &m_second);
    QCOMPARE(surface()->duration(), 200.0);
    // The old engine plays on unseen; only the new one is shown.
    m_first.report(50);
    m_second.report(7);
    // Only the bound engine's reports reach the surface; the old engine is neither unloaded nor
    // paused.
    QCOMPARE(surface()->position(), 7.0);
    QCOMPARE(m_first.unloads, 0);
    QCOMPARE(m_first.pauses, 0);
}

void TestNativePlayer::togglingControlsKeepsThePicture()
{
    m_view->setProperty("player", QVariant::fromValue(static_cast<QObject *>(&m_first)));
    const QPointer<VideoSurface> picture = surface();
    // Hiding and showing the controls must keep the same surface and not rebind, so bindings stays
    // 1.
    QVERIFY(item("player-controls")->isVisible());

    m_view->setProperty("allowControls", false);
    QVERIFY(!item("player-controls")->isVisible());
    QCOMPARE(surface(), picture.data());
    m_view->setProperty("allowControls", true);
    QVERIFY(item("player-controls")->isVisible());
    QCOMPARE(surface(), picture.data());
    QCOMPARE(surface()->bindings(), 1);
}

void TestNativePlayer::controlsDriveTheEngine()
{
    m_first.load(itemAt(QStringLiteral("https://cdn.example/a.m3u8")));
    m_first.makeReady(125);
    m_first.report(61);
    m_view->setProperty("player", QVariant::fromValue(static_cast<QObject *>(&m_first)));
    // 61 seconds shows as 1:01 and 125 as 2:05: minutes, then seconds padded to two digits.
    QCOMPARE(item("player-time")->property("text").toString(), QStringLiteral("1:01"));
    QCOMPARE(item("player-duration")->property("text").toString(), QStringLiteral("2:05"));
    // The surface reports playing, so the first click pauses and the second plays.
    QVERIFY(surface()->playing());

    click("player-play-pause");
    QCOMPARE(m_first.pauses, 1);
    QVERIFY(!surface()->playing());
    click("player-play-pause");
    QCOMPARE(m_first.plays, 1);

    // A seek through the surface reaches the engine with the same seconds and the default seek
    // mode.
    surface()->seek(30);
    QCOMPARE(m_first.seeks.last().seconds, 30.0);
    QCOMPARE(m_first.seeks.last().mode, PlayerEngine::SeekMode::Default);
}

QTEST_MAIN(TestNativePlayer)
#include "tst_NativePlayer.moc"
