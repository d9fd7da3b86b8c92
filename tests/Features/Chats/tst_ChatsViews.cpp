// The chat, conversation list and friends screens in QML over a real store on the HTTPS test
// server, with their waits in virtual time: what each shows for a guest, the rows and their
// badges, the error card below kept content, the older-messages button, following the newest
// message, and the send button's state.

#include "Features/Chats/ChatModel.h"
#include "Features/Friends/FriendsModel.h"

#include "Support/ManualClock.h"
#include "Support/SceneRest.h"
#include "Support/ScreenView.h"
#include "Support/Settled.h"
#include "Support/StoreFixture.h"
#include "Support/TabWalk.h"
#include "Support/TestPaths.h"
#include "UI/Artwork/ArtworkItem.h"
#include "UI/Artwork/SymbolImageProvider.h"
#include "UI/ItemSearch.h"
#include "UI/Screens/ScenePhase.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QtQml/QQmlExtensionPlugin>

// Links the statically built QML plugins into the test binary, so the QML modules the screens
// import can be resolved when the snippets passed to view.start are built.
Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)

using namespace std::chrono_literals;

namespace {

// Builds one page of chat messages with ids from `from` to `to` inclusive, all sent by user 9 and
// wrapped by envelope. For example, messages(11, 110) gives 100 items. messages(1, 0) never enters
// the loop and yields an empty items array, which the tests use as an empty page.
QByteArray messages(qint64 from, qint64 to)
{
    QByteArrayList items;
    for (qint64 id = from; id <= to; ++id)
        items.append("{\"id\":" + QByteArray::number(id) + ",\"sender_id\":9,\"content\":\"сообщение " + QByteArray::number(id) + "\"}");
    return envelope("{\"items\":[" + items.join(',') + "]}");
}

} // namespace

// Each test starts from a new fixture and a store signed in as user 7, made in init and torn down
// in cleanup. Screens are built from short QML snippets inside a ScreenView, whose virtual clock
// drives polls and timers through view.clock.advance.
class tst_ChatsViews : public QObject
{
    Q_OBJECT

private slots:
    // The style has to be set before any engine loads Qt Quick Controls. Basic keeps the controls'
    // look and size the same wherever the tests run.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Basic")); }
    void init();
    void cleanup();

    void guestsSeeTheSignInPrompt_data();
    void guestsSeeTheSignInPrompt();
    void conversationRowsAndTheErrorBelowThem();
    void chatShowsOlderButtonAndFollowsTheNewest();
    void chatErrorCardStandsBelowTheMessages();
    void sendButtonFollowsTheDraft();
    void friendRowsCallAndRemove();
    void friendRowsRemoveByMouseAndKey_data();
    void friendRowsRemoveByMouseAndKey();
    void chatFollowsTheEnginesScenePhase();
    void attachmentPickerPicksAFile();
    void attachmentPickerThatCannotBeMadeSaysSo();
    void fileDialogGivesTheKeyboardBack();
    void enterSendsAndShiftEnterBreaksTheLine();
    void tabLeavesTheComposer();
    void tabLandsOnTheNewestMessage();

private:
    // The conversation 5 with lisenok in a window of phone size.
    bool startChat(ScreenView &view)
    {
        // The store goes into the environment before start, as in every test here, so the screen
        // is built against this signed-in store.
        view.environment.setStore(m_store.get());
        // Conversation 5 matches both the messages/5 routes the tests register and the read-mark
        // route that init answers.
        return view.start("ChatView { width: 390; height: 844 }",
                          {{"route", QVariant::fromValue(ChatRoute{5, QStringLiteral("lisenok")})}});
    }

    // Owns the HTTPS test server and makes stores bound to it; requestsTo and server.requests read
    // what the screens sent.
    std::unique_ptr<StoreFixture> m_fx;
    // The signed-in store used by most tests; guest tests make their own store from the same
    // fixture.
    std::unique_ptr<ExposedStore> m_store;
};

void tst_ChatsViews::init()
{
    m_fx = std::make_unique<StoreFixture>();
    // The session belongs to user 7, the sender_id used in the POST replies, while every fetched
    // page comes from user 9.
    m_store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    // Loading conversation 5 also posts a read mark, so that reply is registered for every test
    // before any chat screen starts.
    m_fx->server.route("POST", "/api/v1/mobile/messages/5/read", TestServer::json(200, envelope("{}")));
}

void tst_ChatsViews::cleanup()
{
    // The store is released before the fixture that made it, which is the reverse of the order in
    // init.
    m_store.reset();
    m_fx.reset();
}

