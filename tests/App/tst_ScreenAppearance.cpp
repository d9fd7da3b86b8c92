// Screens in the real root view, over a real store and client against the HTTPS test server,
// with their waits in virtual time: a screen works only while it appears (on top of its stack,
// its tab selected, the window in front). A chat left on another tab sends nothing, not even a
// read mark; selecting its tab again reloads it, like the notifications; two taps on one
// notification open one chat.

#include "App/RootViewHarness.h"
#include "Features/Chats/ChatModel.h"
#include "Features/Community/CommunityModel.h"
#include "Features/Notifications/NotificationsModel.h"
#include "Support/ManualClock.h"
#include "Support/StoreFixture.h"

#include <QQuickItem>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

using namespace std::chrono_literals;

class tst_ScreenAppearance : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void chatOnALeftTabSendsNothing_data();
    void chatOnALeftTabSendsNothing();
    void chatInTheBackgroundSendsNothing();
    void screensReloadOnReselection_data();
    void screensReloadOnReselection();
    void twoTapsOnANotificationOpenOneChat();

private:
    QQuickItem *item(const QString &name) const { return m_view.item(name); }
    QList<TestServer::Request> pages() const { return m_fx->requestsTo(QStringLiteral("mobile/messages/42")); }
    QList<TestServer::Request> reads() const { return m_fx->requestsTo(QStringLiteral("mobile/messages/42/read")); }
    QList<TestServer::Request> notificationLists() const
    {
        return m_fx->requestsTo(QStringLiteral("mobile/notifications"));
    }
    void selectTab(int tab)
    {
        QQuickItem *button = item(QStringLiteral("tab-%1").arg(tab));
        QVERIFY(button);
        QTest::mouseClick(m_view.window.get(), Qt::LeftButton, {},
                          button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        QTRY_COMPARE(m_view.controller->selection(), tab);
    }
    QQuickItem *stack(int tab) const { return item(QStringLiteral("stack-%1").arg(tab)); }
    int depth(int tab) const { return stack(tab)->property("depth").toInt(); }
    // The chat on top of the tab's stack, once its first page and read mark are in.
    ChatModel *openedChat(int tab);
    // Opens the chat of conversation 42 from the conversation list of the community tab.
    ChatModel *openChatInCommunity();
    // Opens the notifications from the profile tab.
    NotificationsModel *openNotifications();

    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
    RootViewHarness m_view;
    ManualClock m_clock;
    QByteArray m_notifications;
};

void tst_ScreenAppearance::init()
{
    m_fx = std::make_unique<StoreFixture>();
    m_notifications = envelope(R"({"items":[{"id":3,"title":"Новое сообщение","payload":{"conversation_id":42}}]})");
    m_fx->server.route("GET", "/api/v1/news", TestServer::json(200, envelope(R"({"items":[]})")));
    m_fx->server.route("GET", "/api/v1/mobile/messages",
                       TestServer::json(200, envelope(R"({"items":[{"id":42,"partner_username":"lisenok"}]})")));
    m_fx->server.route("GET", "/api/v1/mobile/messages/42",
                       TestServer::json(200, envelope(R"({"items":[{"id":5,"sender_id":8,"content":"привет"}]})")));
    m_fx->server.route("POST", "/api/v1/mobile/messages/42/read", TestServer::json(200, envelope("{}")));
    m_fx->server.route("GET", "/api/v1/mobile/notifications", [this](const std::shared_ptr<TestServer::Exchange> &exchange) {
        TestServer::json(200, m_notifications)(exchange);
    });
    m_fx->server.route("POST", "/api/v1/mobile/notifications/read", TestServer::json(200, envelope("{}")));
    m_store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    QVERIFY2(m_view.start(*m_store), qPrintable(m_view.error));
    m_view.environment->setClock(m_clock);
}

void tst_ScreenAppearance::cleanup()
{
    m_view.stop();
    m_store.reset();
    m_fx.reset();
}

ChatModel *tst_ScreenAppearance::openedChat(int tab)
{
    QQuickItem *chat = nullptr;
    [&] { QTRY_VERIFY((chat = item(QStringLiteral("chat-view"))) && chat->isVisible()); }();
    [&] { QTRY_VERIFY(!stack(tab)->property("busy").toBool()); }();
    auto *model = chat ? chat->property("model").value<ChatModel *>() : nullptr;
    if (model) {
        [&] { QTRY_COMPARE(reads().size(), 1); }();
        [&] { QTRY_VERIFY(!model->loading()); }();
    }
    return model;
}

