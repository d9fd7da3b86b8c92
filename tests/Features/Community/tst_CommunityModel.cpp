// The community tab's model over a real store and client against the HTTPS test server: the
// news and club requests by segment, the cleared list on each switch, the chats segment that
// loads nothing here, the club cards' fields, joining and leaving, failures.

#include "Features/Community/CommunityModel.h"

#include "Data/AppStore.h"
#include "Core/Service/APIClient.h"
#include "Support/Awaited.h"
#include "Support/ReplyReads.h"
#include "Support/Settled.h"
#include "Support/StoreFixture.h"
#include "UI/Controls/AsyncAction.h"

#include <QTest>
#include <QUrlQuery>

// Drives CommunityModel through a real store and client against the test server. Each slot gets a
// fresh fixture from init, and the routes read this object's fields when a request arrives, so a
// test can change a body or status after start and the next load sees it.
class tst_CommunityModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void segmentsLoadTheirLists();
    void largeRepliesAreReadAndFreedOffTheGUIThread_data();
    void largeRepliesAreReadAndFreedOffTheGUIThread();
    void emptyOrMissingItems_data();
    void emptyOrMissingItems();
    void clubCard_data();
    void clubCard();
    void genreOfSlug_data();
    void genreOfSlug();
    void joinReloadsTheList();
    void joinRunsOnceAtATime();
    void failedJoinGoesToTheAlert();
    void guestJoinAsksToSignIn();
    void failedRefreshKeepsTheCards();

private:
    // Creates the store and the model and wires them together. A signed-in store carries a session
    // for user 7 with token-a, while a guest store has none, which guestJoinAsksToSignIn relies on
    // to see no join request at all.
    void start(bool signedIn = true);
    QList<TestServer::Request> news() const { return m_fx->requestsTo(QStringLiteral("news")); }
    QList<TestServer::Request> clubs() const { return m_fx->requestsTo(QStringLiteral("mobile/communities")); }
    QList<TestServer::Request> joins() const { return m_fx->requestsTo(QStringLiteral("mobile/communities/4/join")); }
    // Waits, with the event loop running, until the list has stopped loading, which is how tests
    // know the first load has ended before joining or refreshing.
    void settle() { QTRY_VERIFY(!m_model->list().loading()); }

    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
    std::unique_ptr<CommunityModel> m_model;
    QByteArray m_news;
    QByteArray m_clubs;
    // When set, the clubs route leaves the exchange unanswered, so the request waits in
    // server.waiting() until the test answers it by hand and can look at the loading state
    // meanwhile.
    bool m_holdClubs = false;
    // Same hold for the join route, used to keep a join pending while the second run on the button
    // is tried.
    bool m_holdJoin = false;
    // Shared by the news and clubs routes; any status other than 200 sends a failure body whose
    // message, "Сервис недоступен", the tests read back as the list's error.
    int m_status = 200;
    // Kept apart from m_status so a join can succeed while the clubs reload fails, as in
    // failedRefreshKeepsTheCards.
    int m_joinStatus = 200;
};

// QtTest runs every slot on one instance, so each field is reset here; otherwise a held route or
// an error status from one test would leak into the next.
void tst_CommunityModel::init()
{
    m_fx = std::make_unique<StoreFixture>();
    m_news = envelope(R"({"items":[{"id":1,"title":"Новый сезон"}]})");
    m_clubs = envelope(R"({"items":[{"id":4,"name":"Клуб","joined":false}]})");
    m_holdClubs = false;
    m_holdJoin = false;
    m_status = 200;
    m_joinStatus = 200;
    // The lambdas capture this and choose the body per request, so tests that replace m_news or
    // m_status after start still change what the next load receives.
    m_fx->server.route("GET", "/api/v1/news", [this](const std::shared_ptr<TestServer::Exchange> &exchange) {
        TestServer::json(m_status, m_status == 200 ? m_news : failure("Сервис недоступен"))(exchange);
    });
    m_fx->server.route("GET", "/api/v1/mobile/communities", [this](const std::shared_ptr<TestServer::Exchange> &exchange) {
        // Not calling json leaves the exchange open; the test later answers it through
        // server.waiting().
        if (!m_holdClubs)
            TestServer::json(m_status, m_status == 200 ? m_clubs : failure("Сервис недоступен"))(exchange);
    });
    m_fx->server.route("POST", "/api/v1/mobile/communities/4/join", [this](const std::shared_ptr<TestServer::Exchange> &exchange) {
        if (!m_holdJoin)
            TestServer::json(m_joinStatus, m_joinStatus == 200 ? envelope("{}") : failure("Клуб не найден."))(exchange);
    });
}