void tst_ChatsViews::guestsSeeTheSignInPrompt_data()
{
    // Each row pairs a screen with the objectName of its content area, which must stay hidden for
    // a guest.
    QTest::addColumn<QByteArray>("qml");
    QTest::addColumn<QString>("content");
    QTest::newRow("conversations") << QByteArray("ConversationsView { width: 390; height: 800 }") << "conversations-list";
    QTest::newRow("friends") << QByteArray("FriendsView { width: 390; height: 800 }") << "friends-scroll";
}

void tst_ChatsViews::guestsSeeTheSignInPrompt()
{
    QFETCH(QByteArray, qml);
    QFETCH(QString, content);
    // A store made without a session item acts as the guest.
    auto guest = m_fx->makeStore();
    ScreenView view;
    view.environment.setStore(guest.get());
    QVERIFY2(view.start(qml), qPrintable(view.error));
    // Twenty virtual seconds is longer than the 15 s the conversations test advances to trigger a
    // new poll. So any timed load would have had its chance to fire.
    view.clock.advance(20s);
    QVERIFY(settled(guest->api().session()));
    QVERIFY(!view.shows(content));
    // A guest screen sends nothing at all, not even after the clock has moved on.
    QCOMPARE(m_fx->server.requests().size(), 0);
    if (content == QLatin1String("friends-scroll"))
        QVERIFY(view.shows(QStringLiteral("friends-search"))); // the search field stays
}

void tst_ChatsViews::conversationRowsAndTheErrorBelowThem()
{
    // The handler reads status on each request. Setting it to 500 later makes the next poll fail
    // without routing the path again.
    int status = 200;
    m_fx->server.route("GET", "/api/v1/mobile/messages", [&status](const std::shared_ptr<TestServer::Exchange> &exchange) {
        // Row 3 has two unread messages and must show its badge; row 4 has zero and must hide it.
        TestServer::json(status, status == 200 ? envelope(R"({"items":[{"id":3,"partner_username":"<b>lis</b>","unread_count":2},{"id":4,"partner_username":"ann","unread_count":0}]})")
                                               : failure("Нет связи"))(exchange);
    });
    ScreenView view;
    view.environment.setStore(m_store.get());
    QVERIFY2(view.start("ConversationsView { width: 390; height: 800 }"), qPrintable(view.error));
    QTRY_VERIFY(view.shows(QStringLiteral("conversation-3")));
    QVERIFY(view.shows(QStringLiteral("conversations-new")));
    QVERIFY(findItem(view.item("conversation-3"), "conversation-badge")->isVisible());
    QVERIFY(!findItem(view.item("conversation-4"), "conversation-badge")->isVisible());
    QVERIFY(!view.shows(QStringLiteral("conversations-error")));
    // Only later requests fail; the rows already loaded must survive the failure.
    status = 500;
    // Fifteen virtual seconds brings the list's next poll, which now gets the 500 reply.
    view.clock.advance(15s);
    QTRY_VERIFY(view.shows(QStringLiteral("conversations-error")));
    QVERIFY(view.shows(QStringLiteral("conversation-3"))); // the rows stay above the card
    // Scene y positions compare the top edges: the error card must start below the last row, not
    // cover it.
    QVERIFY(view.item("conversations-error")->mapToScene(QPointF()).y() > view.item("conversation-4")->mapToScene(QPointF()).y());
}

void tst_ChatsViews::chatShowsOlderButtonAndFollowsTheNewest()
{
    // The handler picks the page from the query. before_id gets the older ten (1 to 10), after_id
    // gets an empty page meaning nothing new, and a plain fetch gets the first page 11 to 110.
    m_fx->server.route("GET", "/api/v1/mobile/messages/5", [](const std::shared_ptr<TestServer::Exchange> &exchange) {
        const QUrlQuery query(exchange->request().query);
        TestServer::json(200, query.hasQueryItem("before_id") ? messages(1, 10)
                              : query.hasQueryItem("after_id") ? messages(1, 0) : messages(11, 110))(exchange);
    });
    ScreenView view;
    view.environment.setStore(m_store.get());
    // With an empty name in the route, the model falls back to the fixed title checked two lines
    // below.
    QVERIFY2(view.start("ChatView { width: 390; height: 800 }",
                        {{"route", QVariant::fromValue(ChatRoute{5, QString()})}}), qPrintable(view.error));
    auto *chat = view.screen->property("model").value<ChatModel *>();
    QVERIFY(chat);
    QCOMPARE(chat->title(), QStringLiteral("Диалог"));
    // The first page holds 100 messages. With that page the older button shows, while the
    // three-message chat in the next test shows none.
    QTRY_COMPARE(chat->messages()->count(), 100);
    QTRY_VERIFY(view.shows(QStringLiteral("chat-older")));
    // The view has followed to the newest message.
    QQuickItem *list = view.item(QStringLiteral("chat-messages"));
    QTRY_VERIFY(view.shows(QStringLiteral("message-110")));
    QTRY_VERIFY(chat->nearBottom());
    // A contentY above 1000 proves the list scrolled down to the newest message rather than
    // staying at the top of 100 rows.
    const qreal bottom = list->property("contentY").toReal();
    QVERIFY(bottom > 1000);

    // The older page of ten: the button goes, the view stays where it is.
    QTRY_VERIFY(!chat->loading()); // the read mark is part of the load
    // This request carries before_id, so the handler answers with messages 1 to 10, and the count
    // goes from 100 to 110.
    chat->loadOlder();
    QTRY_COMPARE(chat->messages()->count(), 110);
    QTRY_VERIFY(!chat->loading());
    // After the ten-message older page, the button is gone.
    QTRY_VERIFY(!view.shows(QStringLiteral("chat-older")));
    QVERIFY(view.shows(QStringLiteral("message-110")));
}

