// The home screen's model over a real store and client, against the HTTPS test server: the
// three requests and how their replies are read, the two catalog requests running together
// (trending awaited first, its failure cancelling recent), the news step outside the loader's
// revision, when loads run, pull to refresh, and the continue-watching cards.

#include "Data/AppStore.h"
#include "Features/Home/HomeModel.h"

#include "Core/Service/APIClient.h"
#include "Support/Awaited.h"
#include "Support/ReplyReads.h"
#include "Support/Settled.h"
#include "Support/StoreFixture.h"

#include <QHash>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

namespace {

// The single /api/v1/anime route uses this to pick its handler by the "sort" query item.
QString sortOf(const TestServer::Request &request)
{
    return QUrlQuery(request.query).queryItemValue(QStringLiteral("sort"));
}

QList<qint64> ids(const QList<Anime> &titles)
{
    QList<qint64> list;
    for (const Anime &anime : titles)
        list.append(anime.id);
    return list;
}

// Same as the Anime overload, for news records.
QList<qint64> ids(const QList<Record> &records)
{
    QList<qint64> list;
    for (const Record &record : records)
        list.append(record.id);
    return list;
}

// Builds an enveloped reply with an "items" array. For example, `titles({1, 2})` gives items
// [{"id":1,"title_ru":"Т1"},{"id":2,"title_ru":"Т2"}], and `titles({})` gives an empty array.
QByteArray titles(std::initializer_list<int> list)
{
    QByteArray items;
    for (int id : list)
        items += (items.isEmpty() ? "" : ",") + QByteArray(R"({"id":)") + QByteArray::number(id) + R"(,"title_ru":"Т)" +
                 QByteArray::number(id) + R"("})";
    return envelope(R"({"items":[)" + items + "]}");
}

// A minimal Anime with id `id` and title "Тайтл <id>", used for bookmarks and progress.
Anime title(qint64 id)
{
    Anime anime;
    anime.id = id;
    anime.title = QStringLiteral("Тайтл %1").arg(id);
    return anime;
}

} // namespace

// Every test gets a new fixture, handler table, store and model from `init`. The store has no
// session unless a test makes another one.
class tst_HomeModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void oneLoad_data();
    void oneLoad();
    void largeRepliesAreReadAndFreedOffTheGUIThread();
    void theRequests();
    void catalogRequestsRunTogetherTrendingFirst();
    void recentFailureWaitsForTrending();
    void trendingFailureCancelsRecent();
    void reloadHidesTheNewsUntilTheyArrive();
    void failedReloadStillReplacesTheNews();
    void cancelledNewsAreDropped();
    void newsOfASupersededLoadAreDropped();
    void loadsOnlyWhileThereIsNoContent();
    void refreshReloadsThenRefreshesTheAccount();
    void continueWatching_data();
    void continueWatching();
    void continueWatchingFollowsTheStore();
    void resumeOpensThePlayer();

private:
    // Answers the catalog request of `sort` ("rating" or "updated") with `handler` from now on.
    void answerCatalog(const QString &sort, TestServer::Handler handler);
    // Answers every news request with `handler` from now on.
    void answerNews(TestServer::Handler handler);
    // The held exchange of a catalog request of `sort`.
    std::shared_ptr<TestServer::Exchange> held(const QString &sort) const;
    QList<TestServer::Request> requestsTo(const QString &path) const { return m_fx->requestsTo(path); }

    std::unique_ptr<StoreFixture> m_fx;
    // Both route lambdas hold a copy of this pointer. Handlers swapped in later through
    // `answerCatalog` or `answerNews` apply to the next request without registering the routes
    // again.
    std::shared_ptr<QHash<QString, TestServer::Handler>> m_handlers;
    std::unique_ptr<ExposedStore> m_store;
    std::unique_ptr<HomeModel> m_model;
};

