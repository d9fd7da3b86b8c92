// Every screen that a tab's stack can push, pushed in the root view over a signed-in store: each
// shows exactly one way back on screen (its own bar's button or the one the stack floats).

#include "App/RootViewHarness.h"
#include "Core/Anime.h"
#include "Features/Chats/ChatRoute.h"
#include "Support/StoreFixture.h"
#include "Support/TestPaths.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

// Registers the statically linked QML modules, so the `import Mivora.Features` that push() writes
// and the root view's own imports can resolve.
Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

namespace {

// The visible back buttons under `item`: the bars', the stack's and the catalog's own.
int visibleBackButtons(QQuickItem *item)
{
    // Walks the whole item subtree depth-first and matches on objectName only. isVisible() is the
    // effective visibility, so a button under a hidden parent counts 0 even though its subtree is
    // still walked.
    int count = 0;
    const QString name = item->objectName();
    if (item->isVisible() && (name == QLatin1String("nav-back") || name == QLatin1String("stack-back")
                              || name == QLatin1String("catalog-back")))
        ++count;
    for (QQuickItem *child : item->childItems())
        count += visibleBackButtons(child);
    return count;
}

} // namespace

// Each test function runs on a fresh store and root view, built in init() and torn down in
// cleanup(), so text typed or screens pushed in one row never reach the next.
class tst_NavigationBars : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void everyPushedScreenHasOneWayBack_data();
    void everyPushedScreenHasOneWayBack();
    void escapeLeavesFromATextField_data();
    void escapeLeavesFromATextField();
    void tabShowsWhereTheFocusIs();
    void tabLeavesEveryTextField_data();
    void tabLeavesEveryTextField();

private:
    // Pushes `screen` (QML of a Mivora.Features screen) onto the home tab's stack and waits.
    void push(const QByteArray &screen);

    // m_store is made by m_fx, and m_view is started over *m_store, so the view must stop before
    // the store goes and the store before the fixture.
    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
    RootViewHarness m_view;
};

void tst_NavigationBars::init()
{
    m_fx = std::make_unique<StoreFixture>();
    // The store starts with a session item, so every screen is shown signed in.
    m_store = m_fx->makeStore(sessionItem(QStringLiteral("tok"), 42));
    // A view that fails to start ends the test function here, with the harness's own error text as
    // the message.
    QVERIFY2(m_view.start(*m_store), qPrintable(m_view.error));
}

void tst_NavigationBars::cleanup()
{
    // Teardown runs in reverse of init(), following the ownership described on the fields.
    m_view.stop();
    m_store.reset();
    m_fx.reset();
}

void tst_NavigationBars::everyPushedScreenHasOneWayBack_data()
{
    QTest::addColumn<QByteArray>("screen");
    QTest::addColumn<QString>("picture"); // saved in the smoke folder when not empty
    QTest::addColumn<QString>("inBar");   // a control of the screen's own in its bar, when not empty

    // Rows with an empty picture and inBar check only that exactly one back button shows and that
    // clicking it pops the screen.
    QTest::newRow("anime page") << QByteArray("AnimeDetailView { anime: testAnime }") << QString() << QString();
    QTest::newRow("comments") << QByteArray("CommentsView { anime: testAnime }") << QString() << QString();
    QTest::newRow("chat") << QByteArray("ChatView { route: testRoute }") << QString() << QString();
    QTest::newRow("catalog") << QByteArray("CatalogView { initialSort: \"rating\"; initialGenre: \"drama\" }") << QString() << QString();
    QTest::newRow("connection") << QByteArray("ConnectionView { }") << QString() << QString();
    QTest::newRow("downloads") << QByteArray("DownloadsView { }") << QString() << QString();
    QTest::newRow("history") << QByteArray("HistoryView { }") << QString() << QString();
    QTest::newRow("news") << QByteArray("NewsDetailView { newsID: 3 }") << QString() << QString();
    QTest::newRow("party invitations") << QByteArray("PartyInvitesView { }") << QString() << QString();
    QTest::newRow("schedule") << QByteArray("ScheduleView { }") << QString() << QString();
    // Only these two rows also check a control in the screen's bar and save a screenshot.
    QTest::newRow("friends") << QByteArray("FriendsView { }") << QStringLiteral("friends-header.png") << QStringLiteral("friends-search");
    QTest::newRow("notifications") << QByteArray("NotificationsView { }") << QStringLiteral("notifications-header.png") << QStringLiteral("notifications-read-all");
}

