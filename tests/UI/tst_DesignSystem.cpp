/*
 * Loads the design-system QML components through one shared engine and checks their behaviour
 * against the Ora palette. initTestCase registers the import path and the symbol image provider
 * and keeps an object holding Ora, so every case reads and sets the same palette. setMode writes
 * dark, reduceMotion and reduceTransparency there before a component is created or inspected. The
 * cases cover loading, palette colours per mode, the glass panel's opaque form, zoom versus slide
 * pushes, duplicate pushes, symbol tinting, and the stack's back button and Escape key.
 */
#include "UI/Artwork/SymbolImageProvider.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)

class tst_DesignSystem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_engine.addImportPath(QStringLiteral("qrc:/"));
        m_engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
        // Holding Ora in a property gives C++ a pointer to the instance this engine uses, which
        // ora() reads back.
        m_oraHolder = create("QtObject { property QtObject ora: Ora }");
        QVERIFY(m_oraHolder);
    }
    void componentsLoad_data();
    void componentsLoad();
    void paletteFollowsTheMode();
    void glassPanelReducedIsOpaqueSurface_data();
    void glassPanelReducedIsOpaqueSurface();
    void zoomLeftOutWithReducedMotion_data();
    void zoomLeftOutWithReducedMotion();
    void symbolsAreTinted();
    void pushedScreenWithoutItsOwnBackButton();
    void secondPushOfTheTargetOnTopPushesNothing();

private:
    // Prepends the two imports so bodies can be bare QML. On failure the error text is logged and
    // a null pointer returned, which the callers' QVERIFY catches.
    std::unique_ptr<QObject> create(const QByteArray &body)
    {
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport Mivora.UI\n" + body, QUrl(QStringLiteral("qrc:/test.qml")));
        std::unique_ptr<QObject> object(component.create());
        if (!object)
            qWarning().noquote() << component.errorString();
        return object;
    }
    QObject *ora() { return m_oraHolder->property("ora").value<QObject *>(); }
    // The palette is shared by all cases, so every call sets all three flags; those not named are
    // reset to false.
    void setMode(bool dark, bool reduceMotion = false, bool reduceTransparency = false)
    {
        QObject *palette = ora();
        palette->setProperty("dark", dark);
        palette->setProperty("reduceMotion", reduceMotion);
        palette->setProperty("reduceTransparency", reduceTransparency);
    }

    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_oraHolder;
};

void tst_DesignSystem::componentsLoad_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("symbol") << QByteArray("OraSymbol { name: \"house.fill\" }");
    QTest::newRow("gradient") << QByteArray("OraGradient { width: 40; height: 40; radius: 8 }");
    QTest::newRow("glass panel") << QByteArray("GlassPanel { radius: 24 }");
    QTest::newRow("stack") << QByteArray("OraStackView { width: 100; height: 100 }");
    QTest::newRow("tab bar") << QByteArray("OraTabBar { tabs: [{value: 0, title: \"Главная\", symbol: \"house.fill\"}] }");
}

void tst_DesignSystem::componentsLoad()
{
    QFETCH(QByteArray, body);
    QVERIFY(create(body));
}

void tst_DesignSystem::paletteFollowsTheMode()
{
    setMode(true);
    const QObject *palette = ora();
    const QColor mint = palette->property("mint").value<QColor>();
    const QColor pink = palette->property("pink").value<QColor>();
    const QColor background = palette->property("background").value<QColor>();
    const QColor surface = palette->property("surface").value<QColor>();
    // The accent colours are pinned to exact values and must be the same in both modes, while
    // background and surface must differ.
    QCOMPARE(mint, QColor::fromRgbF(0.02f, 0.78f, 0.73f));
    QCOMPARE(pink, QColor::fromRgbF(1.0f, 0.27f, 0.55f));

    setMode(false);
    QCOMPARE(palette->property("mint").value<QColor>(), mint);
    QCOMPARE(palette->property("pink").value<QColor>(), pink);
    QVERIFY(palette->property("background").value<QColor>() != background);
    QVERIFY(palette->property("surface").value<QColor>() != surface);
}

