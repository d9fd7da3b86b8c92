/*
 * Tests Resource<T>, a holder that runs a fetch coroutine and reports its value, error, loading
 * state and revision. Each test starts loads through Running and answers them from the fixture
 * server: init's route holds every schedule request in server.waiting() until the test calls
 * respond. The cases cover success and failure, a newer load beating an older one, cancellation
 * that keeps the old value, the resource destroyed mid-load, signal counts, the notification and
 * invitation fetch helpers, guest access, reads from QML, and where the last held value is freed.
 * Tests that need replies at once build their own StoreFixture with a json route instead of using
 * m_store.
 */
#include "Data/Resource.h"

#include "Data/AppStore.h"
#include "Support/Awaited.h"
#include "Support/JSONText.h"
#include "Support/QmlEvaluate.h"
#include "Support/StoreFixture.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

using Schedule = Resource<JSONValue>;

// A row as QML reads the record itself.
QVariant recordRow(const Record &record)
{
    // Passed as the row maker to fetchNotifications and fetchPartyInvites; the fetches test checks
    // that they make one row per record.
    return qmlValue(record);
}

// A public load of one request, its data as it is (the schedule's).
QCoro::Task<JSONValue> fetchSchedule(AppStore &store, CancellationToken cancellation = {})
{
    // The token is forwarded to the request, so cancelling it reaches the held network exchange,
    // as cancelledLoad relies on.
    co_return co_await store.request(QStringLiteral("schedule"), {}, "GET", std::nullopt, false, cancellation);
}

Schedule::Fetch scheduleFrom(AppStore &store)
{
    // The store is captured by reference, so it must outlive every load started with this fetch.
    return [&store](CancellationToken token) { return fetchSchedule(store, token); };
}

// A value that tells on which thread it was freed.
struct Tracked
{
    // Shared between Tracked and its Witness so the thread pointer is still readable after the
    // Witness is gone; null means not freed yet.
    std::shared_ptr<std::atomic<QThread *>> freedOn = std::make_shared<std::atomic<QThread *>>(nullptr);
    struct Witness
    {
        std::shared_ptr<std::atomic<QThread *>> freedOn;
        ~Witness() { freedOn->store(QThread::currentThread()); }
    };
    // Copies of Tracked share one Witness, so its destructor runs and records the thread only when
    // the last copy is dropped.
    std::shared_ptr<Witness> witness = std::make_shared<Witness>(Witness{freedOn});
};

QVariant qmlValue(const Tracked &)
{
    // Tracked carries no data for QML, so its row is an empty variant.
    return QVariant();
}

} // namespace

class TestResource : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void outcome_data();
    void outcome();
    void overlappingLoads_data();
    void overlappingLoads();
    void cancelledLoad_data();
    void cancelledLoad();
    void ownerGoneDuringLoad();
    void notifications();
    void fetches_data();
    void fetches();
    void signInFetchAsGuest();
    void qmlReadsIt();
    void valueHeldAtTheEndIsFreedOffTheGUIThread();

private:
    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
};

void TestResource::init()
{
    m_fx = std::make_unique<StoreFixture>();
    QVERIFY(m_fx->dir.isValid());
    // Held route: a schedule request stays in server.waiting() until the test answers it, which
    // lets a test inspect the resource mid-load.
    m_fx->server.route("GET", "/api/v1/schedule", TestServer::hold());
    // Signed-in store with token "tok" and user 42; fetches checks that token as the Bearer
    // header.
    m_store = m_fx->makeStore(sessionItem("tok", 42));
}

// One load after an optional earlier one, against a held schedule request.
void TestResource::outcome_data()
{
    // Reply body for an earlier load; it is answered with 200 when the body contains "true", else
    // 500.
    QTest::addColumn<QByteArray>("earlier"); // empty: the first load
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("error");
    QTest::newRow("first load succeeds") << QByteArray() << 200 << envelope(R"({"days":[1]})")
                                         << QVariant(R"({"days":[1]})") << QVariant();
    QTest::newRow("first load fails") << QByteArray() << 500 << failure("Расписание недоступно") << QVariant()
                                      << QVariant("Расписание недоступно");
    // Failure with an empty message: the error falls back to text built from the status (503
    // here), and the previous value is kept.
    QTest::newRow("reload fails, old value stays") << envelope(R"({"days":[1]})") << 503 << failure("")
                                                   << QVariant(R"({"days":[1]})") << QVariant("Ошибка сервера (503)");
    QTest::newRow("reload after a failure clears the error") << failure("Сбой") << 200 << envelope("[2]")
                                                             << QVariant("[2]") << QVariant();
    // A 200 whose body is not an envelope still ends as an error with no value.
    QTest::newRow("invalid envelope") << QByteArray() << 200 << QByteArray("[]") << QVariant()
                                      << QVariant("Сервер вернул неожиданный ответ. Попробуйте ещё раз.");
}

