// The community tab, the comments and the notifications screens in QML over a real store on
// the HTTPS test server: the loading view between segments, the empty views, what a guest sees,
// the spoiler's reveal button, the reply marker and the delete button of one's own comment.

#include "App/RootViewHarness.h"
#include "Features/Comments/CommentsModel.h"
#include "Features/Community/CommunityModel.h"
#include "Features/Notifications/NotificationsModel.h"
#include "Support/ScreenView.h"
#include "Support/Settled.h"
#include "Support/StoreFixture.h"
#include "Support/TabWalk.h"

#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>

// Links the statically built QML plugins so CommunityView, CommentsView and the other types
// resolve when a view loads them.
Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

class tst_CommunityViews : public QObject
{
    Q_OBJECT

private slots:
    // The Quick Controls style has to be set before any QML that uses Controls is loaded, so it is
    // set once before the first test.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Basic")); }
    void init();
    void cleanup();

    void communitySegments();
    void communityEmptyList();
    void tabReachesTheChatsAndTheTabBar();
    void commentsForAGuest();
    void commentsOfTheViewer();
    void answerTakesTheKeyboardToTheField();
    void enterSendsAComment();
    void notificationsForAGuest();
    void notificationsEmptyAndDots();
    void pullToRefreshShowsItsIndicator_data();
    void pullToRefreshShowsItsIndicator();

private:
    // Id 7 matches the comments route below, so a CommentsView given this anime loads the comments
    // from /api/v1/comments/anime/7.
    static QVariant anime()
    {
        Anime anime;
        anime.id = 7;
        anime.title = QStringLiteral("Звёздный почтальон");
        return QVariant::fromValue(anime);
    }

    std::unique_ptr<StoreFixture> m_fx;
    QByteArray m_clubs;
    QByteArray m_comments;
    QByteArray m_notifications;
    // When set, the clubs route leaves the exchange unanswered so the loading view can be checked
    // between the segments.
    bool m_holdClubs = false;
};

void tst_CommunityViews::init()
{
    m_fx = std::make_unique<StoreFixture>();
    // The club name contains markup, which communitySegments uses to check that the name is shown
    // as plain text.
    m_clubs = envelope(R"({"items":[{"id":4,"name":"Клуб <b>фэнтези</b>","joined":true}]})");
    // Comment 1 belongs to user 7, the signed-in viewer in the tests below; comment 2 is a spoiler
    // marked "yes"; comment 3 replies to 1; total_pages of 2 makes the "more" control show.
    m_comments = envelope(R"({"items":[)"
                          R"({"id":1,"user_id":7,"username":"demo","content":"мой","created_at":"2025-06-01 18:05"},)"
                          R"({"id":2,"user_id":8,"username":"lisenok","content":"тайна","is_spoiler":"yes"},)"
                          R"({"id":3,"user_id":8,"parent_id":1,"content":"ответ"}],"pagination":{"total_pages":2}})");
    m_notifications = envelope(R"({"items":[]})");
    m_holdClubs = false;
    m_fx->server.route("GET", "/api/v1/news", TestServer::json(200, envelope(R"({"items":[{"id":1,"title":"Новость"}]})")));
    m_fx->server.route("GET", "/api/v1/mobile/communities", [this](const std::shared_ptr<TestServer::Exchange> &exchange) {
        if (!m_holdClubs)
            TestServer::json(200, m_clubs)(exchange);
    });
    m_fx->server.route("GET", "/api/v1/comments/anime/7", [this](const std::shared_ptr<TestServer::Exchange> &exchange) {
        TestServer::json(200, m_comments)(exchange);
    });
    m_fx->server.route("GET", "/api/v1/mobile/notifications", [this](const std::shared_ptr<TestServer::Exchange> &exchange) {
        TestServer::json(200, m_notifications)(exchange);
    });
}

// The stores and views are locals of each test and are gone by now; only the fixture with its
// server remains to reset.
void tst_CommunityViews::cleanup()
{
    m_fx.reset();
}

