// The notifications over a real store and client against the HTTPS test server: the rows and
// the unread dot, the empty list, guests, the read marks, and opening a notification's party,
// conversation or anime page in that order, with the failures that stop the steps after them.

#include "Features/Notifications/NotificationsModel.h"

#include "Core/Service/APIClient.h"
#include "Data/AppStore.h"
#include "Support/Awaited.h"
#include "Support/ReplyReads.h"
#include "Support/Settled.h"
#include "Support/StoreFixture.h"

#include <QSignalSpy>
#include <QTest>

// Each test function, and each data row, runs between init() and cleanup(), so every case starts
// on a fresh fixture with the default routes and reply fields below.
class tst_NotificationsModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rows_data();
    void rows();
    void emptyList();
    void largeRepliesAreReadAndFreedOffTheGUIThread_data();
    void largeRepliesAreReadAndFreedOffTheGUIThread();
    void guestSendsNothing();
    void appearanceLoads();
    void opening_data();
    void opening();
    void twoTapsOpenOneTarget_data();
    void twoTapsOpenOneTarget();
    void failedReadMarkOpensNothing();
    void failedAnimeFetchSkipsTheReload();
    void animeWithoutIDOpensNothing();
    void readAll();
    void failedReadAllSkipsTheReload();

private:
    void signIn(bool signedIn = true);
    // Requests the test server recorded for the notification list. readAll() expects two of these
    // beside one read mark, so the read-mark path is counted separately by marks().
    QList<TestServer::Request> lists() const { return m_fx->requestsTo(QStringLiteral("mobile/notifications")); }
    QList<TestServer::Request> marks() const { return m_fx->requestsTo(QStringLiteral("mobile/notifications/read")); }
    // Wraps one JSON object in brackets and decodes it as a one-element list, so the Record is
    // built the same way as a row of the served list.
    Record item(const QByteArray &json) const { return Record::list(JSONValue::decode("[" + json + "]").value()).first(); }

    // Each route handler reads the fields below when a request arrives, not when the route is set.
    // A test can change them after init(), or between two loads, and the next reply follows.
    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
    std::unique_ptr<NotificationsModel> m_model;
    QByteArray m_list;
    // The status for read marks. When it is not 200, the reply is a failure whose message becomes
    // the store's alert.
    int m_readStatus = 200;
    int m_animeStatus = 200;
    QByteArray m_anime;
};

// Resets every reply field, because the same test object runs every case and a previous case may
// have changed them.
void tst_NotificationsModel::init()
{
    m_fx = std::make_unique<StoreFixture>();
    m_list = envelope(R"({"items":[{"id":1,"title":"Новая серия","read_at":null}]})");
    m_readStatus = 200;
    m_animeStatus = 200;
    m_anime = envelope(R"({"id":13,"title":"Звёздный почтальон"})");
    m_fx->server.route("GET", "/api/v1/mobile/notifications", [this](const std::shared_ptr<TestServer::Exchange> &exchange) {
        TestServer::json(200, m_list)(exchange);
    });
    m_fx->server.route("POST", "/api/v1/mobile/notifications/read", [this](const std::shared_ptr<TestServer::Exchange> &exchange) {
        TestServer::json(m_readStatus, m_readStatus == 200 ? envelope("{}") : failure("Уведомление не найдено."))(exchange);
    });
    m_fx->server.route("GET", "/api/v1/anime/13", [this](const std::shared_ptr<TestServer::Exchange> &exchange) {
        TestServer::json(m_animeStatus, m_animeStatus == 200 ? m_anime : failure("Аниме не найдено."))(exchange);
    });
}

// Destroyed in the reverse order of creation. The model was given the raw store pointer in
// signIn(), and the store was made by the fixture, so each goes before what it points into.
void tst_NotificationsModel::cleanup()
{
    m_model.reset();
    m_store.reset();
    m_fx.reset();
}

void tst_NotificationsModel::signIn(bool signedIn)
{
    // With a keychain session item for user 7, the store starts signed in. Without one it starts
    // as a guest.
    m_store = signedIn ? m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7)) : m_fx->makeStore();
    m_model = std::make_unique<NotificationsModel>();
    m_model->setStore(m_store.get());
}