ChatModel *tst_ScreenAppearance::openChatInCommunity()
{
    selectTab(2);
    auto *community = item(QStringLiteral("community-root"))->property("model").value<CommunityModel *>();
    // The news first, as a viewer sees them before choosing "Чаты".
    [&] { QTRY_VERIFY(community->list().hasValue()); }();
    community->setSelection(CommunityModel::Chats);
    QQuickItem *row = nullptr;
    [&] { QTRY_VERIFY((row = item(QStringLiteral("conversation-42"))) && row->isVisible()); }();
    if (!row)
        return nullptr;
    QTest::mouseClick(m_view.window.get(), Qt::LeftButton, {},
                      row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
    return openedChat(2);
}

NotificationsModel *tst_ScreenAppearance::openNotifications()
{
    selectTab(4);
    QQuickItem *link = nullptr;
    [&] { QTRY_VERIFY((link = item(QStringLiteral("profile-notifications-link")))); }();
    if (!link)
        return nullptr;
    QMetaObject::invokeMethod(link, "clicked");
    QQuickItem *screen = nullptr;
    [&] { QTRY_VERIFY((screen = item(QStringLiteral("notifications-view"))) && screen->isVisible()); }();
    [&] { QTRY_VERIFY(!stack(4)->property("busy").toBool()); }();
    return screen ? screen->property("model").value<NotificationsModel *>() : nullptr;
}

void tst_ScreenAppearance::chatOnALeftTabSendsNothing_data()
{
    QTest::addColumn<bool>("fromNotifications");
    QTest::newRow("community tab, from the conversations") << false;
    QTest::newRow("profile tab, from a notification") << true;
}

void tst_ScreenAppearance::chatOnALeftTabSendsNothing()
{
    QFETCH(bool, fromNotifications);
    const int tab = fromNotifications ? 4 : 2;
    ChatModel *chat = nullptr;
    if (fromNotifications) {
        NotificationsModel *notifications = openNotifications();
        QVERIFY(notifications);
        QTRY_COMPARE(notifications->rows().size(), 1);
        notifications->openRow(notifications->rows().first());
        chat = openedChat(tab);
    } else {
        chat = openChatInCommunity();
    }
    QVERIFY(chat);
    QCOMPARE(pages().size(), 1);

    // Another tab: the poll stops, however long the chat stays behind it.
    selectTab(0);
    m_clock.advance(9s);
    QVERIFY(!chat->loading());
    m_clock.advance(60s);
    QVERIFY(!chat->loading());

    // Back on its tab the chat asks for what is newer at once, then polls again.
    selectTab(tab);
    QTRY_COMPARE(pages().size(), 2);
    QTRY_VERIFY(!chat->loading());
    QCOMPARE(reads().size(), 2);
    m_clock.advance(4s);
    QTRY_COMPARE(pages().size(), 3);
}

void tst_ScreenAppearance::chatInTheBackgroundSendsNothing()
{
    ChatModel *chat = openChatInCommunity();
    QVERIFY(chat);
    m_view.phase->setPhase(ScenePhase::Phase::Background);
    m_clock.advance(30s);
    QVERIFY(!chat->loading());
    m_view.phase->setPhase(ScenePhase::Phase::Active);
    QTRY_COMPARE(pages().size(), 2);
    QTRY_COMPARE(reads().size(), 2);
}

void tst_ScreenAppearance::screensReloadOnReselection_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QByteArray>("screen");
    QTest::addColumn<QVariantMap>("properties");
    QTest::addColumn<QString>("path");
    QTest::newRow("notifications") << 0 << "home-root" << QByteArray("notificationsScreen") << QVariantMap()
                                   << "mobile/notifications";
    QTest::newRow("schedule") << 0 << "home-root" << QByteArray("scheduleScreen") << QVariantMap() << "schedule";
    QTest::newRow("article") << 2 << "community-root" << QByteArray("newsScreen")
                             << QVariantMap{{QStringLiteral("newsID"), 1}} << "news/1";
    QTest::newRow("friends") << 2 << "community-root" << QByteArray("friendsScreen") << QVariantMap() << "friends";
}

// Selecting the tab again is a new appearance: the screen on top loads again.
void tst_ScreenAppearance::screensReloadOnReselection()
{
    QFETCH(int, tab);
    QFETCH(QString, root);
    QFETCH(QByteArray, screen);
    QFETCH(QVariantMap, properties);
    QFETCH(QString, path);
    selectTab(tab);
    QQuickItem *page = item(root);
    QVERIFY(page);
    // The tab's own screen has loaded first, as a viewer would see it.
    QObject *rootModel = page->property("model").value<QObject *>();
    QTRY_VERIFY(!rootModel->property("content").value<QObject *>()->property("loading").toBool());
    QVERIFY(QMetaObject::invokeMethod(page, "push", Q_ARG(QVariant, page->property(screen)),
                                      Q_ARG(QVariant, QVariant(properties))));
    QTRY_COMPARE(depth(tab), 2);
    QTRY_VERIFY(!stack(tab)->property("busy").toBool());
    // The friends screen waits for a pause in typing before it loads, also the first time.
    m_clock.advance(350ms);
    QTRY_COMPARE(m_fx->requestsTo(path).size(), 1);

    selectTab(tab == 0 ? 1 : 0);
    m_clock.advance(350ms);
    selectTab(tab);
    m_clock.advance(350ms);
    QTRY_COMPARE(m_fx->requestsTo(path).size(), 2);
}

void tst_ScreenAppearance::twoTapsOnANotificationOpenOneChat()
{
    NotificationsModel *notifications = openNotifications();
    QVERIFY(notifications);
    QTRY_COMPARE(notifications->rows().size(), 1);
    QQuickItem *row = item(QStringLiteral("notification.3"));
    QVERIFY(row);
    // Both taps land before the first read mark has come back.
    QMetaObject::invokeMethod(row, "clicked");
    QMetaObject::invokeMethod(row, "clicked");
    QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("mobile/notifications/read")).size(), 2);
    QTRY_COMPARE(notificationLists().size(), 3);
    QVERIFY(openedChat(4));
    QCOMPARE(depth(4), 3);
    QCOMPARE(pages().size(), 1);
}

QTEST_MAIN(tst_ScreenAppearance)
#include "tst_ScreenAppearance.moc"