void tst_HomeModel::init()
{
    m_fx = std::make_unique<StoreFixture>();
    m_handlers = std::make_shared<QHash<QString, TestServer::Handler>>();
    // A sort with no handler gets a 404 failure.
    m_fx->server.route("GET", QStringLiteral("/api/v1/anime"), [handlers = m_handlers](const std::shared_ptr<TestServer::Exchange> &exchange) {
        handlers->value(sortOf(exchange->request()), TestServer::json(404, failure(QStringLiteral("Нет"))))(exchange);
    });
    m_fx->server.route("GET", QStringLiteral("/api/v1/news"), [handlers = m_handlers](const std::shared_ptr<TestServer::Exchange> &exchange) {
        // Looks up the "news" entry, which `init` always sets before any request.
        handlers->value(QStringLiteral("news"))(exchange);
    });
    answerCatalog(QStringLiteral("rating"), TestServer::json(200, titles({1, 2})));
    answerCatalog(QStringLiteral("updated"), TestServer::json(200, titles({3})));
    answerNews(TestServer::json(200, envelope(R"({"items":[{"id":10,"title":"Новость"}]})")));
    // Made without a session, so requests carry no Authorization header.
    m_store = m_fx->makeStore();
    m_model = std::make_unique<HomeModel>();
    m_model->setStore(m_store.get());
}

void tst_HomeModel::cleanup()
{
    m_model.reset();
    m_store.reset();
    m_fx.reset();
}

void tst_HomeModel::answerCatalog(const QString &sort, TestServer::Handler handler)
{
    m_handlers->insert(sort, std::move(handler));
}

void tst_HomeModel::answerNews(TestServer::Handler handler)
{
    m_handlers->insert(QStringLiteral("news"), std::move(handler));
}

// Returns the first waiting exchange whose sort matches, or null. Callers wait until both
// exchanges are waiting before using the result.
std::shared_ptr<TestServer::Exchange> tst_HomeModel::held(const QString &sort) const
{
    for (const std::shared_ptr<TestServer::Exchange> &exchange : m_fx->server.waiting())
        if (sortOf(exchange->request()) == sort)
            return exchange;
    return nullptr;
}

