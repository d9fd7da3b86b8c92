// The friends screen's model over a real store and client against the HTTPS test server, with
// the 0.35 s wait in virtual time: the debounced search and its stale replies, the two lists
// fetched together, the sections, the trailing controls, the actions and their reloads, opening
// a conversation and the call route.

#include "Features/Friends/FriendsModel.h"

#include "Core/Service/APIClient.h"
#include "Support/Awaited.h"
#include "Support/ManualClock.h"
#include "Support/ReplyReads.h"
#include "Support/Running.h"
#include "Support/Settled.h"
#include "Support/StoreFixture.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace std::chrono_literals;

namespace {

// The signed-in user's id. `init` puts it in the session, and `controls` passes it to
// `FriendsModel::control`. There, a search hit carrying this id gets "none" unless its status is
// pending.
constexpr qint64 kViewer = 7;

// Builds one user object as JSON text; `extra` is pasted just before the closing brace, so it must
// start with a comma. For example, `user(2)` gives {"id":2,"username":"user2"}, and `user(2,
// ",\"a\":1")` gives {"id":2,"username":"user2","a":1}.
QByteArray user(qint64 id, const QByteArray &extra = {})
{
    return "{\"id\":" + QByteArray::number(id) + ",\"username\":\"user" + QByteArray::number(id) + "\"" + extra + "}";
}

// Collects the "title" of every section in the order the model lists them, so comparing the result
// also checks the order of the sections.
QStringList sectionTitles(const FriendsModel &model)
{
    QStringList titles;
    for (const QVariant &section : model.sections())
        titles.append(section.toMap().value("title").toString());
    return titles;
}

// `value(section)` yields an empty QVariant for an index past the end, so asking for a section the
// model does not have gives an empty list instead of failing.
QVariantList rowsOf(const FriendsModel &model, int section)
{
    return model.sections().value(section).toMap().value("rows").toList();
}

} // namespace

// Each test gets a fresh fixture, store and model from `init`. The model's clock is the manual
// one, so the search wait only passes when a test calls `advance`; nothing moves on real time
// alone.
class tst_FriendsModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstLoadWaitsAndFetchesBothLists();
    void typingSendsOneSearch();
    void staleSearchRepliesAreDropped();
    void searchTextIsNotTrimmed();
    void sectionsFollowTheTextAtOnce();
    void emptyLists();
    void friendsFailureWinsAndCancelsTheOther();
    void requestsFailureKeepsTheOldLists();
    void controls_data();
    void controls();
    void onlineLine_data();
    void onlineLine();
    void acceptReloads();
    void failedActionGoesToTheAlert();
    void removalWaitsForConfirmation();
    void openConversation_data();
    void openConversation();
    void callSetsTheRoute();
    void signedOutLoadsNothing();
    void largeRepliesAreReadAndFreedOffTheGUIThread_data();
    void largeRepliesAreReadAndFreedOffTheGUIThread();

private:
    // The tests pass the part of the path after /api/v1/. The counts below expect "friends" not to
    // include "friends/requests" or "friends/accept/3".
    QList<TestServer::Request> requestsTo(const QString &path) const { return m_fx->requestsTo(path); }
    void settle();

    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
    // Holds a raw pointer to `m_store` through `setStore`, which is why `cleanup` destroys it
    // first.
    std::unique_ptr<FriendsModel> m_model;
    // A plain member shared by all tests. It is handed to each new model in `init`, and the model
    // is reset in `cleanup` before the clock goes away.
    ManualClock m_clock;
};