void tst_NotificationsModel::rows_data()
{
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<bool>("unread");
    QTest::addColumn<QString>("body");
    // Only the body of the first row carries markup. The expected text has the tags stripped, and
    // whitespace is compared after simplified().
    QTest::newRow("read_at null") << QByteArray(R"({"id":5,"read_at":null,"body":"<b>lisenok</b> зовёт"})") << true
                                  << "lisenok зовёт";
    QTest::newRow("read_at missing") << QByteArray(R"({"id":5})") << true << "";
    QTest::newRow("read_at empty") << QByteArray(R"({"id":5,"read_at":""})") << true << "";
    QTest::newRow("read_at time") << QByteArray(R"({"id":5,"read_at":"2025-05-01 12:05"})") << false << "";
}

void tst_NotificationsModel::rows()
{
    QFETCH(QByteArray, item);
    QFETCH(bool, unread);
    QFETCH(QString, body);
    // The item sits among an id of 0, a missing id and a later repeat of id 5. Exactly one row
    // must remain: the tested item, not the titled repeat, which is why the title must come out
    // empty.
    m_list = envelope(R"({"items":[{"id":0},{"title":"без id"},)" + item + R"(,{"id":5,"title":"повтор"}]})");
    signIn();
    awaited(m_model->load());
    QCOMPARE(m_model->rows().size(), 1);
    const QVariantMap row = m_model->rows().first().toMap();
    // Unread holds when read_at is null, missing or an empty string. It is false only when read_at
    // holds a time.
    QCOMPARE(row.value("unread").toBool(), unread);
    QCOMPARE(row.value("body").toString().simplified(), body);
    QCOMPARE(row.value("title").toString(), QString());
}

void tst_NotificationsModel::largeRepliesAreReadAndFreedOffTheGUIThread_data()
{
    QTest::addColumn<bool>("readAll");
    QTest::addColumn<bool>("opensTitle");
    QTest::newRow("the list") << false << false;
    QTest::newRow("a read mark's answer, then the list again") << true << false;
    QTest::newRow("the title a notification opens") << false << true;
}

// Three cases: a plain load, a load followed by readAll() whose read-mark reply is the large list
// itself, and opening a notification whose anime reply is large. Each reply is checked to exceed
// the client's one-at-a-time threshold.
void tst_NotificationsModel::largeRepliesAreReadAndFreedOffTheGUIThread()
{
    QFETCH(bool, readAll);
    QFETCH(bool, opensTitle);
    if (opensTitle) {
        // A single title whose envelope exceeds kOneAtATimeUnwrapBytes.
        m_anime = envelope(LargeReplyReading::title(13));
        QVERIFY(m_anime.size() > APIClient::kOneAtATimeUnwrapBytes);
        // The read mark's answer and the list read again after it are as large.
        m_list = envelope(R"({"items":[)" + LargeReplyReading::items(3000) + "]}");
        // Replaces init()'s read route, so the read mark's reply is the 3000-item list too.
        m_fx->server.route("POST", "/api/v1/mobile/notifications/read", TestServer::json(200, m_list));
        signIn();
        LargeReplyReading reading;
        // The lambdas capture `reading` by reference. Tying them to `context` disconnects them
        // when the test returns, before `reading` is gone.
        QObject context;
        // Each moment a result reaches the model, whether the anime or the reloaded rows, is
        // reported to `reading`, which judges them in verify().
        for (auto changed : {&NotificationsModel::animeChanged, &NotificationsModel::rowsChanged})
            connect(m_model.get(), changed, &context, [&] { reading.shown(); });
        awaited(m_model->open(item(R"({"id":9,"payload":{"anime_id":13}})")));
        QCOMPARE(m_model->anime() ? m_model->anime()->id : 0, qint64(13));
        reading.verify();
        return;
    }
    m_list = envelope(R"({"items":[)" + LargeReplyReading::items(3000) + "]}");
    QVERIFY(m_list.size() > APIClient::kOneAtATimeUnwrapBytes);
    m_fx->server.route("POST", "/api/v1/mobile/notifications/read", TestServer::json(200, m_list));
    signIn();
    // For the readAll case the first load happens before the connection below, so only the rows
    // that readAll() brings are reported.
    if (readAll)
        awaited(m_model->load());

    LargeReplyReading reading;
    QObject context;
    connect(m_model.get(), &NotificationsModel::rowsChanged, &context, [&] { reading.shown(); });
    if (readAll) {
        awaited(m_model->readAll());
        QCOMPARE(marks().size(), 1);
    } else {
        awaited(m_model->load());
    }
    QCOMPARE(m_model->rows().size(), 3000);
    // The last of 3000 rows keeps id 3000 and an empty title, so no item was dropped or altered on
    // the way.
    QCOMPARE(m_model->rows().last().toMap().value("id").toLongLong(), qint64(3000));
    QCOMPARE(m_model->rows().last().toMap().value("title").toString(), QString());
    // The rows were made where the reply was read, not again on the GUI thread.
    QVERIFY(m_model->rows().isSharedWith(m_model->notifications().value()->rows));
    reading.verify();
}