// Each row gives the status and body of the three replies and what the content should then hold.
// Catalog ids come from the "items" entries; news ids must be at least 1.
void tst_HomeModel::oneLoad_data()
{
    QTest::addColumn<int>("trendingStatus");
    QTest::addColumn<QByteArray>("trending");
    QTest::addColumn<int>("recentStatus");
    QTest::addColumn<QByteArray>("recent");
    QTest::addColumn<int>("newsStatus");
    QTest::addColumn<QByteArray>("news");
    QTest::addColumn<bool>("hasValue");
    QTest::addColumn<QList<qint64>>("trendingIDs");
    QTest::addColumn<QList<qint64>>("recentIDs");
    QTest::addColumn<QList<qint64>>("newsIDs");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("newsRequests");

    const QByteArray news = envelope(R"({"items":[{"id":10},{"id":11}]})");
    QTest::newRow("titles and news") << 200 << titles({1, 2}) << 200 << titles({3, 4}) << 200 << news << true
                                     << QList<qint64>{1, 2} << QList<qint64>{3, 4} << QList<qint64>{10, 11} << QString() << 1;
    // "x", null, id 0 and an entry without an id are skipped, and the text "5" counts as id 5.
    // Because "items" is an object rather than a list, `recent` is empty.
    QTest::newRow("what is not a title is skipped, a reply without a list is empty")
        << 200 << envelope(R"({"items":[{"id":1},"x",{"id":0},{"title_ru":"Без id"},null,{"id":"5"}]})")
        << 200 << envelope(R"({"items":{"id":3}})") << 200 << news << true
        << QList<qint64>{1, 5} << QList<qint64>{} << QList<qint64>{10, 11} << QString() << 1;
    QTest::newRow("trending fails: nothing new, no news") << 500 << failure(QStringLiteral("Рейтинг недоступен")) << 200
                                                          << titles({3}) << 200 << news << false << QList<qint64>{}
                                                          << QList<qint64>{} << QList<qint64>{}
                                                          << QStringLiteral("Рейтинг недоступен") << 0;
    // A failure body with an empty message falls back to a text carrying the status, 503.
    QTest::newRow("recent fails") << 200 << titles({1}) << 503 << failure(QString()) << 200 << news << false
                                  << QList<qint64>{} << QList<qint64>{} << QList<qint64>{}
                                  << QStringLiteral("Ошибка сервера (503)") << 0;
    QTest::newRow("a failed news request is ignored") << 200 << titles({1}) << 200 << titles({3}) << 500
                                                      << failure(QStringLiteral("Нет новостей")) << true << QList<qint64>{1}
                                                      << QList<qint64>{3} << QList<qint64>{} << QString() << 1;
    // The second id 2 is dropped, and so are id 0 and the entry without an id. The text "7" is
    // read as 7.
    QTest::newRow("news keep the first of repeated ids and ids of at least 1")
        << 200 << titles({1}) << 200 << titles({3}) << 200
        << envelope(R"({"items":[{"id":2,"title":"a"},{"id":2,"title":"b"},{"id":0},{"title":"c"},{"id":"7"}]})") << true
        << QList<qint64>{1} << QList<qint64>{3} << QList<qint64>{2, 7} << QString() << 1;
    // Id 0 is skipped before counting, so the four kept are ids 1, 2, 3 and 4.
    QTest::newRow("more news than asked for: the first four")
        << 200 << titles({1}) << 200 << titles({3}) << 200
        << envelope(R"({"items":[{"id":1},{"id":0},{"id":2},{"id":3},{"id":4},{"id":5},{"id":6}]})") << true
        << QList<qint64>{1} << QList<qint64>{3} << QList<qint64>{1, 2, 3, 4} << QString() << 1;
    QTest::newRow("an empty news reply") << 200 << titles({}) << 200 << titles({}) << 200 << envelope(R"({"items":[]})")
                                         << true << QList<qint64>{} << QList<qint64>{} << QList<qint64>{} << QString() << 1;
}

// The catalog replies decide whether a value is written. News are requested only when both catalog
// requests succeed, and a news failure leaves an empty news list.
void tst_HomeModel::oneLoad()
{
    QFETCH(int, trendingStatus);
    QFETCH(QByteArray, trending);
    QFETCH(int, recentStatus);
    QFETCH(QByteArray, recent);
    QFETCH(int, newsStatus);
    QFETCH(QByteArray, news);
    QFETCH(bool, hasValue);
    QFETCH(QList<qint64>, trendingIDs);
    QFETCH(QList<qint64>, recentIDs);
    QFETCH(QList<qint64>, newsIDs);
    QFETCH(QString, error);
    QFETCH(int, newsRequests);

    answerCatalog(QStringLiteral("rating"), TestServer::json(trendingStatus, trending));
    answerCatalog(QStringLiteral("updated"), TestServer::json(recentStatus, recent));
    answerNews(TestServer::json(newsStatus, news));
    awaited(m_model->load());

    Resource<HomeContent> *content = m_model->content();
    QCOMPARE(content->hasValue(), hasValue);
    QVERIFY(!content->loading());
    QCOMPARE(content->error().value_or(QString()), error);
    if (hasValue) {
        QCOMPARE(ids(content->value()->trending), trendingIDs);
        QCOMPARE(ids(content->value()->recent), recentIDs);
        QCOMPARE(ids(content->value()->news), newsIDs);
    }
    QCOMPARE(requestsTo(QStringLiteral("news")).size(), newsRequests);
    QVERIFY(m_model->settled());
}

