// The library tab's model over a real store and client, against the HTTPS test server: the
// groups of four requests and their order, unknown titles, failures, the account changing
// between groups, the title order, and when the model loads.

#include "Features/Library/LibraryModel.h"

#include "Core/Service/APIClient.h"
#include "Support/ReplyReads.h"
#include "Support/Running.h"
#include "Support/Settled.h"
#include "Support/StoreFixture.h"
#include "UI/Screens/ScenePhase.h"

#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace std::chrono_literals;

namespace {

// Builds the path the model requests for one title. For example, id 42 gives "/api/v1/anime/42".
// idsOf reads the id back from the last segment of such a path.
QString animePath(qint64 id)
{
    return QStringLiteral("/api/v1/anime/%1").arg(id);
}

// Wraps a minimal anime object, with only an id and a title, in the server's envelope. Every
// served title answers with this body unless a test supplies its own.
QByteArray animeBody(qint64 id, const QString &title)
{
    return envelope(*JSONValue::object({{"id", id}, {"title_ru", title}}).encode());
}

// Recovers the ids of title requests in the order the server recorded them, from the text after
// the last slash: "/api/v1/anime/30" yields 30. A path with no number there yields 0 from
// toLongLong.
QList<qint64> idsOf(const QList<TestServer::Request> &requests)
{
    QList<qint64> ids;
    for (const TestServer::Request &request : requests)
        ids.append(request.path.section(u'/', -1).toLongLong());
    return ids;
}

// Lists the ids in the model's current list in display order, so a test can check the order the
// model sorted into. It lists nothing while the content holds no value, whether before the first
// list or after a failed first load.
QList<qint64> shownIDs(LibraryModel &model)
{
    QList<qint64> ids;
    if (model.content()->value()) {
        for (const Anime &anime : *model.content()->value())
            ids.append(anime.id);
    }
    return ids;
}

// Builds an inclusive range as a set: range(1, 3) is {1, 2, 3}, and from greater than to gives an
// empty set. Because it is a set, the order the ids are handed to the store carries no order of
// its own.
QSet<qint64> range(qint64 from, qint64 to)
{
    QSet<qint64> ids;
    for (qint64 id = from; id <= to; ++id)
        ids.insert(id);
    return ids;
}

} // namespace

class tst_LibraryModel : public QObject
{
    Q_OBJECT

private slots:
    // Sets the default locale once, before any test, so the title sort (numbers by value, ё with
    // е) is judged under the Russian collation the titleOrder rows expect.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    void init();
    void cleanup();

    void noFavoritesSendsNothing();
    void groupsOfFourOneAfterAnother_data();
    void groupsOfFourOneAfterAnother();
    void repliesOfOneTitle_data();
    void repliesOfOneTitle();
    void failureKeepsTheEarlierList();
    void failureCancelsTheRestOfItsGroup();
    void accountChangeBetweenGroups_data();
    void accountChangeBetweenGroups();
    void rejectedTokenFailsWithoutSigningOut();
    void tokenOnlyWithASession();
    void titleOrder_data();
    void titleOrder();
    void equalTitlesKeepTheirCollectedOrder();
    void loadsWhenShownAndWhenTheFavoritesChange();
    void leavingCancelsSilently();
    void theBackgroundKeepsTheScreen();
    void loadingViewOnlyBeforeTheFirstList();
    void guestFlagFollowsTheSession();
    void pullToRefreshReloadsTheAccountFirst();
    void largeRepliesAreReadAndFreedOffTheGUIThread();

private:
    // Every favorite id answers through `answer` (by id), or is held while `m_holding`.
    void serveTitles(const QSet<qint64> &ids, std::function<void(qint64, const std::shared_ptr<TestServer::Exchange> &)> answer = {});
    // Returns only the requests for single titles, selected by path prefix, in the order the
    // server recorded them.
    QList<TestServer::Request> titleRequests() const;
    // Answers the held request of `id` with its title.
    void release(qint64 id, int status = 200, const QByteArray &body = {});
    // The app's reply of the title request of `id`, while the app still holds it: a reply is
    // deleted once the model has gone on with its answer, and a request sent makes one at once.
    QPointer<QNetworkReply> replyOf(qint64 id) const;
    // Counts the title replies still alive under the session's network manager. A reply is deleted
    // once the model has gone on with its answer, so this is the number of title answers not yet
    // taken in.
    qsizetype titleReplies() const;
    // Answers `id` and waits until the model has read the answer.
    void releaseRead(qint64 id);
    // Starts a load in the model (not tied to a screen) and waits for it.
    bool loadOnce();