void tst_ChatsViews::chatErrorCardStandsBelowTheMessages()
{
    int status = 200;
    m_fx->server.route("GET", "/api/v1/mobile/messages/5", [&status](const std::shared_ptr<TestServer::Exchange> &exchange) {
        TestServer::json(status, status == 200 ? messages(1, 3) : failure("Нет связи"))(exchange);
    });
    ScreenView view;
    view.environment.setStore(m_store.get());
    QVERIFY2(view.start("ChatView { width: 390; height: 800 }",
                        {{"route", QVariant::fromValue(ChatRoute{5, QStringLiteral("lisenok")})}}), qPrintable(view.error));
    auto *chat = view.screen->property("model").value<ChatModel *>();
    QTRY_VERIFY(view.shows(QStringLiteral("message-3")));
    // The test waits for the first load, including its read mark, to finish before switching
    // status. That way the failure lands on a poll, not on the initial load.
    QTRY_VERIFY(!chat->loading());
    QVERIFY(!view.shows(QStringLiteral("chat-older"))); // three messages: nothing older
    status = 500;
    // Four virtual seconds is enough here for the chat's next poll to run and receive the 500.
    view.clock.advance(4s);
    QTRY_VERIFY(view.shows(QStringLiteral("chat-error")));
    QVERIFY(view.shows(QStringLiteral("message-3")));
    QVERIFY(view.item("chat-error")->mapToScene(QPointF()).y() > view.item("message-3")->mapToScene(QPointF()).y());
    // The poll goes on and its first success removes the card.
    QTRY_VERIFY(!chat->loading());
    status = 200;
    view.clock.advance(4s);
    QTRY_VERIFY(!view.shows(QStringLiteral("chat-error")));
}

void tst_ChatsViews::sendButtonFollowsTheDraft()
{
    // An empty first page: the send button's state then depends only on the draft.
    m_fx->server.route("GET", "/api/v1/mobile/messages/5", TestServer::json(200, messages(1, 0)));
    ScreenView view;
    view.environment.setStore(m_store.get());
    QVERIFY2(view.start("ChatView { width: 390; height: 800 }",
                        {{"route", QVariant::fromValue(ChatRoute{5, QStringLiteral("lisenok")})}}), qPrintable(view.error));
    auto *chat = view.screen->property("model").value<ChatModel *>();
    // An empty draft keeps send disabled, and so does the whitespace-only draft set next.
    QVERIFY(!view.item(QStringLiteral("chat.send"))->isEnabled());
    QVERIFY(!view.shows(QStringLiteral("chat-attachment")));
    chat->setDraft(QStringLiteral("   "));
    QVERIFY(!view.item(QStringLiteral("chat.send"))->isEnabled());
    chat->setDraft(QStringLiteral("привет"));
    QVERIFY(view.item(QStringLiteral("chat.send"))->isEnabled());
    // A draft set on the model reaches the text field, so the binding runs from model to view as
    // well.
    QCOMPARE(view.item(QStringLiteral("chat-field"))->property("text").toString(), QStringLiteral("привет"));
    // The first page was empty: no placeholder, no button.
    QTRY_VERIFY(!chat->loading());
    QVERIFY(!view.shows(QStringLiteral("chat-older")));
    QCOMPARE(chat->messages()->count(), 0);
}