void TestResource::outcome()
{
    QFETCH(QByteArray, earlier);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(QVariant, value);
    QFETCH(QVariant, error);
    Schedule resource;
    if (!earlier.isEmpty()) {
        // The earlier load is answered and awaited in full before the load under test starts.
        Running first(resource.load(scheduleFrom(*m_store)));
        QTRY_COMPARE(m_fx->server.waiting().size(), 1);
        m_fx->server.waiting().first()->respond(earlier.contains("true") ? 200 : 500, earlier);
        QVERIFY(first.wait());
    }
    Running run(resource.load(scheduleFrom(*m_store)));
    // Right after load() starts, loading is on, any earlier error is cleared, and the revision has
    // grown: 1 on a first load, 2 after one earlier load.
    QVERIFY(resource.loading());
    QCOMPARE(resource.error(), std::nullopt);
    QCOMPARE(resource.revision(), earlier.isEmpty() ? 1 : 2);
    // QTRY waits because the request reaches the server only once the event loop runs.
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    m_fx->server.waiting().first()->respond(status, reply);
    QVERIFY(run.wait());

    QVERIFY(!resource.loading());
    QCOMPARE(resource.value(), value.isValid() ? std::optional(parsed(value.toByteArray())) : std::nullopt);
    QCOMPARE(resource.error(), error.isValid() ? std::optional(error.toString()) : std::nullopt);
    // The alert is for actions, never for loads.
    QCOMPARE(m_store->alert(), std::nullopt);
}

void TestResource::overlappingLoads_data()
{
    QTest::addColumn<bool>("olderFinishesLast");
    QTest::addColumn<bool>("olderFails");
    QTest::newRow("older finishes last") << true << false;
    QTest::newRow("older fails last") << true << true;
    QTest::newRow("older finishes first") << false << false;
    QTest::newRow("older fails first") << false << true;
}

void TestResource::overlappingLoads()
{
    QFETCH(bool, olderFinishesLast);
    QFETCH(bool, olderFails);
    Schedule resource;
    QSignalSpy loadingChanges(&resource, &ResourceBase::loadingChanged);
    Running older(resource.load(scheduleFrom(*m_store)));
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    Running newer(resource.load(scheduleFrom(*m_store)));
    QTRY_COMPARE(m_fx->server.waiting().size(), 2);
    // waiting() lists exchanges in arrival order, so index 0 is the older load's request.
    const auto olderExchange = m_fx->server.waiting()[0];
    const auto newerExchange = m_fx->server.waiting()[1];
    const auto answerOlder = [&] {
        olderExchange->respond(olderFails ? 500 : 200, olderFails ? failure("Старая ошибка") : envelope(R"("old")"));
        QVERIFY(older.wait());
    };

    if (!olderFinishesLast) {
        answerOlder();
        // The newer load is still pending, so the older answer neither ends loading nor sets a
        // value.
        QVERIFY(resource.loading());
        QVERIFY(!resource.hasValue());
    }
    newerExchange->respond(200, envelope(R"("new")"));
    QVERIFY(newer.wait());
    QVERIFY(!resource.loading());
    // An older reply after the newer one has finished must change nothing either.
    if (olderFinishesLast)
        answerOlder();

    QCOMPARE(resource.value(), JSONValue("new"));
    QCOMPARE(resource.error(), std::nullopt);
    QVERIFY(!resource.loading());
    // Two overlapping loads toggle loading only once: on at the first start, off when the newest
    // finishes.
    QCOMPARE(loadingChanges.size(), 2); // on once, off once
}

void TestResource::cancelledLoad_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("task cancelled while waiting") << "token";
    QTest::newRow("task cancelled after the reply arrived") << "after reply";
    QTest::newRow("network load reported as cancelled") << "network";
}