    // Owns the test server and the settings the store is made from. It is reset last in cleanup,
    // after the model and the store that use it.
    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
    std::unique_ptr<LibraryModel> m_model;
    // While true, every routed title request is left unanswered and stays in the server's waiting
    // list until release answers it. The flag is read when a request arrives, not when the route
    // is registered.
    bool m_holding = false;
    // Holds the title served for each id. Tests may preset entries before serveTitles to control
    // the sort; serveTitles only fills the ids that have none.
    QHash<qint64, QString> m_titles;
};

// Builds a fresh fixture, store and model for each test, so routes, recorded requests, favorites
// and session never carry over. The model is bound to the store before any test touches it.
void tst_LibraryModel::init()
{
    m_fx = std::make_unique<StoreFixture>();
    m_store = m_fx->makeStore();
    m_holding = false;
    m_titles.clear();
    m_model = std::make_unique<LibraryModel>();
    m_model->setStore(m_store.get());
}

// Tears down in the reverse order of creation: first the model, which was pointed at the store,
// then the store, then the fixture with its server.
void tst_LibraryModel::cleanup()
{
    m_model.reset();
    m_store.reset();
    m_fx.reset();
}

void tst_LibraryModel::serveTitles(const QSet<qint64> &ids,
                                   std::function<void(qint64, const std::shared_ptr<TestServer::Exchange> &)> answer)
{
    for (qint64 id : ids) {
        // An id with no preset title gets a zero-padded three-digit one, so id 7 gives «Тайтл
        // 007». With this padding, title order equals id order for ids below 1000.
        if (!m_titles.contains(id))
            m_titles.insert(id, QStringLiteral("Тайтл %1").arg(id, 3, 10, QLatin1Char('0')));
        m_fx->server.route("GET", animePath(id), [this, id, answer](const std::shared_ptr<TestServer::Exchange> &exchange) {
            // A held request gets no reply here. It stays pending on the server, where release
            // finds it through waiting().
            if (m_holding)
                return;
            // A custom answer lets the test choose the status and body per id. Without one, the
            // route answers 200 with the title currently in m_titles.
            if (answer)
                answer(id, exchange);
            else
                TestServer::json(200, animeBody(id, m_titles.value(id)))(exchange);
        });
    }
}

QList<TestServer::Request> tst_LibraryModel::titleRequests() const
{
    QList<TestServer::Request> found;
    for (const TestServer::Request &request : m_fx->server.requests()) {
        if (request.path.startsWith(QStringLiteral("/api/v1/anime/")))
            found.append(request);
    }
    return found;
}

// Answers the first waiting exchange whose path belongs to the id. An empty body means the default
// anime body, so release(3) sends title 3, while release(3, 500, failure(...)) sends that failure
// instead.
void tst_LibraryModel::release(qint64 id, int status, const QByteArray &body)
{
    for (const auto &exchange : m_fx->server.waiting()) {
        if (exchange->request().path == animePath(id)) {
            exchange->respond(status, body.isEmpty() ? animeBody(id, m_titles.value(id)) : body,
                              {{"Content-Type", "application/json"}});
            return;
        }
    }
    // Reached only when nothing is held for the id. QFAIL marks the test failed and returns from
    // this helper.
    QFAIL(qPrintable(QStringLiteral("no held request for %1").arg(id)));
}

QPointer<QNetworkReply> tst_LibraryModel::replyOf(qint64 id) const
{
    // Looks among the direct children of the session's network manager, which is where the manager
    // parents the replies it creates. A reply the model has finished with and deleted no longer
    // appears here.
    const auto replies = m_store->api().session().manager()->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
    for (QNetworkReply *reply : replies) {
        if (reply->url().path() == animePath(id))
            return reply;
    }
    return nullptr;
}

qsizetype tst_LibraryModel::titleReplies() const
{
    const auto replies = m_store->api().session().manager()->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
    return std::count_if(replies.begin(), replies.end(),
                         [](QNetworkReply *reply) { return reply->url().path().startsWith(QStringLiteral("/api/v1/anime/")); });
}

