// The watch history's model over a real store on the HTTPS test server: the two lists and the
// exclusion rule, the watched percentage, how the lists follow the store, and what the rows open.

#include "Features/Library/HistoryModel.h"

#include "Support/ReplyReads.h"
#include "Support/Running.h"
#include "Support/StoreFixture.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// The title and poster are derived from the id. For example, anime(8) gives "Тайтл 8" and
// "/uploads/posters/8.jpg", which localRows checks.
Anime anime(qint64 id, const QString &title = QString())
{
    Anime value;
    value.id = id;
    value.title = title.isEmpty() ? QStringLiteral("Тайтл %1").arg(id) : title;
    value.poster = QStringLiteral("/uploads/posters/%1.jpg").arg(id);
    return value;
}

PlaybackBookmark bookmark(qint64 id, qint64 episode, double position, double duration)
{
    // The fixed time makes bookmarks built from the same arguments identical, which the test that
    // re-assigns the same bookmark depends on.
    return PlaybackBookmark{anime(id), episode, position, duration, QDateTime::fromSecsSinceEpoch(1750000000, Qt::UTC)};
}

JSONValue parsed(const QByteArray &json)
{
    return JSONValue::decode(json).value_or(JSONValue());
}

// QList::value returns a default QVariant for an index out of range, so a missing row reads as an
// empty map instead of asserting.
QVariantMap row(const QVariantList &rows, int index)
{
    return rows.value(index).toMap();
}

} // namespace

class tst_HistoryModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void emptyWithoutBookmarksAndHistory();
    void localRows_data();
    void localRows();
    void remoteRows_data();
    void remoteRows();
    void listsFollowTheStore();
    void notifiesOnlyOnRealChanges();
    void localRowOpensThePlayer();
    void remoteRowOpens_data();
    void remoteRowOpens();
    void remoteRowFailures_data();
    void remoteRowFailures();
    void rejectedTokenSignsOut();
    void pullToRefreshRefreshesTheAccount();

private:
    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
    // The model holds a pointer to the store, so cleanup resets the model first.
    std::unique_ptr<HistoryModel> m_model;
};

void tst_HistoryModel::init()
{
    m_fx = std::make_unique<StoreFixture>();
    m_store = m_fx->makeStore();
    m_model = std::make_unique<HistoryModel>();
    // Tests that replace m_store call setStore again, so the model follows the new store.
    m_model->setStore(m_store.get());
}

void tst_HistoryModel::cleanup()
{
    m_model.reset();
    m_store.reset();
    m_fx.reset();
}

void tst_HistoryModel::emptyWithoutBookmarksAndHistory()
{
    QVERIFY(m_model->empty());
    QVERIFY(m_model->localRows().isEmpty());
    QVERIFY(m_model->remoteRows().isEmpty());
    // A profile without a history array is no history either.
    m_store->setProfile(parsed(R"({"history":{"anime_id":3}})"));
    QVERIFY(m_model->empty());
    QVERIFY(m_fx->server.requests().isEmpty());
}

void tst_HistoryModel::localRows_data()
{
    QTest::addColumn<double>("position");
    QTest::addColumn<double>("duration");
    QTest::addColumn<QString>("line");
    QTest::addColumn<double>("fraction");

    // fraction is position/duration clamped to 0..1, and it is 0 when there is no duration. The
    // percentage rounds down: 2999/3000 gives 99, and 0.499 gives 49.
    QTest::newRow("halfway") << 720.0 << 1440.0 << "Серия 3 · 50%" << 0.5;
    QTest::newRow("no duration") << 300.0 << 0.0 << "Серия 3 · 0%" << 0.0;
    QTest::newRow("past the end") << 1500.0 << 1440.0 << "Серия 3 · 100%" << 1.0;
    QTest::newRow("2999 of 3000") << 2999.0 << 3000.0 << "Серия 3 · 99%" << 2999.0 / 3000.0;
    // In doubles, 0.29*100 is just below 29, so a plain floor of it would show 28. The expected 29
    // rules that out.
    QTest::newRow("0.29 is 29, not 28") << 29.0 << 100.0 << "Серия 3 · 29%" << 0.29;
    QTest::newRow("0.999") << 999.0 << 1000.0 << "Серия 3 · 99%" << 0.999;
    QTest::newRow("49.9 percent") << 499.0 << 1000.0 << "Серия 3 · 49%" << 0.499;
    QTest::newRow("negative position") << -10.0 << 1000.0 << "Серия 3 · 0%" << 0.0;
}

