/*
 * Tests how the store toggles favorites and records playback progress. Each test gets a fresh
 * store over a temporary directory and a test server from StoreFixture. For a signed-in user, a
 * favorite toggle goes out as a POST, and the service's answer decides the final set, which is
 * then written to that user's library file; a guest's toggle only changes the local file. A
 * progress save reorders and caps the bookmark list and writes it locally first. When sync is on
 * and a session exists, it also pushes a history entry, and a rejection of that push leaves the
 * session alone.
 */
#include "Data/AppStore.h"

#include "Support/Awaited.h"
#include "Support/JSONText.h"
#include "Support/LibraryFixtures.h"
#include "Support/Settled.h"
#include "Support/StoreFixture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Takes the anime from the fixture bookmark with this id, so a bookmark the store builds for it
// carries the same anime as bookmarkOf(id).
Anime animeOf(qint64 id)
{
    return bookmarkOf(id).anime;
}

// Builds fixture bookmarks for ids first through last inclusive, in ascending order; (1, 3) gives
// 1, 2, 3, and first greater than last gives an empty list.
QList<PlaybackBookmark> bookmarksOf(qint64 first, qint64 last)
{
    QList<PlaybackBookmark> list;
    for (qint64 id = first; id <= last; ++id)
        list.append(bookmarkOf(id));
    return list;
}

// A push starts its network load at once, so a store that sends nothing has no reply open.
bool sending(const AppStore &store)
{
    // Counts QNetworkReply children of the session's manager, finished or not; any one of them
    // makes this true.
    return !store.api().session().manager()->findChildren<QNetworkReply *>().isEmpty();
}

// A fixed clock value injected into the store, so the timestamp on a saved bookmark can be
// compared exactly.
const QDateTime kNow(QDate(2025, 6, 7), QTime(8, 9, 10, 500), Qt::UTC);

} // namespace

// Each private slot is a test; a slot ending in _data feeds rows to the slot of the same name
// without the suffix.
class TestFavoritesAndProgress : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void toggleSignedIn_data();
    void toggleSignedIn();
    void toggleFailure();
    void oneChangePerTitle();
    void toggleAsGuest();
    void progressIgnored_data();
    void progressIgnored();
    void progressOrdering_data();
    void progressOrdering();
    void historyPush_data();
    void historyPush();
    void noHistoryPush_data();
    void noHistoryPush();

private:
    // Replaced in init() before every test row, so routes, files and stores never carry over from
    // one row to the next.
    std::unique_ptr<StoreFixture> m_fx;
};

void TestFavoritesAndProgress::init()
{
    m_fx = std::make_unique<StoreFixture>();
    QVERIFY(m_fx->dir.isValid());
}

void TestFavoritesAndProgress::toggleSignedIn_data()
{
    // Columns: whether title 5 is a favorite before, the service's answer, the favorited value the
    // request must carry (always the inverse of wasFavorite), and whether 5 ends up a favorite.
    // The odd rows pin outcomes: with no favorited field the title ends up off, with the string
    // "yes" on, and with the number 2 off.
    QTest::addColumn<bool>("wasFavorite");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("isFavorite");
    QTest::newRow("off, service agrees") << false << QByteArray(R"({"favorited":true})") << true << true;
    QTest::newRow("off, service says off") << false << QByteArray(R"({"favorited":false})") << true << false;
    QTest::newRow("on, service agrees") << true << QByteArray(R"({"favorited":false})") << false << false;
    QTest::newRow("on, service keeps it") << true << QByteArray(R"({"favorited":true})") << false << true;
    QTest::newRow("on, no answer") << true << QByteArray("{}") << false << false;
    QTest::newRow("off, answer as text") << false << QByteArray(R"({"favorited":"yes"})") << true << true;
    QTest::newRow("off, answer 2") << false << QByteArray(R"({"favorited":2})") << true << false;
}