// Takes a guarded pointer to the reply before answering it, then waits until that pointer becomes
// null, meaning the model has processed the answer and deleted the reply. Calling it id by id
// forces the model to read the answers in exactly that order.
void tst_LibraryModel::releaseRead(qint64 id)
{
    const QPointer<QNetworkReply> reply = replyOf(id);
    QVERIFY2(reply, qPrintable(QStringLiteral("no reply for %1").arg(id)));
    release(id);
    QTRY_VERIFY(!reply);
}

// Running holds the load the model returned, and wait blocks until it ends and returns its
// outcome. Tests use this when they do not need to act between requests.
bool tst_LibraryModel::loadOnce()
{
    Running run(m_model->load());
    return run.wait();
}

// With no favorites, showing the tab must publish an empty list without contacting the server, and
// the empty view must show instead of the loading one.
void tst_LibraryModel::noFavoritesSendsNothing()
{
    m_model->setAppears(true);
    QTRY_VERIFY(m_model->content()->hasValue());
    QVERIFY(m_model->content()->value()->isEmpty());
    QVERIFY(m_model->showsEmpty());
    QVERIFY(!m_model->showsLoading());
    QVERIFY(!m_model->content()->error());
    QVERIFY(m_fx->server.requests().isEmpty());
}

// Each row gives the number of favorites and the expected group sizes: nine favorites go out as 4,
// 4, 1.
void tst_LibraryModel::groupsOfFourOneAfterAnother_data()
{
    QTest::addColumn<int>("favorites");
    QTest::addColumn<QList<int>>("groups");

    QTest::newRow("one") << 1 << QList<int>{1};
    QTest::newRow("four") << 4 << QList<int>{4};
    QTest::newRow("five") << 5 << QList<int>{4, 1};
    QTest::newRow("nine") << 9 << QList<int>{4, 4, 1};
}

void tst_LibraryModel::groupsOfFourOneAfterAnother()
{
    QFETCH(int, favorites);
    QFETCH(QList<int>, groups);

    // Ids out of order in the set; the requests go ascending: 10, 20, 30...
    QSet<qint64> ids;
    // Filling the set from the highest id down (for nine favorites: 90, 80 … 10) makes sure the
    // ascending order of the requests comes from the model, not from how the set was built.
    for (int k = favorites; k >= 1; --k)
        ids.insert(k * 10);
    m_holding = true;
    serveTitles(ids);
    m_store->setFavoriteIDs(ids);
    Running run(m_model->load());

    // next is the first id of the current group. With groups of four it moves by 40 each time: 10,
    // 50, 90.
    qint64 next = 10;
    int sent = 0;
    for (int size : groups) {
        // sent + size is the running total of requests: for nine favorites the waits are for 4,
        // then 8, then 9.
        QTRY_COMPARE(titleRequests().size(), sent + size);
        QList<qint64> expected;
        for (int k = 0; k < size; ++k)
            expected.append(next + k * 10);
        // Sent together, they may arrive in any order.
        QList<qint64> arrived = idsOf(titleRequests().mid(sent));
        std::sort(arrived.begin(), arrived.end());
        QCOMPARE(arrived, expected);
        // The group's slowest request holds the next group back: answer all but the first.
        for (qsizetype k = expected.size() - 1; k >= 1; --k)
            releaseRead(expected[k]);
        // Once all but the first request of the group have been read, only that request's reply is
        // still alive, and the unchanged request count shows the next group has not been sent yet.
        QCOMPARE(titleReplies(), 1);
        QCOMPARE(titleRequests().size(), sent + size);
        // Answering the last open member of the group lets the next group go out. The loop's next
        // QTRY_COMPARE checks that it did.
        release(expected[0]);
        sent += size;
        next += size * 10;
    }
    QVERIFY(run.wait());
    QCOMPARE(titleRequests().size(), favorites);
    QCOMPARE(m_model->content()->value()->size(), favorites);
    QVERIFY(!m_model->content()->error());
    // Each request: GET "anime/<id>" with no query and no body.
    for (const TestServer::Request &request : titleRequests()) {
        QCOMPARE(request.method, QByteArray("GET"));
        QVERIFY(!request.hasQuery);
        QVERIFY(request.body.isEmpty());
        // Each title request carries the API key header with the value "key".
        QCOMPARE(request.header("X-API-Key"), QByteArray("key"));
    }
}