// showsEmpty() is false before any load, so an empty list is shown only after a reply with no
// items.
void tst_NotificationsModel::emptyList()
{
    m_list = envelope(R"({"items":[]})");
    signIn();
    QVERIFY(!m_model->showsEmpty());
    awaited(m_model->load());
    QVERIFY(m_model->showsEmpty());
}

void tst_NotificationsModel::guestSendsNothing()
{
    // A guest: the model is told it appears, but no list request may follow.
    signIn(false);
    QVERIFY(!m_model->signedIn());
    m_model->setAppears(true);
    // Waits until the session settles, so the empty request list is not just checked too early.
    QVERIFY(settled(m_store->api().session()));
    QVERIFY(lists().isEmpty());
}

// Each appearance starts a load. Hiding and showing again makes a second list request.
void tst_NotificationsModel::appearanceLoads()
{
    signIn();
    m_model->setAppears(true);
    QTRY_COMPARE(m_model->rows().size(), 1);
    m_model->setAppears(false);
    m_model->setAppears(true);
    QTRY_COMPARE(lists().size(), 2);
}

// The expected targets rank party above conversation above anime. A party_id given as the string
// "101" still counts, while ids of 0 or below are skipped, so -1 falls through to the anime.
void tst_NotificationsModel::opening_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<qint64>("party");
    QTest::addColumn<qint64>("chat");
    QTest::addColumn<qint64>("anime");
    QTest::newRow("party over anime") << QByteArray(R"({"party_id":101,"anime_id":13})") << qint64(101) << qint64(0) << qint64(0);
    QTest::newRow("party over all") << QByteArray(R"({"party_id":"101","conversation_id":4,"anime_id":13})") << qint64(101)
                                    << qint64(0) << qint64(0);
    QTest::newRow("chat over anime") << QByteArray(R"({"conversation_id":4,"anime_id":13})") << qint64(0) << qint64(4) << qint64(0);
    QTest::newRow("party 0: chat") << QByteArray(R"({"party_id":0,"conversation_id":4})") << qint64(0) << qint64(4) << qint64(0);
    QTest::newRow("anime") << QByteArray(R"({"party_id":-1,"anime_id":13})") << qint64(0) << qint64(0) << qint64(13);
    QTest::newRow("all zero or negative") << QByteArray(R"({"party_id":0,"conversation_id":-3,"anime_id":0})") << qint64(0)
                                          << qint64(0) << qint64(0);
    QTest::newRow("empty payload") << QByteArray("{}") << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("no payload") << QByteArray() << qint64(0) << qint64(0) << qint64(0);
}

void tst_NotificationsModel::opening()
{
    QFETCH(QByteArray, payload);
    QFETCH(qint64, party);
    QFETCH(qint64, chat);
    QFETCH(qint64, anime);
    signIn();
    // Already read: the read mark goes again all the same.
    const QByteArray json = R"({"id":9,"read_at":"2025-05-01 12:05")" + (payload.isEmpty() ? QByteArray() : ",\"payload\":" + payload) + "}";
    awaited(m_model->open(item(json)));

    QCOMPARE(marks().size(), 1);
    // The read mark carries only the notification's id.
    QCOMPARE(marks().first().body, QByteArray(R"({"id":9})"));
    // A party opens through the store's party route, while a chat or an anime is held by the
    // model.
    QCOMPARE(m_store->partyRoute() ? m_store->partyRoute()->id : 0, party);
    QCOMPARE(m_model->chat() ? m_model->chat()->id : 0, chat);
    // The opened chat carries the title "Диалог" even though the payload gives only the id.
    if (chat)
        QCOMPARE(m_model->chat()->title, QStringLiteral("Диалог"));
    QCOMPARE(m_model->anime() ? m_model->anime()->id : 0, anime);
    // The anime page is fetched once, and only when the anime is the chosen target.
    QCOMPARE(m_fx->requestsTo(QStringLiteral("anime/13")).size(), anime ? 1 : 0);
    // The read state comes from the reloaded list.
    QCOMPARE(lists().size(), 1);
    // A successful open leaves no alert.
    QVERIFY(!m_store->alert());

    if (chat) {
        m_model->closeChat();
        QVERIFY(!m_model->chat());
    }
    if (anime) {
        m_model->closeAnime();
        QVERIFY(!m_model->anime());
    }
}