// Each reply has 3000 items, over the size limit. Trending and recent keep all 3000, while news
// keep only the first four.
void tst_HomeModel::largeRepliesAreReadAndFreedOffTheGUIThread()
{
    const QByteArray many = envelope(R"({"items":[)" + LargeReplyReading::items(3000) + "]}");
    QVERIFY(many.size() > APIClient::kOneAtATimeUnwrapBytes);
    answerCatalog(QStringLiteral("rating"), TestServer::json(200, many));
    answerCatalog(QStringLiteral("updated"), TestServer::json(200, many));
    answerNews(TestServer::json(200, many));

    LargeReplyReading reading;
    QObject context;
    // Tied to `context`, so it only lasts for this test. It tells `reading` whenever the value
    // changes.
    connect(m_model->content(), &ResourceBase::valueChanged, &context, [&] { reading.shown(); });
    awaited(m_model->load());
    QCOMPARE(m_model->content()->value()->trending.size(), 3000);
    QCOMPARE(m_model->content()->value()->recent.size(), 3000);
    QCOMPARE(ids(m_model->content()->value()->news), (QList<qint64>{1, 2, 3, 4}));
    // QML gets the same lists.
    const QVariantMap shown = m_model->content()->property("value").toMap();
    QCOMPARE(shown.value("trending").toList().size(), 3000);
    QCOMPARE(shown.value("recent").toList().last().value<Anime>().id, qint64(3000));
    QCOMPARE(shown.value("news").toList().first().toMap().value("id").toLongLong(), qint64(1));
    reading.verify();
}

// Three GET requests without body or Authorization: trending with limit=16 and sort=rating, recent
// with limit=12 and sort=updated, and news with limit=4. The two catalog requests can arrive in
// either order, so they are sorted before comparing.
void tst_HomeModel::theRequests()
{
    awaited(m_model->load());
    const QList<TestServer::Request> requests = m_fx->server.requests();
    QCOMPARE(requests.size(), 3);
    QStringList queries;
    for (const TestServer::Request &request : requests) {
        QCOMPARE(request.method, QByteArray("GET"));
        QVERIFY(request.body.isEmpty());
        QVERIFY(!request.hasHeader("Authorization"));
        queries.append(request.path + QLatin1Char('?') + request.query);
    }
    // The news come last; the two catalog requests in either order.
    QCOMPARE(queries.takeLast(), QStringLiteral("/api/v1/news?limit=4"));
    queries.sort();
    QCOMPARE(queries, (QStringList{QStringLiteral("/api/v1/anime?limit=12&sort=updated"),
                                   QStringLiteral("/api/v1/anime?limit=16&sort=rating")}));
    // What QML reads.
    const QVariantMap value = m_model->content()->property("value").toMap();
    QCOMPARE(value.value(QStringLiteral("trending")).toList().size(), 2);
    QCOMPARE(value.value(QStringLiteral("recent")).toList().value(0).value<Anime>().id, qint64(3));
    QCOMPARE(value.value(QStringLiteral("news")).toList().value(0).toMap().value(QStringLiteral("title")).toString(),
             QStringLiteral("Новость"));
}

// Both catalog requests wait on the server together. An early recent answer does not finish the
// load or write a value: the load waits for trending, and news are requested only after both.
void tst_HomeModel::catalogRequestsRunTogetherTrendingFirst()
{
    answerCatalog(QStringLiteral("rating"), TestServer::hold());
    answerCatalog(QStringLiteral("updated"), TestServer::hold());
    Running<void> load(m_model->load());
    // Both are on the server before either has an answer.
    QTRY_COMPARE(m_fx->server.waiting().size(), 2);
    QVERIFY(m_model->content()->loading());
    QVERIFY(!m_model->settled());

    // Recent answers first: the load still waits for trending.
    held(QStringLiteral("updated"))->respond(200, titles({3}));
    // The second argument allows one exchange to stay open, the held trending request.
    QVERIFY(settled(m_store->api().session(), 1)); // trending is still held
    QVERIFY(!load.isFinished());
    QVERIFY(!m_model->content()->hasValue());
    QVERIFY(requestsTo(QStringLiteral("news")).isEmpty());

    held(QStringLiteral("rating"))->respond(200, titles({1}));
    QVERIFY(load.wait());
    QCOMPARE(ids(m_model->content()->value()->trending), QList<qint64>{1});
    QCOMPARE(ids(m_model->content()->value()->recent), QList<qint64>{3});
    QCOMPARE(ids(m_model->content()->value()->news), QList<qint64>{10});
    QCOMPARE(m_fx->server.requests().constLast().path, QStringLiteral("/api/v1/news"));
}