// In the rows with an empty error, a 404 or data that is not an anime only drops that title. Every
// other failure fails the whole load, with the message from the body, or a fallback naming the
// status when the body has none.
void tst_LibraryModel::repliesOfOneTitle_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // Empty: the title is left out and the rest shows.
    QTest::addColumn<QString>("error");

    QTest::newRow("unknown title (404)") << 404 << failure(QStringLiteral("Аниме не найдено.")) << QString();
    QTest::newRow("404 with a body that is no envelope") << 404 << QByteArray("not found") << QString();
    QTest::newRow("data that is no anime") << 200 << envelope(R"({"name":"x"})") << QString();
    QTest::newRow("server error with a text") << 500 << failure(QStringLiteral("Сервер устал.")) << QStringLiteral("Сервер устал.");
    QTest::newRow("server error without a text") << 500 << failure(QString()) << QStringLiteral("Ошибка сервера (500)");
    QTest::newRow("forbidden") << 403 << failure(QStringLiteral("Нет доступа.")) << QStringLiteral("Нет доступа.");
    QTest::newRow("not an envelope") << 200 << QByteArray("[1,2]")
                                     << QStringLiteral("Сервер вернул неожиданный ответ. Попробуйте ещё раз.");
}

void tst_LibraryModel::repliesOfOneTitle()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);

    // Six favorites; the one in the second group answers as the row says.
    serveTitles(range(1, 6), [this, status, body](qint64 id, const std::shared_ptr<TestServer::Exchange> &exchange) {
        // Id 5 is in the second group (1–4, then 5–6), so the answer under test arrives after a
        // whole group has already been collected.
        if (id == 5)
            exchange->respond(status, body, {{"Content-Type", "application/json"}});
        else
            TestServer::json(200, animeBody(id, m_titles.value(id)))(exchange);
    });
    m_store->setFavoriteIDs(range(1, 6));
    QVERIFY(loadOnce());

    if (error.isEmpty()) {
        QVERIFY(!m_model->content()->error());
        // Title 5 is missing and the rest keep id order, because the default titles are
        // zero-padded and sort like their ids.
        QCOMPARE(shownIDs(*m_model), (QList<qint64>{1, 2, 3, 4, 6}));
    } else {
        // On any other failure the load publishes no list at all, even though four titles had
        // already arrived.
        QCOMPARE(m_model->content()->error(), std::optional<QString>(error));
        QVERIFY(!m_model->content()->hasValue());
    }
}

void tst_LibraryModel::failureKeepsTheEarlierList()
{
    // The handler captures this flag by reference and reads it at request time, so the same routes
    // serve the first load and fail the second.
    bool failing = false;
    serveTitles(range(1, 3), [this, &failing](qint64 id, const std::shared_ptr<TestServer::Exchange> &exchange) {
        if (failing && id == 2)
            exchange->respond(500, failure(QStringLiteral("Сервер устал.")), {{"Content-Type", "application/json"}});
        else
            TestServer::json(200, animeBody(id, m_titles.value(id)))(exchange);
    });
    m_store->setFavoriteIDs(range(1, 3));
    QVERIFY(loadOnce());
    QCOMPARE(shownIDs(*m_model), (QList<qint64>{1, 2, 3}));

    failing = true;
    // A failed reload must not emit valueChanged: the earlier list stays published, and only the
    // error is set next to it.
    QSignalSpy values(m_model->content(), &ResourceBase::valueChanged);
    QVERIFY(loadOnce());
    QCOMPARE(values.size(), 0);
    QCOMPARE(shownIDs(*m_model), (QList<qint64>{1, 2, 3}));
    QCOMPARE(m_model->content()->error(), std::optional<QString>(QStringLiteral("Сервер устал.")));
    // The loading view does not come back once a list has been shown, even when the reload fails.
    QVERIFY(!m_model->showsLoading());

    // All of them unknown now: an empty list and no error card.
    serveTitles(range(1, 3), [](qint64, const std::shared_ptr<TestServer::Exchange> &exchange) {
        exchange->respond(404, failure(QStringLiteral("Аниме не найдено.")), {{"Content-Type", "application/json"}});
    });
    QVERIFY(loadOnce());
    QVERIFY(!m_model->content()->error());
    QVERIFY(m_model->content()->value()->isEmpty());
    QVERIFY(m_model->showsEmpty());
}