void TestFavoritesAndProgress::toggleSignedIn()
{
    QFETCH(bool, wasFavorite);
    QFETCH(QByteArray, answer);
    QFETCH(bool, asked);
    QFETCH(bool, isFavorite);
    m_fx->server.route("POST", "/api/v1/mobile/favorites/5", TestServer::json(200, envelope(answer)));
    // Signed in with token tok as user 42, so the result must land in the library file for 42.
    const auto store = m_fx->makeStore(sessionItem("tok", 42));
    // Title 1 is a bystander that must survive every outcome.
    store->setFavoriteIDs(wasFavorite ? QSet<qint64>{1, 5} : QSet<qint64>{1});

    awaited(store->toggleFavorite(animeOf(5)));
    const auto sent = m_fx->requestsTo("mobile/favorites/5");
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].header("Authorization"), QByteArray("Bearer tok"));
    QCOMPARE(sent[0].header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    // The body asks for the opposite of the current state, not the row's final result.
    QCOMPARE(parsed(sent[0].body), JSONValue::object({{"favorited", asked}}));
    const QSet<qint64> expected = isFavorite ? QSet<qint64>{1, 5} : QSet<qint64>{1};
    QCOMPARE(store->favoriteIDs(), expected);
    // Reading the file back shows that the state derived from the service's answer, not the
    // request, is what gets persisted.
    QCOMPARE(LibraryFile(m_fx->dir.path()).load(42).favorites, expected);
    // The title leaves the busy set once its exchange ends, whatever the answer.
    QVERIFY(store->busyFavorites().isEmpty());
    QCOMPARE(store->alert(), std::nullopt);
}

void TestFavoritesAndProgress::toggleFailure()
{
    // A 500 with an empty failure message: the alert falls back to a server-error text with the
    // status code.
    m_fx->server.route("POST", "/api/v1/mobile/favorites/5", TestServer::json(500, failure("")));
    const auto store = m_fx->makeStore(sessionItem("tok", 42));
    store->setFavoriteIDs({1});

    awaited(store->toggleFavorite(animeOf(5)));
    QCOMPARE(store->alert(), QStringLiteral("Ошибка сервера (500)"));
    QCOMPARE(store->favoriteIDs(), QSet<qint64>{1});
    // On failure no library file for user 42 is created at all.
    QVERIFY(!QFileInfo::exists(m_fx->libraryFile(42)));
    QVERIFY(store->busyFavorites().isEmpty());
}

void TestFavoritesAndProgress::oneChangePerTitle()
{
    // Both routes hold their requests open, so the toggles stay in flight until the test answers.
    m_fx->server.route("POST", "/api/v1/mobile/favorites/5", TestServer::hold());
    m_fx->server.route("POST", "/api/v1/mobile/favorites/6", TestServer::hold());
    const auto store = m_fx->makeStore(sessionItem("tok", 42));

    Running first(store->toggleFavorite(animeOf(5)));
    // A second toggle of a title that is still busy finishes at once without sending anything.
    Running second(store->toggleFavorite(animeOf(5)));
    QVERIFY(second.isFinished());
    // A different title is independent and goes out alongside the first.
    Running other(store->toggleFavorite(animeOf(6)));
    // QTRY spins the event loop until both held requests have reached the server.
    QTRY_COMPARE(m_fx->server.waiting().size(), 2);
    QCOMPARE(store->busyFavorites(), (QSet<qint64>{5, 6}));
    QCOMPARE(m_fx->requestsTo("mobile/favorites/5").size(), 1);

    for (const auto &exchange : m_fx->server.waiting())
        exchange->respond(200, envelope(R"({"favorited":true})"));
    QVERIFY(first.wait() && other.wait());
    // Still one request for 5 after the answers, so the refused toggle was dropped, not queued.
    QCOMPARE(m_fx->requestsTo("mobile/favorites/5").size(), 1);
    QCOMPARE(store->favoriteIDs(), (QSet<qint64>{5, 6}));
    QVERIFY(store->busyFavorites().isEmpty());
}

void TestFavoritesAndProgress::toggleAsGuest()
{
    // No session: the guest's library is keyed 0, and toggles change only that file.
    const auto store = m_fx->makeStore();
    store->setFavoriteIDs({1});
    awaited(store->toggleFavorite(animeOf(5)));
    QCOMPARE(LibraryFile(m_fx->dir.path()).load(0).favorites, (QSet<qint64>{1, 5}));
    awaited(store->toggleFavorite(animeOf(5)));
    QCOMPARE(store->favoriteIDs(), QSet<qint64>{1});
    QCOMPARE(LibraryFile(m_fx->dir.path()).load(0).favorites, QSet<qint64>{1});
    QVERIFY(store->busyFavorites().isEmpty());
    // Lets queued network work start before counting, so a deferred send would still be seen.
    QCoreApplication::processEvents();
    QCOMPARE(m_fx->server.requests().size(), 0);
}