// A recent failure is not reported until trending has answered. After that, the recent error is
// shown, no value is written and no news are requested.
void tst_HomeModel::recentFailureWaitsForTrending()
{
    answerCatalog(QStringLiteral("rating"), TestServer::hold());
    answerCatalog(QStringLiteral("updated"), TestServer::hold());
    Running<void> load(m_model->load());
    QTRY_COMPARE(m_fx->server.waiting().size(), 2);
    held(QStringLiteral("updated"))->respond(500, failure(QStringLiteral("Новинки недоступны")));
    QVERIFY(settled(m_store->api().session(), 1)); // trending is still held
    QVERIFY(!load.isFinished());
    QVERIFY(!m_model->content()->error());

    held(QStringLiteral("rating"))->respond(200, titles({1}));
    QVERIFY(load.wait());
    QCOMPARE(m_model->content()->error(), std::optional<QString>(QStringLiteral("Новинки недоступны")));
    QVERIFY(!m_model->content()->hasValue());
    QVERIFY(requestsTo(QStringLiteral("news")).isEmpty());
}

// When trending fails first, the still-open recent request is closed without an answer, loading
// ends with trending's error, and no news are requested.
void tst_HomeModel::trendingFailureCancelsRecent()
{
    answerCatalog(QStringLiteral("rating"), TestServer::hold());
    answerCatalog(QStringLiteral("updated"), TestServer::hold());
    Running<void> load(m_model->load());
    QTRY_COMPARE(m_fx->server.waiting().size(), 2);
    const std::shared_ptr<TestServer::Exchange> recent = held(QStringLiteral("updated"));
    QVERIFY(recent->isConnected());

    held(QStringLiteral("rating"))->respond(500, failure(QStringLiteral("Рейтинг недоступен")));
    QVERIFY(load.wait());
    // The recent request was given up: its connection is gone without an answer.
    QTRY_VERIFY(!recent->isConnected());
    QVERIFY(!recent->isAnswered());
    QCOMPARE(m_model->content()->error(), std::optional<QString>(QStringLiteral("Рейтинг недоступен")));
    QVERIFY(!m_model->content()->hasValue());
    QVERIFY(!m_model->content()->loading());
    QVERIFY(requestsTo(QStringLiteral("news")).isEmpty());
}

// On a reload, the new catalog lists are written and the news are emptied while their request is
// held. The content stops loading, but the model is not settled until the news arrive.
void tst_HomeModel::reloadHidesTheNewsUntilTheyArrive()
{
    awaited(m_model->load());
    QCOMPARE(ids(m_model->content()->value()->news), QList<qint64>{10});

    answerCatalog(QStringLiteral("rating"), TestServer::json(200, titles({2})));
    answerNews(TestServer::hold());
    Running<void> reload(m_model->load());
    QTRY_COMPARE(requestsTo(QStringLiteral("news")).size(), 2);
    // The new titles are there, the news not yet.
    QCOMPARE(ids(m_model->content()->value()->trending), QList<qint64>{2});
    QVERIFY(m_model->content()->value()->news.isEmpty());
    QVERIFY(!m_model->content()->loading());
    QVERIFY(!m_model->settled());

    m_fx->server.waiting().constFirst()->respond(200, envelope(R"({"items":[{"id":12}]})"));
    QVERIFY(reload.wait());
    QCOMPARE(ids(m_model->content()->value()->news), QList<qint64>{12});
    QCOMPARE(ids(m_model->content()->value()->trending), QList<qint64>{2});
    QVERIFY(m_model->settled());
}