// The model was given the store's raw pointer and the store came from the fixture, so they are
// torn down in that order to leave no dangling pointer.
void tst_CommunityModel::cleanup()
{
    m_model.reset();
    m_store.reset();
    m_fx.reset();
}

void tst_CommunityModel::start(bool signedIn)
{
    m_store = signedIn ? m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7)) : m_fx->makeStore();
    m_model = std::make_unique<CommunityModel>();
    m_model->setStore(m_store.get());
}

// Walks the segments in order: news on first appearance with limit=30, clubs with the old list
// cleared at once, chats with no request, back to news with a new request, then a new appearance
// loading again.
void tst_CommunityModel::segmentsLoadTheirLists()
{
    start(false);
    // Selection 0 is the news segment, the one loaded first below.
    QCOMPARE(m_model->selection(), 0);
    m_model->setAppears(true);
    QTRY_VERIFY(m_model->list().hasValue());
    QCOMPARE(news().size(), 1);
    QCOMPARE(QUrlQuery(news().first().query).queryItemValue("limit"), QStringLiteral("30"));
    QCOMPARE(m_model->cards().first().toMap().value("title").toString(), QStringLiteral("Новый сезон"));

    // Clubs: the news go at once and the loading view shows.
    m_holdClubs = true;
    m_model->setSelection(CommunityModel::Clubs);
    // The news cards are dropped as soon as the segment changes, before the clubs reply exists.
    QVERIFY(!m_model->list().hasValue());
    QVERIFY(m_model->list().loading());
    QTRY_COMPARE(clubs().size(), 1);
    // The clubs list is requested without any query string, unlike the news with its limit.
    QVERIFY(!clubs().first().hasQuery);
    // Answers the held clubs request by hand, which ends the loading state.
    m_fx->server.waiting().first()->respond(200, m_clubs);
    QTRY_VERIFY(m_model->list().hasValue());
    QCOMPARE(m_model->cards().first().toMap().value("joinTitle").toString(), QStringLiteral("Вступить"));

    // Chats: nothing from here; the list stays until the user comes back.
    m_model->setSelection(CommunityModel::Chats);
    // Lets any pending work on the session finish, so the count that follows proves chats asked
    // for nothing rather than not having asked yet.
    QVERIFY(settled(m_store->api().session()));
    // One news request from the first load plus one clubs request.
    QCOMPARE(news().size() + clubs().size(), 2);
    m_model->setSelection(CommunityModel::News);
    QVERIFY(!m_model->list().hasValue());
    QTRY_COMPARE(news().size(), 2);
    QTRY_VERIFY(m_model->list().hasValue());

    // A new appearance loads again.
    m_model->setAppears(false);
    m_model->setAppears(true);
    // First load, the return from chats, then this reappearance make three news requests.
    QTRY_COMPARE(news().size(), 3);
}

void tst_CommunityModel::largeRepliesAreReadAndFreedOffTheGUIThread_data()
{
    QTest::addColumn<int>("selection");
    QTest::addColumn<bool>("join");
    QTest::newRow("news") << int(CommunityModel::News) << false;
    QTest::newRow("clubs") << int(CommunityModel::Clubs) << false;
    // The join row loads the clubs first, then counts only the reload that follows the join's
    // large reply.
    QTest::newRow("a join's answer, then the clubs again") << int(CommunityModel::Clubs) << true;
}

