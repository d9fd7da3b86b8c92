// The root view in QML over a real store: tabs, rebuild at account changes, covers and dialogs.

#include "App/RootController.h"
#include "App/RootViewHarness.h"
#include "Support/TestStore.h"
#include "UI/Artwork/SymbolImageProvider.h"
#include "UI/ItemSearch.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

class tst_RootView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tabBarShowsTheFiveTabs();
    void tabIsBuiltWhenFirstSelectedAndKept();
    void accountChangeRebuildsTabsAndKeepsTheSelection();
    void coversFollowTheirRoutes();
    void incomingCallDialog();
    void alertShowsAgainForTheSameText();
    void signInSheet();
    void tabBarFoldsWhileTheScreenScrollsDown();

private:
    QQuickItem *item(const QString &name) const { return m_view.item(name); }
    QObject *popup(const QString &name) const { return m_view.popup(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestStore> m_store;
    RootViewHarness m_view;
    RootController *m_controller = nullptr;
    QQuickWindow *m_window = nullptr;
};

void tst_RootView::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_store = std::make_unique<TestStore>(m_dir->path());
    // Stops the test right away if the harness cannot start the view, and reports the harness's
    // own error text.
    QVERIFY2(m_view.start(*m_store), qPrintable(m_view.error));
    m_controller = m_view.controller.get();
    m_window = m_view.window.get();
}

void tst_RootView::cleanup()
{
    // Stops the view before the store is freed, because the view runs over that store; the
    // directory lives on until the next init replaces it.
    m_view.stop();
    m_store.reset();
}

void tst_RootView::tabBarShowsTheFiveTabs()
{
    // The expected screen titles, listed in tab order, so index N is the title of the screen on
    // top of stack-N.
    const QStringList titles = {QStringLiteral("Главная"), QStringLiteral("Каталог"), QStringLiteral("Общение"),
                                QStringLiteral("Медиатека"), QStringLiteral("Профиль")};
    QVERIFY(item(QStringLiteral("home-root"))->isVisible());
    QList<qreal> positions;
    for (int value = 0; value < titles.size(); ++value) {
        QQuickItem *tab = item(QStringLiteral("tab-%1").arg(value));
        QVERIFY(tab);
        // Records each tab's scene x so that the check after the loop can confirm the tabs sit
        // left to right in index order.
        positions.append(tab->mapToScene(QPointF()).x());
        // Clicks 20 px inside the tab's top-left corner, which lands on the tab itself.
        QTest::mouseClick(m_window, Qt::LeftButton, {}, tab->mapToScene(QPointF(20, 20)).toPoint());
        QCOMPARE(m_controller->selection(), value);
        QQuickItem *stack = item(QStringLiteral("stack-%1").arg(value));
        QVERIFY(stack);
        QVERIFY(stack->isVisible());
        // A stack's currentItem is the screen on top of it; here it is the tab's own root screen.
        auto *screen = stack->property("currentItem").value<QQuickItem *>();
        QVERIFY(screen);
        QCOMPARE(screen->property("title").toString(), titles.at(value));
    }
    // Passes when the recorded x positions never decrease, for example 0, 80, 160, 240, 320.
    QVERIFY(std::is_sorted(positions.begin(), positions.end()));
}

void tst_RootView::tabIsBuiltWhenFirstSelectedAndKept()
{
    // At start only the selected tab exists.
    QVERIFY(item(QStringLiteral("stack-0")));
    // Only the selected tab is built at start, so item() must return null for stacks 1 to 4. The
    // message names the index that failed.
    for (int value = 1; value < 5; ++value)
        QVERIFY2(!item(QStringLiteral("stack-%1").arg(value)), qPrintable(QString::number(value)));

    QTest::mouseClick(m_window, Qt::LeftButton, {}, item(QStringLiteral("tab-1"))->mapToScene(QPointF(20, 20)).toPoint());
    // A QPointer turns null if the stack is destroyed, so later checks can tell a kept stack from
    // a rebuilt one.
    const QPointer<QQuickItem> catalog = item(QStringLiteral("stack-1"));
    QVERIFY(catalog);
    // Pushes a bare item, so a depth of 2 means the root screen plus this one.
    auto *pushed = new QQuickItem;
    QMetaObject::invokeMethod(catalog, "pushScreen", Q_ARG(QVariant, QVariant::fromValue(pushed)), Q_ARG(QVariant, QVariant()));
    QCOMPARE(catalog->property("depth").toInt(), 2);

    // Away and back: the same stack with its pushed screen, hidden while another tab shows.
    QTest::mouseClick(m_window, Qt::LeftButton, {}, item(QStringLiteral("tab-0"))->mapToScene(QPointF(20, 20)).toPoint());
    // The catalog stack is still alive after leaving its tab; it is only hidden.
    QVERIFY(catalog);
    QVERIFY(!catalog->isVisible());
    // Selecting tab 0 does not build tab 2, which has never been selected.
    QVERIFY(!item(QStringLiteral("stack-2")));
    QTest::mouseClick(m_window, Qt::LeftButton, {}, item(QStringLiteral("tab-1"))->mapToScene(QPointF(20, 20)).toPoint());
    // Returning to the tab finds the very same object, not a new stack.
    QCOMPARE(item(QStringLiteral("stack-1")), catalog.data());
    QVERIFY(catalog->isVisible());
    QCOMPARE(catalog->property("depth").toInt(), 2);
}

