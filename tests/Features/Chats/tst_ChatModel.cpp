// The chat screen's model over a real store and client against the HTTPS test server, with the
// 4-second poll in virtual time: the page requests and their cursors, paging back to the first
// message, merges, the read mark, scrolling, the poll through failures and scene phases, the
// composer's attachment rules and sending (text and multipart), what a bubble shows, and the
// draft kept by conversation for the session.

#include "Features/Chats/ChatModel.h"

#include "Core/Service/APIClient.h"
#include "Support/ManualClock.h"
#include "Support/ReplyReads.h"
#include "Support/Running.h"
#include "Support/Settled.h"
#include "Support/StoreFixture.h"
#include "Support/TestImages.h"
#include "UI/Artwork/ArtworkLoader.h"
#include "UI/Screens/ScenePhase.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <functional>

using namespace std::chrono_literals;

namespace {

// Id of the signed-in account that init puts into the session; a record whose sender_id matches it
// counts as the viewer's own, even when the service sends the id as the string "7", as the first
// bubble row checks.
constexpr qint64 kViewer = 7;
// Default sender of messageJSON, so records built without a sender are the partner's and not own.
constexpr qint64 kPartner = 9;

// Builds one message record as encoded JSON; a null content becomes a text carrying the id, so
// every default record differs and a replaced content can be told apart; created_at is the same
// fixed value for all, and a failed encode yields "{}".
QByteArray messageJSON(qint64 id, qint64 sender = kPartner, const QString &content = QString())
{
    return JSONValue::object({{"id", double(id)},
                              {"sender_id", double(sender)},
                              {"content", content.isNull() ? QStringLiteral("сообщение %1").arg(id) : content},
                              {"created_at", "2025-06-01 12:00"}})
        .encode()
        .value_or("{}");
}

// Wraps the records for the given ids, in the given order, into one service envelope, so a test
// can hand the model an unsorted page such as {30, 10, 20}.
QByteArray pageBody(const QList<qint64> &ids)
{
    QByteArrayList items;
    for (qint64 id : ids)
        items.append(messageJSON(id));
    return envelope("{\"items\":[" + items.join(',') + "]}");
}

// Inclusive on both ends: range(151, 250) gives 100 ids, range(1, 1) gives one, and from greater
// than to gives an empty list.
QList<qint64> range(qint64 from, qint64 to)
{
    QList<qint64> ids;
    for (qint64 id = from; id <= to; ++id)
        ids.append(id);
    return ids;
}

// Ids in the order the model's message list holds them, which the tests compare against ascending
// lists to check sorting and merging.
QList<qint64> heldIDs(const ChatModel &model)
{
    QList<qint64> ids;
    for (const Record &record : model.messages()->list())
        ids.append(record.id);
    return ids;
}

// The fully decoded query in the order its items were sent, for example "before_id=151&limit=100";
// tests compare whole strings, so both the cursor and its position are checked.
QString queryOf(const TestServer::Request &request)
{
    return QUrlQuery(request.query).toString(QUrl::FullyDecoded);
}

} // namespace

// Each test gets a fresh store, server routes, scene phase and model from init, and cleanup tears
// them down before the next one.
class tst_ChatModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Every slot ending in _data fills the table whose rows QTest runs through the slot of the
    // same name, once per row.
    void titleFallsBackForBlankNames_data();
    void titleFallsBackForBlankNames();
    void firstPage_data();
    void firstPage();
    void pagingBackToTheFirstMessage();
    void olderPageSizeDecidesHasOlder_data();
    void olderPageSizeDecidesHasOlder();
    void newerPageLeavesHasOlderAlone();
    void mergeReplacesHeldRecords();
    void largePageIsReadAndFreedOffTheGUIThread();
    void scrollTarget_data();
    void scrollTarget();
    void onePageLoadAtATime();
    void pollSurvivesAFailedLoad();
    void pollFollowsTheScenePhase();
    void pollAfterASendFetchesTheGap();
    void readMarkFailureIsSilent();
    void attachmentSizeLimit_data();
    void attachmentSizeLimit();
    void attachmentMimeType_data();
    void attachmentMimeType();
    void canSend_data();
    void canSend();
    void sendText();
    void textTypedDuringASendSurvives();
    void sendWithAttachment();
    void sendFailures_data();
    void sendFailures();
    void sendReplyAlreadyMergedByThePoll();
    void attachmentSendWhileSignedOut();
    void accountChangedDuringAnAttachmentSend();
    void bubble_data();
    void bubble();
    void imagePreviewSendsNoKeyOrToken();
    void draftOutlivesTheScreen();

private:
    // The service's conversation 5 holds `m_stored` (ascending ids): no cursor gives the newest
    // 100, "before_id" the 100 below it, "after_id" the 100 above it.
    void serveConversation();
    // Only the GET requests to the conversation path, in the order sent; sends and read marks are
    // POSTs and are left out.
    QList<TestServer::Request> pageRequests() const;
    // Awaits one load, newer when older is false, and fails the calling test if the load never
    // finishes.
    void loadPage(bool older);

    // Owns the test server and builds stores against it; cleanup resets it last because the store
    // and model talk to it.
    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
    // Given a raw pointer to the store and the phase, so it must be destroyed before either of
    // them.
    std::unique_ptr<ChatModel> m_model;
    std::unique_ptr<ScenePhase> m_phase;
    // Virtual time for the 4-second poll: nothing ticks until a test calls advance, so poll
    // requests happen only where a test says.
    ManualClock m_clock;
    // Ascending ids that the default GET route pages through when m_pages is unset.
    QList<qint64> m_stored;
    // When set, answers every GET with its body for the query, whatever the cursor, and replaces
    // the paging over m_stored.
    std::function<QByteArray(const QUrlQuery &)> m_pages;
    int m_failing = 0;     // the next page requests that fail with 500
    // While true, the GET route leaves requests unanswered, so they wait in server.waiting() until
    // a test answers them by hand.
    bool m_holding = false;
    // Counts every POST to the read path, answered or failed.
    int m_readMarks = 0;
    // Status of the read mark's reply; any value other than 200 gets a failure body instead of an
    // empty envelope.
    int m_readStatus = 200;
    // Handler for POSTs that send a message; the route calls whatever is stored at request time,
    // so a test can replace it after init.
    std::function<void(const std::shared_ptr<TestServer::Exchange> &)> m_send;
};