// The failed reload keeps the old titles and adds the error, yet the news are still fetched and
// replace the old ones. The revision rises by exactly one for the whole reload.
void tst_HomeModel::failedReloadStillReplacesTheNews()
{
    awaited(m_model->load());
    const qint64 revision = m_model->content()->revision();

    answerCatalog(QStringLiteral("rating"), TestServer::json(500, failure(QStringLiteral("Сбой"))));
    answerNews(TestServer::json(200, envelope(R"({"items":[{"id":20}]})")));
    awaited(m_model->load());
    // The older titles stay, with the error; the news are fetched again and replace the old ones.
    QCOMPARE(m_model->content()->error(), std::optional<QString>(QStringLiteral("Сбой")));
    QCOMPARE(ids(m_model->content()->value()->trending), (QList<qint64>{1, 2}));
    QCOMPARE(ids(m_model->content()->value()->recent), QList<qint64>{3});
    QCOMPARE(ids(m_model->content()->value()->news), QList<qint64>{20});
    QCOMPARE(requestsTo(QStringLiteral("news")).size(), 2);
    // The news step is no load of its own.
    QCOMPARE(m_model->content()->revision(), revision + 1);
}

// Appearing starts a load whose catalog lists arrive while the news are held. Hiding the screen
// drops the news connection and leaves the titles with empty news and no error.
void tst_HomeModel::cancelledNewsAreDropped()
{
    answerNews(TestServer::hold());
    m_model->setAppears(true);
    QTRY_COMPARE(requestsTo(QStringLiteral("news")).size(), 1);
    const std::shared_ptr<TestServer::Exchange> news = m_fx->server.waiting().constFirst();
    QVERIFY(m_model->content()->hasValue());

    // Leaving the screen cancels its task: the news request is given up.
    m_model->setAppears(false);
    QTRY_VERIFY(!news->isConnected());
    QTRY_VERIFY(m_model->settled());
    QVERIFY(m_model->content()->value()->news.isEmpty());
    QVERIFY(!m_model->content()->error());
    QCOMPARE(ids(m_model->content()->value()->recent), QList<qint64>{3});
}

// Load A is still waiting for news when load B finishes with other titles and failed news. A's
// late news reply must not change the value at all.
void tst_HomeModel::newsOfASupersededLoadAreDropped()
{
    // Load A waits for its news.
    answerNews(TestServer::hold());
    Running<void> first(m_model->load());
    QTRY_COMPARE(requestsTo(QStringLiteral("news")).size(), 1);
    const std::shared_ptr<TestServer::Exchange> firstNews = m_fx->server.waiting().constFirst();

    // Pull to refresh (load B) brings other titles, and its news fail.
    answerCatalog(QStringLiteral("rating"), TestServer::json(200, titles({5})));
    answerCatalog(QStringLiteral("updated"), TestServer::json(200, titles({6})));
    answerNews(TestServer::json(500, failure(QStringLiteral("Нет новостей"))));
    awaited(m_model->load());
    QCOMPARE(ids(m_model->content()->value()->trending), QList<qint64>{5});

    // A's late reply writes nothing: neither its titles nor its news come back.
    QSignalSpy changes(m_model->content(), &ResourceBase::valueChanged);
    firstNews->respond(200, envelope(R"({"items":[{"id":10}]})"));
    QVERIFY(first.wait());
    QCOMPARE(changes.size(), 0);
    QCOMPARE(ids(m_model->content()->value()->trending), QList<qint64>{5});
    QCOMPARE(ids(m_model->content()->value()->recent), QList<qint64>{6});
    QVERIFY(m_model->content()->value()->news.isEmpty());
    QVERIFY(m_model->settled());
}