// The session uses token "token-a" and `kViewer`, so the model counts as signed in. Each route
// answers at once. The search route echoes the decoded `q` as the username of a user with id 9, so
// a row's username shows which text reached the server.
void tst_FriendsModel::init()
{
    m_fx = std::make_unique<StoreFixture>();
    m_store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), kViewer));
    m_fx->server.route("GET", "/api/v1/friends", TestServer::json(200, envelope("{\"friends\":[" + user(2) + "]}")));
    m_fx->server.route("GET", "/api/v1/friends/requests",
                       TestServer::json(200, envelope("{\"incoming\":[" + user(3) + "],\"outgoing\":[" + user(4) + "]}")));
    m_fx->server.route("GET", "/api/v1/friends/search", [](const std::shared_ptr<TestServer::Exchange> &exchange) {
        // `FullyDecoded` turns an encoded space back into " ", which `searchTextIsNotTrimmed`
        // relies on.
        const QString q = QUrlQuery(exchange->request().query).queryItemValue("q", QUrl::FullyDecoded);
        TestServer::json(200, envelope("{\"users\":[{\"id\":9,\"username\":\"" + q.toUtf8() + "\"}]}"))(exchange);
    });
    m_model = std::make_unique<FriendsModel>();
    m_model->setClock(m_clock);
    m_model->setStore(m_store.get());
}

// Reverse order of creation: the model points at the store, and the store was made by the fixture
// and talks to its server.
void tst_FriendsModel::cleanup()
{
    m_model.reset();
    m_store.reset();
    m_fx.reset();
}

// Polls with QTRY until the model's value stops loading, and fails the test if that takes longer
// than QTRY's timeout.
void tst_FriendsModel::settle()
{
    QTRY_VERIFY(!m_model->value().loading());
}

// At 349 ms nothing has been sent, even once the session has finished its work; the 350th
// millisecond sends both lists together. The three sections come in the order incoming, friends,
// outgoing, each with the control its row should have.
void tst_FriendsModel::firstLoadWaitsAndFetchesBothLists()
{
    m_model->setAppears(true);
    m_clock.advance(349ms);
    QVERIFY(settled(m_store->api().session()));
    QCOMPARE(m_fx->server.requests().size(), 0);
    m_clock.advance(1ms);
    QTRY_VERIFY(m_model->value().hasValue());
    QCOMPARE(requestsTo("friends").size(), 1);
    QCOMPARE(requestsTo("friends/requests").size(), 1);
    QCOMPARE(sectionTitles(*m_model), (QStringList{"Входящие заявки", "Друзья", "Отправленные заявки"}));
    QCOMPARE(rowsOf(*m_model, 0).first().toMap().value("control").toString(), QStringLiteral("accept"));
    QCOMPARE(rowsOf(*m_model, 1).first().toMap().value("control").toString(), QStringLiteral("call"));
    QCOMPARE(rowsOf(*m_model, 2).first().toMap().value("control").toString(), QStringLiteral("pending"));
    QVERIFY(!m_model->showsEmpty());
    // Coming back to the screen loads again, after the wait.
    m_model->setAppears(false);
    m_model->setAppears(true);
    m_clock.advance(350ms);
    QTRY_COMPARE(requestsTo("friends").size(), 2);
}

// Keystrokes come 200 ms apart, each under 350 ms, so every change restarts the wait. After the
// last one, 200 + 150 = 350 ms sends a single search with "lise". The lists are never fetched,
// because non-empty text replaced the pending list load.
void tst_FriendsModel::typingSendsOneSearch()
{
    m_model->setAppears(true);
    for (const char *text : {"l", "li", "lis", "lise"}) {
        m_model->setSearch(text);
        m_clock.advance(200ms);
    }
    QVERIFY(settled(m_store->api().session()));
    QCOMPARE(m_fx->server.requests().size(), 0);
    m_clock.advance(150ms);
    QTRY_COMPARE(requestsTo("friends/search").size(), 1);
    QCOMPARE(QUrlQuery(requestsTo("friends/search").first().query).queryItemValue("q"), QStringLiteral("lise"));
    QCOMPARE(requestsTo("friends").size(), 0);
    settle();
    QCOMPARE(rowsOf(*m_model, 0).first().toMap().value("username").toString(), QStringLiteral("lise"));
}

