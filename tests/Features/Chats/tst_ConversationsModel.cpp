// The conversation list's model over a real store and client against the HTTPS test server,
// with the 15-second poll in virtual time: the rows and their fallbacks, the poll's phases and
// accounts, the end of polling after a failure, retry and pull to refresh.

#include "Features/Chats/ConversationsModel.h"

#include "Core/Service/APIClient.h"
#include "Support/Awaited.h"
#include "Support/ManualClock.h"
#include "Support/ReplyReads.h"
#include "Support/Settled.h"
#include "Support/StoreFixture.h"
#include "UI/Screens/ScenePhase.h"

#include <QTest>

using namespace std::chrono_literals;

class tst_ConversationsModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rows_data();
    void rows();
    void emptyOrMissingItems_data();
    void emptyOrMissingItems();
    void pollsEvery15Seconds();
    void scenePhaseGatesThePoll();
    void failureStopsThePollUntilItRestarts();
    void signedOutSendsNothing();
    void routeOfARow();
    void largeRepliesAreReadAndFreedOffTheGUIThread();

private:
    // Counts the requests the fixture's server recorded for the messages endpoint; each load sent
    // by an appearance, a poll tick, a retry or a refresh adds one.
    int loads() const { return int(m_fx->requestsTo(QStringLiteral("mobile/messages")).size()); }

    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
    std::unique_ptr<ConversationsModel> m_model;
    std::unique_ptr<ScenePhase> m_phase;
    // init does not recreate the clock, so its time carries over from one slot to the next; every
    // test only advances it relative to where it stands.
    ManualClock m_clock;
    // The route handler reads m_body and m_status when each request arrives, so a test can change
    // the next reply between two poll ticks.
    QByteArray m_body;
    int m_status = 200;
};

void tst_ConversationsModel::init()
{
    m_fx = std::make_unique<StoreFixture>();
    // The 7 given with the session comes back in pollKey as "active-7"; a store without a session
    // gives "active-0".
    m_store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    m_body = envelope(R"({"items":[{"id":3,"partner_username":"lisenok","last_message":"привет","unread_count":2}]})");
    m_status = 200;
    // A status of 200 sends m_body, and any other status sends the failure envelope, so setting
    // m_status alone is enough to turn the next load into an error.
    m_fx->server.route("GET", "/api/v1/mobile/messages", [this](const std::shared_ptr<TestServer::Exchange> &exchange) {
        TestServer::json(m_status, m_status == 200 ? m_body : failure("Сервис недоступен"))(exchange);
    });
    m_phase = std::make_unique<ScenePhase>();
    // The phase is Active before the model sees it, so a test that only calls setAppears(true) can
    // poll; scenePhaseGatesThePoll sets Background first to block that.
    m_phase->setPhase(ScenePhase::Phase::Active);
    m_model = std::make_unique<ConversationsModel>();
    m_model->setClock(m_clock);
    m_model->setScenePhase(m_phase.get());
    // The model keeps the raw pointers to the phase and store, which is why cleanup destroys the
    // model before the store and fixture.
    m_model->setStore(m_store.get());
}

void tst_ConversationsModel::cleanup()
{
    m_model.reset();
    m_store.reset();
    m_fx.reset();
}

void tst_ConversationsModel::rows_data()
{
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("preview");
    QTest::addColumn<qint64>("unread");

    QTest::newRow("everything") << QByteArray(R"({"id":1,"partner_username":"ann","last_message":"hi","unread_count":3})")
                                << "ann" << "hi" << qint64(3);
    // A last_message of only spaces counts as empty, so the preview falls back to the invitation
    // text and the title stays empty without partner_username.
    QTest::newRow("only spaces: the invitation") << QByteArray(R"({"id":1,"last_message":"   ","unread_count":0})")
                                                 << "" << "Начните разговор" << qint64(0);
    // The unread counter is clamped at zero, a numeric string such as "5" is parsed, and
    // non-numeric text gives 0.
    QTest::newRow("negative count") << QByteArray(R"({"id":1,"unread_count":-4})") << "" << "Начните разговор" << qint64(0);
    QTest::newRow("numeric text") << QByteArray(R"({"id":1,"unread_count":"5"})") << "" << "Начните разговор" << qint64(5);
    QTest::newRow("not numeric") << QByteArray(R"({"id":1,"unread_count":"много"})") << "" << "Начните разговор" << qint64(0);
}