// A failed first appearance sends both catalog requests and no news. The next appearance tries
// again, while the content is still missing. Once content exists, appearing again sends nothing:
// the total stays at 4 catalog requests plus 1 news request, so 5.
void tst_HomeModel::loadsOnlyWhileThereIsNoContent()
{
    // The first appearance fails; the next one tries again.
    answerCatalog(QStringLiteral("rating"), TestServer::json(500, failure(QStringLiteral("Сбой"))));
    QVERIFY(settled(m_store->api().session()));
    QVERIFY(m_fx->server.requests().isEmpty());
    m_model->setAppears(true);
    QTRY_VERIFY(m_model->content()->error());
    QTRY_VERIFY(m_model->settled());
    QCOMPARE(requestsTo(QStringLiteral("anime")).size(), 2);
    m_model->setAppears(false);

    answerCatalog(QStringLiteral("rating"), TestServer::json(200, titles({1})));
    m_model->setAppears(true);
    QTRY_VERIFY(m_model->content()->hasValue());
    QTRY_VERIFY(m_model->settled());
    QCOMPARE(requestsTo(QStringLiteral("anime")).size(), 4);
    QCOMPARE(requestsTo(QStringLiteral("news")).size(), 1);

    // With content, coming back sends nothing.
    m_model->setAppears(false);
    m_model->setAppears(true);
    QVERIFY(settled(m_store->api().session()));
    QCOMPARE(m_fx->server.requests().size(), 5);
}

void tst_HomeModel::refreshReloadsThenRefreshesTheAccount()
{
    // The old model points at the store about to be replaced, so it goes first.
    m_model.reset();
    m_fx->server.route("GET", QStringLiteral("/api/v1/mobile/profile"),
                       TestServer::json(200, envelope(R"({"user":{"id":42,"username":"ora"},"favorite_ids":[]})")));
    m_store = m_fx->makeStore(sessionItem(QStringLiteral("tok"), 42));
    m_model = std::make_unique<HomeModel>();
    m_model->setStore(m_store.get());
    m_model->setAppears(true);
    QTRY_VERIFY(m_model->settled() && m_model->content()->hasValue());
    const qsizetype before = m_fx->server.requests().size();

    QSignalSpy refreshing(m_model.get(), &HomeModel::refreshingChanged);
    m_model->startRefresh();
    QVERIFY(m_model->refreshing());
    // Ignored while a refresh is running, so `refreshingChanged` fires only twice, once on and
    // once off.
    m_model->startRefresh(); // one at a time
    QTRY_VERIFY(!m_model->refreshing());
    QCOMPARE(refreshing.size(), 2);

    QStringList paths;
    for (const TestServer::Request &request : m_fx->server.requests().mid(before))
        paths.append(request.path);
    // The first four new requests must be the two catalog requests, then news, then the profile.
    // The reload finishes before the account is fetched, and the token is sent with the reload.
    QVERIFY2(paths.size() >= 4, qPrintable(paths.join(u' ')));
    QCOMPARE(paths.mid(0, 4), (QStringList{QStringLiteral("/api/v1/anime"), QStringLiteral("/api/v1/anime"),
                                           QStringLiteral("/api/v1/news"), QStringLiteral("/api/v1/mobile/profile")}));
    QCOMPARE(m_fx->server.requests().mid(before).constFirst().header("Authorization"), QByteArray("Bearer tok"));
}

// The percent is the position share times 100, cut toward zero and capped at 100, and a zero
// duration gives 0. For example, 1199/1200 ≈ 0.9992 gives 99, 29/100 gives 29 exactly, and
// 1500/1200 is capped to share 1.0 and 100%.
void tst_HomeModel::continueWatching_data()
{
    QTest::addColumn<double>("position");
    QTest::addColumn<double>("duration");
    QTest::addColumn<int>("percent");
    QTest::addColumn<double>("share");

    QTest::newRow("a quarter") << 300.0 << 1200.0 << 25 << 0.25;
    QTest::newRow("no duration") << 300.0 << 0.0 << 0 << 0.0;
    QTest::newRow("beyond the end") << 1500.0 << 1200.0 << 100 << 1.0;
    QTest::newRow("cut, not rounded") << 1199.0 << 1200.0 << 99 << 1199.0 / 1200.0;
    QTest::newRow("0.29 is 29") << 29.0 << 100.0 << 29 << 0.29;
}