void tst_FriendsModel::staleSearchRepliesAreDropped()
{
    // From here on, search requests are held without an answer, so a test can respond to each
    // exchange by hand.
    m_fx->server.route("GET", "/api/v1/friends/search", TestServer::hold());
    m_model->setAppears(true);
    m_model->setSearch(QStringLiteral("ann"));
    m_clock.advance(350ms);
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    // The text changes while "ann" is in flight: its reply, however late, never shows.
    m_model->setSearch(QStringLiteral("bob"));
    m_clock.advance(350ms);
    QTRY_COMPARE(requestsTo("friends/search").size(), 2);
    // At least one exchange is still waiting: the "ann" exchange may already have been closed when
    // its search was superseded.
    QTRY_VERIFY(m_fx->server.waiting().size() >= 1);
    const auto waiting = m_fx->server.waiting();
    waiting.last()->respond(200, envelope(R"({"users":[{"id":5,"username":"bob"}]})"));
    QTRY_VERIFY(m_model->value().hasValue());
    // Answers "ann" only if its connection is still open. Either way, the rows must show only
    // "bob", and no error may appear.
    if (waiting.size() > 1 && waiting.first()->isConnected())
        waiting.first()->respond(200, envelope(R"({"users":[{"id":4,"username":"ann"}]})"));
    QVERIFY(settled(m_store->api().session()));
    QCOMPARE(rowsOf(*m_model, 0).size(), 1);
    QCOMPARE(rowsOf(*m_model, 0).first().toMap().value("username").toString(), QStringLiteral("bob"));
    QVERIFY(!m_model->value().error());
}

// A single space counts as search text and is sent unchanged. Setting the text back to empty
// returns to the two lists. Exactly one list load happens, because the search started together
// with the first appearance took its place.
void tst_FriendsModel::searchTextIsNotTrimmed()
{
    m_model->setAppears(true);
    m_model->setSearch(QStringLiteral(" "));
    m_clock.advance(350ms);
    QTRY_COMPARE(requestsTo("friends/search").size(), 1);
    QCOMPARE(QUrlQuery(requestsTo("friends/search").first().query).queryItemValue("q"), QStringLiteral(" "));
    settle();
    // Clearing the field loads the two lists again.
    m_model->setSearch(QString());
    m_clock.advance(350ms);
    QTRY_COMPARE(requestsTo("friends").size(), 1);
    QTRY_COMPARE(requestsTo("friends/requests").size(), 1);
}

void tst_FriendsModel::sectionsFollowTheTextAtOnce()
{
    m_model->setAppears(true);
    m_clock.advance(350ms);
    QTRY_VERIFY(m_model->value().hasValue());
    settle();
    // Before the search answers: an empty "Результаты поиска" read from the lists value.
    m_model->setSearch(QStringLiteral("x"));
    QCOMPARE(sectionTitles(*m_model), QStringList{"Результаты поиска"});
    QVERIFY(rowsOf(*m_model, 0).isEmpty());
    m_clock.advance(350ms);
    QTRY_COMPARE(rowsOf(*m_model, 0).size(), 1);
    QCOMPARE(rowsOf(*m_model, 0).first().toMap().value("removable").toBool(), false);
    // Cleared: an empty "Друзья" until the lists come back.
    m_model->setSearch(QString());
    QCOMPARE(sectionTitles(*m_model), QStringList{"Друзья"});
    QVERIFY(rowsOf(*m_model, 0).isEmpty());
}

void tst_FriendsModel::emptyLists()
{
    m_fx->server.route("GET", "/api/v1/friends", TestServer::json(200, envelope(R"({"friends":[]})")));
    // A requests reply without "incoming" or "outgoing" leaves only the friends section. The
    // missing key stays a null JSONValue in the model's value; it is not filled in with an empty
    // list.
    m_fx->server.route("GET", "/api/v1/friends/requests", TestServer::json(200, envelope(R"({})")));
    m_model->setAppears(true);
    m_clock.advance(350ms);
    QTRY_VERIFY(m_model->value().hasValue());
    QCOMPARE(sectionTitles(*m_model), QStringList{"Друзья"});
    QVERIFY(m_model->showsEmpty());
    QCOMPARE((*m_model->value().value())["incoming"], JSONValue());

    m_fx->server.route("GET", "/api/v1/friends/search", TestServer::json(200, envelope(R"({"users":[]})")));
    m_model->setSearch(QStringLiteral("zz"));
    m_clock.advance(350ms);
    QTRY_COMPARE(requestsTo("friends/search").size(), 1);
    settle();
    QCOMPARE(sectionTitles(*m_model), QStringList{"Результаты поиска"});
    QVERIFY(m_model->showsEmpty());
    // With a search and no hits, the empty state's title carries the searched text.
    QVERIFY(m_model->emptyTitle().contains(QStringLiteral("zz")));
}