void tst_CommunityModel::largeRepliesAreReadAndFreedOffTheGUIThread()
{
    QFETCH(int, selection);
    QFETCH(bool, join);
    const QByteArray many = envelope(R"({"items":[)" + LargeReplyReading::items(3000) + "]}");
    // The body must be larger than the client's threshold for one-at-a-time unwrapping, or the
    // large-reply path would not be taken.
    QVERIFY(many.size() > APIClient::kOneAtATimeUnwrapBytes);
    m_news = many;
    m_clubs = many;
    // Replaces the init route so the join itself also answers with the large body.
    m_fx->server.route("POST", "/api/v1/mobile/communities/4/join", TestServer::json(200, many));
    start();
    m_model->setSelection(selection);
    // In the join row the list is loaded before the watcher is connected, so only the cards from
    // the reload after the join reach reading.
    if (join) {
        m_model->setAppears(true);
        settle();
    }

    LargeReplyReading reading;
    QObject context;
    connect(m_model.get(), &CommunityModel::cardsChanged, &context, [&] { reading.shown(); });
    if (join) {
        awaited(m_model->join(Record{4, JSONValue()}));
        // One clubs request from the first load and one from the reload the join starts.
        QCOMPARE(clubs().size(), 2);
    } else {
        m_model->setAppears(true);
        settle();
    }
    // All 3000 generated items become cards; the last one's fields and id 3000 show the list was
    // read to its end.
    QCOMPARE(m_model->cards().size(), 3000);
    const QVariantMap last = m_model->cards().last().toMap();
    if (selection == CommunityModel::Clubs)
        QCOMPARE(last.value("joinTitle").toString(), QStringLiteral("Вступить"));
    else
        QCOMPARE(last.value("title_ru").toString(), QStringLiteral("Хроники ветра"));
    QCOMPARE(last.value("id").toLongLong(), qint64(3000));
    // The cards were made where the reply was read, not again on the GUI thread.
    QVERIFY(m_model->cards().isSharedWith(m_model->list().value()->rows));
    reading.verify();
}

void tst_CommunityModel::emptyOrMissingItems_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty") << envelope(R"({"items":[]})");
    QTest::newRow("missing") << envelope("{}");
    QTest::newRow("not an array") << envelope(R"({"items":{"id":1}})");
    // Both items are dropped, one with id 0 and one with no id, so the list counts as empty like
    // the other rows.
    QTest::newRow("no valid id") << envelope(R"({"items":[{"id":0},{"name":"x"}]})");
}

void tst_CommunityModel::emptyOrMissingItems()
{
    QFETCH(QByteArray, body);
    m_clubs = body;
    start();
    m_model->setSelection(CommunityModel::Clubs);
    m_model->setAppears(true);
    QTRY_VERIFY(m_model->showsEmpty());
    // The selection was switched to clubs before the first appearance, so no news request was ever
    // made.
    QVERIFY(news().isEmpty());
}

