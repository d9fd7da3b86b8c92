// Screens in the real root view, over a real store and client against the HTTPS test server,
// with their waits in virtual time: a screen works only while it appears (on top of its stack,
// its tab selected, no full-screen cover over it). A chat left on another tab or under the
// party's cover sends nothing, not even a read mark; selecting its tab again or closing the
// cover reloads it, like the notifications; two taps on one notification open one chat.
// Coming back, a screen's reload puts its rows in place: the list stays where it was scrolled,
// its rows kept, a changed one updated where it stands.
// Minimising the window is no disappearance: the catalog, the comments and the community list
// keep their pages and their scroll position, and nothing is asked again.

#include "App/RootViewHarness.h"
#include "Core/Anime.h"
#include "Features/Catalog/CatalogModel.h"
#include "Features/Chats/ChatModel.h"
#include "Features/Comments/CommentsModel.h"
#include "Features/Community/CommunityModel.h"
#include "Features/Notifications/NotificationsModel.h"
#include "Support/ManualClock.h"
#include "Support/Settled.h"
#include "Support/StoreFixture.h"
#include "UI/ItemSearch.h"

#include <QQuickItem>
#include <QTest>
#include <QUrlQuery>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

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
    void chatUnderThePartyCoverSendsNothing();
    void minimisingKeepsTheScreen_data();
    void minimisingKeepsTheScreen();
    void screensReloadOnReselection_data();
    void screensReloadOnReselection();
    void twoTapsOnANotificationOpenOneChat();
    void commentsComeBackWithTheirPages();
    void returningKeepsTheRows_data();
    void returningKeepsTheRows();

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
    // The catalog tab with its three pages loaded, scrolled into the middle: its grid.
    QQuickItem *catalogWithThreePages();
    // The comments of the catalog's first title, three pages loaded and scrolled: their list.
    QQuickItem *commentsWithThreePages();
    // The community tab's news, scrolled: its list.
    QQuickItem *communityNews();
    // What a viewer sees of a scrolled list: its items, the page it has reached, where it stands.
    struct Seen
    {
        QStringList titles;
        int page = 0;
        qreal contentY = 0;
        friend bool operator==(const Seen &, const Seen &) = default;
    };
    Seen seen(const QString &screen, QQuickItem *list) const;
    // The catalog's three pages of titles and the first title's three pages of comments; the
    // comment numbered `*edited`, when set, reads as edited.
    void serveThreePages(std::shared_ptr<int> edited = std::make_shared<int>(0));
    // Scrolls `list` to the middle of its content and lets it settle.
    void scrollToTheMiddle(QQuickItem *list);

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

// The party's cover over the tabs: the chat underneath no longer appears, so it neither polls
// nor marks anything read; closing the cover is a new appearance.
void tst_ScreenAppearance::chatUnderThePartyCoverSendsNothing()
{
    ChatModel *chat = openChatInCommunity();
    QVERIFY(chat);
    QCOMPARE(pages().size(), 1);

    m_store->setPartyRoute(PartyRoute{9});
    QTRY_VERIFY(item(QStringLiteral("party-screen")));
    QVERIFY(m_view.controller->covered());
    QVERIFY(!chat->shown());
    for (int tick = 0; tick < 4; ++tick) {
        m_clock.advance(4s);
        QVERIFY(settled(m_store->api().session()));
    }
    QCOMPARE(pages().size(), 1);
    QCOMPARE(reads().size(), 1);

    m_view.controller->closeParty();
    QTRY_VERIFY(chat->shown());
    QTRY_COMPARE(pages().size(), 2);
    QTRY_COMPARE(reads().size(), 2);
}

QQuickItem *tst_ScreenAppearance::catalogWithThreePages()
{
    selectTab(1);
    QQuickItem *root = item(QStringLiteral("catalog-root"));
    auto *catalog = root ? root->property("model").value<CatalogModel *>() : nullptr;
    if (!catalog)
        return nullptr;
    // The first display, then the reload after the screen's pause.
    [&] { QTRY_VERIFY(catalog->items()->count() == 24 && !catalog->loading()); }();
    m_clock.advance(300ms);
    [&] { QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("anime")).size(), 2); }();
    [&] { QTRY_VERIFY(!catalog->loading()); }();
    // Scrolling to the end brings the next page, twice.
    QQuickItem *grid = item(QStringLiteral("catalog-grid"));
    for (int page = 2; grid && page <= 3; ++page) {
        QMetaObject::invokeMethod(grid, "positionViewAtEnd");
        [&] { QTRY_COMPARE(catalog->page(), page); }();
        [&] { QTRY_VERIFY(!catalog->loading()); }();
    }
    return catalog->page() == 3 ? grid : nullptr;
}