// The friends request fails at once while the requests request is held. The error text comes from
// the server's failure body, the previous value stays, and loading ends without waiting for the
// held request.
void tst_FriendsModel::friendsFailureWinsAndCancelsTheOther()
{
    m_model->setAppears(true);
    m_clock.advance(350ms);
    QTRY_VERIFY(m_model->value().hasValue());
    settle();
    const JSONValue before = *m_model->value().value();
    m_fx->server.route("GET", "/api/v1/friends", TestServer::json(500, failure("Друзья недоступны")));
    m_fx->server.route("GET", "/api/v1/friends/requests", TestServer::hold());
    m_model->retry();
    QTRY_VERIFY(m_model->value().error());
    QCOMPARE(*m_model->value().error(), QStringLiteral("Друзья недоступны"));
    QCOMPARE(*m_model->value().value(), before);
    // The held requests request was called off.
    QTRY_VERIFY(m_fx->server.requests().last().connectionClosed || !m_fx->server.waiting().first()->isConnected());
    QVERIFY(!m_model->value().loading());
}

// Friends succeeds with an empty list, but the requests reply is not JSON. The model reports the
// generic unexpected-reply text and keeps the whole earlier value instead of mixing in the new
// friends list.
void tst_FriendsModel::requestsFailureKeepsTheOldLists()
{
    m_model->setAppears(true);
    m_clock.advance(350ms);
    QTRY_VERIFY(m_model->value().hasValue());
    settle();
    const JSONValue before = *m_model->value().value();
    m_fx->server.route("GET", "/api/v1/friends", TestServer::json(200, envelope("{\"friends\":[]}")));
    m_fx->server.route("GET", "/api/v1/friends/requests", TestServer::json(200, "not json"));
    m_model->refresh();
    QTRY_VERIFY(m_model->value().error());
    QCOMPARE(*m_model->value().error(), QStringLiteral("Сервер вернул неожиданный ответ. Попробуйте ещё раз."));
    QCOMPARE(*m_model->value().value(), before); // no partial value
}

// Each row maps a mode and a user JSON to the expected control. An "accepted" status turns an
// incoming or search row into "call". For the viewer's own id, "pending" still wins over "none".
void tst_FriendsModel::controls_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("control");
    QTest::newRow("a friend") << "friend" << user(2) << "call";
    QTest::newRow("incoming") << "incoming" << user(2) << "accept";
    QTest::newRow("incoming but accepted") << "incoming" << user(2, R"(,"friendship_status":"accepted")") << "call";
    QTest::newRow("outgoing") << "outgoing" << user(2) << "pending";
    QTest::newRow("search: a stranger") << "search" << user(2) << "add";
    QTest::newRow("search: accepted") << "search" << user(2, R"(,"friendship_status":"accepted")") << "call";
    QTest::newRow("search: pending") << "search" << user(2, R"(,"friendship_status":"pending")") << "pending";
    QTest::newRow("search: the viewer") << "search" << user(kViewer) << "none";
    QTest::newRow("search: the viewer, pending") << "search" << user(kViewer, R"(,"friendship_status":"pending")") << "pending";
}

void tst_FriendsModel::controls()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, json);
    QFETCH(QString, control);
    // The Record is built from the object's "id" and the whole decoded object, as the model builds
    // its rows.
    const auto value = JSONValue::decode(json);
    QVERIFY(value);
    QCOMPARE(FriendsModel::control(mode, Record{(*value)["id"].integer(), *value}, kViewer), control);
}