void TestFavoritesAndProgress::progressIgnored_data()
{
    // Each row has a position or duration that is zero, negative, NaN or infinite; any of them
    // must make saveProgress leave bookmarks, files and the network untouched.
    QTest::addColumn<double>("position");
    QTest::addColumn<double>("duration");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("position 0") << 0.0 << 1440.0;
    QTest::newRow("negative position") << -1.0 << 1440.0;
    QTest::newRow("duration 0") << 60.0 << 0.0;
    QTest::newRow("negative duration") << 60.0 << -1440.0;
    QTest::newRow("NaN position") << nan << 1440.0;
    QTest::newRow("NaN duration") << 60.0 << nan;
    QTest::newRow("infinite position") << inf << 1440.0;
    QTest::newRow("infinite duration") << 60.0 << inf;
}

void TestFavoritesAndProgress::progressIgnored()
{
    QFETCH(double, position);
    QFETCH(double, duration);
    m_fx->server.route("POST", "/api/v1/mobile/history", TestServer::json(200, envelope("null")));
    const auto store = m_fx->makeStore(sessionItem("tok", 42));
    store->setBookmarks({bookmarkOf(1)});

    // Sync is on, so a valid call would both add a bookmark and push history.
    store->saveProgress(animeOf(2), 3, position, duration, true);
    QCOMPARE(store->bookmarks(), QList{bookmarkOf(1)});
    QVERIFY(!QFileInfo::exists(m_fx->libraryFile(42)));
    QVERIFY(!sending(*store));
}

void TestFavoritesAndProgress::progressOrdering_data()
{
    // Columns: the list before a save, the title saved, and the expected id order after. A save
    // removes every entry for that title, puts the new one first and cuts the list to 150. Entries
    // for other titles stay, duplicates included.
    QTest::addColumn<QList<PlaybackBookmark>>("before");
    QTest::addColumn<qint64>("saved");
    QTest::addColumn<QList<qint64>>("order");
    QTest::newRow("new title goes first") << bookmarksOf(1, 3) << qint64(9) << QList<qint64>{9, 1, 2, 3};
    QTest::newRow("known title moves to the front") << bookmarksOf(1, 3) << qint64(2) << QList<qint64>{2, 1, 3};
    QTest::newRow("duplicates of that title all go")
        << QList{bookmarkOf(1), bookmarkOf(2), bookmarkOf(3), bookmarkOf(2), bookmarkOf(3)} << qint64(2)
        << QList<qint64>{2, 1, 3, 3};
    QList<qint64> capped{151};
    for (qint64 id = 1; id <= 149; ++id)
        capped.append(id);
    // 150 entries plus new title 151: 151, then 1..149, so id 150 drops out.
    QTest::newRow("151st title pushes out the oldest") << bookmarksOf(1, 150) << qint64(151) << capped;
    QList<qint64> overfull{7};
    for (qint64 id = 1; id <= 150; ++id) {
        if (id != 7)
            overfull.append(id);
    }
    // A 160-entry list saving title 7 gives 7, then 1..150 without 7, which is 150 entries.
    QTest::newRow("an overfull file is cut to 150") << bookmarksOf(1, 160) << qint64(7) << overfull;
}

void TestFavoritesAndProgress::progressOrdering()
{
    QFETCH(QList<PlaybackBookmark>, before);
    QFETCH(qint64, saved);
    QFETCH(QList<qint64>, order);
    const auto store = m_fx->makeStore();
    // The injected clock makes the front bookmark's timestamp exactly kNow.
    store->setWallClock([] { return kNow; });
    store->setBookmarks(before);

    // Episode 4 at 83.5 of 1440 seconds with sync off, so only local state matters.
    store->saveProgress(animeOf(saved), 4, 83.5, 1440, false);
    QList<qint64> ids;
    for (const auto &bookmark : store->bookmarks())
        ids.append(bookmark.id());
    QCOMPARE(ids, order);
    const PlaybackBookmark expected{animeOf(saved), 4, 83.5, 1440, kNow};
    QCOMPARE(store->bookmarks().first(), expected);
    // Everyone else keeps their entry as it was.
    for (const auto &bookmark : store->bookmarks().mid(1))
        QCOMPARE(bookmark, bookmarkOf(bookmark.id()));
    // The guest file (key 0) mirrors the in-memory list, cap included.
    QCOMPARE(LibraryFile(m_fx->dir.path()).load(0).bookmarks, store->bookmarks());
}