QQuickItem *tst_ScreenAppearance::commentsWithThreePages()
{
    if (!catalogWithThreePages())
        return nullptr;
    QQuickItem *card = item(QStringLiteral("anime-1"));
    QMetaObject::invokeMethod(item(QStringLiteral("catalog-grid")), "positionViewAtBeginning");
    if (!m_view.click(card))
        return nullptr;
    QQuickItem *detail = nullptr;
    [&] { QTRY_VERIFY((detail = item(QStringLiteral("anime-detail"))) && !stack(1)->property("busy").toBool()); }();
    if (!detail)
        return nullptr;
    const QVariantMap properties{{QStringLiteral("anime"), detail->property("anime")}};
    QMetaObject::invokeMethod(detail, "push", Q_ARG(QVariant, detail->property("commentsScreen")),
                              Q_ARG(QVariant, QVariant(properties)));
    QQuickItem *screen = nullptr;
    [&] { QTRY_VERIFY((screen = item(QStringLiteral("comments-view"))) && !stack(1)->property("busy").toBool()); }();
    auto *comments = screen ? screen->property("model").value<CommentsModel *>() : nullptr;
    if (!comments)
        return nullptr;
    [&] { QTRY_VERIFY(comments->rows().size() == 50 && !comments->content()->loading()); }();
    for (int page = 2; page <= 3; ++page) {
        QQuickItem *more = item(QStringLiteral("comments-more"));
        if (!more)
            return nullptr;
        QMetaObject::invokeMethod(more, "clicked");
        [&] { QTRY_COMPARE(comments->page(), page); }();
        [&] { QTRY_VERIFY(!comments->content()->loading()); }();
    }
    return comments->rows().size() == 150 ? item(QStringLiteral("comments-list")) : nullptr;
}

QQuickItem *tst_ScreenAppearance::communityNews()
{
    selectTab(2);
    QQuickItem *root = item(QStringLiteral("community-root"));
    auto *community = root ? root->property("model").value<CommunityModel *>() : nullptr;
    if (!community)
        return nullptr;
    [&] { QTRY_VERIFY(community->list().hasValue() && !community->list().loading()); }();
    return community->cards().size() == 30 ? item(QStringLiteral("community-list")) : nullptr;
}

tst_ScreenAppearance::Seen tst_ScreenAppearance::seen(const QString &screen, QQuickItem *list) const
{
    Seen seen;
    seen.contentY = list->property("contentY").toReal();
    if (screen == QLatin1String("catalog")) {
        auto *catalog = item(QStringLiteral("catalog-root"))->property("model").value<CatalogModel *>();
        seen.page = catalog->page();
        for (const Anime &anime : catalog->items()->list())
            seen.titles.append(anime.title);
    } else if (screen == QLatin1String("comments")) {
        auto *comments = item(QStringLiteral("comments-view"))->property("model").value<CommentsModel *>();
        seen.page = comments->page();
        for (const QVariant &row : comments->rows())
            seen.titles.append(row.toMap().value(QStringLiteral("content")).toString());
    } else {
        auto *community = item(QStringLiteral("community-root"))->property("model").value<CommunityModel *>();
        seen.page = community->list().loading() ? -1 : 1;
        for (const QVariant &card : community->cards())
            seen.titles.append(card.toMap().value(QStringLiteral("title")).toString());
    }
    return seen;
}

void tst_ScreenAppearance::scrollToTheMiddle(QQuickItem *list)
{
    m_view.window->grabWindow();
    const qreal origin = list->property("originY").toReal();
    const qreal middle = origin + (list->property("contentHeight").toReal() - list->height()) / 2;
    QVERIFY(middle > origin + list->height());
    list->setProperty("contentY", middle);
    QTRY_VERIFY(!list->property("moving").toBool());
    m_view.window->grabWindow();
}