// The text "TRUE" and the number 1 count as online; the number 2 and false do not.
void tst_FriendsModel::onlineLine_data()
{
    QTest::addColumn<QByteArray>("online");
    QTest::addColumn<bool>("shown");
    QTest::newRow("TRUE as text") << QByteArray("\"TRUE\"") << true;
    QTest::newRow("the number 1") << QByteArray("1") << true;
    QTest::newRow("the number 2") << QByteArray("2") << false;
    QTest::newRow("false") << QByteArray("false") << false;
}

void tst_FriendsModel::onlineLine()
{
    QFETCH(QByteArray, online);
    QFETCH(bool, shown);
    // Only the friends route changes. The requests reply still has incoming and outgoing users, so
    // the friend's row sits in section 1.
    m_fx->server.route("GET", "/api/v1/friends", TestServer::json(200, envelope("{\"friends\":[" + user(2, ",\"is_online\":" + online) + "]}")));
    m_model->setAppears(true);
    m_clock.advance(350ms);
    QTRY_VERIFY(m_model->value().hasValue());
    QCOMPARE(rowsOf(*m_model, 1).first().toMap().value("online").toBool(), shown);
}

// The first incoming row is user 3. Accepting it posts `{}` to accept/3, then reloads with user 3
// among the friends and no requests left.
void tst_FriendsModel::acceptReloads()
{
    m_model->setAppears(true);
    m_clock.advance(350ms);
    QTRY_VERIFY(m_model->value().hasValue());
    settle();
    m_fx->server.route("POST", "/api/v1/friends/accept/3", TestServer::json(200, envelope("{}")));
    m_fx->server.route("GET", "/api/v1/friends", TestServer::json(200, envelope("{\"friends\":[" + user(2) + "," + user(3) + "]}")));
    m_fx->server.route("GET", "/api/v1/friends/requests", TestServer::json(200, envelope("{\"incoming\":[],\"outgoing\":[]}")));
    const QVariant row = rowsOf(*m_model, 0).first();
    QObject *task = m_model->act(QStringLiteral("accept"), row);
    // The task's `finished` comes only after the reload. So right after it, without waiting, there
    // are two friends requests and a single "Друзья" section with two rows.
    QSignalSpy finished(task, SIGNAL(finished()));
    QTRY_COMPARE(finished.size(), 1);
    // The button's task ends only after the reload.
    QCOMPARE(requestsTo("friends").size(), 2);
    QCOMPARE(requestsTo("friends/accept/3").first().body, QByteArray("{}"));
    QCOMPARE(sectionTitles(*m_model), QStringList{"Друзья"});
    QCOMPARE(rowsOf(*m_model, 0).size(), 2);
}

void tst_FriendsModel::failedActionGoesToTheAlert()
{
    m_model->setAppears(true);
    m_clock.advance(350ms);
    QTRY_VERIFY(m_model->value().hasValue());
    settle();
    m_fx->server.route("POST", "/api/v1/friends/add/9", TestServer::json(422, failure("Заявка уже отправлена.")));
    // A 422 with a failure body puts its message into the store's alert, and nothing is reloaded.
    // `run.wait()` still succeeds: the failure goes to the alert, not to the caller.
    Running<void> run(m_model->action(QStringLiteral("add"), Record{9, JSONValue::object({{"id", 9}})}));
    QVERIFY(run.wait());
    QCOMPARE(m_store->alert(), std::optional<QString>(QStringLiteral("Заявка уже отправлена.")));
    QCOMPARE(requestsTo("friends").size(), 1); // nothing reloaded
}