void tst_ChatsViews::friendRowsCallAndRemove()
{
    m_fx->server.route("GET", "/api/v1/friends",
                       TestServer::json(200, envelope(R"({"friends":[{"id":2,"username":"<i>lis</i>","is_online":"yes"}]})")));
    m_fx->server.route("GET", "/api/v1/friends/requests", TestServer::json(200, envelope(R"({"incoming":[],"outgoing":[]})")));
    m_fx->server.route("POST", "/api/v1/friends/remove/2", TestServer::json(200, envelope("{}")));
    ScreenView view;
    view.environment.setStore(m_store.get());
    QVERIFY2(view.start("FriendsView { width: 390; height: 800 }"), qPrintable(view.error));
    // The rows only appear once the virtual clock moves on; the remove tests use the same 350 ms
    // before waiting.
    view.clock.advance(350ms);
    QTRY_VERIFY(view.shows(QStringLiteral("friend-2")));
    QVERIFY(view.shows(QStringLiteral("friends-section-friend")));
    QVERIFY(!view.shows(QStringLiteral("friends-section-incoming")));
    QVERIFY(!view.shows(QStringLiteral("friends-empty")));
    QQuickItem *row = view.item(QStringLiteral("friend-2"));
    QVERIFY(findItem(row, QStringLiteral("friend-message"))->isVisible());
    QVERIFY(!findItem(row, QStringLiteral("friend-add"))->isVisible());

    // The call menu's video entry sets the call route; nothing is sent.
    const int sent = int(m_fx->server.requests().size());
    const auto click = [&view](QQuickItem *target) {
        // Grabbing the window forces a render, so item geometry and scene positions are current
        // before the click is aimed at the target's centre.
        view.window->grabWindow();
        QTest::mouseClick(view.window.get(), Qt::LeftButton, {},
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    };
    click(findItem(row, QStringLiteral("friend-call")));
    QQuickItem *video = nullptr;
    // The item must be visible and have height, because a popup can exist at zero size early in
    // its opening.
    QTRY_VERIFY((video = view.item(QStringLiteral("friend-call-video"))) && video->isVisible() && video->height() > 0);
    QTRY_VERIFY(atRest(view.window.get())); // the menu's opening transition
    click(video);
    QTRY_VERIFY(m_store->callRoute());
    QCOMPARE(m_store->callRoute()->userID, 2);
    QCOMPARE(m_store->callRoute()->name, QStringLiteral("<i>lis</i>"));
    QVERIFY(m_store->callRoute()->video);
    QCOMPARE(int(m_fx->server.requests().size()), sent);

    // A full swipe to the left asks first; removal waits for "Подтвердить".
    auto *friends = view.screen->property("model").value<FriendsModel *>();
    // The drag starts 140 px into the row. Twenty moves of 6 px, 10 ms apart, carry it 120 px
    // left, and the release happens at that same offset.
    const QPoint start = row->mapToScene(QPointF(140, row->height() / 2)).toPoint();
    QTest::mousePress(view.window.get(), Qt::LeftButton, {}, start);
    for (int step = 1; step <= 20; ++step)
        QTest::mouseMove(view.window.get(), start - QPoint(step * 6, 0), 10);
    QTest::mouseRelease(view.window.get(), Qt::LeftButton, {}, start - QPoint(120, 0), 10);
    // removing() being set means the question is pending; no remove request may go out yet.
    QTRY_VERIFY(friends->removing());
    QCOMPARE(friends->removing()->id, 2);
    QQuickItem *confirm = nullptr;
    QTRY_VERIFY((confirm = view.item(QStringLiteral("friends-confirm-remove"))) && confirm->isVisible());
    QVERIFY(settled(m_store->api().session()));
    QTRY_VERIFY(atRest(view.window.get())); // the dialog's opening transition
    QCOMPARE(m_fx->requestsTo(QStringLiteral("friends/remove/2")).size(), 0);
    click(confirm);
    // Exactly one remove request follows the confirmation, and the pending removal is cleared
    // afterwards.
    QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("friends/remove/2")).size(), 1);
    QVERIFY(!friends->removing());
}

void tst_ChatsViews::friendRowsRemoveByMouseAndKey_data()
{
    QTest::addColumn<QString>("way");
    // User 2 is in the friends list; user 4 only appears as an incoming request.
    QTest::addColumn<qint64>("user");
    QTest::newRow("friend, context menu") << "menu" << qint64(2);
    QTest::newRow("friend, Delete key") << "key" << qint64(2);
    QTest::newRow("request received, context menu") << "menu" << qint64(4);
    QTest::newRow("request received, Delete key") << "key" << qint64(4);
}