void TestResource::cancelledLoad()
{
    QFETCH(QString, how);
    Schedule resource;
    Running first(resource.load(scheduleFrom(*m_store)));
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    m_fx->server.waiting().first()->respond(200, envelope(R"("kept")"));
    QVERIFY(first.wait());
    // Connected after the first load, so only emissions from the cancelled load are counted.
    QSignalSpy values(&resource, &ResourceBase::valueChanged);

    CancellationToken token;
    Schedule::Fetch fetch = scheduleFrom(*m_store);
    if (how == u"after reply") {
        fetch = [this](CancellationToken token) -> QCoro::Task<JSONValue> {
            const JSONValue data = co_await fetchSchedule(*m_store, token);
            // Cancelled after the data came back; the resource must still drop the result.
            token.cancel(); // the screen went away just as the reply came in
            co_return data;
        };
    } else if (how == u"network") {
        fetch = [this](CancellationToken token) -> QCoro::Task<JSONValue> {
            co_await fetchSchedule(*m_store, token);
            // A real reply arrives, but the fetch reports it as a cancelled transport error, which
            // must not become an error message.
            throw TransportError(QNetworkReply::OperationCanceledError, "Operation canceled");
        };
    }
    Running run(resource.load(fetch, token));
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    if (how == u"token")
        token.cancel();
    else
        m_fx->server.waiting().first()->respond(200, envelope(R"("dropped")"));
    QVERIFY(run.wait());
    run.value();

    // In each case the earlier value stays, no error is set and valueChanged never fires.
    QCOMPARE(resource.value(), JSONValue("kept"));
    QCOMPARE(resource.error(), std::nullopt);
    QVERIFY(!resource.loading());
    QCOMPARE(values.size(), 0);
}

void TestResource::ownerGoneDuringLoad()
{
    auto resource = std::make_unique<Schedule>();
    Running run(resource->load(scheduleFrom(*m_store)));
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    // The resource is destroyed while its request is still held; the task must still finish once
    // the reply arrives.
    resource.reset();
    m_fx->server.waiting().first()->respond(200, envelope("1"));
    QVERIFY(run.wait());
    run.value();
}

void TestResource::notifications()
{
    Schedule resource;
    QSignalSpy values(&resource, &ResourceBase::valueChanged);
    QSignalSpy errors(&resource, &ResourceBase::errorChanged);
    QSignalSpy revisions(&resource, &ResourceBase::revisionChanged);
    for (int i = 0; i < 2; ++i) {
        Running run(resource.load(scheduleFrom(*m_store)));
        QTRY_COMPARE(m_fx->server.waiting().size(), 1);
        m_fx->server.waiting().first()->respond(200, envelope("7"));
        QVERIFY(run.wait());
    }
    // The same value twice still notifies twice; no error came and went.
    QCOMPARE(values.size(), 2);
    // Each load is answered with the same body "7": values and revisions count 2, errors count 0.
    QCOMPARE(errors.size(), 0);
    QCOMPARE(revisions.size(), 2);
}

void TestResource::fetches_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("content"); // what the screen receives, as JSON
    // The expected output keeps {"id":3,"a":1} and {"id":"4"}. Id 0 and the record without an id
    // are dropped, and {"id":"3"} is dropped as a repeat of id 3, so the first one is the one
    // kept.
    const QByteArray records = R"([{"id":3,"a":1},{"id":0},{"id":"3","a":2},{"id":"4"},{"x":1}])";
    QTest::newRow("notifications") << "mobile/notifications" << R"({"items":)" + records + "}"
                                   << QByteArray(R"([{"id":3,"a":1},{"id":"4"}])");
    // Invitations are read from the "invites" key; the empty "items" list beside it is ignored.
    QTest::newRow("party invitations") << "watch-party/invites" << R"({"invites":)" + records + R"(,"items":[]})"
                                       << QByteArray(R"([{"id":3,"a":1},{"id":"4"}])");
    // Notifications read only "items", so a body without that key gives an empty list.
    QTest::newRow("notifications, no list") << "mobile/notifications" << QByteArray(R"({"invites":[{"id":1}]})")
                                            << QByteArray("[]");
    // The schedule's data passes through unchanged.
    QTest::newRow("schedule") << "schedule" << QByteArray(R"({"monday":[{"id":1}]})")
                              << QByteArray(R"({"monday":[{"id":1}]})");
}