// `askRemoval` only records the row as `removing`; nothing is sent until `confirmRemoval`.
// `cancelRemoval` clears it. Confirming clears it at once, then posts remove/2 and reloads the
// lists.
void tst_FriendsModel::removalWaitsForConfirmation()
{
    m_model->setAppears(true);
    m_clock.advance(350ms);
    QTRY_VERIFY(m_model->value().hasValue());
    settle();
    m_fx->server.route("POST", "/api/v1/friends/remove/2", TestServer::json(200, envelope("{}")));
    const QVariant row = rowsOf(*m_model, 1).first();
    m_model->askRemoval(row);
    QVERIFY(m_model->removing());
    QCOMPARE(m_model->removing()->id, 2);
    QVERIFY(settled(m_store->api().session()));
    QCOMPARE(requestsTo("friends/remove/2").size(), 0);
    m_model->cancelRemoval();
    QVERIFY(!m_model->removing());
    m_model->askRemoval(row);
    m_model->confirmRemoval();
    QVERIFY(!m_model->removing()); // cleared at once
    QTRY_COMPARE(requestsTo("friends/remove/2").size(), 1);
    QTRY_COMPARE(requestsTo("friends").size(), 2);
}

// A conversation id given as a number or as numeric text is used. A missing id or a zero counts as
// an unexpected reply.
void tst_FriendsModel::openConversation_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<qint64>("conversation");
    QTest::newRow("a number") << envelope(R"({"conversation_id":12})") << qint64(12);
    QTest::newRow("a numeric text") << envelope(R"({"conversation_id":"13"})") << qint64(13);
    QTest::newRow("missing") << envelope(R"({})") << qint64(0);
    QTest::newRow("zero") << envelope(R"({"conversation_id":0})") << qint64(0);
}

// The request body is exactly {"user_id":2}. On success, the chat route takes the id from the
// reply and the username from the record, `chatChanged` fires once, and no alert is set. Otherwise
// there is no route and the generic unexpected-reply alert is set.
void tst_FriendsModel::openConversation()
{
    QFETCH(QByteArray, reply);
    QFETCH(qint64, conversation);
    m_fx->server.route("POST", "/api/v1/mobile/messages/create", TestServer::json(200, reply));
    QSignalSpy chats(m_model.get(), &FriendsModel::chatChanged);
    Running<void> run(m_model->openConversation(Record{2, JSONValue::object({{"id", 2}, {"username", "lisenok"}})}));
    QVERIFY(run.wait());
    QCOMPARE(JSONValue::decode(requestsTo("mobile/messages/create").first().body), std::optional(JSONValue::object({{"user_id", 2}})));
    if (conversation) {
        QCOMPARE(m_model->chat(), std::optional(ChatRoute{conversation, QStringLiteral("lisenok")}));
        QCOMPARE(chats.size(), 1);
        QVERIFY(!m_store->alert());
        m_model->closeChat();
        QVERIFY(!m_model->chat());
    } else {
        QVERIFY(!m_model->chat());
        QCOMPARE(m_store->alert(), std::optional<QString>(QStringLiteral("Сервер вернул неожиданный ответ. Попробуйте ещё раз.")));
    }
}

// The call route reads the user id and name from the row's "raw" map. It marks whether the call is
// video and has no incoming id. Every call makes a route with a new id, and nothing goes to the
// server.
void tst_FriendsModel::callSetsTheRoute()
{
    const QVariantMap row{{"id", 2}, {"raw", QVariantMap{{"id", 2}, {"username", "lisenok"}}}};
    m_model->call(row, true);
    QVERIFY(m_store->callRoute());
    QCOMPARE(m_store->callRoute()->userID, 2);
    QCOMPARE(m_store->callRoute()->name, QStringLiteral("lisenok"));
    QVERIFY(m_store->callRoute()->video);
    QVERIFY(!m_store->callRoute()->incomingID);
    const QUuid first = m_store->callRoute()->id;
    m_model->call(row, false);
    QVERIFY(!m_store->callRoute()->video);
    QVERIFY(m_store->callRoute()->id != first);
    QCOMPARE(m_fx->server.requests().size(), 0);
}