// Eight held favorites. Id 3 fails while 1, 2 and 4 of the first group are still pending, and ids
// 5–8 belong to a group that must never start.
void tst_LibraryModel::failureCancelsTheRestOfItsGroup()
{
    m_holding = true;
    serveTitles(range(1, 8));
    m_store->setFavoriteIDs(range(1, 8));
    Running run(m_model->load());
    QTRY_COMPARE(titleRequests().size(), 4);
    release(3, 500, failure(QStringLiteral("Сервер устал.")));
    QVERIFY(run.wait());
    QCOMPARE(m_model->content()->error(), std::optional<QString>(QStringLiteral("Сервер устал.")));
    // The others of the group were given up and the next group never started.
    QTRY_VERIFY(m_fx->server.waiting().isEmpty());
    // Ids 5–8 have no reply, because no request was ever made for them. The empty waiting list
    // above shows that the server saw 1, 2 and 4 given up.
    for (qint64 id : range(5, 8))
        QVERIFY(!replyOf(id));
    QCOMPARE(titleRequests().size(), 4);
}

void tst_LibraryModel::accountChangeBetweenGroups_data()
{
    QTest::addColumn<bool>("signedInBefore");
    QTest::addColumn<bool>("signedInAfter");

    QTest::newRow("sign-in") << false << true;
    QTest::newRow("sign-out") << true << false;
    QTest::newRow("another account") << true << true;
}

// Three members of the first group are answered, then the session changes before the fourth
// answers. The load then ends with the account-changed error and no list, even though all four
// titles arrived.
void tst_LibraryModel::accountChangeBetweenGroups()
{
    QFETCH(bool, signedInBefore);
    QFETCH(bool, signedInAfter);

    // A session set before the load means the first group goes out signed in as the first account.
    if (signedInBefore)
        m_store->setSession(AccountSession{QStringLiteral("token-a"), JSONValue::object({{"id", 7}})});
    m_holding = true;
    serveTitles(range(1, 6));
    m_store->setFavoriteIDs(range(1, 6));
    Running run(m_model->load());
    QTRY_COMPARE(titleRequests().size(), 4);
    release(1);
    release(2);
    release(3);
    // The account changes while the first group still waits for its slowest request.
    if (signedInAfter)
        m_store->setSession(AccountSession{QStringLiteral("token-b"), JSONValue::object({{"id", 8}})});
    else
        m_store->setSession(std::nullopt);
    release(4);
    QVERIFY(run.wait());

    QCOMPARE(m_model->content()->error(), std::optional<QString>(QStringLiteral("Аккаунт изменился. Повторите действие.")));
    QVERIFY(!m_model->content()->hasValue());
    QCOMPARE(titleRequests().size(), 4); // the second group never went out
}

// A 401 on one title fails the load with the server's own text. The session is kept, no sign-in
// screen is requested, and no alert is raised.
void tst_LibraryModel::rejectedTokenFailsWithoutSigningOut()
{
    m_store->setSession(AccountSession{QStringLiteral("token-a"), JSONValue::object({{"id", 7}})});
    serveTitles(range(1, 2), [this](qint64 id, const std::shared_ptr<TestServer::Exchange> &exchange) {
        if (id == 2)
            exchange->respond(401, failure(QStringLiteral("Invalid or expired token")), {{"Content-Type", "application/json"}});
        else
            TestServer::json(200, animeBody(id, m_titles.value(id)))(exchange);
    });
    m_store->setFavoriteIDs(range(1, 2));
    QVERIFY(loadOnce());
    QCOMPARE(m_model->content()->error(), std::optional<QString>(QStringLiteral("Invalid or expired token")));
    QVERIFY(m_store->session());
    QVERIFY(!m_store->showAuthentication());
    QVERIFY(!m_store->alert());
}

// A guest's request carries neither authorization header, and loading as a guest does not ask the
// user to sign in. With a session, both headers carry "Bearer " followed by the token.
void tst_LibraryModel::tokenOnlyWithASession()
{
    serveTitles(range(1, 1));
    m_store->setFavoriteIDs(range(1, 1));
    QVERIFY(loadOnce());
    QVERIFY(!titleRequests().last().hasHeader("Authorization"));
    QVERIFY(!titleRequests().last().hasHeader("X-Mivora-Authorization"));
    QVERIFY(!m_store->showAuthentication()); // guests load without being asked to sign in

    m_store->setSession(AccountSession{QStringLiteral("token-a"), JSONValue::object({{"id", 7}})});
    QVERIFY(loadOnce());
    QCOMPARE(titleRequests().last().header("Authorization"), QByteArray("Bearer token-a"));
    QCOMPARE(titleRequests().last().header("X-Mivora-Authorization"), QByteArray("Bearer token-a"));
}