// Each run starts signed in as kViewer, with conversation 5 served from an empty m_stored, no
// failures, and the scene active; the model gets its clock, phase and store before its route.
void tst_ChatModel::init()
{
    m_fx = std::make_unique<StoreFixture>();
    // The session token becomes the "Bearer token-a" Authorization header that firstPage and
    // sendWithAttachment check.
    m_store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), kViewer));
    m_stored.clear();
    m_failing = 0;
    m_holding = false;
    m_readMarks = 0;
    m_readStatus = 200;
    m_pages = nullptr;
    // The default send reply stores message 1000 from the viewer, so sendText expects 1000
    // appended and scrolled to.
    m_send = TestServer::json(200, envelope("{\"message\":" + messageJSON(1000, kViewer, "отправлено") + "}"));
    serveConversation();
    m_phase = std::make_unique<ScenePhase>();
    // Active before the model sees the phase, so setAppears(true) starts loading at once unless a
    // test switches the phase first.
    m_phase->setPhase(ScenePhase::Phase::Active);
    m_model = std::make_unique<ChatModel>();
    m_model->setClock(m_clock);
    m_model->setScenePhase(m_phase.get());
    m_model->setStore(m_store.get());
    // Conversation 5 matches the served paths; the name is what titleFallsBackForBlankNames
    // changes.
    m_model->setRoute(ChatRoute{5, QStringLiteral("lisenok")});
}

// The model goes first because it points at the store, and the store goes before the fixture whose
// server it uses.
void tst_ChatModel::cleanup()
{
    m_model.reset();
    m_store.reset();
    m_fx.reset();
}

// Registers three routes for conversation 5: the page GET, the read mark and the send.
void tst_ChatModel::serveConversation()
{
    m_fx->server.route("GET", "/api/v1/mobile/messages/5", [this](const std::shared_ptr<TestServer::Exchange> &exchange) {
        // Returning without a reply keeps the exchange waiting, which onePageLoadAtATime uses to
        // hold a load open.
        if (m_holding)
            return;
        // Counts down, so m_failing = 2 makes the next two page requests fail with 500 and the
        // third succeed.
        if (m_failing > 0) {
            --m_failing;
            TestServer::json(500, failure(QStringLiteral("Сервис недоступен")))(exchange);
            return;
        }
        const QUrlQuery query(exchange->request().query);
        // A fixed body answers regardless of cursor, so tests can shape pages the paging below
        // could not produce.
        if (m_pages) {
            TestServer::json(200, m_pages(query))(exchange);
            return;
        }
        QList<qint64> ids;
        // The newest 100 below the cursor: with 1..250 stored and before_id=151, the ids below are
        // 1..150 and mid(50) leaves 51..150.
        if (query.hasQueryItem("before_id")) {
            const qint64 before = query.queryItemValue("before_id").toLongLong();
            for (qint64 id : m_stored)
                if (id < before)
                    ids.append(id);
            // The max keeps the start at 0 when fewer than 100 qualify, so before_id=51 returns
            // all of 1..50.
            ids = ids.mid(std::max<qsizetype>(0, ids.size() - 100));
        } else if (query.hasQueryItem("after_id")) {
            const qint64 after = query.queryItemValue("after_id").toLongLong();
            for (qint64 id : m_stored)
                if (id > after && ids.size() < 100)
                    ids.append(id);
        } else {
            // No cursor gives the newest 100 of what is stored, or everything when fewer are
            // stored.
            ids = m_stored.mid(std::max<qsizetype>(0, m_stored.size() - 100));
        }
        TestServer::json(200, pageBody(ids))(exchange);
    });
    // Counts every mark and answers with m_readStatus, so readMarkFailureIsSilent can fail it with
    // 500.
    m_fx->server.route("POST", "/api/v1/mobile/messages/5/read", [this](const std::shared_ptr<TestServer::Exchange> &exchange) {
        ++m_readMarks;
        TestServer::json(m_readStatus, m_readStatus == 200 ? envelope("{}") : failure("нет"))(exchange);
    });
    // A separate path from the read route; the lambda looks up m_send at request time.
    m_fx->server.route("POST", "/api/v1/mobile/messages/5", [this](const std::shared_ptr<TestServer::Exchange> &exchange) {
        m_send(exchange);
    });
}

QList<TestServer::Request> tst_ChatModel::pageRequests() const
{
    QList<TestServer::Request> pages;
    for (const TestServer::Request &request : m_fx->requestsTo(QStringLiteral("mobile/messages/5")))
        if (request.method == "GET")
            pages.append(request);
    return pages;
}

// Running keeps the load going while wait() spins until it completes.
void tst_ChatModel::loadPage(bool older)
{
    Running<void> run(m_model->load(older));
    QVERIFY(run.wait());
}

// A name that is empty or only white space and line breaks falls back to the default title; any
// other name is shown as given.
void tst_ChatModel::titleFallsBackForBlankNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::newRow("a name") << "lisenok" << "lisenok";
    QTest::newRow("empty") << "" << "Диалог";
    QTest::newRow("white space and line breaks") << " \n\t" << "Диалог";
}

// Setting the route alone sets the title; no page is loaded.
void tst_ChatModel::titleFallsBackForBlankNames()
{
    QFETCH(QString, name);
    QFETCH(QString, title);
    m_model->setRoute(ChatRoute{5, name});
    QCOMPARE(m_model->title(), title);
}