void tst_HistoryModel::localRows()
{
    QFETCH(double, position);
    QFETCH(double, duration);
    QFETCH(QString, line);
    QFETCH(double, fraction);

    m_store->setBookmarks({bookmark(8, 3, position, duration)});
    QCOMPARE(m_model->localRows().size(), 1);
    const QVariantMap local = row(m_model->localRows(), 0);
    QCOMPARE(local.value("line").toString(), line);
    QCOMPARE(local.value("fraction").toDouble(), fraction);
    QCOMPARE(local.value("title").toString(), QStringLiteral("Тайтл 8"));
    QCOMPARE(local.value("poster").toString(), QStringLiteral("/uploads/posters/8.jpg"));
    QCOMPARE(local.value("animeID").toLongLong(), 8);
    QVERIFY(!m_model->empty());
}

void tst_HistoryModel::remoteRows_data()
{
    QTest::addColumn<QByteArray>("history");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QList<qint64>>("episodes");

    // Remote rows keep the service's order, and each label is "title_ru · Серия N".
    QTest::newRow("service order")
        << QByteArray(R"([{"anime_id":14,"title_ru":"Дневник","episode_number":3},{"anime_id":5,"title_ru":"Журавли","episode_number":1}])")
        << QStringList{"Дневник · Серия 3", "Журавли · Серия 1"} << QList<qint64>{3, 1};
    // remoteRows always sets a bookmark for anime 8, so the history entry for 8 is left out.
    QTest::newRow("a title held here is left out")
        << QByteArray(R"([{"anime_id":8,"title_ru":"Здесь","episode_number":2},{"anime_id":9,"title_ru":"Там","episode_number":2}])")
        << QStringList{"Там · Серия 2"} << QList<qint64>{2};
    // Id 0 and a missing id are dropped. The string "11" is read as 11, and its string episode "4"
    // as 4. Only the first entry for 11 is kept.
    QTest::newRow("ids 0, missing and repeated")
        << QByteArray(R"([{"anime_id":0,"title_ru":"Ноль"},{"title_ru":"Без id"},{"anime_id":"11","title_ru":"Первый","episode_number":"4"},{"anime_id":11,"title_ru":"Второй"}])")
        << QStringList{"Первый · Серия 4"} << QList<qint64>{4};
    // An episode that is 0, missing or unreadable shows as 0.
    QTest::newRow("episode 0, missing or unreadable")
        << QByteArray(R"([{"anime_id":1,"title_ru":"А","episode_number":0},{"anime_id":2,"title_ru":"Б"},{"anime_id":3,"title_ru":"В","episode_number":"x"}])")
        << QStringList{"А · Серия 0", "Б · Серия 0", "В · Серия 0"} << QList<qint64>{0, 0, 0};
    QTest::newRow("markup stays text") << QByteArray(R"([{"anime_id":4,"title_ru":"<b>Жирный</b>","episode_number":1}])")
                                       << QStringList{"<b>Жирный</b> · Серия 1"} << QList<qint64>{1};
    // Placeholders such as %1 inside a title appear literally in the label and are never
    // substituted.
    QTest::newRow("placeholders in a title stay text")
        << QByteArray(R"([{"anime_id":4,"title_ru":"Сто %1 процентов","episode_number":3},{"anime_id":5,"title_ru":"%2%%1","episode_number":7}])")
        << QStringList{"Сто %1 процентов · Серия 3", "%2%%1 · Серия 7"} << QList<qint64>{3, 7};
}

void tst_HistoryModel::remoteRows()
{
    QFETCH(QByteArray, history);
    QFETCH(QStringList, labels);
    QFETCH(QList<qint64>, episodes);

    m_store->setBookmarks({bookmark(8, 1, 100, 1000)});
    m_store->setProfile(parsed("{\"history\":" + history + "}"));
    QStringList shown;
    QList<qint64> shownEpisodes;
    for (const QVariant &entry : m_model->remoteRows()) {
        shown.append(entry.toMap().value("label").toString());
        shownEpisodes.append(entry.toMap().value("episode").toLongLong());
    }
    QCOMPARE(shown, labels);
    QCOMPARE(shownEpisodes, episodes);
}