void TestResource::fetches()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, content);
    // A fixture of its own so this route replies at once instead of being held.
    StoreFixture fx;
    fx.server.route("GET", "/api/v1/" + path, TestServer::json(200, envelope(data)));
    const auto store = fx.makeStore(sessionItem("tok", 42));

    JSONValue received;
    if (path == u"schedule") {
        received = awaited(fetchSchedule(*store));
    } else {
        const ShownList<Record> records = awaited(path == u"watch-party/invites" ? fetchPartyInvites(*store, recordRow)
                                                                               : fetchNotifications(*store, recordRow));
        QCOMPARE(records.rows.size(), records.size());
        JSONValue::Array raw;
        for (const Record &record : records)
            raw.append(record.raw);
        received = JSONValue(raw);
    }
    QCOMPARE(received, parsed(content));
    // value(0) gives an empty request if none was sent, so the method check then fails.
    const auto sent = fx.requestsTo(path).value(0);
    QCOMPARE(sent.method, QByteArray("GET"));
    QVERIFY(!sent.hasQuery && sent.body.isEmpty());
    QCOMPARE(sent.header("Authorization"), QByteArray("Bearer tok"));
}

void TestResource::signInFetchAsGuest()
{
    StoreFixture fx;
    fx.server.route("GET", "/api/v1/schedule", TestServer::json(200, envelope(R"({"monday":[]})")));
    // No session given: the store is a guest.
    const auto guest = fx.makeStore();
    Resource<ShownList<Record>> notifications;
    awaited(notifications.load([&](CancellationToken t) { return fetchNotifications(*guest, recordRow, t); }));
    // For a guest the notification load fails with a sign-in message, and the store raises its
    // authentication prompt.
    QCOMPARE(notifications.error(), QStringLiteral("Войдите в аккаунт Mivora."));
    QVERIFY(!notifications.hasValue());
    QVERIFY(guest->showAuthentication());

    // The schedule is public.
    Schedule schedule;
    awaited(schedule.load(scheduleFrom(*guest)));
    QCOMPARE(schedule.value(), parsed(R"({"monday":[]})"));
    // The notification load never reached the server; the only request is the schedule's.
    QCOMPARE(fx.server.requests().size(), 1);
    QVERIFY(!fx.server.requests()[0].hasHeader("Authorization"));
}

void TestResource::qmlReadsIt()
{
    StoreFixture fx;
    fx.server.route("GET", "/api/v1/mobile/notifications",
                    TestServer::json(200, envelope(R"({"items":[{"id":5,"title":"Новая серия"}]})")));
    const auto store = fx.makeStore(sessionItem("tok", 42));
    Resource<ShownList<Record>> resource;
    QQmlEngine engine;
    engine.rootContext()->setContextProperty("resource", &resource);
    // Before any load, loading, hasValue and error all read as unset from QML.
    QCOMPARE(evaluate(engine, "resource.loading || resource.hasValue || resource.error !== undefined").toBool(), false);
    QCOMPARE(evaluate(engine, "resource.value === undefined").toBool(), true);

    awaited(resource.load([&](CancellationToken t) { return fetchNotifications(*store, recordRow, t); }));
    // Reading title, then length 1, then hasValue true gives the joined string.
    QCOMPARE(evaluate(engine, "resource.value[0].title + resource.value.length + resource.hasValue").toString(),
             QStringLiteral("Новая серия1true"));
    QCOMPARE(evaluate(engine, "resource.revision").toLongLong(), 1);
}

void TestResource::valueHeldAtTheEndIsFreedOffTheGUIThread()
{
    Tracked value;
    const auto freedOn = value.freedOn;
    {
        Resource<Tracked> resource;
        // The lambda holds a copy of value, so the resource's copy is not the only holder until
        // the lambda is gone.
        awaited(resource.load([value](CancellationToken) -> QCoro::Task<Tracked> { co_return value; }));
        QVERIFY(resource.hasValue());
        // The local value drops its share of the Witness, so the resource holds the last copy when
        // its scope ends.
        value = Tracked();
    }
    // Waiting on the pool lets any deletion done on a worker finish before freedOn is read.
    workerPool().waitForDone();
    QVERIFY(freedOn->load());
    // Non-null shows the Witness was freed, and on a thread other than the test's own.
    QVERIFY(freedOn->load() != QThread::currentThread());
}

QTEST_GUILESS_MAIN(TestResource)
#include "tst_Resource.moc"