// An empty scrollTarget QVariant means the model asks for no scroll.
void tst_ChatModel::firstPage_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<qint64>>("held");
    QTest::addColumn<bool>("hasOlder");
    QTest::addColumn<int>("readMarks");
    QTest::addColumn<QVariant>("scrollTarget");

    // An empty page keeps hasOlder false, sends no read mark and leaves the scroll target unset.
    QTest::newRow("no records: nothing more, no mark, no scroll")
        << envelope(R"({"items":[]})") << QList<qint64>{} << false << 0 << QVariant();
    // A reply without an items key behaves like an empty page.
    QTest::newRow("no items at all") << envelope("{}") << QList<qint64>{} << false << 0 << QVariant();
    // A full page of 100 may have older records behind it, so hasOlder stays true and the older
    // button shows.
    QTest::newRow("exactly 100: older ones may exist")
        << pageBody(range(1, 100)) << range(1, 100) << true << 1 << QVariant(qint64(100));
    // 99 records are fewer than the page size, so nothing older exists.
    QTest::newRow("99 records") << pageBody(range(2, 100)) << range(2, 100) << false << 1 << QVariant(qint64(100));
    // The 100th item lacks an id and is dropped, so 99 records count toward hasOlder and it turns
    // false; the target is 99, the last record kept.
    QByteArrayList items;
    for (qint64 id : range(1, 99))
        items.append(messageJSON(id));
    items.append(R"({"content":"без id"})");
    QTest::newRow("100 items, one without an id, count 99")
        << envelope("{\"items\":[" + items.join(',') + "]}") << range(1, 99) << false << 1 << QVariant(qint64(99));
    // The service sends 30, 10, 20; the list is held as 10, 20, 30, but the scroll target is 20,
    // the service's last record, not the largest id.
    QTest::newRow("service order: held ascending, the target is the service's last")
        << pageBody({30, 10, 20}) << QList<qint64>{10, 20, 30} << false << 1 << QVariant(qint64(20));
}

void tst_ChatModel::firstPage()
{
    QFETCH(QByteArray, body);
    QFETCH(QList<qint64>, held);
    QFETCH(bool, hasOlder);
    QFETCH(int, readMarks);
    QFETCH(QVariant, scrollTarget);
    // Every page request in this test gets the same body, whatever its query.
    m_pages = [body](const QUrlQuery &) { return body; };

    // Before any load the model assumes older messages may exist, yet the button stays hidden
    // until something is held.
    QVERIFY(m_model->hasOlder());
    QVERIFY(!m_model->showsOlderButton()); // hidden while nothing is held
    // Appearing starts the first load synchronously, so loading and the loading view are already
    // on before any reply.
    m_model->setAppears(true);
    QVERIFY(m_model->loading());
    QVERIFY(m_model->showsLoadingView());
    // QTRY waits in real time for the server's reply and the read mark that follows it.
    QTRY_VERIFY(!m_model->loading());

    QCOMPARE(pageRequests().size(), 1);
    // The first load carries no cursor, only the page size.
    QCOMPARE(queryOf(pageRequests().first()), QStringLiteral("limit=100"));
    QCOMPARE(pageRequests().first().header("Authorization"), QByteArray("Bearer token-a"));
    QCOMPARE(heldIDs(*m_model), held);
    QCOMPARE(m_model->hasOlder(), hasOlder);
    // The older button needs both hasOlder and at least one held record, so the "exactly 100" row
    // shows it and the empty rows do not.
    QCOMPARE(m_model->showsOlderButton(), hasOlder && !held.isEmpty());
    QCOMPARE(m_readMarks, readMarks);
    if (readMarks) {
        const TestServer::Request mark = m_fx->requestsTo(QStringLiteral("mobile/messages/5/read")).first();
        // The read mark is posted with an empty JSON object as its body.
        QCOMPARE(mark.body, QByteArray("{}"));
    }
    // Turns the optional target into a QVariant so it compares with the column, where an empty
    // QVariant means no target.
    QCOMPARE(QVariant(m_model->scrollTarget() ? QVariant(*m_model->scrollTarget()) : QVariant()), scrollTarget);
    QVERIFY(!m_model->error());
    QVERIFY(!m_model->showsLoadingView());
}

// 250 stored ids come back in three pages, 151..250, 51..150 and 1..50; each older cursor is the
// lowest held id.
void tst_ChatModel::pagingBackToTheFirstMessage()
{
    m_stored = range(1, 250);
    loadPage(false);
    QCOMPARE(heldIDs(*m_model), range(151, 250));
    QCOMPARE(m_model->scrollTarget(), std::optional<qint64>(250));
    // The spy starts after the first page, so it sees only the two older loads.
    QSignalSpy scrolls(m_model.get(), &ChatModel::scrollTargetChanged);

    loadPage(true);
    QCOMPARE(heldIDs(*m_model), range(51, 250));
    QVERIFY(m_model->hasOlder());
    loadPage(true);
    QCOMPARE(heldIDs(*m_model), range(1, 250));
    QVERIFY(!m_model->hasOlder()); // 50 records
    QVERIFY(!m_model->showsOlderButton());

    QStringList queries;
    for (const TestServer::Request &request : pageRequests())
        queries.append(queryOf(request));
    // Cursors follow the lowest held id, 151 and then 51, with limit after the cursor.
    QCOMPARE(queries, (QStringList{"limit=100", "before_id=151&limit=100", "before_id=51&limit=100"}));
    QCOMPARE(scrolls.size(), 0); // older pages never scroll
    // Each of the three nonempty pages, older ones included, posts one read mark.
    QCOMPARE(m_readMarks, 3);
}

void tst_ChatModel::olderPageSizeDecidesHasOlder_data()
{
    QTest::addColumn<int>("olderCount");
    QTest::addColumn<bool>("hasOlder");
    QTest::newRow("fewer than 100") << 42 << false;
    QTest::newRow("exactly 100") << 100 << true;
    QTest::newRow("none") << 0 << false;
}

// Stores 100 + olderCount ids ending at 1000; with 42, that is 859..1000, so the first page is
// 901..1000 and the older page 859..900.
void tst_ChatModel::olderPageSizeDecidesHasOlder()
{
    QFETCH(int, olderCount);
    QFETCH(bool, hasOlder);
    m_stored = range(1000 - olderCount - 100 + 1, 1000);
    loadPage(false);
    // The first page is exactly 100, so hasOlder is still true before the older page decides it.
    QVERIFY(m_model->hasOlder());
    loadPage(true);
    QCOMPARE(m_model->hasOlder(), hasOlder);
    QCOMPARE(m_model->messages()->count(), 100 + olderCount);
    // An empty older page sends no read mark, so only the first page's mark is counted.
    QCOMPARE(m_readMarks, olderCount > 0 ? 2 : 1);
}

// A newer page of exactly 100 must not switch hasOlder back on once the first page has switched it
// off.
void tst_ChatModel::newerPageLeavesHasOlderAlone()
{
    m_stored = range(1, 30);
    loadPage(false);
    QVERIFY(!m_model->hasOlder());
    m_stored = range(1, 130);
    // The second plain load asks after the newest held id, 30, and gets 31..130, a full page of
    // 100.
    loadPage(false);
    QCOMPARE(queryOf(pageRequests().last()), QStringLiteral("after_id=30&limit=100"));
    QCOMPARE(m_model->messages()->count(), 130);
    QVERIFY(!m_model->hasOlder()); // a newer page of 100 says nothing about older ones
}