void tst_ConversationsModel::rows()
{
    QFETCH(QByteArray, item);
    QFETCH(QString, title);
    QFETCH(QString, preview);
    QFETCH(qint64, unread);
    // The first two items are dropped, one for id 0 and one for a missing id, so exactly one row
    // is left and it comes from the row under test.
    m_body = envelope("{\"items\":[{\"id\":0},{\"partner_username\":\"no id\"}," + item + "]}");
    m_model->setAppears(true);
    QTRY_VERIFY(m_model->content()->hasValue());
    QCOMPARE(m_model->rows().size(), 1);
    const QVariantMap row = m_model->rows().first().toMap();
    QCOMPARE(row.value("title").toString(), title);
    QCOMPARE(row.value("preview").toString(), preview);
    QCOMPARE(row.value("unread").toLongLong(), unread);
    QVERIFY(!m_model->showsEmpty());
}

void tst_ConversationsModel::emptyOrMissingItems_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty") << envelope(R"({"items":[]})");
    QTest::newRow("absent") << envelope("{}");
}

void tst_ConversationsModel::emptyOrMissingItems()
{
    QFETCH(QByteArray, body);
    m_body = body;
    // Before any load showsEmpty is false, so the empty state appears only after a reply with no
    // rows, as with an empty or absent items list.
    QVERIFY(!m_model->showsEmpty());
    m_model->setAppears(true);
    QTRY_VERIFY(m_model->showsEmpty());
}

void tst_ConversationsModel::pollsEvery15Seconds()
{
    m_model->setAppears(true);
    QTRY_COMPARE(loads(), 1);
    QTRY_VERIFY(!m_model->content()->loading());
    // 14.9 s after the first load no tick has fired; the next 100 ms reaches exactly 15 s and the
    // second load follows.
    m_clock.advance(14900ms);
    // The unchanged count is only trusted once the client's session has settled with nothing on
    // the way.
    QVERIFY(settled(m_store->api().session()));
    QCOMPARE(loads(), 1);
    m_clock.advance(100ms);
    QTRY_COMPARE(loads(), 2);
    QCOMPARE(m_model->pollKey(), QStringLiteral("active-7"));
    // Leaving the screen ends it; coming back loads at once.
    m_model->setAppears(false);
    // 30 s would cover two ticks, yet the count stays at 2 because leaving the screen ended the
    // poll.
    m_clock.advance(30s);
    QVERIFY(settled(m_store->api().session()));
    QCOMPARE(loads(), 2);
    m_model->setAppears(true);
    QTRY_COMPARE(loads(), 3);
}

void tst_ConversationsModel::scenePhaseGatesThePoll()
{
    m_phase->setPhase(ScenePhase::Phase::Background);
    m_model->setAppears(true);
    // In the background not even the first load is sent. Becoming Active loads at once, and the 15
    // s cycle starts from there.
    m_clock.advance(30s);
    QVERIFY(settled(m_store->api().session()));
    QCOMPARE(loads(), 0);
    m_phase->setPhase(ScenePhase::Phase::Active);
    QTRY_COMPARE(loads(), 1);
    QTRY_VERIFY(!m_model->content()->loading());
    m_clock.advance(15s);
    QTRY_COMPARE(loads(), 2);
}