void tst_CommunityViews::communitySegments()
{
    auto store = m_fx->makeStore();
    ScreenView view;
    view.environment.setStore(store.get());
    // On failure, view.error carries the QML loading message into the test log.
    QVERIFY2(view.start("CommunityView { }"), qPrintable(view.error));
    // A phone-sized screen, so the lists lay out and create their delegates before items are
    // looked up.
    view.screen->setSize(QSizeF(390, 844));
    auto *model = view.screen->property("model").value<CommunityModel *>();
    QTRY_VERIFY(view.item(QStringLiteral("community.news.1")));
    QVERIFY(view.shows(QStringLiteral("community-friends")));

    // "Клубы": the news go, the loading view shows until the clubs come.
    m_holdClubs = true;
    QTest::mouseClick(view.window.get(), Qt::LeftButton, {},
                      view.item(QStringLiteral("community-segment-1"))->mapToScene(QPointF(20, 10)).toPoint());
    QTRY_COMPARE(model->selection(), 1);
    // The news card leaves as soon as the selection changes; the clubs are still held, so the
    // model is loading with no value.
    QTRY_VERIFY(!view.item(QStringLiteral("community.news.1")));
    QVERIFY(model->list().loading() && !model->list().hasValue());
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    m_fx->server.waiting().first()->respond(200, m_clubs);
    QTRY_VERIFY(view.item(QStringLiteral("community.club.4")));
    QQuickItem *club = view.item(QStringLiteral("community.club.4"));
    QCOMPARE(findItem(club, QStringLiteral("club-join"))->property("title").toString(), QStringLiteral("Выйти"));
    // The name is shown as plain text, so the <b> in the club name is not rendered as markup.
    QCOMPARE(findItem(club, QStringLiteral("club-name"))->property("textFormat").toInt(), int(Qt::PlainText));
    // The picture frame is there without an image.
    QVERIFY(findItem(club, QStringLiteral("club-image"))->isVisible());

    // "Чаты": the conversation list in place of the cards.
    model->setSelection(CommunityModel::Chats);
    QTRY_VERIFY(view.shows(QStringLiteral("conversations-view")));
    QVERIFY(!view.shows(QStringLiteral("community-list")));
    model->setSelection(CommunityModel::News);
    QTRY_VERIFY(!view.item(QStringLiteral("conversations-view")));
    // Returning from chats removes the conversations view and loads the news again.
    QTRY_VERIFY(view.item(QStringLiteral("community.news.1")));
}

void tst_CommunityViews::communityEmptyList()
{
    m_clubs = envelope(R"({"items":[]})");
    auto store = m_fx->makeStore();
    ScreenView view;
    view.environment.setStore(store.get());
    QVERIFY2(view.start("CommunityView { }"), qPrintable(view.error));
    view.screen->setSize(QSizeF(390, 844));
    view.screen->property("model").value<CommunityModel *>()->setSelection(CommunityModel::Clubs);
    QTRY_VERIFY(view.shows(QStringLiteral("community-empty")));
    // The empty view's title for a list with no items.
    QCOMPARE(findItem(view.item(QStringLiteral("community-empty")), QStringLiteral("unavailable-title"))->property("text").toString(),
             QStringLiteral("Пока ничего нет"));
}