void tst_DesignSystem::glassPanelReducedIsOpaqueSurface_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("dark") << true;
    QTest::newRow("light") << false;
}

void tst_DesignSystem::glassPanelReducedIsOpaqueSurface()
{
    QFETCH(bool, dark);
    // With reduced transparency the panel's colour must equal the surface colour at full alpha,
    // and its radius stays as given.
    setMode(dark, false, true);
    const auto panel = create("GlassPanel { radius: 24 }");
    QVERIFY(panel);
    const QColor surface = ora()->property("surface").value<QColor>();
    QCOMPARE(panel->property("color").value<QColor>(), surface);
    QCOMPARE(panel->property("color").value<QColor>().alphaF(), 1.0f);
    QCOMPARE(panel->property("radius").toReal(), 24.0);

    // With transparency allowed it is the translucent glass.
    setMode(dark, false, false);
    // The same panel follows the mode change without being recreated.
    QVERIFY(panel->property("color").value<QColor>().alphaF() < 1.0f);
}

void tst_DesignSystem::zoomLeftOutWithReducedMotion_data()
{
    QTest::addColumn<bool>("reduceMotion");
    QTest::newRow("zoom") << false;
    QTest::newRow("plain push") << true;
}

void tst_DesignSystem::zoomLeftOutWithReducedMotion()
{
    QFETCH(bool, reduceMotion);
    setMode(true, reduceMotion);
    // card is the item the zoom starts from, placed at 20,30 with a size of 120 by 180.
    const auto stack = create("OraStackView { width: 390; height: 800; initialItem: Item {} "
                              "property Item card: Item { x: 20; y: 30; width: 120; height: 180 } }");
    QVERIFY(stack);
    auto *card = stack->property("card").value<QQuickItem *>();
    auto *screen = new QQuickItem;
    // pushZoom takes the screen, its properties and the source item, each passed as a QVariant
    // through the meta-object.
    QMetaObject::invokeMethod(stack.get(), "pushZoom", Q_ARG(QVariant, QVariant::fromValue(screen)),
                              Q_ARG(QVariant, QVariantMap()), Q_ARG(QVariant, QVariant::fromValue(card)));
    // zooming is true only when motion is allowed; depth 2 shows the push happened either way.
    QCOMPARE(stack->property("zooming").toBool(), !reduceMotion);
    QCOMPARE(stack->property("depth").toInt(), 2);
    // In place of the zoom, Reduce Motion gets the plain slide, not an instant change.
    QCOMPARE(stack->property("slideDuration").toInt(), 320);
    // After popping, zooming still matches the mode.
    QMetaObject::invokeMethod(stack.get(), "popScreen");
    QCOMPARE(stack->property("zooming").toBool(), !reduceMotion);
}

void tst_DesignSystem::secondPushOfTheTargetOnTopPushesNothing()
{
    const auto stack = create("OraStackView { width: 390; height: 800; initialItem: Item {} "
                              "property Component page: Component { OraPage { } } }");
    QVERIFY(stack);
    // page is a Component, so each push creates a fresh OraPage with navigationTarget set from the
    // map.
    const QVariant page = stack->property("page");
    const auto push = [&](const QString &target) {
        const QVariantMap properties{{QStringLiteral("navigationTarget"), target}};
        QMetaObject::invokeMethod(stack.get(), "pushScreen", Q_ARG(QVariant, page), Q_ARG(QVariant, properties));
    };
    // A push whose navigationTarget equals the one on top is ignored, so depth stays 2. The same
    // target is pushed again once another screen covers it, giving 4.
    push(QStringLiteral("chat:42"));
    QCOMPARE(stack->property("depth").toInt(), 2);
    push(QStringLiteral("chat:42"));
    QCOMPARE(stack->property("depth").toInt(), 2);
    // Another target, or one that is not on top, is pushed.
    push(QStringLiteral("anime:13"));
    QCOMPARE(stack->property("depth").toInt(), 3);
    push(QStringLiteral("chat:42"));
    QCOMPARE(stack->property("depth").toInt(), 4);
}