// A store without a session leaves the model signed out. Even a full second after appearing, no
// request is made.
void tst_FriendsModel::signedOutLoadsNothing()
{
    auto guest = m_fx->makeStore();
    m_model->setStore(guest.get());
    QVERIFY(!m_model->signedIn());
    m_model->setAppears(true);
    m_clock.advance(1s);
    QVERIFY(settled(guest->api().session()));
    QCOMPARE(m_fx->server.requests().size(), 0);
    // Detaches the model before `guest` is destroyed at the end of this scope, so `cleanup` does
    // not reset a model that still points at it.
    m_model->setStore(nullptr);
}

// Generates `main`, which runs every private slot declared in the class, including the two defined
// below.
QTEST_GUILESS_MAIN(tst_FriendsModel)
void tst_FriendsModel::largeRepliesAreReadAndFreedOffTheGUIThread_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("sections");
    QTest::newRow("the two lists") << QString()
                                   << QStringList{"Входящие заявки", "Друзья", "Отправленные заявки"};
    QTest::newRow("a search") << QStringLiteral("хроники") << QStringList{"Результаты поиска"};
}

// Each list has 3000 items, more than `APIClient::kOneAtATimeUnwrapBytes` in total. `load()` is
// awaited directly, with no appearance and no clock advance.
void tst_FriendsModel::largeRepliesAreReadAndFreedOffTheGUIThread()
{
    QFETCH(QString, search);
    QFETCH(QStringList, sections);
    const QByteArray users = LargeReplyReading::items(3000);
    QVERIFY(users.size() > APIClient::kOneAtATimeUnwrapBytes);
    m_fx->server.route("GET", "/api/v1/friends", TestServer::json(200, envelope("{\"friends\":[" + users + "]}")));
    m_fx->server.route("GET", "/api/v1/friends/requests",
                       TestServer::json(200, envelope("{\"incoming\":[" + users + "],\"outgoing\":["
                                                      + LargeReplyReading::items(3000, 5001) + "]}")));
    m_fx->server.route("GET", "/api/v1/friends/search", TestServer::json(200, envelope("{\"users\":[" + users + "]}")));
    m_model->setSearch(search);

    LargeReplyReading reading;
    QObject context;
    // Tied to `context`, so the connection ends with this test. It tells `reading` every time the
    // sections change, for `reading.verify()` to check at the end.
    connect(m_model.get(), &FriendsModel::sectionsChanged, &context, [&] { reading.shown(); });
    awaited(m_model->load());
    QCOMPARE(sectionTitles(*m_model), sections);
    for (int section = 0; section < sections.size(); ++section)
        QCOMPARE(rowsOf(*m_model, section).size(), 3000);
    // The friends section in list mode, or the only section in search mode. Its last row has id
    // 3000, which is "call" as a friend and "add" as a search stranger.
    const QVariantMap last = rowsOf(*m_model, search.isEmpty() ? 1 : 0).last().toMap();
    QCOMPARE(last.value("id").toLongLong(), qint64(3000));
    QCOMPARE(last.value("control").toString(), search.isEmpty() ? QStringLiteral("call") : QStringLiteral("add"));
    QCOMPARE(last.value("raw").toMap().value("title_ru").toString(), QStringLiteral("Хроники ветра"));
    // The rows were made where the replies were read, not again on the GUI thread.
    const FriendsContent &content = *m_model->value().value();
    // `isSharedWith` proves the section rows and the stored content are one list, not a copy built
    // again.
    QVERIFY(rowsOf(*m_model, search.isEmpty() ? 1 : 0).isSharedWith(search.isEmpty() ? content.friendRows
                                                                                      : content.searchRows));
    if (search.isEmpty())
        QVERIFY(rowsOf(*m_model, 2).isSharedWith(content.outgoingRows));
    // QML reads the same rows, not the answer again.
    const QVariantMap shown = m_model->content()->property("value").toMap();
    QVERIFY(shown.value(search.isEmpty() ? "friends" : "users").toList().isSharedWith(rowsOf(*m_model, search.isEmpty() ? 1 : 0)));
    QVERIFY(!m_model->showsEmpty());
    reading.verify();
}

#include "tst_FriendsModel.moc"
