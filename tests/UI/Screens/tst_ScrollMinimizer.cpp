// The tab bar's folding: a user's drag down the shown screen minimises it, a drag back up or the
// top of the content brings it back, and moves the user did not make change nothing.

#include "UI/ItemSearch.h"
#include "UI/Screens/ScrollMinimizer.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)

namespace {

// A screen with a horizontal shelf above its vertical list, as the tabs' screens are built.
const QByteArray kScreen = R"(
import QtQuick
import QtQuick.Window
import Mivora.UI
Window {
    width: 300; height: 600; visible: true
    property alias minimizer: minimizer
    Item {
        id: screen
        objectName: "screen"
        anchors.fill: parent
        ListView {
            objectName: "shelf"
            width: parent.width; height: 100
            orientation: ListView.Horizontal
            model: 20
            delegate: Rectangle { width: 80; height: 100; color: "gray" }
        }
        Flickable {
            objectName: "list"
            y: 100; width: parent.width; height: 500
            contentHeight: 5000
            Rectangle { width: parent.width; height: 5000; color: "black" }
        }
    }
    Item { id: plain; objectName: "plain" }
    ScrollMinimizer { id: minimizer; screen: screen }
}
)";

} // namespace

class TestScrollMinimizer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup() { m_window.reset(); }
    void followsTheVerticalList();
    void dragDownMinimizesAndDragUpRestores();
    void contentMovedByCodeChangesNothing();
    void topOfContentRestores();
    void newScreenStartsExpanded();

private:
    // Drags from `fromY` to `toY` in small steps, without releasing; releases when asked.
    void drag(int fromY, int toY, bool release = true);
    ScrollMinimizer *minimizer() const { return m_window->property("minimizer").value<ScrollMinimizer *>(); }
    QQuickItem *list() const { return findItem(m_window->contentItem(), QStringLiteral("list")); }

    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

void TestScrollMinimizer::init()
{
    m_engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&m_engine);
    component.setData(kScreen, QUrl());
    m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
    QVERIFY2(m_window, qPrintable(component.errorString()));
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestScrollMinimizer::drag(int fromY, int toY, bool release)
{
    const int x = 150;
    QTest::mousePress(m_window.get(), Qt::LeftButton, {}, QPoint(x, fromY));
    const int step = toY > fromY ? 10 : -10;
    for (int y = fromY + step; step > 0 ? y <= toY : y >= toY; y += step)
        QTest::mouseMove(m_window.get(), QPoint(x, y), 16);
    if (release)
        QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, QPoint(x, toY), 16);
}

void TestScrollMinimizer::followsTheVerticalList()
{
    QCOMPARE(minimizer()->flickable(), list());
    QVERIFY(!minimizer()->minimized());
}

void TestScrollMinimizer::dragDownMinimizesAndDragUpRestores()
{
    // The finger moves up, so the content scrolls down.
    drag(500, 200, false);
    QVERIFY(list()->property("contentY").toReal() > 100);
    QVERIFY(minimizer()->minimized());
    // Turning back by less than the threshold keeps it minimised; by more, it comes back.
    drag(200, 200 + 8, false);
    QVERIFY(minimizer()->minimized());
    drag(208, 400);
    QVERIFY(!minimizer()->minimized());
}

void TestScrollMinimizer::contentMovedByCodeChangesNothing()
{
    list()->setProperty("contentY", 1500);
    QVERIFY(!minimizer()->minimized());
    drag(500, 200, false);
    QVERIFY(minimizer()->minimized());
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, QPoint(150, 200), 16);
    QTRY_VERIFY(!list()->property("moving").toBool());
    list()->setProperty("contentY", 100);
    QVERIFY(minimizer()->minimized());
}

void TestScrollMinimizer::topOfContentRestores()
{
    drag(500, 200, false);
    QVERIFY(minimizer()->minimized());
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, QPoint(150, 200), 16);
    QTRY_VERIFY(!list()->property("moving").toBool());
    list()->setProperty("contentY", 0);
    QVERIFY(!minimizer()->minimized());
}

void TestScrollMinimizer::newScreenStartsExpanded()
{
    drag(500, 200, false);
    QVERIFY(minimizer()->minimized());
    QQuickItem *plain = findItem(m_window->contentItem(), QStringLiteral("plain"));
    minimizer()->setScreen(plain);
    QVERIFY(!minimizer()->minimized());
    QCOMPARE(minimizer()->flickable(), nullptr);
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, QPoint(150, 200), 16);
}

QTEST_MAIN(TestScrollMinimizer)
#include "tst_ScrollMinimizer.moc"