void tst_ChatsViews::friendRowsRemoveByMouseAndKey()
{
    // Declining a request or removing a friend without dragging: the row's context menu or the
    // Delete key on the chosen row ask the same question as the swipe.
    QFETCH(QString, way);
    QFETCH(qint64, user);
    m_fx->server.route("GET", "/api/v1/friends",
                       TestServer::json(200, envelope(R"({"friends":[{"id":2,"username":"lis","is_online":"yes"}]})")));
    m_fx->server.route("GET", "/api/v1/friends/requests",
                       TestServer::json(200, envelope(R"({"incoming":[{"id":4,"username":"sova"}],"outgoing":[]})")));
    ScreenView view;
    view.environment.setStore(m_store.get());
    QVERIFY2(view.start("FriendsView { width: 390; height: 800 }"), qPrintable(view.error));
    view.clock.advance(350ms);
    const QString name = QStringLiteral("friend-%1").arg(user);
    QTRY_VERIFY(view.shows(name));
    QQuickItem *row = view.item(name);
    auto *friends = view.screen->property("model").value<FriendsModel *>();
    // The window must be active for the right click's menu and the Delete key to reach it.
    // grabWindow then renders so row positions are current.
    view.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(view.window.get()));
    view.window->grabWindow();
    // The press lands 120 px in from the row's left edge, on the row itself rather than its
    // trailing buttons.
    const QPoint middle = row->mapToScene(QPointF(120, row->height() / 2)).toPoint();
    if (way == "menu") {
        QTest::mouseClick(view.window.get(), Qt::RightButton, {}, middle);
        QQuickItem *remove = nullptr;
        // The menu entry is searched from the window's content item, and it must have a real
        // height before it can be clicked.
        QTRY_VERIFY((remove = findItem(view.window->contentItem(), QStringLiteral("friend-menu-remove"))) && remove->isVisible()
                    && remove->height() > 0);
        QTRY_VERIFY(atRest(view.window.get())); // the menu's opening transition
        QTest::mouseClick(view.window.get(), Qt::LeftButton, {},
                          remove->mapToScene(QPointF(remove->width() / 2, remove->height() / 2)).toPoint());
    } else {
        // Focus is given with the Tab reason, as if reached by keyboard, so the Delete key is
        // handled by the chosen row.
        row->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(row->hasActiveFocus());
        QTest::keyClick(view.window.get(), Qt::Key_Delete);
    }
    QTRY_VERIFY(friends->removing());
    QCOMPARE(friends->removing()->id, user);
    QQuickItem *confirm = nullptr;
    QTRY_VERIFY((confirm = view.item(QStringLiteral("friends-confirm-remove"))) && confirm->isVisible());
    // Whichever way removal was asked for, nothing is sent before confirmation.
    QCOMPARE(m_fx->requestsTo(QStringLiteral("friends/remove/%1").arg(user)).size(), 0);
}

void tst_ChatsViews::chatFollowsTheEnginesScenePhase()
{
    m_fx->server.route("GET", "/api/v1/mobile/messages/5", TestServer::json(200, messages(1, 2)));
    // The phase is Background before the view is built and is handed to start, so the chat sees it
    // from its first moment.
    ScenePhase phase;
    phase.setPhase(ScenePhase::Phase::Background);
    ScreenView view;
    view.environment.setStore(m_store.get());
    QVERIFY2(view.start("ChatView { width: 390; height: 800 }",
                        {{"route", QVariant::fromValue(ChatRoute{5, QStringLiteral("lisenok")})}}, &phase), qPrintable(view.error));
    // Ten virtual seconds in the background bring no request to messages/5 at all: the chat
    // neither loads nor polls.
    view.clock.advance(10s);
    QVERIFY(settled(m_store->api().session()));
    QCOMPARE(m_fx->requestsTo(QStringLiteral("mobile/messages/5")).size(), 0);
    // Switching to Active is enough to start the load; the clock is not advanced.
    phase.setPhase(ScenePhase::Phase::Active);
    QTRY_VERIFY(view.shows(QStringLiteral("message-2")));
}