void tst_DesignSystem::symbolsAreTinted()
{
    SymbolImageProvider provider;
    QSize size;
    // The id is the symbol name, a slash and the tint as six hex digits; the provider reports the
    // requested size back.
    const QImage house = provider.requestImage(QStringLiteral("house.fill/06c7ba"), &size, QSize(48, 48));
    QCOMPARE(size, QSize(48, 48));
    bool tinted = false;
    // One pixel exactly equal to the tint is enough; both loops stop at the first match.
    for (int y = 0; y < house.height() && !tinted; ++y)
        for (int x = 0; x < house.width() && !tinted; ++x)
            tinted = house.pixelColor(x, y) == QColor(0x06, 0xc7, 0xba);
    QVERIFY(tinted);
    // Each of these names must map to a non-empty resource path.
    for (const char *symbol : {"square.grid.2x2.fill", "bubble.left.and.bubble.right.fill", "heart.fill", "person.crop.circle"})
        QVERIFY2(!SymbolImageProvider::resourceFor(QLatin1String(symbol)).isEmpty(), symbol);
    // An unknown name still yields an image, whose centre pixel is fully transparent.
    const QImage unknown = provider.requestImage(QStringLiteral("no.such.symbol/ffffff"), &size, QSize(16, 16));
    QCOMPARE(unknown.pixelColor(8, 8).alpha(), 0);
}

void tst_DesignSystem::pushedScreenWithoutItsOwnBackButton()
{
    setMode(true);
    const auto stack = create("OraStackView { width: 390; height: 800; initialItem: Item {} }");
    QVERIFY(stack);
    // The stack is placed in a real window so mouse and key events reach it; it is detached again
    // at the end.
    auto *view = qobject_cast<QQuickItem *>(stack.get());
    QQuickWindow window;
    window.resize(390, 800);
    view->setParentItem(window.contentItem());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // stack-back is found by object name; at depth 1 it is hidden.
    auto *back = view->findChild<QQuickItem *>(QStringLiteral("stack-back"));
    QVERIFY(back);
    QVERIFY(!back->isVisible());

    QMetaObject::invokeMethod(view, "pushScreen", Q_ARG(QVariant, QVariant::fromValue(new QQuickItem)),
                              Q_ARG(QVariant, QVariantMap()));
    QCOMPARE(view->property("depth").toInt(), 2);
    QVERIFY(back->isVisible());
    // Waits for the push transition to end before clicking, as busy stays true while it runs.
    QTRY_VERIFY(!view->property("busy").toBool());
    // The click lands 20,20 inside the button, mapped to window coordinates.
    QTest::mouseClick(&window, Qt::LeftButton, {}, back->mapToScene(QPointF(20, 20)).toPoint());
    QCOMPARE(view->property("depth").toInt(), 1);
    QVERIFY(!back->isVisible());

    // While something covers the stack, its keys are not the stack's.
    QMetaObject::invokeMethod(view, "pushScreen", Q_ARG(QVariant, QVariant::fromValue(new QQuickItem)),
                              Q_ARG(QVariant, QVariantMap()));
    QTRY_VERIFY(!view->property("busy").toBool());
    // Key clicks go to the active window, so activation is awaited first.
    window.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // With navigationEnabled false, Escape leaves depth at 2; once it is enabled again, Escape
    // pops back to 1.
    view->setProperty("navigationEnabled", false);
    QTest::keyClick(&window, Qt::Key_Escape);
    QCOMPARE(view->property("depth").toInt(), 2);
    view->setProperty("navigationEnabled", true);
    QTest::keyClick(&window, Qt::Key_Escape);
    QCOMPARE(view->property("depth").toInt(), 1);
    view->setParentItem(nullptr);
}

QTEST_MAIN(tst_DesignSystem)
#include "tst_DesignSystem.moc"