// Each row lists titles by ascending id, then the display order expected after the locale-aware
// sort.
void tst_LibraryModel::titleOrder_data()
{
    QTest::addColumn<QStringList>("titles"); // by ascending id
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("numbers by value") << QStringList{"Сезон 10", "Сезон 2", "Сезон 1"}
                                      << QStringList{"Сезон 1", "Сезон 2", "Сезон 10"};
    QTest::newRow("case does not decide") << QStringList{"бета", "Альфа", "альфа 2", "Гамма"}
                                          << QStringList{"Альфа", "альфа 2", "бета", "Гамма"};
    QTest::newRow("Russian alphabet, ё as е") << QStringList{"Яблоко", "Ёжик", "Ель", "Жук"}
                                             << QStringList{"Ёжик", "Ель", "Жук", "Яблоко"};
    QTest::newRow("digits inside the title") << QStringList{"Часть 3 из 12", "Часть 3 из 4", "Часть 20"}
                                             << QStringList{"Часть 3 из 4", "Часть 3 из 12", "Часть 20"};
}

void tst_LibraryModel::titleOrder()
{
    QFETCH(QStringList, titles);
    QFETCH(QStringList, shown);

    // Title k goes to id k + 1, so the ids follow the order the titles are listed in, and any
    // reordering comes from the model's sort.
    for (qsizetype k = 0; k < titles.size(); ++k)
        m_titles.insert(k + 1, titles[k]);
    serveTitles(range(1, titles.size()));
    m_store->setFavoriteIDs(range(1, titles.size()));
    QVERIFY(loadOnce());
    QStringList order;
    for (const Anime &anime : *m_model->content()->value())
        order.append(anime.title);
    QCOMPARE(order, shown);
}

void tst_LibraryModel::equalTitlesKeepTheirCollectedOrder()
{
    // 2 and 3 share a title and answer in the order 3, 2; 6 (second group) shares the title of 1.
    for (qint64 id : {1, 6})
        m_titles.insert(id, QStringLiteral("Одинаковое"));
    // Ids 2 and 3 share one title, which sorts before the title shared by ids 1 and 6.
    for (qint64 id : {2, 3})
        m_titles.insert(id, QStringLiteral("Другое"));
    m_titles.insert(4, QStringLiteral("Третье"));
    m_titles.insert(5, QStringLiteral("Четвёртое"));
    m_holding = true;
    serveTitles(range(1, 6));
    m_store->setFavoriteIDs(range(1, 6));
    Running run(m_model->load());
    QTRY_COMPARE(titleRequests().size(), 4);
    // The finishing order is the order the replies are read in: one at a time.
    releaseRead(3);
    releaseRead(2);
    release(1);
    release(4);
    // Answering 1 and 4 completes the first group, so ids 5 and 6 now go out as the second group.
    QTRY_COMPARE(titleRequests().size(), 6);
    release(6);
    release(5);
    QVERIFY(run.wait());
    // Sorting by title gives the tied pair (2, 3), then the tied pair (1, 6), then 4, then 5.
    // Within a tie the collected order decides: 3 was read before 2, and 1 came in the first group
    // while 6 came in the second.
    QCOMPARE(shownIDs(*m_model), (QList<qint64>{3, 2, 1, 6, 4, 5}));
}