void tst_NavigationBars::everyPushedScreenHasOneWayBack()
{
    QFETCH(QByteArray, screen);
    QFETCH(QString, picture);
    QFETCH(QString, inBar);

    // Before the push the stack holds only its root, so no back button may show on it.
    QQuickItem *stack = m_view.item(QStringLiteral("stack-0"));
    QVERIFY(stack);
    QCOMPARE(visibleBackButtons(stack), 0);

    push(screen);
    // Exactly one: two would mean both the screen's bar button and the stack's floating one are
    // showing.
    QCOMPARE(visibleBackButtons(stack), 1);
    // The control must sit inside the current screen's header both in the item tree and in scene
    // geometry, so a bar that lays the control outside its own rectangle fails even when the
    // parenting is right.
    if (!inBar.isEmpty()) {
        QQuickItem *control = m_view.item(inBar);
        QVERIFY2(control && control->isVisible() && control->width() > 0, qPrintable(inBar));
        auto *bar = stack->property("currentItem").value<QQuickItem *>()->property("header").value<QQuickItem *>();
        QVERIFY(bar->isAncestorOf(control));
        const QRectF area = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
        QVERIFY(area.contains(control->mapRectToScene(QRectF(0, 0, control->width(), control->height()))));
    }
    if (!picture.isEmpty()) {
        // mkpath creates the smoke folder under the build directory if it is missing, and the
        // save's result is verified so a failed write fails the row.
        QDir().mkpath(TestPaths::build(QStringLiteral("smoke")));
        QVERIFY(m_view.window->grabWindow().save(TestPaths::build(QStringLiteral("smoke/") + picture), "PNG"));
    }
    // The way back works: the screen goes.
    auto *back = stack->property("currentItem").value<QQuickItem *>()->findChild<QQuickItem *>(QStringLiteral("nav-back"));
    // Takes the first visible candidate: the screen's own bar button, then the catalog's, then the
    // one the stack floats. findChild searches recursively, so buttons nested deep in the screen
    // are found.
    if (!back || !back->isVisible())
        back = stack->findChild<QQuickItem *>(QStringLiteral("catalog-back"));
    if (!back || !back->isVisible())
        back = stack->findChild<QQuickItem *>(QStringLiteral("stack-back"));
    QVERIFY(back && back->isVisible());
    // The click lands at the button's centre, mapped to scene coordinates, which are the window's
    // coordinates for a Qt Quick window.
    QTest::mouseClick(m_view.window.get(), Qt::LeftButton, {},
                      back->mapToScene(QPointF(back->width() / 2, back->height() / 2)).toPoint());
    // QTRY_ waits out the pop transition; depth 1 means only the root is left.
    QTRY_COMPARE(stack->property("depth").toInt(), 1);
}

void tst_NavigationBars::push(const QByteArray &screen)
{
    // stack-0 is the home tab's stack, found by objectName in the root view.
    QQuickItem *stack = m_view.item(QStringLiteral("stack-0"));
    // The screen as the screens push it: a component of the root view's engine, whose environment has the store.
    QQmlComponent component(m_view.engine.get());
    // The screen text is wrapped in a Component, so create() yields a component for pushScreen to
    // build the screen from, not a finished screen. The URL only names the source for error
    // messages and relative paths.
    component.setData("import QtQuick\nimport Mivora.Features\nComponent { " + screen + " }",
                      QUrl(QStringLiteral("qrc:/NavigationBarsTest.qml")));
    // The context is a child of the engine's root context, so the screen still sees the store, and
    // adds testAnime and testRoute that the row texts refer to. Parenting it to the root view
    // deletes it with the view.
    auto *context = new QQmlContext(m_view.engine->rootContext(), m_view.root);
    Anime anime;
    anime.id = 7;
    // A non-ASCII title, so the screens get text outside Latin-1.
    anime.title = QStringLiteral("Открытое");
    context->setContextProperty(QStringLiteral("testAnime"), QVariant::fromValue(anime));
    context->setContextProperty(QStringLiteral("testRoute"), QVariant::fromValue(ChatRoute{5, QStringLiteral("lisenok")}));
    QObject *made = component.create(context);
    // On failure the message carries the QML errors, such as an unknown type or property in the
    // row's text.
    QVERIFY2(made, qPrintable(component.errorString()));
    // Reparented to the root view, so the component is deleted with it rather than left behind
    // after each row.
    made->setParent(m_view.root);
    QVariant pushed;
    // QML function parameters arrive as QVariant, so both arguments are wrapped. The empty map
    // passes no extra properties, and the return value goes unused.
    QMetaObject::invokeMethod(stack, "pushScreen", Q_RETURN_ARG(QVariant, pushed), Q_ARG(QVariant, QVariant::fromValue(made)),
                              Q_ARG(QVariant, QVariantMap()));
    // Depth 2 and not busy means the push transition has finished, so visibility and geometry
    // checks see where the screen finally settles.
    QTRY_COMPARE(stack->property("depth").toInt(), 2);
    QTRY_VERIFY(!stack->property("busy").toBool());
}

void tst_NavigationBars::escapeLeavesFromATextField_data()
{
    QTest::addColumn<QByteArray>("screen");
    QTest::addColumn<QString>("field");
    // Fields are found by objectName anywhere in the root view.
    QTest::newRow("friends search") << QByteArray("FriendsView { }") << "friends-search";
    QTest::newRow("chat composer") << QByteArray("ChatView { route: testRoute }") << "chat-field";
    QTest::newRow("comment field") << QByteArray("CommentsView { anime: testAnime }") << "comments-field";
}