void tst_ScreenAppearance::serveThreePages(std::shared_ptr<int> edited)
{
    m_fx->server.route("GET", "/api/v1/anime", [](const std::shared_ptr<TestServer::Exchange> &exchange) {
        const int page = QUrlQuery(exchange->request().query).queryItemValue(QStringLiteral("page")).toInt();
        QByteArrayList items;
        for (int k = 1; k <= 24; ++k)
            items.append(QStringLiteral(R"({"id":%1,"title_ru":"Тайтл %1","year":2024,"type":"tv"})")
                             .arg((std::max(page, 1) - 1) * 24 + k).toUtf8());
        TestServer::json(200, envelope("{\"items\":[" + items.join(',') + "],\"pagination\":{\"total_pages\":3}}"))(exchange);
    });
    m_fx->server.route("GET", "/api/v1/genres", TestServer::json(200, envelope(R"({"genres":[]})")));
    m_fx->server.route("GET", "/api/v1/comments/anime/1", [edited](const std::shared_ptr<TestServer::Exchange> &exchange) {
        const int page = QUrlQuery(exchange->request().query).queryItemValue(QStringLiteral("page")).toInt();
        QByteArrayList items;
        for (int k = 1; k <= 50; ++k) {
            const int id = (page - 1) * 50 + k;
            const QString content = QStringLiteral("Отзыв %1%2").arg(id).arg(id == *edited ? QStringLiteral(", исправлен") : QString());
            items.append(QStringLiteral(R"({"id":%1,"username":"zritel","content":"%2"})").arg(id).arg(content).toUtf8());
        }
        TestServer::json(200, envelope("{\"items\":[" + items.join(',') + "],\"pagination\":{\"total_pages\":3}}"))(exchange);
    });
}

void tst_ScreenAppearance::commentsComeBackWithTheirPages()
{
    // Another tab and back: the comments load the three pages they show again and put them in
    // place, so the list stays where it was scrolled, with an edited comment updated where it is.
    const auto edited = std::make_shared<int>(0);
    serveThreePages(edited);
    QQuickItem *list = commentsWithThreePages();
    QVERIFY(list);
    scrollToTheMiddle(list);
    list->setProperty("contentY", std::round(list->property("contentY").toReal()));
    m_view.window->grabWindow();
    QVERIFY(settled(m_store->api().session()));
    Seen before = seen(QStringLiteral("comments"), list);
    *edited = 75;
    before.titles[74] = QStringLiteral("Отзыв 75, исправлен");
    const qsizetype loads = m_fx->requestsTo(QStringLiteral("comments/anime/1")).size();

    selectTab(0);
    selectTab(1);
    QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("comments/anime/1")).size(), loads + 3);
    QVERIFY(settled(m_store->api().session()));
    m_view.window->grabWindow();
    QCOMPARE(seen(QStringLiteral("comments"), list), before);
}

void tst_ScreenAppearance::minimisingKeepsTheScreen_data()
{
    QTest::addColumn<QString>("screen");
    QTest::newRow("catalog") << "catalog";
    QTest::newRow("comments") << "comments";
    QTest::newRow("community") << "community";
}

// The window minimised and restored, as the desktop does it: the screen on top stays as it was.
void tst_ScreenAppearance::minimisingKeepsTheScreen()
{
    QFETCH(QString, screen);
    serveThreePages();
    QByteArrayList news;
    for (int k = 1; k <= 30; ++k)
        news.append(QStringLiteral(R"({"id":%1,"title":"Новость %1","content":"Текст"})").arg(k).toUtf8());
    m_fx->server.route("GET", "/api/v1/news", TestServer::json(200, envelope("{\"items\":[" + news.join(',') + "]}")));

    QQuickItem *list = screen == QLatin1String("catalog")    ? catalogWithThreePages()
                     : screen == QLatin1String("comments") ? commentsWithThreePages()
                                                           : communityNews();
    QVERIFY(list);
    scrollToTheMiddle(list);
    QVERIFY(settled(m_store->api().session()));
    const Seen before = seen(screen, list);
    const qsizetype requests = m_fx->server.requests().size();

    m_view.phase->track(m_view.window.get());
    QCOMPARE(m_view.phase->phase(), ScenePhase::Phase::Active);
    m_view.window->showMinimized();
    QTRY_COMPARE(m_view.phase->phase(), ScenePhase::Phase::Background);
    m_clock.advance(30s);
    QVERIFY(settled(m_store->api().session()));
    m_view.window->showNormal();
    QTRY_COMPARE(m_view.phase->phase(), ScenePhase::Phase::Active);
    m_view.window->grabWindow();
    m_clock.advance(1s);
    QVERIFY(settled(m_store->api().session()));

    QCOMPARE(m_fx->server.requests().size(), requests);
    const Seen after = seen(screen, list);
    QCOMPARE(after.page, before.page);
    QCOMPARE(after.titles, before.titles);
    QCOMPARE(after.contentY, before.contentY);
}