void tst_ConversationsModel::failureStopsThePollUntilItRestarts()
{
    m_model->setAppears(true);
    QTRY_VERIFY(m_model->content()->hasValue());
    QTRY_VERIFY(!m_model->content()->loading());
    m_status = 500;
    // With the server now failing, the next tick sets an error, keeps the earlier row and stops
    // the poll. Sixty seconds later, four intervals, the count is still 2.
    m_clock.advance(15s);
    QTRY_VERIFY(m_model->content()->error().has_value());
    QCOMPARE(m_model->rows().size(), 1); // the earlier rows stay
    QTRY_VERIFY(!m_model->isPolling());
    m_clock.advance(60s);
    QVERIFY(settled(m_store->api().session()));
    QCOMPARE(loads(), 2);
    // A retry loads once and does not restart the poll.
    m_status = 200;
    // A retry sends one load (3) and leaves polling off, as the quiet minute after it shows.
    m_model->retry();
    QTRY_COMPARE(loads(), 3);
    QTRY_VERIFY(!m_model->content()->error().has_value());
    m_clock.advance(60s);
    QVERIFY(settled(m_store->api().session()));
    QCOMPARE(loads(), 3);
    // A pull to refresh neither.
    m_model->refresh();
    // refreshing turns true as soon as refresh() is called and false once its single load (4) is
    // done.
    QVERIFY(m_model->refreshing());
    QTRY_VERIFY(!m_model->refreshing());
    QCOMPARE(loads(), 4);
    QVERIFY(!m_model->isPolling());
    // A phase change restarts it.
    m_phase->setPhase(ScenePhase::Phase::Inactive);
    m_phase->setPhase(ScenePhase::Phase::Active);
    QTRY_COMPARE(loads(), 5);
    QVERIFY(m_model->isPolling());
}

void tst_ConversationsModel::signedOutSendsNothing()
{
    auto guest = m_fx->makeStore();
    m_model->setStore(guest.get());
    QVERIFY(!m_model->signedIn());
    m_model->setAppears(true);
    m_clock.advance(30s);
    QVERIFY(settled(guest->api().session()));
    // A guest sends no request of any kind during 30 s, not only none to the messages endpoint.
    QCOMPARE(m_fx->server.requests().size(), 0);
    QCOMPARE(m_model->pollKey(), QStringLiteral("active-0"));
    // The guest store is destroyed when this slot returns, so the model is detached from it first.
    m_model->setStore(nullptr);
}

void tst_ConversationsModel::routeOfARow()
{
    m_model->setAppears(true);
    QTRY_VERIFY(m_model->content()->hasValue());
    // The route takes the id 3 and partner name of the row from the body that init set.
    QCOMPARE(m_model->routeFor(m_model->rows().first()), (ChatRoute{3, QStringLiteral("lisenok")}));
}

// Runs every private slot in a headless application, with init before and cleanup after each one.
QTEST_GUILESS_MAIN(tst_ConversationsModel)
void tst_ConversationsModel::largeRepliesAreReadAndFreedOffTheGUIThread()
{
    m_body = envelope(R"({"items":[)" + LargeReplyReading::items(3000) + "]}");
    // The body must exceed the client's threshold for this test to exercise the large-reply path;
    // 3000 items ensure that.
    QVERIFY(m_body.size() > APIClient::kOneAtATimeUnwrapBytes);

    LargeReplyReading reading;
    // The context object ends the connection when this slot returns, before cleanup destroys the
    // model.
    QObject context;
    connect(m_model.get(), &ConversationsModel::rowsChanged, &context, [&] { reading.shown(); });
    // load() is awaited directly, without setAppears, so no poll runs alongside it.
    awaited(m_model->load());
    QCOMPARE(m_model->rows().size(), 3000);
    const QVariantMap last = m_model->rows().last().toMap();
    QCOMPARE(last.value("id").toLongLong(), qint64(3000));
    QCOMPARE(last.value("preview").toString(), QStringLiteral("Начните разговор"));
    // The rows were made where the reply was read; QML reads them as they are.
    QVERIFY(m_model->rows().isSharedWith(m_model->conversations().value()->rows));
    QVERIFY(m_model->content()->property("value").toList().isSharedWith(m_model->rows()));
    reading.verify();
}

#include "tst_ConversationsModel.moc"