void tst_NavigationBars::escapeLeavesFromATextField()
{
    QFETCH(QByteArray, screen);
    QFETCH(QString, field);
    push(screen);
    QQuickItem *stack = m_view.item(QStringLiteral("stack-0"));
    QQuickItem *input = m_view.item(field);
    QVERIFY2(input, qPrintable(field));
    // Keys go only to an active window, and hasActiveFocus() stays false without one.
    m_view.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_view.window.get()));
    input->forceActiveFocus();
    QVERIFY(input->hasActiveFocus());
    // One typed character makes the field non-empty, which is the case the two-step Escape below
    // depends on.
    QTest::keyClick(m_view.window.get(), Qt::Key_X);
    // Text typed: the first Escape leaves the field and keeps it, the next one goes back.
    QTest::keyClick(m_view.window.get(), Qt::Key_Escape);
    QVERIFY(!input->hasActiveFocus());
    QCOMPARE(input->property("text").toString(), QStringLiteral("x"));
    QCOMPARE(stack->property("depth").toInt(), 2);
    QTest::keyClick(m_view.window.get(), Qt::Key_Escape);
    // The second Escape, with no field focused, pops the screen back to the root.
    QTRY_COMPARE(stack->property("depth").toInt(), 1);
}

void tst_NavigationBars::tabShowsWhereTheFocusIs()
{
    // Tab moves the keyboard through the screen's controls; each one it reaches is ringed.
    push("NotificationsView { }");
    m_view.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_view.window.get()));
    // A single focus-ring item in the view marks whichever control has the keyboard.
    QQuickItem *ring = m_view.item(QStringLiteral("focus-ring"));
    QVERIFY(ring);
    QQuickItem *first = m_view.window->activeFocusItem();
    // Right after a push the ring stays hidden. If it shows, the message names the class,
    // objectName and focusReason of the item that has focus.
    QVERIFY2(!ring->isVisible(), first ? qPrintable(QString::fromLatin1(first->metaObject()->className()) + first->objectName()
                                                     + QString::number(first->property("focusReason").toInt())) : "none");
    // Three Tab presses; after each one the ring must show and enclose the newly focused control.
    for (int step = 0; step < 3; ++step) {
        QTest::keyClick(m_view.window.get(), Qt::Key_Tab);
        QQuickItem *focused = m_view.window->activeFocusItem();
        QVERIFY(focused);
        QTRY_VERIFY(ring->isVisible());
        // The grab renders a frame before the ring's scene rectangle is read.
        m_view.window->grabWindow();
        const QRectF around = ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height()));
        const QRectF inside = focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()));
        QVERIFY2(around.contains(inside), qPrintable(focused->objectName()));
    }
    QDir().mkpath(TestPaths::build(QStringLiteral("smoke")));
    // The screenshot shows the ring after the third Tab.
    QVERIFY(m_view.window->grabWindow().save(TestPaths::build(QStringLiteral("smoke/focus-ring.png")), "PNG"));
}

void tst_NavigationBars::tabLeavesEveryTextField_data()
{
    QTest::addColumn<QByteArray>("screen");
    QTest::addColumn<QString>("field");
    QTest::newRow("chat composer") << QByteArray("ChatView { route: testRoute }") << "chat-field";
    QTest::newRow("comment field") << QByteArray("CommentsView { anime: testAnime }") << "comments-field";
    QTest::newRow("friends search") << QByteArray("FriendsView { }") << "friends-search";
    // An empty initialGenre here, unlike the first test's catalog row.
    QTest::newRow("catalog search") << QByteArray("CatalogView { initialSort: \"rating\"; initialGenre: \"\" }") << "catalog-search";
    QTest::newRow("room number") << QByteArray("PartyInvitesView { }") << "party-room-code";
}

void tst_NavigationBars::tabLeavesEveryTextField()
{
    // Tab goes on to the next control and Shift+Tab comes back, ringed: no field keeps the keyboard.
    QFETCH(QByteArray, screen);
    QFETCH(QString, field);
    push(screen);
    QQuickItem *input = m_view.item(field);
    QVERIFY2(input && input->isVisible(), qPrintable(field));
    m_view.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_view.window.get()));
    input->forceActiveFocus();
    // Typing 'x' makes the field hold text, so the Tab below must leave it while it holds text.
    QTest::keyClick(m_view.window.get(), Qt::Key_X);
    QTest::keyClick(m_view.window.get(), Qt::Key_Tab);
    QVERIFY(!input->hasActiveFocus());
    // Shift+Tab must bring focus back to the same field with its 'x' still there.
    QTest::keyClick(m_view.window.get(), Qt::Key_Tab, Qt::ShiftModifier);
    QVERIFY(input->hasActiveFocus());
    QCOMPARE(input->property("text").toString(), QStringLiteral("x"));
    QQuickItem *ring = m_view.item(QStringLiteral("focus-ring"));
    // The ring also shows when the keyboard comes back to the field.
    QTRY_VERIFY(ring->isVisible());
}

// Unlike the two model tests, this one starts a GUI application, because it opens a window.
QTEST_MAIN(tst_NavigationBars)
#include "tst_NavigationBars.moc"