void tst_ChatsViews::attachmentPickerPicksAFile()
{
    // "+" opens the app's own file dialog (no platform theme here): a folder opens with a
    // click, a file is taken with "Открыть" and becomes the attachment.
    m_fx->server.route("GET", "/api/v1/mobile/messages/5", TestServer::json(200, messages(1, 2)));
    // The temporary folder and its files are removed when `files` goes out of scope at the end of
    // the test.
    QTemporaryDir files;
    // A subfolder holding a PNG, plus a text note at the top level, so the dialog has both a
    // folder to open and plain files to choose.
    QVERIFY(QDir(files.path()).mkpath(QStringLiteral("Кадры")));
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::magenta);
    QVERIFY(picture.save(files.filePath(QStringLiteral("Кадры/kadr.png")), "PNG"));
    QFile note(files.filePath(QStringLiteral("заметка.txt")));
    QVERIFY(note.open(QIODevice::WriteOnly) && note.write("текст") > 0);
    note.close();

    ScreenView view;
    QVERIFY2(startChat(view), qPrintable(view.error));
    auto *chat = view.screen->property("model").value<ChatModel *>();
    QTRY_VERIFY(view.shows(QStringLiteral("message-2")));
    // Clicks the centre of a visible item, or double-clicks it when twice is true, after a render
    // so positions are current.
    const auto click = [&view](QQuickItem *target, bool twice = false) {
        QVERIFY(target && target->isVisible());
        view.window->grabWindow();
        const QPoint at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        if (twice)
            QTest::mouseDClick(view.window.get(), Qt::LeftButton, {}, at);
        else
            QTest::mouseClick(view.window.get(), Qt::LeftButton, {}, at);
    };
    click(view.item(QStringLiteral("chat-attach")));
    // The picker object is found by objectName among the screen's children, not among the visual
    // items.
    QObject *picker = view.screen->findChild<QObject *>(QStringLiteral("chat-importer"));
    QVERIFY(picker);
    QTRY_VERIFY(picker->property("opened").toBool());
    // The model holds an importer only while the picker is open; it is gone once a file is taken.
    QVERIFY(chat->importer());
    QObject *dialog = picker->property("dialog").value<QObject *>();
    QVERIFY(dialog);
    QCOMPARE(view.item(QStringLiteral("file-dialog-title"))->property("text").toString(), QStringLiteral("Вложение"));
    // The dialog is pointed straight at the temporary folder instead of being browsed there.
    dialog->setProperty("currentFolder", QUrl::fromLocalFile(files.path()));
    QTRY_VERIFY(view.shows(QStringLiteral("file-Кадры")));
    QVERIFY(view.shows(QStringLiteral("file-заметка.txt")));
    QTRY_VERIFY(atRest(view.window.get())); // the dialog's opening and its list settle
    // QImage::save does not create folders, so the smoke folder is made first.
    QDir().mkpath(TestPaths::build(QStringLiteral("smoke")));
    QVERIFY(view.window->grabWindow().save(TestPaths::build(QStringLiteral("smoke/attachment-picker.png")), "PNG"));

    // Open stays disabled until a file is selected; a single click on the folder enters it.
    QVERIFY(!view.item(QStringLiteral("file-dialog-open"))->isEnabled());
    click(view.item(QStringLiteral("file-Кадры")));
    QTRY_VERIFY(view.shows(QStringLiteral("file-kadr.png")));
    click(view.item(QStringLiteral("file-kadr.png")));
    QTRY_VERIFY(view.item(QStringLiteral("file-dialog-open"))->isEnabled());
    click(view.item(QStringLiteral("file-dialog-open")));
    QTRY_VERIFY(!picker->property("opened").toBool());
    QTRY_COMPARE(chat->attachmentName().toString(), QStringLiteral("kadr.png"));
    QVERIFY(!chat->importer());
    // A successful pick raises no alert in the store.
    QVERIFY(!m_store->alert());
    // The keyboard is back in the text field, to write the message that goes with the file.
    QQuickItem *field = view.item(QStringLiteral("chat-field"));
    QVERIFY(field->hasActiveFocus());

    // Once more: a double click takes the file; Escape would have left without one.
    click(view.item(QStringLiteral("chat-attach")));
    QTRY_VERIFY(picker->property("opened").toBool());
    dialog->setProperty("currentFolder", QUrl::fromLocalFile(files.path()));
    QTRY_VERIFY(view.shows(QStringLiteral("file-заметка.txt")));
    // The window is activated before Escape, so the key reaches the open dialog.
    view.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(view.window.get()));
    QTest::keyClick(view.window.get(), Qt::Key_Escape);
    QTRY_VERIFY(!picker->property("opened").toBool());
    // Leaving with Escape keeps the attachment taken earlier.
    QCOMPARE(chat->attachmentName().toString(), QStringLiteral("kadr.png"));
    click(view.item(QStringLiteral("chat-attach")));
    QTRY_VERIFY(picker->property("opened").toBool());
    dialog->setProperty("currentFolder", QUrl::fromLocalFile(files.path()));
    QTRY_VERIFY(view.shows(QStringLiteral("file-заметка.txt")));
    QTRY_VERIFY(atRest(view.window.get()));
    // A double click on a file both takes it and closes the dialog, without pressing Open.
    click(view.item(QStringLiteral("file-заметка.txt")), true);
    QTRY_COMPARE(chat->attachmentName().toString(), QStringLiteral("заметка.txt"));
    QTRY_VERIFY(!picker->property("opened").toBool());
    QVERIFY(field->hasActiveFocus());
}

void tst_ChatsViews::attachmentPickerThatCannotBeMadeSaysSo()
{
    // A dialog whose QML module is missing: the alert names it and the app goes on.
    m_fx->server.route("GET", "/api/v1/mobile/messages/5", TestServer::json(200, messages(1, 2)));
    ScreenView view;
    QVERIFY2(startChat(view), qPrintable(view.error));
    QObject *picker = view.screen->findChild<QObject *>(QStringLiteral("chat-importer"));
    QVERIFY(picker);
    // The picker is pointed at a dialog file that cannot be built. Opening it must turn into a
    // store alert instead of an open picker.
    picker->setProperty("ownDialog", QUrl::fromLocalFile(TestPaths::data(QStringLiteral("UnbuildableDialog.qml"))));
    QQuickItem *attach = view.item(QStringLiteral("chat-attach"));
    view.window->grabWindow();
    QTest::mouseClick(view.window.get(), Qt::LeftButton, {}, attach->mapToScene(QPointF(attach->width() / 2, attach->height() / 2)).toPoint());
    QTRY_VERIFY(m_store->alert());
    // The alert text is compared in full, including the module it names.
    QCOMPARE(*m_store->alert(), QStringLiteral("Не удалось открыть окно выбора файла: не установлен модуль Mivora.NoSuchModule."));
    QVERIFY(!picker->property("opened").toBool());
    QVERIFY(view.shows(QStringLiteral("chat-field")));
}