void tst_CommunityViews::tabReachesTheChatsAndTheTabBar()
{
    // In the root view on "Общение" > "Чаты", Tab goes through the picker, "Новый диалог", every
    // conversation and the tab bar, ringing each.
    m_fx->server.route("GET", "/api/v1/mobile/messages",
                       TestServer::json(200, envelope(R"({"items":[{"id":3,"partner_username":"lis"},{"id":4,"partner_username":"ann"}]})")));
    auto store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    RootViewHarness root;
    QVERIFY2(root.start(*store), qPrintable(root.error));
    // Selection 2 brings the community root into view, which the next line waits for before
    // switching it to chats.
    root.controller->setSelection(2);
    QTRY_VERIFY(root.item(QStringLiteral("community-root")) && root.item(QStringLiteral("community-root"))->isVisible());
    root.item(QStringLiteral("community-root"))->property("model").value<CommunityModel *>()->setSelection(CommunityModel::Chats);
    QTRY_VERIFY(root.item(QStringLiteral("conversation-4")) && root.item(QStringLiteral("conversation-4"))->isVisible());
    root.window->requestActivate();
    // Keyboard focus only moves in an active window, so the walk waits for activation first.
    QVERIFY(QTest::qWaitForWindowActive(root.window.get()));
    QQuickItem *ring = root.item(QStringLiteral("focus-ring"));
    QVERIFY(ring);

    QStringList reached;
    // At most 30 presses, stopping once tab-4, the last control checked below, has been reached.
    for (int step = 0; step < 30 && !reached.contains(QStringLiteral("tab-4")); ++step) {
        QTest::keyClick(root.window.get(), Qt::Key_Tab);
        // Renders a frame after each press before the focus and the ring are read.
        root.window->grabWindow();
        QQuickItem *focused = root.window->activeFocusItem();
        QVERIFY(focused);
        reached.append(focused->objectName());
        // The focus ring has to be visible after every press; a failure names the control that had
        // focus.
        QVERIFY2(ring->isVisible(), qPrintable(focused->objectName()));
    }
    // On failure the message lists every control reached, in order.
    for (const char *control : {"community-segment-2", "conversations-new", "conversation-3", "conversation-4", "tab-0", "tab-4"})
        QVERIFY2(reached.contains(QLatin1String(control)), qPrintable(QLatin1String(control) + QLatin1String(" in ") + reached.join(u',')));
    // The tab bar's buttons take Space as a click.
    root.item(QStringLiteral("tab-1"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(root.window.get(), Qt::Key_Space);
    // Space on tab-1 selected tab 1, just as a click would.
    QCOMPARE(root.controller->selection(), 1);
    root.stop();
}

void tst_CommunityViews::commentsForAGuest()
{
    auto store = m_fx->makeStore();
    ScreenView view;
    view.environment.setStore(store.get());
    QVariantMap properties;
    properties.insert(QStringLiteral("anime"), anime());
    QVERIFY2(view.start("CommentsView { }", properties), qPrintable(view.error));
    view.screen->setSize(QSizeF(390, 844));
    // Comment 3 is the last of the three items, so once it exists the whole page has been laid
    // out.
    QTRY_VERIFY(view.item(QStringLiteral("comment.3")));
    QVERIFY(view.shows(QStringLiteral("comments-sign-in")));
    QVERIFY(!view.shows(QStringLiteral("comments-field")));
    // Shown because the reply reports two pages.
    QVERIFY(view.shows(QStringLiteral("comments-more")));
    QCOMPARE(view.item(QStringLiteral("comments-title"))->property("text").toString(), QStringLiteral("Звёздный почтальон"));
    // No delete button for a guest; the spoiler behind its button; the reply marked.
    QVERIFY(!findItem(view.item(QStringLiteral("comment.1")), QStringLiteral("comment-delete"))->isVisible());
    QVERIFY(findItem(view.item(QStringLiteral("comment.2")), QStringLiteral("comment-reveal"))->isVisible());
    QVERIFY(!findItem(view.item(QStringLiteral("comment.2")), QStringLiteral("comment-text"))->isVisible());
    QVERIFY(findItem(view.item(QStringLiteral("comment.3")), QStringLiteral("comment-reply-marker"))->isVisible());
    QVERIFY(!findItem(view.item(QStringLiteral("comment.1")), QStringLiteral("comment-reply-marker"))->isVisible());
    // The created_at text is shown as it came, with no reformatting.
    QCOMPARE(findItem(view.item(QStringLiteral("comment.1")), QStringLiteral("comment-date"))->property("text").toString(),
             QStringLiteral("2025-06-01 18:05"));
    // A guest can reveal.
    QMetaObject::invokeMethod(findItem(view.item(QStringLiteral("comment.2")), QStringLiteral("comment-reveal")), "clicked");
    QTRY_VERIFY(findItem(view.item(QStringLiteral("comment.2")), QStringLiteral("comment-text"))->isVisible());
    // "Войти, чтобы написать комментарий" raises the sign-in sheet.
    QMetaObject::invokeMethod(view.item(QStringLiteral("comments-sign-in")), "clicked");
    QVERIFY(store->showAuthentication());
}

void tst_CommunityViews::commentsOfTheViewer()
{
    auto store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    ScreenView view;
    view.environment.setStore(store.get());
    QVariantMap properties;
    properties.insert(QStringLiteral("anime"), anime());
    QVERIFY2(view.start("CommentsView { }", properties), qPrintable(view.error));
    view.screen->setSize(QSizeF(390, 844));
    QTRY_VERIFY(view.item(QStringLiteral("comment.1")));
    auto *model = view.screen->property("model").value<CommentsModel *>();
    // Only the viewer's own comment, 1 by user 7, has a delete button.
    QVERIFY(findItem(view.item(QStringLiteral("comment.1")), QStringLiteral("comment-delete"))->isVisible());
    QVERIFY(!findItem(view.item(QStringLiteral("comment.2")), QStringLiteral("comment-delete"))->isVisible());
    QVERIFY(view.shows(QStringLiteral("comments-field")));
    QVERIFY(!view.item(QStringLiteral("comments-send"))->isEnabled());
    model->setDraft(QStringLiteral(" \n "));
    // A draft of only spaces and a newline still leaves send disabled.
    QVERIFY(!view.item(QStringLiteral("comments-send"))->isEnabled());
    model->setDraft(QStringLiteral("текст"));
    QVERIFY(view.item(QStringLiteral("comments-send"))->isEnabled());
    // "Ответить" shows the banner with the author's name; "Отменить" takes it away.
    QMetaObject::invokeMethod(findItem(view.item(QStringLiteral("comment.2")), QStringLiteral("comment-answer")), "clicked");
    QTRY_VERIFY(view.shows(QStringLiteral("comments-replying")));
    QMetaObject::invokeMethod(view.item(QStringLiteral("comments-reply-cancel")), "clicked");
    QTRY_VERIFY(!view.shows(QStringLiteral("comments-replying")));
    // The delete button asks first; dismissing sends nothing.
    QMetaObject::invokeMethod(findItem(view.item(QStringLiteral("comment.1")), QStringLiteral("comment-delete")), "clicked");
    // The delete button only opens the confirmation; the model reports that a deletion is waiting.
    QTRY_VERIFY(model->deleting());
    model->cancelDeletion();
    // Pending session work is allowed to finish, so the empty request list below proves that
    // nothing was sent after the dismissal.
    QVERIFY(settled(store->api().session()));
    QVERIFY(m_fx->requestsTo(QStringLiteral("comments/1")).isEmpty());
}

void tst_CommunityViews::answerTakesTheKeyboardToTheField()
{
    auto store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    ScreenView view;
    view.environment.setStore(store.get());
    QVERIFY2(view.start("CommentsView { }", {{QStringLiteral("anime"), anime()}}), qPrintable(view.error));
    view.screen->setSize(QSizeF(390, 844));
    QTRY_VERIFY(view.item(QStringLiteral("comment.2")));
    view.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(view.window.get()));
    QQuickItem *answer = findItem(view.item(QStringLiteral("comment.2")), QStringLiteral("comment-answer"));
    QVERIFY(answer && answer->isVisible());
    // Renders a frame so the answer button's position is laid out before the click is aimed at its
    // centre.
    view.window->grabWindow();
    QTest::mouseClick(view.window.get(), Qt::LeftButton, {}, answer->mapToScene(QPointF(answer->width() / 2, answer->height() / 2)).toPoint());
    QTRY_VERIFY(view.shows(QStringLiteral("comments-replying")));
    // The answer click moved active focus into the field, so the X typed next ends up in the
    // model's draft.
    QVERIFY(view.item(QStringLiteral("comments-field"))->hasActiveFocus());
    QTest::keyClick(view.window.get(), Qt::Key_X);
    QCOMPARE(view.screen->property("model").value<CommentsModel *>()->draft(), QStringLiteral("x"));
}

void tst_CommunityViews::enterSendsAComment()
{
    // As in the chat: Enter sends, Shift+Enter starts a new line.
    m_fx->server.route("POST", "/api/v1/comments", TestServer::json(200, envelope(R"({"comment":{"id":9}})")));
    auto store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    ScreenView view;
    view.environment.setStore(store.get());
    QVERIFY2(view.start("CommentsView { }", {{QStringLiteral("anime"), anime()}}), qPrintable(view.error));
    view.screen->setSize(QSizeF(390, 844));
    QTRY_VERIFY(view.item(QStringLiteral("comment.1")));
    auto *model = view.screen->property("model").value<CommentsModel *>();
    view.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(view.window.get()));
    view.item(QStringLiteral("comments-field"))->forceActiveFocus();
    QTest::keyClick(view.window.get(), Qt::Key_A);
    QTest::keyClick(view.window.get(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(view.window.get(), Qt::Key_B);
    // Shift+Return put a newline into the draft rather than sending it.
    QCOMPARE(model->draft(), QStringLiteral("a\nb"));
    QVERIFY(m_fx->requestsTo(QStringLiteral("comments")).isEmpty());
    QTest::keyClick(view.window.get(), Qt::Key_Return);
    // Sending is already set when Return's key click returns, before the reply arrives.
    QVERIFY(model->sending());
    QTRY_VERIFY(!model->sending());
    const auto posts = m_fx->requestsTo(QStringLiteral("comments"));
    QCOMPARE(posts.size(), 1);
    // The newline is carried as an escaped \n in the JSON content.
    QVERIFY2(posts.first().body.contains(R"("content":"a\nb")"), posts.first().body.constData());
    // A successful send clears the draft.
    QVERIFY(model->draft().isEmpty());
}

void tst_CommunityViews::notificationsForAGuest()
{
    auto store = m_fx->makeStore();
    ScreenView view;
    view.environment.setStore(store.get());
    QVERIFY2(view.start("NotificationsView { }"), qPrintable(view.error));
    view.screen->setSize(QSizeF(390, 844));
    // A guest gets neither the read-all button nor the list.
    QVERIFY(!view.shows(QStringLiteral("notifications-read-all")));
    QVERIFY(!view.shows(QStringLiteral("notifications-list")));
    QVERIFY(settled(store->api().session()));
    // Nor does a guest's screen ever request notifications, checked after pending work has
    // settled.
    QVERIFY(m_fx->requestsTo(QStringLiteral("mobile/notifications")).isEmpty());
}

void tst_CommunityViews::notificationsEmptyAndDots()
{
    auto store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    ScreenView view;
    view.environment.setStore(store.get());
    QVERIFY2(view.start("NotificationsView { }"), qPrintable(view.error));
    view.screen->setSize(QSizeF(390, 844));
    // The read-all button shows for a signed-in user before the list has loaded.
    QVERIFY(view.shows(QStringLiteral("notifications-read-all")));
    QTRY_VERIFY(view.shows(QStringLiteral("notifications-empty")));
    QCOMPARE(findItem(view.item(QStringLiteral("notifications-empty")), QStringLiteral("unavailable-title"))->property("text").toString(),
             QStringLiteral("Всё спокойно"));

    // Item 1 with read_at null is unread and item 2 with a date is read; the dots below differ on
    // exactly that.
    m_notifications = envelope(R"({"items":[{"id":1,"title":"Новая серия","read_at":null},{"id":2,"read_at":"2025-05-01"}]})");
    view.screen->property("model").value<NotificationsModel *>()->refresh();
    QTRY_VERIFY(view.item(QStringLiteral("notification.2")));
    const QColor unread = findItem(view.item(QStringLiteral("notification.1")), QStringLiteral("notification-dot"))->property("color").value<QColor>();
    const QColor read = findItem(view.item(QStringLiteral("notification.2")), QStringLiteral("notification-dot"))->property("color").value<QColor>();
    QVERIFY(unread.alpha() > 0);
    // The read item's dot is fully transparent, while the unread one has some opacity.
    QCOMPARE(read.alpha(), 0);
    QVERIFY(!view.shows(QStringLiteral("notifications-empty")));

    // Tab reaches every row.
    view.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(view.window.get()));
    // Presses Tab at most 10 times, stopping at the second row.
    const QStringList reached = tabUntil(view.window.get(), QStringLiteral("notification.2"), 10);
    QVERIFY2(reached.contains(QStringLiteral("notification.1")) && reached.contains(QStringLiteral("notification.2")),
             qPrintable(reached.join(u',')));
}

void tst_CommunityViews::pullToRefreshShowsItsIndicator_data()
{
    QTest::addColumn<QByteArray>("qml");
    QTest::addColumn<QString>("indicator");
    // Home's model starts its pull through startRefresh; the other screens all use refresh.
    QTest::addColumn<QByteArray>("pull"); // what the list's pull calls on its model
    QTest::newRow("conversations") << QByteArray("ConversationsView { }") << QStringLiteral("conversations-refreshing") << QByteArray("refresh");
    QTest::newRow("notifications") << QByteArray("NotificationsView { }") << QStringLiteral("notifications-refreshing") << QByteArray("refresh");
    QTest::newRow("comments") << QByteArray("CommentsView { }") << QStringLiteral("comments-refreshing") << QByteArray("refresh");
    QTest::newRow("community") << QByteArray("CommunityView { }") << QStringLiteral("community-refreshing") << QByteArray("refresh");
    QTest::newRow("schedule") << QByteArray("ScheduleView { }") << QStringLiteral("schedule-refreshing") << QByteArray("refresh");
    QTest::newRow("friends") << QByteArray("FriendsView { }") << QStringLiteral("friends-refreshing") << QByteArray("refresh");
    QTest::newRow("invitations") << QByteArray("PartyInvitesView { }") << QStringLiteral("party-invites-refreshing") << QByteArray("refresh");
    QTest::newRow("home") << QByteArray("HomeView { }") << QStringLiteral("home-refreshing") << QByteArray("startRefresh");
}

// The indicator stands while the pull's load runs and goes when it has ended.
void tst_CommunityViews::pullToRefreshShowsItsIndicator()
{
    QFETCH(QByteArray, qml);
    QFETCH(QString, indicator);
    QFETCH(QByteArray, pull);
    auto store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    ScreenView view;
    view.environment.setStore(store.get());
    QVariantMap properties;
    // Only CommentsView needs an anime to load its comments.
    if (qml.startsWith("CommentsView"))
        properties.insert(QStringLiteral("anime"), anime());
    QVERIFY2(view.start(qml, properties), qPrintable(view.error));
    view.screen->setSize(QSizeF(390, 844));
    // Read as a plain QObject so every row's model can be driven through its meta-object.
    QObject *model = view.screen->property("model").value<QObject *>();
    QVERIFY(model);
    QVERIFY(!view.shows(indicator));
    // invokeMethod returns false when the model has no such invokable, which fails the row instead
    // of testing nothing.
    QVERIFY(QMetaObject::invokeMethod(model, pull.constData()));
    // Refreshing is already true, and the indicator already shown, right after the call returns.
    QVERIFY(model->property("refreshing").toBool());
    QVERIFY(view.shows(indicator));
    QTRY_VERIFY(!model->property("refreshing").toBool());
    // The indicator goes away in the same step as the refreshing flag.
    QVERIFY(!view.shows(indicator));
}

QTEST_MAIN(tst_CommunityViews)
#include "tst_CommunityViews.moc"