void tst_LibraryModel::loadsWhenShownAndWhenTheFavoritesChange()
{
    serveTitles(range(1, 5));
    m_store->setFavoriteIDs(range(1, 2));
    // Not shown: nothing loads, also when the favorites change.
    m_store->setFavoriteIDs(range(1, 3));
    // Gives any queued reaction to the change of favorites a chance to run before checking that
    // nothing was sent.
    QCoreApplication::processEvents();
    QCOMPARE(titleReplies(), 0);
    QVERIFY(titleRequests().isEmpty());

    m_model->setAppears(true);
    QTRY_COMPARE(shownIDs(*m_model), (QList<qint64>{1, 2, 3}));

    // A change of the favorites while shown: a full load, the old list visible meanwhile.
    m_holding = true;
    m_store->setFavoriteIDs(range(1, 4));
    // Four held requests, for ids 1–4, show that the change started a full load while the screen
    // was shown.
    QTRY_COMPARE(m_fx->server.waiting().size(), 4);
    QCOMPARE(shownIDs(*m_model), (QList<qint64>{1, 2, 3}));
    QVERIFY(m_model->content()->loading());
    QVERIFY(!m_model->showsLoading());
    // Another change before it ends: the first load is given up, the newest one publishes.
    m_store->setFavoriteIDs(range(2, 5));
    // 3 requests from the first load, 4 from the held load, and 4 from the newest one make 11 in
    // total.
    QTRY_COMPARE(titleRequests().size(), 3 + 4 + 4);
    QTRY_COMPARE(m_fx->server.waiting().size(), 4); // the first load's requests given up
    for (qint64 id = 2; id <= 5; ++id)
        release(id);
    QTRY_VERIFY(!m_model->content()->loading());
    QCOMPARE(shownIDs(*m_model), (QList<qint64>{2, 3, 4, 5}));
    QVERIFY(!m_model->content()->error());

    // Going away and coming back loads again, with the same favorites.
    m_holding = false;
    // Hiding and showing again with unchanged favorites still reloads all four titles; the
    // requests are answered this time because holding is off.
    m_model->setAppears(false);
    const qsizetype before = titleRequests().size();
    m_model->setAppears(true);
    QTRY_COMPARE(titleRequests().size(), before + 4);
}

// Leaving the screen mid-load ends the loading with neither an error nor a list, and the requests
// still held on the server are aborted.
void tst_LibraryModel::leavingCancelsSilently()
{
    m_holding = true;
    serveTitles(range(1, 2));
    m_store->setFavoriteIDs(range(1, 2));
    m_model->setAppears(true);
    QTRY_COMPARE(titleRequests().size(), 2);
    m_model->setAppears(false);
    QTRY_VERIFY(!m_model->content()->loading());
    QVERIFY(!m_model->content()->error());
    QVERIFY(!m_model->content()->hasValue());
    QTRY_VERIFY(m_fx->server.waiting().isEmpty()); // given up
}

// The window going to the background is no disappearance: the load goes on, a change of the
// favorites loads as usual, and coming back to the front sends nothing.
void tst_LibraryModel::theBackgroundKeepsTheScreen()
{
    ScenePhase phase;
    phase.setPhase(ScenePhase::Phase::Active);
    // The model follows this scene phase. Switching it to Background below must not count as the
    // screen disappearing.
    m_model->setScenePhase(&phase);
    m_holding = true;
    serveTitles(range(1, 3));
    m_store->setFavoriteIDs(range(1, 2));
    m_model->setAppears(true);
    QTRY_COMPARE(titleRequests().size(), 2);

    phase.setPhase(ScenePhase::Phase::Background);
    QVERIFY(m_model->shown());
    QVERIFY(m_model->content()->loading());
    release(1);
    release(2);
    QTRY_COMPARE(shownIDs(*m_model), (QList<qint64>{1, 2}));
    m_holding = false;
    m_store->setFavoriteIDs(range(1, 3));
    QTRY_COMPARE(shownIDs(*m_model), (QList<qint64>{1, 2, 3}));
    const qsizetype sent = titleRequests().size();

    phase.setPhase(ScenePhase::Phase::Active);
    // Lets the network session settle before counting, so a request sent on coming back to the
    // front would appear in the count.
    QVERIFY(settled(m_store->api().session()));
    QCOMPARE(titleRequests().size(), sent);
    QCOMPARE(shownIDs(*m_model), (QList<qint64>{1, 2, 3}));
}