void TestFavoritesAndProgress::historyPush_data()
{
    // Position and duration in seconds, with the exact text each must take in the JSON body in
    // milliseconds.
    QTest::addColumn<double>("position");
    QTest::addColumn<double>("duration");
    QTest::addColumn<QByteArray>("positionText");
    QTest::addColumn<QByteArray>("durationText");
    // Values are multiplied by 1000 and written unrounded: 83.5 and 1440 become 83500 and 1440000.
    // In the next row, 1.005 is stored as a double just below 1.005, so its product prints as
    // 1004.9999999999999.
    QTest::newRow("83.5 of 1440") << 83.5 << 1440.0 << QByteArray("83500") << QByteArray("1440000");
    // Not rounded: the fraction travels too.
    QTest::newRow("fractions of a millisecond") << 0.0125 << 1.005 << QByteArray("12.5") << QByteArray("1004.9999999999999");
}

void TestFavoritesAndProgress::historyPush()
{
    QFETCH(double, position);
    QFETCH(double, duration);
    QFETCH(QByteArray, positionText);
    QFETCH(QByteArray, durationText);
    // The history POST is held, so the push is still open when sending() and the file are checked.
    m_fx->server.route("POST", "/api/v1/mobile/history", TestServer::hold());
    const auto store = m_fx->makeStore(sessionItem("tok", 42));

    store->saveProgress(animeOf(12), 3, position, duration, true);
    // Checked straight after the call, which shows the push's network load starts synchronously.
    QVERIFY(sending(*store));
    // The local save is done before the service hears anything.
    QCOMPARE(LibraryFile(m_fx->dir.path()).load(42).bookmarks.size(), 1);
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    const auto sent = m_fx->requestsTo("mobile/history").value(0);
    QCOMPARE(sent.header("Authorization"), QByteArray("Bearer tok"));
    QCOMPARE(sent.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    const JSONValue body = parsed(sent.body);
    // The body has exactly these four members and nothing else.
    QCOMPARE(body.keys(), (QStringList{"anime_id", "duration_ms", "episode_number", "position_ms"}));
    QCOMPARE(body["anime_id"], JSONValue(12));
    QCOMPARE(body["episode_number"], JSONValue(3));
    // The numbers are compared against seconds times 1000; the text checks below pin the exact
    // formatting.
    QCOMPARE(*body["position_ms"].asNumber(), position * 1000);
    QCOMPARE(*body["duration_ms"].asNumber(), duration * 1000);
    QVERIFY2(sent.body.contains("\"position_ms\":" + positionText), sent.body.constData());
    QVERIFY2(sent.body.contains("\"duration_ms\":" + durationText), sent.body.constData());

    // A rejection of the push is not the store's business: nobody is signed out, nothing shows.
    m_fx->server.waiting().first()->respond(401, failure("Invalid or expired token"));
    QTRY_VERIFY(m_fx->server.waiting().isEmpty());
    // Once the API session has settled, the token is still held, the revision stays 0 and no alert
    // is set.
    QVERIFY(settled(store->api().session()));
    QVERIFY(store->session());
    QCOMPARE(store->accountRevision(), 0);
    QCOMPARE(store->alert(), std::nullopt);
}

void TestFavoritesAndProgress::noHistoryPush_data()
{
    // Two cases that must save locally but never push: sync turned off while signed in, and a
    // guest with sync on.
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("sync");
    QTest::newRow("sync off") << true << false;
    QTest::newRow("guest") << false << true;
}

void TestFavoritesAndProgress::noHistoryPush()
{
    QFETCH(bool, signedIn);
    QFETCH(bool, sync);
    m_fx->server.route("POST", "/api/v1/mobile/history", TestServer::json(200, envelope("null")));
    const auto store = m_fx->makeStore(signedIn ? std::optional(sessionItem("tok", 42)) : std::nullopt);
    store->saveProgress(animeOf(12), 3, 60, 1440, sync);
    // The bookmark is still saved locally in both cases.
    QCOMPARE(store->bookmarks().size(), 1);
    QVERIFY(!sending(*store));
}

QTEST_GUILESS_MAIN(TestFavoritesAndProgress)
#include "tst_FavoritesAndProgress.moc"