void tst_HomeModel::continueWatching()
{
    QFETCH(double, position);
    QFETCH(double, duration);
    QFETCH(int, percent);
    QFETCH(double, share);

    PlaybackBookmark bookmark;
    bookmark.anime = title(5);
    bookmark.episode = 3;
    bookmark.position = position;
    bookmark.duration = duration;
    bookmark.updatedAt = QDateTime::currentDateTimeUtc();
    // The card takes its id, episode, episode text and anime from the single bookmark.
    m_store->setBookmarks({bookmark});
    const QVariantList cards = m_model->continueWatching();
    QCOMPARE(cards.size(), 1);
    const QVariantMap card = cards.first().toMap();
    QCOMPARE(card.value(QStringLiteral("id")).toLongLong(), qint64(5));
    QCOMPARE(card.value(QStringLiteral("episode")).toLongLong(), qint64(3));
    QCOMPARE(card.value(QStringLiteral("episodeText")).toString(), QStringLiteral("Серия 3"));
    QCOMPARE(card.value(QStringLiteral("anime")).value<Anime>().title, QStringLiteral("Тайтл 5"));
    QCOMPARE(card.value(QStringLiteral("percent")).toInt(), percent);
    QCOMPARE(card.value(QStringLiteral("share")).toDouble(), share);
}

// Each `saveProgress` of a new title emits one change. Only the ten newest are shown, newest
// first: ids 12 down to 3.
void tst_HomeModel::continueWatchingFollowsTheStore()
{
    QVERIFY(m_model->continueWatching().isEmpty());
    QSignalSpy changed(m_model.get(), &HomeModel::continueWatchingChanged);
    for (qint64 id = 1; id <= 12; ++id)
        m_store->saveProgress(title(id), 1, 10, 100, false);
    QCOMPARE(changed.size(), 12);
    // The 10 newest, newest first.
    QVariantList cards = m_model->continueWatching();
    QCOMPARE(cards.size(), 10);
    QCOMPARE(cards.first().toMap().value(QStringLiteral("id")).toLongLong(), qint64(12));
    QCOMPARE(cards.last().toMap().value(QStringLiteral("id")).toLongLong(), qint64(3));

    // Saving an older title again moves it to the front.
    m_store->saveProgress(title(1), 2, 50, 100, false);
    cards = m_model->continueWatching();
    QCOMPARE(cards.first().toMap().value(QStringLiteral("id")).toLongLong(), qint64(1));
    QCOMPARE(cards.first().toMap().value(QStringLiteral("percent")).toInt(), 50);
    QCOMPARE(cards.last().toMap().value(QStringLiteral("id")).toLongLong(), qint64(4));

    // The same list again is no change.
    changed.clear();
    // Setting the same bookmarks again emits no change.
    m_store->setBookmarks(m_store->bookmarks());
    QCOMPARE(changed.size(), 0);
}

// `resume` opens the player at the episode saved for that title, 4 for title 5, without starting
// over. Every call makes a route with a new id.
void tst_HomeModel::resumeOpensThePlayer()
{
    m_store->saveProgress(title(5), 4, 100, 1000, false);
    m_store->saveProgress(title(6), 2, 100, 1000, false);
    m_model->resume(5);
    QVERIFY(m_store->playerRoute());
    QCOMPARE(m_store->playerRoute()->anime.id, qint64(5));
    QCOMPARE(m_store->playerRoute()->episode, qint64(4));
    QVERIFY(!m_store->playerRoute()->startOver);
    const QUuid first = m_store->playerRoute()->id;
    m_model->resume(5);
    QVERIFY(m_store->playerRoute()->id != first); // a new route each time
}

QTEST_MAIN(tst_HomeModel)
#include "tst_HomeModel.moc"