void tst_HistoryModel::listsFollowTheStore()
{
    m_store->setSession(AccountSession{QStringLiteral("token-a"), JSONValue::object({{"id", 7}})});
    m_store->setProfile(parsed(R"({"history":[{"anime_id":14,"title_ru":"Дневник","episode_number":3},{"anime_id":5,"title_ru":"Журавли","episode_number":1}]})"));
    QCOMPARE(m_model->remoteRows().size(), 2);
    QVERIFY(m_model->localRows().isEmpty());

    // Watching one of them here moves it to the top of the local list.
    m_store->setBookmarks({bookmark(2, 1, 10, 100)});
    // Progress of 60 of 1440 on anime 5 is about 4.2%, which shows as 4%. Anime 5 moves to the top
    // of the local list and leaves the remote list, leaving only 14 there.
    m_store->saveProgress(anime(5), 2, 60, 1440, false);
    QCOMPARE(m_model->localRows().size(), 2);
    QCOMPARE(row(m_model->localRows(), 0).value("animeID").toLongLong(), 5);
    QCOMPARE(row(m_model->localRows(), 0).value("line").toString(), QStringLiteral("Серия 2 · 4%"));
    QCOMPARE(m_model->remoteRows().size(), 1);
    QCOMPARE(row(m_model->remoteRows(), 0).value("animeID").toLongLong(), 14);

    // Signed out: no profile, no other devices.
    m_store->setProfile(JSONValue());
    QVERIFY(m_model->remoteRows().isEmpty());
    m_store->setBookmarks({});
    QVERIFY(m_model->empty());
}

void tst_HistoryModel::notifiesOnlyOnRealChanges()
{
    m_store->setBookmarks({bookmark(8, 1, 100, 1000)});
    m_store->setProfile(parsed(R"({"history":[{"anime_id":14,"title_ru":"Дневник","episode_number":3}]})"));
    QSignalSpy local(m_model.get(), &HistoryModel::localRowsChanged);
    QSignalSpy remote(m_model.get(), &HistoryModel::remoteRowsChanged);
    QSignalSpy empty(m_model.get(), &HistoryModel::emptyChanged);
    // The store notifies every assignment of its bookmarks.
    m_store->setBookmarks({bookmark(8, 1, 100, 1000)});
    m_store->setProfile(parsed(R"({"history":[{"anime_id":14,"title_ru":"Дневник","episode_number":3}],"stats":{}})"));
    QCOMPARE(local.size(), 0);
    QCOMPARE(remote.size(), 0);
    QCOMPARE(empty.size(), 0);
}

void tst_HistoryModel::localRowOpensThePlayer()
{
    m_store->setBookmarks({bookmark(8, 3, 100, 1000), bookmark(9, 1, 100, 1000)});
    // Index 1 opens the second bookmark, anime 9, at its saved episode and without starting over.
    m_model->openLocal(1);
    QVERIFY(m_store->playerRoute());
    const PlayerRoute first = *m_store->playerRoute();
    QCOMPARE(first.anime, anime(9));
    QCOMPARE(first.episode, 1);
    QVERIFY(!first.startOver);
    m_model->openLocal(1);
    // The route id changes on each open, even for the same row.
    QVERIFY(m_store->playerRoute()->id != first.id); // a fresh route each time
    // Indexes 5 and -1 are out of range. The test expects them to leave the last route in place
    // and to send no request.
    m_model->openLocal(5);
    m_model->openLocal(-1);
    QCOMPARE(m_store->playerRoute()->anime.id, 9);
    QVERIFY(m_fx->server.requests().isEmpty());
}

void tst_HistoryModel::remoteRowOpens_data()
{
    QTest::addColumn<qint64>("episodeNumber");
    QTest::addColumn<qint64>("opened");
    QTest::addColumn<bool>("large"); // a title of megabytes, read where it is decoded

    QTest::newRow("episode 4") << qint64(4) << qint64(4) << false;
    // An episode of 0 or below opens episode 1.
    QTest::newRow("episode 0 opens 1") << qint64(0) << qint64(1) << false;
    QTest::newRow("negative opens 1") << qint64(-3) << qint64(1) << false;
    QTest::newRow("a large title") << qint64(4) << qint64(4) << true;
}