void tst_ChatsViews::enterSendsAndShiftEnterBreaksTheLine()
{
    m_fx->server.route("GET", "/api/v1/mobile/messages/5", TestServer::json(200, messages(1, 2)));
    m_fx->server.route("POST", "/api/v1/mobile/messages/5",
                       TestServer::json(200, envelope(R"({"message":{"id":3,"sender_id":7,"content":"a\nb"}})")));
    ScreenView view;
    QVERIFY2(startChat(view), qPrintable(view.error));
    auto *chat = view.screen->property("model").value<ChatModel *>();
    QTRY_VERIFY(view.shows(QStringLiteral("message-2")));
    view.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(view.window.get()));
    QQuickItem *field = view.item(QStringLiteral("chat-field"));
    field->forceActiveFocus();
    // Shift+Return puts a line break into the draft instead of sending, giving "a\nb".
    QTest::keyClick(view.window.get(), Qt::Key_A);
    QTest::keyClick(view.window.get(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(view.window.get(), Qt::Key_B);
    QCOMPARE(chat->draft(), QStringLiteral("a\nb"));
    // Counts only POSTs to messages/5, so the page GETs made by loading and polling do not count.
    const auto posts = [this] {
        qsizetype count = 0;
        for (const auto &request : m_fx->requestsTo(QStringLiteral("mobile/messages/5")))
            count += request.method == "POST";
        return count;
    };
    QCOMPARE(posts(), 0);
    // A plain Return sends the draft as one POST and empties it.
    QTest::keyClick(view.window.get(), Qt::Key_Return);
    QTRY_COMPARE(posts(), 1);
    QTRY_VERIFY(chat->draft().isEmpty());
    QVERIFY(!chat->draft().contains(u'\n'));
}

void tst_ChatsViews::fileDialogGivesTheKeyboardBack()
{
    // The app's own file dialog, opened by keyboard from "+", holds the keyboard while it shows
    // (its file list has it); Escape closes it and the keyboard is back on "+", by Tab's reason,
    // so its ring shows again and Space opens the dialog once more.
    m_fx->server.route("GET", "/api/v1/mobile/messages/5", TestServer::json(200, messages(1, 2)));
    ScreenView view;
    QVERIFY2(startChat(view), qPrintable(view.error));
    QTRY_VERIFY(view.shows(QStringLiteral("message-2")));
    QQuickWindow *window = view.window.get();
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // tabUntil presses Tab up to 30 times. If focus never arrives, the names it reached are
    // printed in the failure message.
    const QStringList reached = tabUntil(window, QStringLiteral("chat-attach"), 30);
    QQuickItem *attach = view.item(QStringLiteral("chat-attach"));
    QVERIFY2(attach->hasActiveFocus(), qPrintable(reached.join(u',')));
    QObject *picker = view.screen->findChild<QObject *>(QStringLiteral("chat-importer"));
    QVERIFY(picker);

    // Two rounds: the second proves that focus given back after Escape still opens the dialog with
    // Space.
    for (int round = 0; round < 2; ++round) {
        QTest::keyClick(window, Qt::Key_Space);
        QTRY_VERIFY(picker->property("opened").toBool());
        QQuickItem *files = view.item(QStringLiteral("file-dialog-list"));
        QVERIFY(files);
        QTRY_VERIFY(files->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_Escape);
        // The test waits for the dialog's own visible property to drop, then checks that the
        // picker no longer reports opened.
        QTRY_VERIFY(!picker->property("dialog").value<QObject *>()->property("visible").toBool());
        QVERIFY(!picker->property("opened").toBool());
        QTRY_COMPARE(window->activeFocusItem(), attach);
        // The Tab reason matters because, per the checks that follow, it lets the button show its
        // focus ring again.
        QCOMPARE(attach->property("focusReason").toInt(), int(Qt::TabFocusReason));
        QVERIFY(attach->property("visualFocus").toBool());
    }
}

void tst_ChatsViews::tabLandsOnTheNewestMessage()
{
    // The messages are in the Tab chain: Shift+Tab from "+" lands on the newest one, the list
    // still at its end; Up goes to the one before, and Tab goes on to the composer.
    m_fx->server.route("GET", "/api/v1/mobile/messages/5", TestServer::json(200, messages(1, 40)));
    ScreenView view;
    QVERIFY2(startChat(view), qPrintable(view.error));
    auto *chat = view.screen->property("model").value<ChatModel *>();
    QTRY_VERIFY(view.shows(QStringLiteral("message-40")));
    QTRY_VERIFY(chat->nearBottom());
    QTRY_VERIFY(!chat->loading());
    QQuickItem *list = view.item(QStringLiteral("chat-messages"));
    QQuickWindow *window = view.window.get();
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // The list at its end: the newest message whole in view, the end marker seen.
    const auto atEnd = [&] {
        window->grabWindow();
        QQuickItem *newest = view.item(QStringLiteral("message-40"));
        const qreal bottom = newest ? newest->mapToItem(list, QPointF(0, newest->height())).y() : -1;
        return chat->nearBottom() && bottom > 0 && bottom <= list->height();
    };
    QTRY_VERIFY(atEnd());

    // The chain starts from "+" reached as by Tab, so Shift+Tab steps back into the message list.
    view.item(QStringLiteral("chat-attach"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
    QTRY_VERIFY(window->activeFocusItem());
    QCOMPARE(window->activeFocusItem()->objectName(), QStringLiteral("message-40"));
    QCOMPARE(window->activeFocusItem()->property("focusReason").toInt(), int(Qt::TabFocusReason));
    QVERIFY(atEnd());

    // Up moves within the list, from message 40 to 39, without leaving it.
    QTest::keyClick(window, Qt::Key_Up);
    QCOMPARE(window->activeFocusItem()->objectName(), QStringLiteral("message-39"));
    // Tab from any message leaves the list for "+", not for the next message.
    QTest::keyClick(window, Qt::Key_Tab);
    QCOMPARE(window->activeFocusItem()->objectName(), QStringLiteral("chat-attach"));

    // Round the whole chain forwards, Tab lands there too, never on the oldest message.
    const QStringList reached = tabUntil(window, QStringLiteral("message-40"), 30);
    // Going all the way round forwards must enter the list at message 40; reaching message 1 would
    // mean the list was entered at its oldest end.
    QVERIFY2(!reached.contains(QStringLiteral("message-1")), qPrintable(reached.join(u',')));
    QCOMPARE(window->activeFocusItem()->objectName(), QStringLiteral("message-40"));
    QVERIFY(atEnd());
}

void tst_ChatsViews::tabLeavesTheComposer()
{
    // Tab and Shift+Tab go from control to control: the text field never takes a tab.
    m_fx->server.route("GET", "/api/v1/mobile/messages/5", TestServer::json(200, messages(1, 2)));
    m_fx->server.route("POST", "/api/v1/mobile/messages/5",
                       TestServer::json(200, envelope(R"({"message":{"id":3,"sender_id":7,"content":"x"}})")));
    ScreenView view;
    QVERIFY2(startChat(view), qPrintable(view.error));
    auto *chat = view.screen->property("model").value<ChatModel *>();
    QTRY_VERIFY(view.shows(QStringLiteral("message-2")));
    view.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(view.window.get()));
    QQuickItem *field = view.item(QStringLiteral("chat-field"));
    field->forceActiveFocus();
    // Tab moves focus out of the field instead of inserting a tab character.
    QTest::keyClick(view.window.get(), Qt::Key_Tab);
    QVERIFY(!field->hasActiveFocus());
    // Shift+Tab brings focus back with the Backtab reason.
    QTest::keyClick(view.window.get(), Qt::Key_Tab, Qt::ShiftModifier);
    QVERIFY(field->hasActiveFocus());
    QCOMPARE(field->property("focusReason").toInt(), int(Qt::BacktabFocusReason));
    // Key_Backtab with Shift leaves the field just as Shift+Tab returned to it, so both key forms
    // are covered.
    QTest::keyClick(view.window.get(), Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(!field->hasActiveFocus());
    QTest::keyClick(view.window.get(), Qt::Key_Tab);
    QVERIFY(field->hasActiveFocus());
    QTest::keyClick(view.window.get(), Qt::Key_X);
    QCOMPARE(chat->draft(), QStringLiteral("x"));
    // Return sends the single character typed after the Tab round trip.
    QTest::keyClick(view.window.get(), Qt::Key_Return);
    QTRY_VERIFY(chat->draft().isEmpty());
    QList<QByteArray> sent;
    for (const auto &request : m_fx->requestsTo(QStringLiteral("mobile/messages/5")))
        if (request.method == "POST")
            sent.append(request.body);
    // Exactly one POST went out, and its body is the JSON with the typed content.
    QCOMPARE(sent, QList<QByteArray>{R"({"content":"x"})"});
}

// Creates the application object and runs the slots in order. The moc include is needed because
// the Q_OBJECT class is declared in this file.
QTEST_MAIN(tst_ChatsViews)
#include "tst_ChatsViews.moc"