void tst_RootView::accountChangeRebuildsTabsAndKeepsTheSelection()
{
    // Pushes a screen on home so that a rebuilt home can be recognised later, because it comes
    // back with depth 1.
    QQuickItem *home = item(QStringLiteral("stack-0"));
    QVERIFY(home);
    auto *pushed = new QQuickItem;
    QMetaObject::invokeMethod(home, "pushScreen", Q_ARG(QVariant, QVariant::fromValue(pushed)), Q_ARG(QVariant, QVariant()));
    QCOMPARE(home->property("depth").toInt(), 2);
    QTest::mouseClick(m_window, Qt::LeftButton, {},
                      item(QStringLiteral("tab-3"))->mapToScene(QPointF(20, 20)).toPoint());
    QCOMPARE(m_controller->selection(), 3);
    const QPointer<QQuickItem> oldLibrary = item(QStringLiteral("stack-3"));
    QVERIFY(oldLibrary);

    const QPointer<QQuickItem> oldHome = home;
    // Signs in a different account and bumps the account revision. QTRY_ then spins the event loop
    // until both old stacks are destroyed, allowing for deferred deletion.
    m_store->signIn(7);
    m_store->setAccountRevision(m_store->accountRevision() + 1);
    QTRY_VERIFY(!oldHome);
    QTRY_VERIFY(!oldLibrary);

    // The selected tab is built anew at once; the others when they are next selected.
    QCOMPARE(m_controller->selection(), 3);
    QQuickItem *tabs = item(QStringLiteral("tabs"));
    // The tab bar's currentIndex follows the controller's selection after the rebuild.
    QCOMPARE(tabs->property("currentIndex").toInt(), 3);
    QVERIFY(item(QStringLiteral("stack-3")));
    QVERIFY(item(QStringLiteral("stack-3"))->isVisible());
    QVERIFY(!item(QStringLiteral("stack-0")));

    QTest::mouseClick(m_window, Qt::LeftButton, {},
                      item(QStringLiteral("tab-0"))->mapToScene(QPointF(20, 20)).toPoint());
    QQuickItem *rebuilt = item(QStringLiteral("stack-0"));
    QVERIFY(rebuilt);
    // A depth of 1 shows the rebuilt home lost the screen pushed before the account change.
    QCOMPARE(rebuilt->property("depth").toInt(), 1);
    QVERIFY(rebuilt->isVisible());
    QVERIFY(!item(QStringLiteral("stack-3"))->isVisible());
}

void tst_RootView::coversFollowTheirRoutes()
{
    QQuickItem *cover = item(QStringLiteral("player-cover"));
    QVERIFY(cover);
    QVERIFY(!cover->isVisible());

    // Setting a route shows the cover at once, so a plain QVERIFY is enough here.
    m_store->setPlayerRoute(PlayerRoute(Anime(), 1));
    QVERIFY(cover->isVisible());
    QQuickItem *close = findItem(cover, QStringLiteral("cover-close"));
    QVERIFY(close);
    // Keeps a guarded pointer to the first close button, so its destruction proves the screen was
    // replaced.
    const QPointer<QQuickItem> first = close;

    // Another route replaces the screen with a new one.
    m_store->setPlayerRoute(PlayerRoute(Anime(), 2));
    QTRY_VERIFY(!first);
    close = findItem(cover, QStringLiteral("cover-close"));
    QVERIFY(close);

    // The screen's own close clears the route.
    QTRY_VERIFY(close->mapToScene(QPointF()).y() < 100); // slid in
    QTest::mouseClick(m_window, Qt::LeftButton, {}, close->mapToScene(QPointF(18, 18)).toPoint());
    QVERIFY(!m_store->playerRoute());
    QVERIFY(!cover->isVisible());

    // Cleared from elsewhere (a sign-out), the cover closes.
    m_store->setCallRoute(CallRoute(3, QStringLiteral("Аня"), true));
    QVERIFY(item(QStringLiteral("call-cover"))->isVisible());
    m_store->setCallRoute(std::nullopt);
    QVERIFY(!item(QStringLiteral("call-cover"))->isVisible());
}