void tst_HistoryModel::remoteRowOpens()
{
    QFETCH(qint64, episodeNumber);
    QFETCH(qint64, opened);
    QFETCH(bool, large);

    // The large case adds 3000 related items to the answer.
    const QByteArray related = large ? R"(,"related":[)" + LargeReplyReading::items(3000) + "]" : QByteArray();
    m_fx->server.route("GET", "/api/v1/anime/14",
                       TestServer::json(200, envelope(R"({"id":14,"title_ru":"Дневник ледяной ведьмы","episodes_total":12)"
                                                      + related + "}")));
    std::optional<LargeReplyReading> reading;
    if (large)
        reading.emplace();
    // run.wait() must succeed before the route is checked, because the route is set only after the
    // title arrives.
    Running run(m_model->openRemote(14, episodeNumber));
    QVERIFY(run.wait());
    if (reading) {
        reading->shown();
        reading->verify();
    }
    QVERIFY(m_store->playerRoute());
    QCOMPARE(m_store->playerRoute()->anime.id, 14);
    QCOMPARE(m_store->playerRoute()->anime.title, QStringLiteral("Дневник ледяной ведьмы"));
    QCOMPARE(m_store->playerRoute()->episode, opened);
    QVERIFY(!m_store->playerRoute()->startOver);
    QVERIFY(!m_store->alert());
    QCOMPARE(m_fx->requestsTo(QStringLiteral("anime/14")).size(), 1);
}

void tst_HistoryModel::remoteRowFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("alert");

    QTest::newRow("title gone") << 404 << failure(QStringLiteral("Аниме не найдено.")) << "Аниме не найдено.";
    // A body of "{}" carries no message, so the alert is the generic status text for 404.
    QTest::newRow("title gone, no text") << 404 << QByteArray("{}") << "Ошибка сервера (404)";
    // A 200 whose data is not an anime gives the unexpected-answer alert.
    QTest::newRow("not an anime") << 200 << envelope(R"({"name":"x"})")
                                  << "Сервер вернул неожиданный ответ. Попробуйте ещё раз.";
}

void tst_HistoryModel::remoteRowFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, alert);

    m_store->setProfile(parsed(R"({"history":[{"anime_id":14,"title_ru":"Дневник","episode_number":3}]})"));
    m_fx->server.route("GET", "/api/v1/anime/14", TestServer::json(status, body));
    Running run(m_model->openRemote(14, 3));
    QVERIFY(run.wait());
    QCOMPARE(m_store->alert(), std::optional<QString>(alert));
    QVERIFY(!m_store->playerRoute());
    // A failed open leaves the remote rows as they were.
    QCOMPARE(m_model->remoteRows().size(), 1);
}

void tst_HistoryModel::rejectedTokenSignsOut()
{
    // The store is rebuilt signed in with token-a, and the model is pointed at the new store.
    m_store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    m_model->setStore(m_store.get());
    m_fx->server.route("GET", "/api/v1/anime/14", TestServer::json(401, failure(QStringLiteral("Invalid or expired token"))));
    Running run(m_model->openRemote(14, 3));
    QVERIFY(run.wait());
    // The 401 clears the session, asks for sign-in and shows the server's message. The request had
    // carried the bearer token.
    QVERIFY(!m_store->session());
    QVERIFY(m_store->showAuthentication());
    QCOMPARE(m_store->alert(), std::optional<QString>(QStringLiteral("Invalid or expired token")));
    QCOMPARE(m_fx->requestsTo(QStringLiteral("anime/14")).first().header("Authorization"), QByteArray("Bearer token-a"));
}

void tst_HistoryModel::pullToRefreshRefreshesTheAccount()
{
    m_store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    m_model->setStore(m_store.get());
    // hold keeps the profile request open, so refreshing can be seen as true before the reply
    // arrives.
    m_fx->server.route("GET", "/api/v1/mobile/profile", TestServer::hold());
    m_model->refresh();
    QVERIFY(m_model->refreshing());
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    // The held request is answered with a history holding anime 21, which becomes the first remote
    // row once the refresh ends.
    m_fx->server.waiting().first()->respond(
        200, envelope(R"({"user":{"id":7},"favorite_ids":[],"history":[{"anime_id":21,"title_ru":"Трамвай","episode_number":2}]})"),
        {{"Content-Type", "application/json"}});
    QTRY_VERIFY(!m_model->refreshing());
    QCOMPARE(row(m_model->remoteRows(), 0).value("label").toString(), QStringLiteral("Трамвай · Серия 2"));
}

QTEST_MAIN(tst_HistoryModel)
#include "tst_HistoryModel.moc"