// The loading view shows only while no list has ever been published; later loads run with the list
// still visible.
void tst_LibraryModel::loadingViewOnlyBeforeTheFirstList()
{
    m_holding = true;
    serveTitles(range(1, 1));
    m_store->setFavoriteIDs(range(1, 1));
    QVERIFY(!m_model->showsLoading());
    Running first(m_model->load());
    // showsLoading turns true as soon as load() has started, before the request has even reached
    // the server.
    QVERIFY(m_model->showsLoading());
    QTRY_COMPARE(titleRequests().size(), 1);
    release(1);
    QVERIFY(first.wait());
    QVERIFY(!m_model->showsLoading());
    QVERIFY(!m_model->showsEmpty());

    Running second(m_model->load());
    // The second load is in progress, yet the loading view stays hidden because a list already
    // exists.
    QVERIFY(m_model->content()->loading());
    QVERIFY(!m_model->showsLoading());
    QTRY_COMPARE(titleRequests().size(), 2);
    release(1);
    QVERIFY(second.wait());
}

void tst_LibraryModel::guestFlagFollowsTheSession()
{
    QVERIFY(m_model->guest());
    QSignalSpy changes(m_model.get(), &LibraryModel::guestChanged);
    m_store->setSession(AccountSession{QStringLiteral("token-a"), JSONValue::object({{"id", 7}})});
    QVERIFY(!m_model->guest());
    // Setting an equal session again changes nothing, so the spy counts two changes, for the
    // sign-in and the sign-out, rather than three.
    m_store->setSession(AccountSession{QStringLiteral("token-a"), JSONValue::object({{"id", 7}})});
    m_store->setSession(std::nullopt);
    QVERIFY(m_model->guest());
    QCOMPARE(changes.size(), 2);
}

void tst_LibraryModel::pullToRefreshReloadsTheAccountFirst()
{
    // A store made with a saved session for token-a and user 7 replaces the default one, and the
    // model is moved onto it.
    m_store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    m_model->setStore(m_store.get());
    // The profile request is held, so the test can check that refresh sends no title request until
    // the account has been read again.
    m_fx->server.route("GET", "/api/v1/mobile/profile", TestServer::hold());
    serveTitles(range(1, 3));
    m_model->refresh();
    QVERIFY(m_model->refreshing());
    QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("mobile/profile")).size(), 1);
    QVERIFY(titleRequests().isEmpty());
    // The profile answer lists favorites 3 and 1. The titles are then requested for exactly those
    // ids and nothing else.
    m_fx->server.waiting().first()->respond(200, envelope(R"({"user":{"id":7},"favorite_ids":[3,1]})"),
                                            {{"Content-Type", "application/json"}});
    QTRY_VERIFY(!m_model->refreshing());
    QList<qint64> requested = idsOf(titleRequests());
    std::sort(requested.begin(), requested.end());
    QCOMPARE(requested, (QList<qint64>{1, 3}));
    QCOMPARE(shownIDs(*m_model), (QList<qint64>{1, 3}));
}

QTEST_MAIN(tst_LibraryModel)
void tst_LibraryModel::largeRepliesAreReadAndFreedOffTheGUIThread()
{
    // Each title carries a large member the card never reads.
    serveTitles(range(1, 3), [this](qint64 id, const std::shared_ptr<TestServer::Exchange> &exchange) {
        // The body adds a "related" array of 3000 generated items, which the model must read past
        // without using.
        const QByteArray body = envelope(R"({"id":)" + QByteArray::number(id) + R"(,"title_ru":")"
                                         + m_titles.value(id).toUtf8() + R"(","related":[)"
                                         + LargeReplyReading::items(3000) + "]}");
        TestServer::json(200, body)(exchange);
    });
    m_store->setFavoriteIDs(range(1, 3));

    LargeReplyReading reading;
    QObject context;
    // The connection is tied to a local context object, so it is dropped when the test ends. Each
    // valueChanged tells LargeReplyReading that a list was published.
    connect(m_model->content(), &ResourceBase::valueChanged, &context, [&] { reading.shown(); });
    QVERIFY(loadOnce());
    QCOMPARE(shownIDs(*m_model), (QList<qint64>{1, 2, 3}));
    // QML reads the cards made where the replies were read, in the order of the titles.
    const QVariantList shown = m_model->content()->property("value").toList();
    // The QVariantList that QML reads shares its data with the model's rows, so no copy of the
    // cards is made when QML asks for them.
    QVERIFY(shown.isSharedWith(m_model->content()->value()->rows));
    QCOMPARE(shown.size(), 3);
    // The last card is title 3, which confirms that the shared list is already in title order.
    QCOMPARE(shown.last().value<Anime>().title, QStringLiteral("Тайтл 003"));
    reading.verify();
}

#include "tst_LibraryModel.moc"