// 3000 records make both the page reply and the read mark reply larger than the client's
// one-at-a-time unwrap threshold.
void tst_ChatModel::largePageIsReadAndFreedOffTheGUIThread()
{
    // The read mark's answer is as large: nobody reads it either.
    const QByteArray many = envelope(R"({"items":[)" + LargeReplyReading::items(3000) + "]}");
    // Fails at once if the body is too small to reach the large-reply path this test is about.
    QVERIFY(many.size() > APIClient::kOneAtATimeUnwrapBytes);
    m_pages = [many](const QUrlQuery &) { return many; };
    // The read mark answers with the same large body, which the model has no use for.
    m_fx->server.route("POST", "/api/v1/mobile/messages/5/read", TestServer::json(200, many));

    LargeReplyReading reading;
    // The connection lives only as long as this local QObject, so it cannot fire after the test
    // returns.
    QObject context;
    // The load ends after the read mark.
    connect(m_model.get(), &ChatModel::loadingChanged, &context, [&] {
        if (!m_model->loading())
            reading.shown();
    });
    loadPage(false);
    QCOMPARE(heldIDs(*m_model), range(1, 3000));
    QCOMPARE(m_fx->requestsTo(QStringLiteral("mobile/messages/5/read")).size(), 1);
    reading.verify();
}