void tst_ScreenAppearance::returningKeepsTheRows_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("root");
    // The screen pushed over the tab's own, or none.
    QTest::addColumn<QByteArray>("screen");
    // The community segment shown, or -1.
    QTest::addColumn<int>("segment");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("list");
    // The name of the row of an id, or of its place when the name says where it stands.
    QTest::addColumn<QString>("row");
    QTest::addColumn<bool>("byPlace");
    QTest::newRow("notifications") << 0 << "home-root" << QByteArray("notificationsScreen") << -1
                                   << "mobile/notifications" << "notifications-list" << "notification.%1" << false;
    QTest::newRow("schedule") << 0 << "home-root" << QByteArray("scheduleScreen") << -1 << "schedule"
                              << "schedule-scroll" << "schedule-entry-monday-%1" << false;
    QTest::newRow("friends") << 2 << "community-root" << QByteArray("friendsScreen") << -1 << "friends"
                             << "friends-scroll" << "friend-%1" << false;
    QTest::newRow("invitations") << 4 << "profile-root" << QByteArray("invitationsScreen") << -1
                                 << "watch-party/invites" << "party-invites-scroll" << "party-invitation-%1" << true;
    QTest::newRow("conversations") << 2 << "community-root" << QByteArray() << int(CommunityModel::Chats)
                                   << "mobile/messages" << "conversations-list" << "conversation-%1" << false;
    QTest::newRow("news") << 2 << "community-root" << QByteArray() << int(CommunityModel::News) << "news"
                          << "community-list" << "community.news.%1" << false;
    QTest::newRow("clubs") << 2 << "community-root" << QByteArray() << int(CommunityModel::Clubs)
                           << "mobile/communities" << "community-list" << "community.club.%1" << false;
}

namespace {

// Whether `item` or an item inside it shows `text`.
bool showsText(QQuickItem *item, const QString &text)
{
    if (item->property("text").toString().contains(text))
        return true;
    const QList<QQuickItem *> children = item->childItems();
    return std::any_of(children.begin(), children.end(), [&text](QQuickItem *child) { return showsText(child, text); });
}

} // namespace