void tst_CommunityModel::clubCard_data()
{
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<QString>("joinTitle");
    QTest::addColumn<QString>("members");
    QTest::newRow("joined true") << QByteArray(R"("joined":true,"members":12)") << "Выйти" << "Участников: 12";
    // Joined counts as true for true, 1, "1", "TRUE" and "yes"; false, "0", "no", 2 and a missing
    // field give "Вступить".
    QTest::newRow("joined 1") << QByteArray(R"("joined":1)") << "Выйти" << "Участников: 0";
    QTest::newRow("joined text 1") << QByteArray(R"("joined":"1")") << "Выйти" << "Участников: 0";
    QTest::newRow("joined TRUE") << QByteArray(R"("joined":"TRUE")") << "Выйти" << "Участников: 0";
    QTest::newRow("joined yes") << QByteArray(R"("joined":"yes")") << "Выйти" << "Участников: 0";
    QTest::newRow("joined false") << QByteArray(R"("joined":false)") << "Вступить" << "Участников: 0";
    QTest::newRow("joined text 0") << QByteArray(R"("joined":"0")") << "Вступить" << "Участников: 0";
    QTest::newRow("joined no") << QByteArray(R"("joined":"no")") << "Вступить" << "Участников: 0";
    QTest::newRow("joined 2") << QByteArray(R"("joined":2)") << "Вступить" << "Участников: 0";
    // Members is read only as a number; text such as "много", or no field at all, shows a count of
    // 0.
    QTest::newRow("joined missing, members text") << QByteArray(R"("members":"много")") << "Вступить" << "Участников: 0";
}

void tst_CommunityModel::clubCard()
{
    QFETCH(QByteArray, fields);
    QFETCH(QString, joinTitle);
    QFETCH(QString, members);
    // club is called statically on a decoded record, so these rows check the card's fields with no
    // network involved.
    const QVariantMap card = CommunityModel::club(
        Record::list(JSONValue::decode(R"([{"id":4,"description":"Драконы &amp; <b>магия</b>",)" + fields + "}]").value()).first());
    QCOMPARE(card.value("joinTitle").toString(), joinTitle);
    QCOMPARE(card.value("members").toString(), members);
    // The entity &amp; is decoded and the <b> tags are removed, leaving "Драконы & магия" once the
    // spacing is simplified.
    QCOMPARE(card.value("description").toString().simplified(), QStringLiteral("Драконы & магия"));
    // A club with no image field gets an empty image, not a missing key.
    QCOMPARE(card.value("image").toString(), QString());
}

void tst_CommunityModel::genreOfSlug_data()
{
    QTest::addColumn<QString>("slug");
    QTest::addColumn<QString>("genre");
    QTest::newRow("genre-drama") << "genre-drama" << "drama";
    // Every "genre-" is removed wherever it stands: "my-genre-drama" gives "my-drama" and
    // "genre-genre-x" gives "x".
    QTest::newRow("my-genre-drama") << "my-genre-drama" << "my-drama";
    QTest::newRow("twice") << "genre-genre-x" << "x";
    QTest::newRow("without the prefix") << "adventure" << "adventure";
    QTest::newRow("missing") << "" << "";
}

void tst_CommunityModel::genreOfSlug()
{
    QFETCH(QString, slug);
    QFETCH(QString, genre);
    QCOMPARE(CommunityModel::genreOf(slug), genre);
    // The empty row leaves the slug field out entirely, checking that a club without a slug gets
    // an empty genre.
    const QByteArray json = slug.isEmpty() ? QByteArray(R"([{"id":4}])") : R"([{"id":4,"slug":")" + slug.toUtf8() + "\"}]";
    QCOMPARE(CommunityModel::club(Record::list(JSONValue::decode(json).value()).first()).value("genre").toString(), genre);
}

void tst_CommunityModel::joinReloadsTheList()
{
    start();
    m_model->setSelection(CommunityModel::Clubs);
    m_model->setAppears(true);
    settle();
    // Changed before the join so the reload the join starts receives the joined club.
    m_clubs = envelope(R"({"items":[{"id":4,"name":"Клуб","joined":true}]})");
    awaited(m_model->join(Record{4, JSONValue()}));
    QCOMPARE(joins().size(), 1);
    // The join posts an empty JSON object and carries the session's Authorization header.
    QCOMPARE(joins().first().body, QByteArray("{}"));
    QVERIFY(!joins().first().header("Authorization").isEmpty());
    QCOMPARE(clubs().size(), 2);
    // The title comes from the reloaded list, not from a local flip of the card.
    QCOMPARE(m_model->cards().first().toMap().value("joinTitle").toString(), QStringLiteral("Выйти"));
}