void tst_NotificationsModel::twoTapsOpenOneTarget_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("conversation") << QByteArray(R"({"conversation_id":42})");
    QTest::newRow("anime") << QByteArray(R"({"anime_id":13})");
}

// Two quick taps on one notification: both mark it read, the target is announced once.
void tst_NotificationsModel::twoTapsOpenOneTarget()
{
    QFETCH(QByteArray, payload);
    signIn();
    // The first load uses the default list. The second serves the same id 1 with the payload, so
    // two list requests precede the taps.
    awaited(m_model->load());
    m_list = envelope(R"({"items":[{"id":1,"title":"Новая серия","payload":)" + payload + "}]}");
    awaited(m_model->load());
    QSignalSpy chats(m_model.get(), &NotificationsModel::chatChanged);
    QSignalSpy animes(m_model.get(), &NotificationsModel::animeChanged);
    const QVariant row = m_model->rows().first();
    // The same row is opened twice without waiting, so the second tap starts while the first is
    // still in flight.
    m_model->openRow(row);
    m_model->openRow(row);
    QTRY_COMPARE(marks().size(), 2);
    // Each tap reloads the list: 2 loads + 2 reloads = 4.
    QTRY_COMPARE(lists().size(), 4);
    // The conversation or anime changed signal fires once in total, even though both taps
    // finished.
    QCOMPARE(chats.size() + animes.size(), 1);
    QVERIFY(m_model->chat() || m_model->anime());
}

void tst_NotificationsModel::failedReadMarkOpensNothing()
{
    // The read mark fails with 404, so the party step and the reload after it must not run.
    m_readStatus = 404;
    signIn();
    awaited(m_model->open(item(R"({"id":9,"payload":{"party_id":101}})")));
    // The alert is the service's own failure message.
    QCOMPARE(m_store->alert(), std::optional<QString>(QStringLiteral("Уведомление не найдено.")));
    QVERIFY(!m_store->partyRoute());
    QVERIFY(lists().isEmpty());
}

// The read mark succeeds, but the anime fetch fails with 404.
void tst_NotificationsModel::failedAnimeFetchSkipsTheReload()
{
    m_animeStatus = 404;
    signIn();
    awaited(m_model->load());
    awaited(m_model->open(item(R"({"id":1,"payload":{"anime_id":13}})")));
    QCOMPARE(marks().size(), 1);
    QCOMPARE(m_store->alert(), std::optional<QString>(QStringLiteral("Аниме не найдено.")));
    QVERIFY(!m_model->anime());
    // The only list request is the earlier load. The failed fetch skips the reload, so the row
    // stays unread.
    QCOMPARE(lists().size(), 1);
    QVERIFY(m_model->rows().first().toMap().value("unread").toBool());
}

void tst_NotificationsModel::animeWithoutIDOpensNothing()
{
    // The anime reply parses but has an id of 0.
    m_anime = envelope(R"({"id":0,"title":"без id"})");
    signIn();
    awaited(m_model->open(item(R"({"id":1,"payload":{"anime_id":13}})")));
    // Nothing opens, yet the list is reloaded and no alert is raised.
    QVERIFY(!m_model->anime());
    QCOMPARE(lists().size(), 1);
    QVERIFY(!m_store->alert());
}

void tst_NotificationsModel::readAll()
{
    signIn();
    awaited(m_model->load());
    // The reload after the read mark will find the item read.
    m_list = envelope(R"({"items":[{"id":1,"read_at":"2025-06-03 10:00"}]})");
    awaited(m_model->readAll());
    QCOMPARE(marks().size(), 1);
    // Marking all sends an empty object, with no id.
    QCOMPARE(marks().first().body, QByteArray("{}"));
    // One load plus one reload after the read mark; the reloaded row is no longer unread.
    QCOMPARE(lists().size(), 2);
    QVERIFY(!m_model->rows().first().toMap().value("unread").toBool());
}

void tst_NotificationsModel::failedReadAllSkipsTheReload()
{
    // The read-all mark fails with 500: an alert, and no list request at all.
    m_readStatus = 500;
    signIn();
    awaited(m_model->readAll());
    QVERIFY(m_store->alert());
    QVERIFY(lists().isEmpty());
}

QTEST_MAIN(tst_NotificationsModel)
#include "tst_NotificationsModel.moc"