// A newer page that repeats a held id replaces that record in place rather than adding a second
// copy.
void tst_ChatModel::mergeReplacesHeldRecords()
{
    m_stored = {1, 2, 3};
    loadPage(false);
    // The spies start after the first load, so they see only the merge.
    QSignalSpy changed(m_model->messages(), &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(m_model->messages(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(m_model->messages(), &QAbstractItemModel::modelReset);
    // A newer page repeats message 2 with new content and brings 4.
    m_pages = [](const QUrlQuery &) {
        return envelope("{\"items\":[" + messageJSON(2, kPartner, "исправлено") + "," + messageJSON(4) + "]}");
    };
    loadPage(false);
    QCOMPARE(heldIDs(*m_model), (QList<qint64>{1, 2, 3, 4}));
    QCOMPARE(m_model->messages()->list().at(1)["content"].string(), QStringLiteral("исправлено"));
    // The replaced record emits one dataChanged at its row, index 1; message 4 costs one
    // insertion, and no reset happens.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(reset.size(), 0);

    // Ids between held ones land in place, in one insertion per gap.
    m_pages = [](const QUrlQuery &) { return pageBody({0, 5, -1, 3}); }; // 0 and -1 are no ids
    // Of 0, 5, -1 and 3, only 5 is a valid id that is not yet held, so it is the single addition.
    loadPage(false);
    QCOMPARE(heldIDs(*m_model), (QList<qint64>{1, 2, 3, 4, 5}));
}

// After a newer page the target moves only when the view is near the bottom and the page brought
// records.
void tst_ChatModel::scrollTarget_data()
{
    QTest::addColumn<bool>("nearBottom");
    QTest::addColumn<QList<qint64>>("newer");
    QTest::addColumn<std::optional<qint64>>("target");

    // The service sends 12 then 11; the target follows the service's last record, 11, not the
    // largest id.
    QTest::newRow("at the bottom: the service's last record") << true << QList<qint64>{12, 11} << std::optional<qint64>(11);
    QTest::newRow("scrolled up: stays") << false << QList<qint64>{11, 12} << std::optional<qint64>(10);
    // An empty page gives nothing to scroll to, so the target stays at 10 even near the bottom.
    QTest::newRow("an empty newer page: stays") << true << QList<qint64>{} << std::optional<qint64>(10);
}

// The first load of 1..10 sets the target to 10, the starting point for every row.
void tst_ChatModel::scrollTarget()
{
    QFETCH(bool, nearBottom);
    QFETCH(QList<qint64>, newer);
    QFETCH(std::optional<qint64>, target);
    m_stored = range(1, 10);
    loadPage(false);
    QCOMPARE(m_model->scrollTarget(), std::optional<qint64>(10));
    m_model->setNearBottom(nearBottom);
    m_pages = [newer](const QUrlQuery &) { return pageBody(newer); };
    loadPage(false);
    QCOMPARE(m_model->scrollTarget(), target);

    // The same value again does not ask for another scroll.
    QSignalSpy scrolls(m_model.get(), &ChatModel::scrollTargetChanged);
    m_model->setNearBottom(true);
    // The page repeats only the current target id, so the target keeps its value and no
    // scrollTargetChanged fires.
    m_pages = [target](const QUrlQuery &) { return pageBody({*target}); };
    loadPage(false);
    QCOMPARE(m_model->scrollTarget(), target);
    QCOMPARE(scrolls.size(), 0);
}

// While one page load runs, the poll, retry and the older button neither start another request nor
// queue one.
void tst_ChatModel::onePageLoadAtATime()
{
    // A full page of 100 leaves hasOlder true, so loadOlder has something to ask for.
    m_stored = range(1, 100);
    loadPage(false);
    // The older request is left unanswered so the load stays in progress.
    m_holding = true;
    m_model->loadOlder();
    QTRY_COMPARE(pageRequests().size(), 2);
    QVERIFY(m_model->loading());
    // A poll tick, the retry and the button again while it runs: nothing is sent or queued.
    m_model->setAppears(true);
    m_model->retry();
    m_model->loadOlder();
    // A full poll period passes while the held load runs.
    m_clock.advance(4s);
    QVERIFY(settled(m_store->api().session(), 1)); // the held page only
    QCOMPARE(pageRequests().size(), 2);
    // Cleared before answering, so later requests are answered by the route again.
    m_holding = false;
    // The waiting exchange gets its reply by hand, which ends the held load.
    TestServer::json(200, pageBody(range(1, 1)))(m_fx->server.waiting().first());
    QTRY_VERIFY(!m_model->loading());
    // The next tick loads normally.
    m_clock.advance(4s);
    // The third request is the first poll after the load ended.
    QTRY_COMPARE(pageRequests().size(), 3);
}

// A failing load shows the service's error, and the poll keeps retrying every 4 seconds until a
// success clears it.
void tst_ChatModel::pollSurvivesAFailedLoad()
{
    m_stored = {1, 2};
    // Makes the first two page requests fail with 500.
    m_failing = 2;
    m_model->setAppears(true);
    // The error is the text from the failure body, not a generic message.
    QTRY_VERIFY(m_model->error());
    QCOMPARE(*m_model->error(), QStringLiteral("Сервис недоступен"));
    QVERIFY(!m_model->loading());
    // One poll period after the failure, the next attempt is sent.
    m_clock.advance(4s);
    QTRY_COMPARE(pageRequests().size(), 2);
    QTRY_VERIFY(!m_model->loading());
    QVERIFY(m_model->error());
    m_clock.advance(4s);
    QTRY_COMPARE(pageRequests().size(), 3);
    QTRY_VERIFY(!m_model->error()); // the first success removes the card
    QCOMPARE(heldIDs(*m_model), (QList<qint64>{1, 2}));
    // Nothing was held before this success, so it was still a first page with no cursor.
    QCOMPARE(queryOf(pageRequests().last()), QStringLiteral("limit=100"));

    // A failure while messages are held keeps them.
    QTRY_VERIFY(!m_model->loading()); // the read mark, then the wait
    // A single failure on the next tick, now that records are held.
    m_failing = 1;
    m_clock.advance(4s);
    QTRY_VERIFY(m_model->error());
    // The error card appears, but the held records stay.
    QCOMPARE(heldIDs(*m_model), (QList<qint64>{1, 2}));
}

// The poll runs only while the screen appears and the scene is active.
void tst_ChatModel::pollFollowsTheScenePhase()
{
    m_stored = {1, 2};
    // Set before appearing, so the first load does not start.
    m_phase->setPhase(ScenePhase::Phase::Background);
    m_model->setAppears(true);
    QVERIFY(settled(m_store->api().session()));
    // Ten seconds of virtual time in the background send nothing.
    m_clock.advance(10s);
    QVERIFY(settled(m_store->api().session()));
    QCOMPARE(pageRequests().size(), 0);
    // Back in front: at once, then every 4 seconds.
    m_phase->setPhase(ScenePhase::Phase::Active);
    // Becoming active loads at once, without waiting a period.
    QTRY_COMPARE(pageRequests().size(), 1);
    QTRY_VERIFY(!m_model->loading());
    // 3900 ms is short of the 4-second period, so nothing is sent; the next 100 ms completes it.
    m_clock.advance(3900ms);
    QVERIFY(settled(m_store->api().session()));
    QCOMPARE(pageRequests().size(), 1);
    m_clock.advance(100ms);
    QTRY_COMPARE(pageRequests().size(), 2);
    QTRY_VERIFY(!m_model->loading());
    // Inactive: the held messages stay, nothing is asked; active again asks only for newer ones.
    m_phase->setPhase(ScenePhase::Phase::Inactive);
    m_clock.advance(8s);
    QVERIFY(settled(m_store->api().session()));
    QCOMPARE(pageRequests().size(), 2);
    m_phase->setPhase(ScenePhase::Phase::Active);
    QTRY_COMPARE(pageRequests().size(), 3);
    // With 1 and 2 held, the next load asks only for newer ids after 2.
    QCOMPARE(queryOf(pageRequests().last()), QStringLiteral("after_id=2&limit=100"));
    QCOMPARE(heldIDs(*m_model), (QList<qint64>{1, 2}));
    // Leaving the screen ends the poll.
    QTRY_VERIFY(!m_model->loading());
    // Disappearing stops the poll; eight seconds later nothing more has been sent.
    m_model->setAppears(false);
    m_clock.advance(8s);
    QVERIFY(settled(m_store->api().session()));
    QCOMPARE(pageRequests().size(), 3);
}

// The sent message's id must not become the poll cursor, or a partner message stored between the
// last page and the send would be skipped.
void tst_ChatModel::pollAfterASendFetchesTheGap()
{
    m_stored = {1, 2};
    loadPage(false);
    // The partner writes 3, then our message is stored as 4.
    m_stored = {1, 2, 3, 4};
    m_send = TestServer::json(200, envelope("{\"message\":" + messageJSON(4, kViewer, "моё") + "}"));
    m_model->setDraft(QStringLiteral("моё"));
    Running<void> sending(m_model->send());
    QVERIFY(sending.wait());
    // The send merges only its reply, 4; message 3 is not held yet.
    QCOMPARE(heldIDs(*m_model), (QList<qint64>{1, 2, 4}));

    loadPage(false);
    // The cursor is still 2, the newest id a page brought, so the reply carries 3 as well as 4.
    QCOMPARE(queryOf(pageRequests().last()), QStringLiteral("after_id=2&limit=100"));
    QCOMPARE(heldIDs(*m_model), (QList<qint64>{1, 2, 3, 4}));
    // From now on after the newest id the service has sent.
    loadPage(false);
    QCOMPARE(queryOf(pageRequests().last()), QStringLiteral("after_id=4&limit=100"));
}

// A failed read mark sets no error and no alert, and the load still ends.
void tst_ChatModel::readMarkFailureIsSilent()
{
    m_stored = {1};
    m_readStatus = 500;
    loadPage(false);
    QCOMPARE(m_readMarks, 1);
    QVERIFY(!m_model->error());
    QVERIFY(!m_store->alert());
    QVERIFY(!m_model->loading());
}

// The limit is 25 × 1024 × 1024 = 26 214 400 bytes, inclusive; an empty file is accepted.
void tst_ChatModel::attachmentSizeLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("exactly 26 214 400 bytes") << qint64(26'214'400) << true;
    QTest::newRow("one byte more") << qint64(26'214'401) << false;
    QTest::newRow("an empty file") << qint64(0) << true;
}

// A small file is attached first, so a rejected file can be seen to leave it in place.
void tst_ChatModel::attachmentSizeLimit()
{
    QFETCH(qint64, size);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString earlier = dir.filePath(QStringLiteral("earlier.txt"));
    {
        QFile file(earlier);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hello");
    }
    m_model->attachFile(earlier);
    QCOMPARE(m_model->attachmentName(), QVariant(QStringLiteral("earlier.txt")));

    const QString path = dir.filePath(QStringLiteral("big.bin"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // resize sets the file's length without writing any content.
        QVERIFY(file.resize(size));
    }
    m_model->attachFile(path);
    if (accepted) {
        QVERIFY(!m_store->alert());
        QCOMPARE(m_model->attachmentName(), QVariant(QStringLiteral("big.bin")));
        // The whole file is read into the attachment, and it is sent under the form field "file".
        QCOMPARE(m_model->attachment()->data.size(), size);
        QCOMPARE(m_model->attachment()->field, QStringLiteral("file"));
    } else {
        QCOMPARE(m_store->alert(), std::optional<QString>(QStringLiteral("Размер вложения — до 25 МБ.")));
        QCOMPARE(m_model->attachmentName(), QVariant(QStringLiteral("earlier.txt"))); // unchanged
    }
    // "Убрать" drops it.
    m_model->removeAttachment();
    QVERIFY(m_model->attachmentName().isNull());
}

// The type comes from the file name's extension alone; a missing or unknown extension gives
// application/octet-stream.
void tst_ChatModel::attachmentMimeType_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mime");
    QTest::newRow("png") << "photo.png" << "image/png";
    QTest::newRow("jpeg") << "photo.jpg" << "image/jpeg";
    QTest::newRow("pdf") << "report.pdf" << "application/pdf";
    QTest::newRow("no extension") << "README" << "application/octet-stream";
    QTest::newRow("unknown extension") << "data.qqzz" << "application/octet-stream";
    // "Makefile" has no extension, so it gets the generic type even though the name is well known.
    QTest::newRow("a known name without extension counts as none") << "Makefile" << "application/octet-stream";
}

void tst_ChatModel::attachmentMimeType()
{
    QFETCH(QString, name);
    QFETCH(QString, mime);
    QTemporaryDir dir;
    QFile file(dir.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    m_model->attachFile(file.fileName());
    QCOMPARE(m_model->attachment()->mime, mime);
    QCOMPARE(m_model->attachment()->name, name);
}

// Text counts only if something remains after trimming white space and line breaks, and an
// attachment enables sending on its own.
void tst_ChatModel::canSend_data()
{
    QTest::addColumn<QString>("draft");
    QTest::addColumn<bool>("attachment");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("white space and line breaks") << " \n " << false << false;
    QTest::newRow("text") << "привет" << false << true;
    QTest::newRow("white space with a file") << "  " << true << true;
    QTest::newRow("a file alone") << "" << true << true;
}

// The temporary directory is removed at the end of the if block; canSend goes by what attachFile
// kept.
void tst_ChatModel::canSend()
{
    QFETCH(QString, draft);
    QFETCH(bool, attachment);
    QFETCH(bool, enabled);
    m_model->setDraft(draft);
    if (attachment) {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("a.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("a");
        file.close();
        m_model->attachFile(file.fileName());
    }
    QCOMPARE(m_model->canSend(), enabled);
}

// The text is sent exactly as typed, padding and line break included; trimming only decides
// whether sending is allowed.
void tst_ChatModel::sendText()
{
    m_stored = {1};
    loadPage(false);
    m_model->setDraft(QStringLiteral("  привет \n"));
    QSignalSpy sending(m_model.get(), &ChatModel::sendingChanged);
    Running<void> run(m_model->send());
    QVERIFY(run.wait());
    // sendingChanged fires twice, once on and once off.
    QCOMPARE(sending.size(), 2);
    QVERIFY(!m_model->sending());

    const TestServer::Request request = m_fx->requestsTo(QStringLiteral("mobile/messages/5")).last();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(JSONValue::decode(request.body), std::optional(JSONValue::object({{"content", "  привет \n"}})));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    // The reply's message 1000 is added after the held 1 and becomes the scroll target.
    QCOMPARE(heldIDs(*m_model), (QList<qint64>{1, 1000}));
    QVERIFY(m_model->draft().isEmpty());
    QCOMPARE(m_model->scrollTarget(), std::optional<qint64>(1000));
    QVERIFY(!m_store->alert());
}

// Text typed while a send is in flight is kept, while the attachment that was sent is dropped.
void tst_ChatModel::textTypedDuringASendSurvives()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("a.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a");
    file.close();
    m_model->attachFile(file.fileName());
    m_model->setDraft(QStringLiteral("первое"));
    // The send request is held, so the send stays in progress until the test answers it.
    m_send = TestServer::hold();
    // startSend begins the send without returning anything to await.
    m_model->startSend();
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    QVERIFY(m_model->sending());
    // A second send cannot start while one is running.
    QVERIFY(!m_model->canSend());
    m_model->setDraft(QStringLiteral("первое и второе"));
    m_fx->server.waiting().first()->respond(200, envelope("{\"message\":" + messageJSON(8, kViewer) + "}"));
    QTRY_VERIFY(!m_model->sending());
    // The draft changed during the send and keeps the new text, while the attachment is gone.
    QCOMPARE(m_model->draft(), QStringLiteral("первое и второе"));
    QVERIFY(m_model->attachmentName().isNull());
}

// A file makes the send multipart, carrying both the content field and the file.
void tst_ChatModel::sendWithAttachment()
{
    QTemporaryDir dir;
    // The Cyrillic name with a space shows how the uploaded filename is rewritten.
    QFile file(dir.filePath(QStringLiteral("кадр 1.png")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("PNGDATA");
    file.close();
    m_model->attachFile(file.fileName());
    // A single space is sent as the content field, even though it would not enable sending alone.
    m_model->setDraft(QStringLiteral(" "));
    // The reply has a file and no content; it is still merged as message 77.
    m_send = TestServer::json(200, envelope(R"({"message":{"id":77,"sender_id":7,"file_path":"uploads/chat/77.png","file_type":"image/png"}})"));
    Running<void> run(m_model->send());
    QVERIFY(run.wait());

    const TestServer::Request request = m_fx->requestsTo(QStringLiteral("mobile/messages/5")).last();
    QVERIFY(request.header("Content-Type").startsWith("multipart/form-data; boundary="));
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer token-a"));
    QVERIFY(request.body.contains("name=\"content\"\r\n\r\n \r\n"));
    // Each of the four Cyrillic letters and the space becomes an underscore: "кадр 1.png" turns
    // into "_____1.png".
    QVERIFY(request.body.contains("name=\"file\"; filename=\"_____1.png\""));
    // The part's type comes from the .png extension, followed by the file's raw bytes.
    QVERIFY(request.body.contains("Content-Type: image/png\r\n\r\nPNGDATA"));
    QCOMPARE(heldIDs(*m_model), QList<qint64>{77});
    QVERIFY(m_model->attachmentName().isNull());
    QVERIFY(m_model->draft().isEmpty());
    QVERIFY(!m_store->alert());
}

// Each failure shows one alert: the service's own text when the body has one, the status when it
// does not, and a fixed message for a reply without a usable message.
void tst_ChatModel::sendFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("attachment");
    QTest::addColumn<QString>("alert");
    QTest::newRow("no message") << 200 << envelope("{}") << false
                                << "Сервер вернул неожиданный ответ. Попробуйте ещё раз.";
    // A message with id 0 is rejected like a missing one.
    QTest::newRow("an id below 1") << 200 << envelope(R"({"message":{"id":0}})") << true
                                   << "Сервер вернул неожиданный ответ. Попробуйте ещё раз.";
    QTest::newRow("the service's text") << 422 << failure("Слишком длинное сообщение") << false
                                        << "Слишком длинное сообщение";
    // The body has no error text, so the alert names the status, 500.
    QTest::newRow("no text: the status") << 500 << QByteArray(R"({"success":false})") << true << "Ошибка сервера (500)";
}

// After a failed send the draft and any attachment stay for another try, and no message is added.
void tst_ChatModel::sendFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, attachment);
    QFETCH(QString, alert);
    QTemporaryDir dir;
    if (attachment) {
        QFile file(dir.filePath(QStringLiteral("a.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("a");
        file.close();
        m_model->attachFile(file.fileName());
    }
    m_model->setDraft(QStringLiteral("текст"));
    m_send = TestServer::json(status, body);
    Running<void> run(m_model->send());
    QVERIFY(run.wait());
    QCOMPARE(m_store->alert(), std::optional<QString>(alert));
    QCOMPARE(m_model->draft(), QStringLiteral("текст"));
    QCOMPARE(m_model->attachmentName().isNull(), !attachment);
    QVERIFY(!m_model->sending());
    // No page was loaded and the failed send merged nothing.
    QCOMPARE(m_model->messages()->count(), 0);
}

// The poll already holds message 4, so the send's reply for the same id does not replace it.
void tst_ChatModel::sendReplyAlreadyMergedByThePoll()
{
    m_stored = {1, 4};
    loadPage(false);
    m_send = TestServer::json(200, envelope("{\"message\":" + messageJSON(4, kViewer, "другая копия") + "}"));
    m_model->setDraft(QStringLiteral("x"));
    Running<void> run(m_model->send());
    QVERIFY(run.wait());
    QCOMPARE(heldIDs(*m_model), (QList<qint64>{1, 4}));
    // The held copy keeps the default content from messageJSON, not the reply's text.
    QCOMPARE(m_model->messages()->list().at(1)["content"].string(), QStringLiteral("сообщение 4"));
}

// A guest store has no session, so a multipart send stops before any request and keeps what was
// typed and attached.
void tst_ChatModel::attachmentSendWhileSignedOut()
{
    auto guest = m_fx->makeStore();
    m_model->setStore(guest.get());
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("a.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a");
    file.close();
    m_model->attachFile(file.fileName());
    m_model->setDraft(QStringLiteral("текст"));
    Running<void> run(m_model->send());
    QVERIFY(run.wait());
    QCOMPARE(guest->alert(), std::optional<QString>(QStringLiteral("Войдите в аккаунт Mivora.")));
    // The alert shows, but no sign-in sheet is raised.
    QVERIFY(!guest->showAuthentication()); // the multipart path raises no sheet
    QCOMPARE(m_fx->server.requests().size(), 0);
    QCOMPARE(m_model->draft(), QStringLiteral("текст"));
    QCOMPARE(m_model->attachmentName(), QVariant(QStringLiteral("a.txt")));
    // The model lets go of the guest store before it is destroyed at the end of the test, since
    // m_model lives until cleanup.
    m_model->setStore(nullptr);
}

// A reply that arrives after the account changed is discarded with an alert, and the attachment
// stays.
void tst_ChatModel::accountChangedDuringAnAttachmentSend()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("a.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a");
    file.close();
    m_model->attachFile(file.fileName());
    m_send = TestServer::hold();
    Running<void> run(m_model->send());
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    // The session is replaced with another token and account while the send waits for its reply.
    m_store->setSession(AccountSession{QStringLiteral("token-b"), JSONValue::object({{"id", 8}})});
    m_fx->server.waiting().first()->respond(200, envelope("{\"message\":" + messageJSON(3, kViewer) + "}"));
    QVERIFY(run.wait());
    QCOMPARE(m_store->alert(), std::optional<QString>(QStringLiteral("Аккаунт изменился. Повторите действие.")));
    QCOMPARE(m_model->messages()->count(), 0);
    QCOMPARE(m_model->attachmentName(), QVariant(QStringLiteral("a.txt")));
    // The new session survives; the failed send does not sign anyone out.
    QVERIFY(m_store->session()); // a multipart send never signs out
}

// Each row is one record as the service sends it, with what its bubble should show.
void tst_ChatModel::bubble_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("own");
    QTest::addColumn<bool>("showsContent");
    QTest::addColumn<QString>("imagePath");
    QTest::addColumn<QString>("fileURL");
    QTest::addColumn<QString>("fileLabel");
    QTest::addColumn<QString>("createdAt");

    // A relative path becomes a link under the server's uploads path, and file_name labels it.
    QTest::newRow("own image with a name")
        << QByteArray(R"({"id":1,"sender_id":"7","content":"смотри","file_path":"chat/1.png","file_type":"image/png","file_name":"кот.png","created_at":"вчера"})")
        << true << true << "chat/1.png" << "BASE/uploads/chat/1.png" << "кот.png" << "вчера";
    // Empty content hides the text, a path already starting with "/uploads/" is not prefixed
    // again, and a numeric created_at is shown as its digits.
    QTest::newRow("partner's file without a name")
        << QByteArray(R"({"id":1,"sender_id":9,"content":"","file_path":"/uploads/a.pdf","file_type":"application/pdf","created_at":1718000000})")
        << false << false << "" << "BASE/uploads/a.pdf" << "Открыть вложение" << "1718000000";
    // Content of two spaces still shows, but a blank path gives neither preview nor link, only the
    // default label.
    QTest::newRow("an image without a path: neither preview nor link")
        << QByteArray(R"({"id":1,"sender_id":9,"content":"  ","file_path":" ","file_type":"image/jpeg"})")
        << false << true << "" << "" << "Открыть вложение" << "";
    // A full http URL is kept as given for the preview, while the link is turned into https.
    QTest::newRow("plain http becomes https")
        << QByteArray(R"({"id":1,"sender_id":9,"file_path":"http://cdn.example/p.jpg","file_type":"image/jpeg"})")
        << false << false << "http://cdn.example/p.jpg" << "https://cdn.example/p.jpg" << "Открыть вложение" << "";
}

// One record is loaded and every display role of its row is compared.
void tst_ChatModel::bubble()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, own);
    QFETCH(bool, showsContent);
    QFETCH(QString, imagePath);
    QFETCH(QString, fileURL);
    QFETCH(QString, fileLabel);
    QFETCH(QString, createdAt);
    m_pages = [message](const QUrlQuery &) { return envelope("{\"items\":[" + message + "]}"); };
    loadPage(false);
    ChatMessages *messages = m_model->messages();
    QCOMPARE(messages->count(), 1);
    const QModelIndex index = messages->index(0);
    const QString base = m_fx->server.baseURL().toString();
    QCOMPARE(messages->data(index, ChatMessages::OwnRole).toBool(), own);
    QCOMPARE(messages->data(index, ChatMessages::ShowsContentRole).toBool(), showsContent);
    QCOMPARE(messages->data(index, ChatMessages::ImagePathRole).toString(), imagePath);
    // The expected link has its leading "BASE/" replaced by the server's base URL string before
    // comparing.
    QCOMPARE(messages->data(index, ChatMessages::FileURLRole).toString(),
             QString(fileURL).replace(QStringLiteral("BASE/"), base));
    QCOMPARE(messages->data(index, ChatMessages::FileLabelRole).toString(), fileLabel);
    QCOMPARE(messages->data(index, ChatMessages::CreatedAtRole).toString(), createdAt);
}

// The preview path goes to the artwork loader, which must fetch it over https with none of the
// API's key or token headers.
void tst_ChatModel::imagePreviewSendsNoKeyOrToken()
{
    // Serves a real 40 by 30 PNG, so the loader ends up with an image.
    m_fx->server.route("GET", "/uploads/chat/1.png",
                       TestServer::reply(200, TestImages::png({40, 30}, Qt::magenta), "image/png"));
    m_pages = [](const QUrlQuery &) {
        return envelope(R"({"items":[{"id":1,"sender_id":9,"file_path":"uploads/chat/1.png","file_type":"image/png"}]})");
    };
    loadPage(false);
    const QString path = m_model->messages()->data(m_model->messages()->index(0), ChatMessages::ImagePathRole).toString();
    // The preview goes through the artwork loader, as every picture does.
    auto context = std::make_shared<ArtworkContext>(m_fx->server.makeSession(), m_store->api().configuration());
    ArtworkLoader loader(context);
    // The image path from the row is resolved by the configuration, which must give an https URL.
    const std::optional<QUrl> url = context->configuration().mediaURL(path);
    QVERIFY(url);
    QCOMPARE(url->scheme(), QStringLiteral("https"));
    Running<void> run(loader.load(url));
    QVERIFY(run.wait());
    QVERIFY(loader.hasImage());
    QList<TestServer::Request> fetched;
    for (const TestServer::Request &request : m_fx->server.requests())
        if (request.path == QLatin1String("/uploads/chat/1.png"))
            fetched.append(request);
    // The picture is fetched exactly once.
    QCOMPARE(fetched.size(), 1);
    QVERIFY(!fetched.first().hasHeader("X-API-Key"));
    QVERIFY(!fetched.first().hasHeader("Authorization"));
    QVERIFY(!fetched.first().hasHeader("X-Mivora-Authorization"));
}

// Runs without a GUI application; the moc output is included because the class is defined in this
// file.
QTEST_GUILESS_MAIN(tst_ChatModel)
#include "tst_ChatModel.moc"

void tst_ChatModel::draftOutlivesTheScreen()
{
    // A chat left with a draft and a file hands both to the next screen for the same
    // conversation; another conversation starts empty; a send, and a change of account, leave
    // nothing behind.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("note.txt")));
    // Checks that all four bytes were written before the file is attached.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("note") == 4);
    file.close();
    m_model->setDraft(QStringLiteral("напишу позже"));
    m_model->attachFile(file.fileName());
    // Builds a fresh screen for a conversation without a phase or setAppears, so it loads nothing;
    // the old model is destroyed by the assignment after the new one is built.
    const auto again = [this](qint64 conversation) {
        m_model = std::make_unique<ChatModel>();
        m_model->setClock(m_clock);
        m_model->setStore(m_store.get());
        m_model->setRoute(ChatRoute{conversation, QStringLiteral("lisenok")});
    };
    // The same conversation gets back both the draft and the file, bytes included, so sending is
    // possible at once.
    again(5);
    QCOMPARE(m_model->draft(), QStringLiteral("напишу позже"));
    QCOMPARE(m_model->attachmentName(), QVariant(QStringLiteral("note.txt")));
    QCOMPARE(m_model->attachment()->data, QByteArray("note"));
    QVERIFY(m_model->canSend());

    // Another conversation starts empty.
    again(6);
    QVERIFY(m_model->draft().isEmpty());
    QVERIFY(!m_model->attachment());

    // A successful send from conversation 5 leaves neither text nor file for the next screen.
    again(5);
    // The reply is a bare message 77, enough for the send to succeed without an alert.
    m_send = TestServer::json(200, envelope(R"({"message":{"id":77,"sender_id":7}})"));
    Running<void> run(m_model->send());
    QVERIFY(run.wait());
    QVERIFY(!m_store->alert());
    again(5);
    QVERIFY(m_model->draft().isEmpty());
    QVERIFY(!m_model->attachment());

    m_model->setDraft(QStringLiteral("чужое"));
    // A new account revision drops the draft kept for the conversation.
    m_store->setAccountRevision(m_store->accountRevision() + 1);
    again(5);
    QVERIFY(m_model->draft().isEmpty());
}