void tst_ScreenAppearance::returningKeepsTheRows()
{
    QFETCH(int, tab);
    QFETCH(QString, root);
    QFETCH(QByteArray, screen);
    QFETCH(int, segment);
    QFETCH(QString, path);
    QFETCH(QString, list);
    QFETCH(QString, row);
    QFETCH(bool, byPlace);
    const auto name = [&row, byPlace](int id) { return row.arg(byPlace ? id - 1 : id); };
    constexpr int kRows = 60;
    // The id of the row the service has renamed since, once there is one.
    const auto renamed = std::make_shared<int>(0);
    const auto items = [renamed](const QString &shape) {
        QStringList rows;
        for (int id = 1; id <= kRows; ++id)
            rows.append(shape.arg(id).arg(QStringLiteral("Строка %1%2").arg(id).arg(id == *renamed ? ", новое имя" : "")));
        return rows.join(u',');
    };
    const auto route = [this](const QString &at, std::function<QString()> body) {
        m_fx->server.route("GET", "/api/v1/" + at.toUtf8(), [body](const std::shared_ptr<TestServer::Exchange> &exchange) {
            TestServer::json(200, envelope(body().toUtf8()))(exchange);
        });
    };
    route(QStringLiteral("mobile/notifications"), [items] {
        return "{\"items\":[" + items(QStringLiteral(R"({"id":%1,"title":"%2","body":"Текст"})")) + "]}";
    });
    route(QStringLiteral("schedule"), [items] {
        return "{\"schedule\":{\"monday\":[" + items(QStringLiteral(R"({"id":%1,"schedule_time":"18:00","title_ru":"%2"})"))
             + "]}}";
    });
    route(QStringLiteral("friends"), [items] {
        return "{\"friends\":[" + items(QStringLiteral(R"({"id":%1,"username":"%2"})")) + "]}";
    });
    route(QStringLiteral("friends/requests"), [] { return QStringLiteral(R"({"incoming":[],"outgoing":[]})"); });
    route(QStringLiteral("watch-party/invites"), [items] {
        return "{\"invites\":[" + items(QStringLiteral(R"({"id":%1,"party_id":5,"title_ru":"%2","host_name":"lisenok"})"))
             + "]}";
    });
    route(QStringLiteral("mobile/messages"), [items] {
        return "{\"items\":[" + items(QStringLiteral(R"({"id":%1,"partner_username":"%2"})")) + "]}";
    });
    route(QStringLiteral("news"), [items] {
        return "{\"items\":[" + items(QStringLiteral(R"({"id":%1,"title":"%2","content":"Текст"})")) + "]}";
    });
    route(QStringLiteral("mobile/communities"), [items] {
        return "{\"items\":[" + items(QStringLiteral(R"({"id":%1,"name":"%2","members":3})")) + "]}";
    });

    selectTab(tab);
    QQuickItem *page = item(root);
    QVERIFY(page);
    if (!screen.isEmpty()) {
        QVERIFY(QMetaObject::invokeMethod(stack(tab), "pushScreen", Q_ARG(QVariant, page->property(screen)),
                                          Q_ARG(QVariant, QVariant(QVariantMap()))));
        QTRY_COMPARE(depth(tab), 2);
        QTRY_VERIFY(!stack(tab)->property("busy").toBool());
    } else {
        page->property("model").value<CommunityModel *>()->setSelection(segment);
    }
    // The friends screen waits for a pause in typing before it loads.
    m_clock.advance(350ms);
    QQuickItem *rows = nullptr;
    QTRY_VERIFY((rows = item(list)) && rows->isVisible() && findItem(rows, name(1)));
    QVERIFY(settled(m_store->api().session()));
    scrollToTheMiddle(rows);
    rows->setProperty("contentY", std::round(rows->property("contentY").toReal()));
    m_view.window->grabWindow();
    const qreal scrolled = rows->property("contentY").toReal();
    // A row in the middle of the view is the one the service renames.
    QPointer<QQuickItem> middle;
    for (int id = 1; id <= kRows && !middle; ++id) {
        QQuickItem *candidate = findItem(rows, name(id));
        const qreal top = candidate ? candidate->mapToItem(rows, QPointF()).y() : -1;
        if (candidate && candidate->isVisible() && top >= rows->height() / 3 && top + candidate->height() <= rows->height()) {
            middle = candidate;
            *renamed = id;
        }
    }
    QVERIFY(middle);
    const qreal middleY = middle->mapToScene(QPointF()).y();
    const qsizetype loads = m_fx->requestsTo(path).size();

    selectTab(tab == 0 ? 1 : 0);
    m_clock.advance(350ms);
    selectTab(tab);
    m_clock.advance(350ms);
    QTRY_VERIFY(m_fx->requestsTo(path).size() > loads);
    QVERIFY(settled(m_store->api().session()));
    m_view.window->grabWindow();
    QCOMPARE(rows->property("contentY").toReal(), scrolled);
    // The same row where it stood, with the new name.
    QVERIFY(middle);
    QCOMPARE(findItem(rows, name(*renamed)), middle.data());
    QCOMPARE(middle->mapToScene(QPointF()).y(), middleY);
    QTRY_VERIFY(showsText(middle, QStringLiteral("Строка %1, новое имя").arg(*renamed)));
}

QTEST_MAIN(tst_ScreenAppearance)
#include "tst_ScreenAppearance.moc"