void tst_RootView::incomingCallDialog()
{
    QObject *dialog = popup(QStringLiteral("incoming-call"));
    QVERIFY(dialog);
    QVERIFY(!dialog->property("visible").toBool());

    // The pending call's record id 17 must later appear as the call route's incomingID.
    m_store->setIncomingCall(Record{17, JSONValue::object({{"id", 17}, {"caller_id", 3}, {"username", "Аня"}})});
    QTRY_VERIFY(dialog->property("opened").toBool());
    // The answer title is built from the record's username.
    QCOMPARE(dialog->property("answerTitle").toString(), QStringLiteral("Ответить: Аня"));
    QObject *answer = dialog->findChild<QObject *>(QStringLiteral("answer"));
    QVERIFY(answer);
    QCOMPARE(answer->property("text").toString(), QStringLiteral("Ответить: Аня"));

    // Invokes the dialog's answered the way its answer button would; that clears the pending call
    // and opens a call route.
    QMetaObject::invokeMethod(dialog, "answered");
    QVERIFY(!m_store->incomingCall());
    QVERIFY(m_store->callRoute());
    QCOMPARE(m_store->callRoute()->incomingID, std::optional<qint64>(17));
    QTRY_VERIFY(!dialog->property("visible").toBool());

    // Closing it without a choice only clears the pending call.
    m_store->setCallRoute(std::nullopt);
    m_store->setIncomingCall(Record{18, JSONValue::object({{"id", 18}})});
    QTRY_VERIFY(dialog->property("opened").toBool());
    QMetaObject::invokeMethod(dialog, "close");
    QTRY_VERIFY(!m_store->incomingCall());
    QVERIFY(!m_store->callRoute());
}

void tst_RootView::alertShowsAgainForTheSameText()
{
    QObject *alert = popup(QStringLiteral("alert"));
    QVERIFY(alert);
    // Its texts are made at its first showing, not at start-up.
    QVERIFY(!popup(QStringLiteral("alert-message")));
    m_store->setAlert(QStringLiteral("Сервер вернул неожиданный ответ. Попробуйте ещё раз."));
    QTRY_VERIFY(alert->property("opened").toBool());
    QCOMPARE(alert->property("message").toString(), QStringLiteral("Сервер вернул неожиданный ответ. Попробуйте ещё раз."));
    QObject *message = popup(QStringLiteral("alert-message"));
    QVERIFY(message);
    QCOMPARE(message->property("text").toString(), QStringLiteral("Сервер вернул неожиданный ответ. Попробуйте ещё раз."));

    // Closing the popup clears the store's alert, so the next setAlert is a fresh value even with
    // the same text.
    QMetaObject::invokeMethod(alert, "close");
    QTRY_VERIFY(!m_store->alert());
    QTRY_VERIFY(!alert->property("visible").toBool());

    m_store->setAlert(QStringLiteral("Сервер вернул неожиданный ответ. Попробуйте ещё раз."));
    QTRY_VERIFY(alert->property("opened").toBool());
}

void tst_RootView::signInSheet()
{
    QObject *sheet = popup(QStringLiteral("sign-in-sheet"));
    QVERIFY(sheet);
    m_store->setShowAuthentication(true);
    QTRY_VERIFY(sheet->property("opened").toBool());
    QMetaObject::invokeMethod(sheet, "close");
    QTRY_VERIFY(!m_store->showAuthentication());
}

// QTEST_MAIN builds the application and runs every private slot, with init and cleanup around each
// one. The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(tst_RootView)
#include "tst_RootView.moc"

void tst_RootView::tabBarFoldsWhileTheScreenScrollsDown()
{
    // Creates the screen in the harness's own engine, so the QtQuick import resolves as it does in
    // the view.
    QQmlComponent component(m_view.engine.get());
    // A content height of 6000 gives the Flickable room to scroll well past the window.
    component.setData("import QtQuick\nFlickable { objectName: \"long-screen\"; contentHeight: 6000 }", QUrl());
    auto *screen = qobject_cast<QQuickItem *>(component.create());
    QVERIFY2(screen, qPrintable(component.errorString()));
    QQuickItem *home = item(QStringLiteral("stack-0"));
    QMetaObject::invokeMethod(home, "pushScreen", Q_ARG(QVariant, QVariant::fromValue(screen)), Q_ARG(QVariant, QVariant()));
    // Waits for the push transition to end, so the drag reaches the new screen and not an
    // animating one.
    QTRY_COMPARE(home->property("busy").toBool(), false);

    QQuickItem *bar = item(QStringLiteral("tab-bar"));
    // The bar's full height, used both to detect folding and to check restoration.
    const qreal expanded = bar->height();
    // Drags upward from y 600 to y 300 in 30 steps of 10 px, 16 ms apart, which scrolls the
    // content down.
    QTest::mousePress(m_window, Qt::LeftButton, {}, QPoint(200, 600));
    for (int y = 590; y >= 300; y -= 10)
        QTest::mouseMove(m_window, QPoint(200, y), 16);
    QTest::mouseRelease(m_window, Qt::LeftButton, {}, QPoint(200, 300), 16);
    // The minimized flag is set by release time, but the height animates, so the height is checked
    // with QTRY_.
    QVERIFY(bar->property("minimized").toBool());
    QTRY_VERIFY(bar->height() < expanded);

    // Another tab shows its own screen, from the top, with the whole bar.
    QTest::mouseClick(m_window, Qt::LeftButton, {}, item(QStringLiteral("tab-1"))->mapToScene(QPointF(20, 10)).toPoint());
    QCOMPARE(m_controller->selection(), 1);
    // Switching tabs unfolds the bar, and its height animates back to the recorded full value.
    QVERIFY(!bar->property("minimized").toBool());
    QTRY_COMPARE(bar->height(), expanded);
}