void tst_CommunityModel::joinRunsOnceAtATime()
{
    start();
    m_model->setSelection(CommunityModel::Clubs);
    m_model->setAppears(true);
    settle();
    // The card's button: one action at a time, busy until the reload has ended.
    m_holdJoin = true;
    AsyncAction button;
    // run returns true when the action starts; the join stays pending because its route is held.
    QVERIFY(button.run([this]() { return m_model->join(Record{4, JSONValue()}); }));
    // While busy, the button refuses any other action, even one that would finish at once.
    QVERIFY(!button.run([]() -> QCoro::Task<void> { co_return; }));
    // The held join is the only waiting exchange, and exactly one join was sent.
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    QCOMPARE(joins().size(), 1);
    // The reload after the join will receive this body, where "yes" counts as joined.
    m_clubs = envelope(R"({"items":[{"id":4,"joined":"yes"}]})");
    // Until the reloaded list says so, the card keeps its old title.
    QCOMPARE(m_model->cards().first().toMap().value("joinTitle").toString(), QStringLiteral("Вступить"));
    m_fx->server.waiting().first()->respond(200, envelope("{}"));
    // The button stays busy through the join and the reload it starts, so once it is free the card
    // already shows "Выйти".
    QTRY_VERIFY(!button.busy());
    QCOMPARE(m_model->cards().first().toMap().value("joinTitle").toString(), QStringLiteral("Выйти"));
}

void tst_CommunityModel::failedJoinGoesToTheAlert()
{
    m_joinStatus = 404;
    start();
    m_model->setSelection(CommunityModel::Clubs);
    m_model->setAppears(true);
    settle();
    awaited(m_model->join(Record{4, JSONValue()}));
    // The failure body's message is raised as the store's alert.
    QCOMPARE(m_store->alert(), std::optional<QString>(QStringLiteral("Клуб не найден.")));
    // A failed join does not reload: the clubs were requested only once, by the first load.
    QCOMPARE(clubs().size(), 1);
}

void tst_CommunityModel::guestJoinAsksToSignIn()
{
    start(false);
    m_model->setSelection(CommunityModel::Clubs);
    m_model->setAppears(true);
    settle();
    awaited(m_model->join(Record{4, JSONValue()}));
    // A guest's join asks for sign-in and raises the alert, and no join request reaches the
    // server.
    QVERIFY(m_store->showAuthentication());
    QCOMPARE(m_store->alert(), std::optional<QString>(QStringLiteral("Войдите в аккаунт Mivora.")));
    QVERIFY(joins().isEmpty());
}

void tst_CommunityModel::failedRefreshKeepsTheCards()
{
    start();
    m_model->setSelection(CommunityModel::Clubs);
    m_model->setAppears(true);
    settle();
    // From here both news and clubs answer with 500 and the failure message.
    m_status = 500;
    m_model->refresh();
    QTRY_VERIFY(!m_model->refreshing());
    // The one card from the first load survives the failed refresh, while the list also carries
    // the error from the failure body.
    QCOMPARE(m_model->cards().size(), 1);
    QCOMPARE(m_model->list().error(), std::optional<QString>(QStringLiteral("Сервис недоступен")));
    // A join that succeeds and a reload that fails: the old card, its old title, the error.
    awaited(m_model->join(Record{4, JSONValue()}));
    QCOMPARE(m_model->cards().first().toMap().value("joinTitle").toString(), QStringLiteral("Вступить"));
    // m_joinStatus is still 200, so the join succeeds, but the reload it starts fails again and
    // the error remains.
    QVERIFY(m_model->list().error());
}

// QTEST_MAIN provides main, and the moc include is needed because the Q_OBJECT class is declared
// in this .cpp file.
QTEST_MAIN(tst_CommunityModel)
#include "tst_CommunityModel.moc"
