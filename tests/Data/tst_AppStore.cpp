/*
 * Tests the store that holds the session, the per-user library and the routes shown to QML. init
 * gives each test a fresh StoreFixture, and makeStore builds the store on that fixture's folder,
 * keychain and server, optionally seeded with a keychain item. On construction the session's user
 * id picks the library file to read, with 0 standing for the guest, and the keychain is read once.
 * Each setter emits its change signal, with a subset of fields comparing values first, and
 * fieldCases holds one shared table that drives the data rows and the checks for every field.
 * Failed saves surface as an alert whose text never carries the token.
 */
#include "Data/AppStore.h"

#include "Support/JSONText.h"
#include "Support/QmlEvaluate.h"
#include "Support/LibraryFixtures.h"
#include "Support/MemoryKeychain.h"
#include "Support/StoreFixture.h"
#include "Support/TestServer.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// One store property as the notification test drives it: the setters run in the order setValue,
// setEqualCopy, setOther against a store created empty.
struct FieldCase
{
    // Given through SIGNAL(), in the string form QSignalSpy takes.
    const char *signal;
    // True: setting a value equal to the current one emits nothing. False: every set emits, even
    // an equal one, so the spy counts two after the copy.
    bool comparesFirst;
    std::function<void(ExposedStore &)> setValue;     // a value that differs from the initial one
    std::function<void(ExposedStore &)> setEqualCopy; // the same value, built separately
    // Differs from setValue's value, so it must emit whether or not the field compares.
    std::function<void(ExposedStore &)> setOther;
};

// An incoming video call from caller "7"; the given id is used both as the record id and as the
// JSON id, e.g. incoming(9) gives Record{9, {"id":9,...}}.
const Record incoming(qint64 id)
{
    return Record{id, parsed(R"({"id":)" + QByteArray::number(id) + R"(,"caller_id":"7","username":"Аня","call_type":"video"})")};
}

// Built again on each call, keyed by field name, so the data rows come out in name order. The
// equal copies differ in form only: favorites and busy favorites in another order, profile keys
// reordered with 1 against 1.0, and the alert built from UTF-8.
std::map<QString, FieldCase> fieldCases()
{
    Anime anime;
    anime.id = 3;
    // Made once and captured by value, so setValue and setEqualCopy pass routes with the same id;
    // two separately constructed routes always differ (see routesHaveFreshIDs).
    const PlayerRoute player(anime, 2);
    const CallRoute call(7, QStringLiteral("Аня"), true);
    return {
        {"session", {SIGNAL(sessionChanged()), false,
                     [](ExposedStore &s) { s.setSession(AccountSession{"t", parsed(R"({"id":1})")}); },
                     [](ExposedStore &s) { s.setSession(AccountSession{"t", parsed(R"({"id":1})")}); },
                     [](ExposedStore &s) { s.setSession(std::nullopt); }}},
        {"favoriteIDs", {SIGNAL(favoriteIDsChanged()), true,
                         [](ExposedStore &s) { s.setFavoriteIDs({1, 2, 3}); },
                         [](ExposedStore &s) { s.setFavoriteIDs({3, 1, 2}); },
                         [](ExposedStore &s) { s.setFavoriteIDs({1, 2}); }}},
        {"bookmarks", {SIGNAL(bookmarksChanged()), false,
                       [](ExposedStore &s) { s.setBookmarks({bookmarkOf(1)}); },
                       [](ExposedStore &s) { s.setBookmarks({bookmarkOf(1)}); },
                       [](ExposedStore &s) { s.setBookmarks({}); }}},
        {"profile", {SIGNAL(profileChanged()), true,
                     [](ExposedStore &s) { s.setProfile(parsed(R"({"a":1,"b":[1,"x"]})")); },
                     [](ExposedStore &s) { s.setProfile(JSONValue::object({{"b", JSONValue::array({1.0, "x"})}, {"a", 1}})); },
                     [](ExposedStore &s) { s.setProfile(JSONValue()); }}},
        {"showAuthentication", {SIGNAL(showAuthenticationChanged()), true,
                                [](ExposedStore &s) { s.setShowAuthentication(true); },
                                [](ExposedStore &s) { s.setShowAuthentication(true); },
                                [](ExposedStore &s) { s.setShowAuthentication(false); }}},
        {"alert", {SIGNAL(alertChanged()), true,
                   [](ExposedStore &s) { s.setAlert(QStringLiteral("Ошибка")); },
                   [](ExposedStore &s) { s.setAlert(QString::fromUtf8("Ошибка")); },
                   [](ExposedStore &s) { s.setAlert(std::nullopt); }}},
        {"busyFavorites", {SIGNAL(busyFavoritesChanged()), true,
                           [](ExposedStore &s) { s.setBusyFavorites({5, 6}); },
                           [](ExposedStore &s) { s.setBusyFavorites({6, 5}); },
                           [](ExposedStore &s) { s.setBusyFavorites({}); }}},
        {"accountRevision", {SIGNAL(accountRevisionChanged()), true,
                             [](ExposedStore &s) { s.setAccountRevision(1); },
                             [](ExposedStore &s) { s.setAccountRevision(1); },
                             [](ExposedStore &s) { s.setAccountRevision(2); }}},
        {"playerRoute", {SIGNAL(playerRouteChanged()), false,
                         [player](ExposedStore &s) { s.setPlayerRoute(player); },
                         [player](ExposedStore &s) { s.setPlayerRoute(PlayerRoute(player)); },
                         [](ExposedStore &s) { s.setPlayerRoute(std::nullopt); }}},
        {"partyRoute", {SIGNAL(partyRouteChanged()), false,
                        [](ExposedStore &s) { s.setPartyRoute(PartyRoute{5}); },
                        [](ExposedStore &s) { s.setPartyRoute(PartyRoute{5}); },
                        [](ExposedStore &s) { s.setPartyRoute(std::nullopt); }}},
        {"callRoute", {SIGNAL(callRouteChanged()), false,
                       [call](ExposedStore &s) { s.setCallRoute(call); },
                       [call](ExposedStore &s) { s.setCallRoute(CallRoute(call)); },
                       [](ExposedStore &s) { s.setCallRoute(std::nullopt); }}},
        {"incomingCall", {SIGNAL(incomingCallChanged()), true,
                          [](ExposedStore &s) { s.setIncomingCall(incoming(9)); },
                          [](ExposedStore &s) { s.setIncomingCall(incoming(9)); },
                          [](ExposedStore &s) { s.setIncomingCall(std::nullopt); }}},
    };
}

} // namespace

// Each test function builds its own store through makeStore, so state set in one test never
// reaches another.
class TestAppStore : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test function: a new fixture resets the keychain counters, the server's
    // request log and the temporary folder.
    void init();
    void construction_data();
    void construction();
    void firstLaunchIsAnEmptyGuest();
    void notification_data();
    void notification();
    void saveFailureSetsTheAlert();
    void unreadableLibraryIsKeptAsideOnFirstSave();
    void tokenStaysInTheKeychain();
    void qmlReadsAndClears();
    void routesHaveFreshIDs();
    void answeringAnIncomingCall_data();
    void answeringAnIncomingCall();

private:
    // item is the raw keychain item; nullopt means none is stored, which is not the same as an
    // empty item.
    std::unique_ptr<ExposedStore> makeStore(std::optional<QByteArray> item = std::nullopt)
    {
        return m_fx->makeStore(std::move(item));
    }

    std::unique_ptr<StoreFixture> m_fx;
};

void TestAppStore::init()
{
    m_fx = std::make_unique<StoreFixture>();
    QVERIFY(m_fx->dir.isValid());
}

// Any readable item with a token counts as signed in, even when the user id cannot be read; the id
// then falls back to 0. A numeric id given as text, "42", is accepted.
void TestAppStore::construction_data()
{
    QTest::addColumn<bool>("hasItem");
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<qint64>("userID");
    QTest::newRow("no item") << false << QByteArray() << false << qint64(0);
    QTest::newRow("not JSON") << true << QByteArray("\xff garbage") << false << qint64(0);
    QTest::newRow("no user") << true << QByteArray(R"({"token":"t"})") << false << qint64(0);
    QTest::newRow("user without id") << true << QByteArray(R"({"token":"t","user":{"name":"Аня"}})") << true << qint64(0);
    QTest::newRow("id not a number") << true << QByteArray(R"({"token":"t","user":{"id":"abc"}})") << true << qint64(0);
    QTest::newRow("own file") << true << QByteArray(R"({"token":"t","user":{"id":42}})") << true << qint64(42);
    QTest::newRow("id as text") << true << QByteArray(R"({"token":"t","user":{"id":"42"}})") << true << qint64(42);
}

void TestAppStore::construction()
{
    QFETCH(bool, hasItem);
    QFETCH(QByteArray, item);
    QFETCH(bool, signedIn);
    QFETCH(qint64, userID);
    const Library guest{{1}, {bookmarkOf(1), bookmarkOf(2)}};
    const Library account{{42, 43}, {bookmarkOf(42)}};
    // Guest library in library-0.json, the account's in library-42.json; the store must read
    // exactly one of them.
    writeFile(m_fx->dir.filePath("Mivora/library-0.json"), guest.json().encode().value());
    writeFile(m_fx->dir.filePath("Mivora/library-42.json"), account.json().encode().value());

    const auto store = makeStore(hasItem ? std::optional(item) : std::nullopt);
    QCOMPARE(store->session().has_value(), signedIn);
    QCOMPARE(store->userID(), userID);
    // userID 0 selects the guest library, e.g. the "user without id" row is signed in yet reads
    // library-0.json.
    const Library &expected = userID == 42 ? account : guest;
    QCOMPARE(store->favoriteIDs(), expected.favorites);
    QCOMPARE(store->bookmarks(), expected.bookmarks);

    QVERIFY(store->persistsSession());
    QVERIFY(store->profile().isNull());
    QVERIFY(!store->showAuthentication());
    QCOMPARE(store->alert(), std::nullopt);
    QVERIFY(store->busyFavorites().isEmpty());
    QCOMPARE(store->accountRevision(), 0);
    QVERIFY(!store->playerRoute() && !store->partyRoute() && !store->callRoute() && !store->incomingCall());
    QCOMPARE(store->api().configuration().baseURL, m_fx->server.baseURL());
    // Construction reads the keychain once and sends nothing.
    QCOMPARE(m_fx->keychain->reads, 1);
    QCOMPARE(m_fx->keychain->writes + m_fx->keychain->removals, 0);
    // Lets any queued request go out first, so zero means nothing was sent at all rather than
    // nothing yet.
    QCoreApplication::processEvents();
    QCOMPARE(m_fx->server.requests().size(), 0);
}

void TestAppStore::firstLaunchIsAnEmptyGuest()
{
    const auto store = makeStore();
    QVERIFY(!store->session());
    QVERIFY(store->favoriteIDs().isEmpty());
    QVERIFY(store->bookmarks().isEmpty());
    QVERIFY(store->profile().isNull());
    // Loading writes nothing.
    QVERIFY(QDir(m_fx->dir.filePath("Mivora")).isEmpty());
}

void TestAppStore::notification_data()
{
    QTest::addColumn<QString>("field");
    for (const auto &[name, field] : fieldCases())
        QTest::newRow(qPrintable(name)) << name;
}

void TestAppStore::notification()
{
    QFETCH(QString, field);
    // Copied out because the map returned by fieldCases is a temporary; at() throws if the name
    // has no case.
    const FieldCase cases = fieldCases().at(field);
    const auto store = makeStore();
    // Attached before the first set so the first emission is counted.
    QSignalSpy spy(store.get(), cases.signal);

    cases.setValue(*store);
    QCOMPARE(spy.size(), 1);
    cases.setEqualCopy(*store);
    QCOMPARE(spy.size(), cases.comparesFirst ? 1 : 2);
    // Taken after the branch on comparesFirst, since the count here is 1 or 2.
    const qsizetype before = spy.size();
    cases.setOther(*store);
    QCOMPARE(spy.size(), before + 1);
}

void TestAppStore::saveFailureSetsTheAlert()
{
    // A plain file named Mivora where the library folder belongs, so the save cannot create it.
    writeFile(m_fx->dir.filePath("Mivora"), "a file, not a folder");
    const auto store = makeStore();
    store->setFavoriteIDs({4});
    store->saveLibrary();

    // The expected reason comes from saving the same library through LibraryFile into the same
    // broken folder, so the system's error text is not written into the test; the alert is a fixed
    // prefix plus that reason.
    const auto reason = LibraryFile(m_fx->dir.path()).save(0, Library{{4}, {}});
    QVERIFY(reason);
    QCOMPARE(store->alert(), QStringLiteral("Не удалось сохранить данные на устройстве: ") + *reason);
    // The change stays in memory.
    QCOMPARE(store->favoriteIDs(), QSet<qint64>{4});
}

void TestAppStore::unreadableLibraryIsKeptAsideOnFirstSave()
{
    // The bookmark with an empty anime makes the whole file unreadable, so even the valid
    // favorites are not loaded.
    const QByteArray damaged = R"({"favorites":[1,2,3],"bookmarks":[{"anime":{}}]})";
    writeFile(m_fx->dir.filePath("Mivora/library-42.json"), damaged);
    const auto store = makeStore(R"({"token":"t","user":{"id":42}})");
    QVERIFY(store->favoriteIDs().isEmpty());

    store->setFavoriteIDs({9});
    store->saveLibrary();
    QCOMPARE(store->alert(), std::nullopt);
    // The first save moves the damaged file aside byte for byte before writing the new library,
    // and raises no alert.
    QCOMPARE(fileContents(store->libraryPath() + ".unreadable"), damaged);
    QCOMPARE(LibraryFile(m_fx->dir.path()).load(42), (Library{{9}, {}}));
}

void TestAppStore::tokenStaysInTheKeychain()
{
    // A distinctive value so a byte search over every file can find any copy of it.
    const QByteArray token = "secret-token-probe-61d2";
    const auto store = makeStore(R"({"token":")" + token + R"(","user":{"id":5,"name":"Аня"}})");
    QCOMPARE(store->session()->token, QString::fromLatin1(token));
    store->setBookmarks({bookmarkOf(3)});
    store->saveLibrary();
    QVERIFY(QFileInfo::exists(store->libraryPath()));

    // A second folder, blocked the same way, to make a save fail and check that its alert text
    // leaves out the token.
    writeFile(m_fx->dir.filePath("blocked/Mivora"), "a file, not a folder");
    ExposedStore failing(store->api(), m_fx->keychain, m_fx->dir.filePath("blocked"));
    failing.saveLibrary();
    QVERIFY(failing.alert());
    QVERIFY(!failing.alert()->contains(QString::fromLatin1(token)));

    // Hidden is included so dot-files, such as temporaries and aside copies, are searched too.
    QDirIterator files(m_fx->dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QVERIFY2(!fileContents(path).contains(token), qPrintable(path));
    }
    // QML sees the user, never the token.
    QQmlEngine engine;
    engine.rootContext()->setContextProperty("store", store.get());
    QCOMPARE(evaluate(engine, "store.session.userID").toLongLong(), 5);
    QVERIFY(!evaluate(engine, "store.session.token").isValid());
}

void TestAppStore::qmlReadsAndClears()
{
    const auto store = makeStore();
    Anime anime;
    anime.id = 3;
    anime.title = QStringLiteral("Фрирен");
    // The third argument sets startOver, read back in QML below.
    store->setPlayerRoute(PlayerRoute(anime, 4, true));
    store->setPartyRoute(PartyRoute{12});
    store->setCallRoute(CallRoute(7, QStringLiteral("Аня"), true, 99));
    store->setIncomingCall(incoming(9));
    store->setFavoriteIDs({3, 1});

    QQmlEngine engine;
    engine.rootContext()->setContextProperty("store", store.get());
    QCOMPARE(evaluate(engine, "store.playerRoute.anime.title + store.playerRoute.episode + store.playerRoute.startOver").toString(),
             QStringLiteral("Фрирен4true"));
    QCOMPARE(evaluate(engine, "store.partyRoute.id").toLongLong(), 12);
    QCOMPARE(evaluate(engine, "store.callRoute.name + store.callRoute.userID + store.callRoute.video + store.callRoute.incomingID").toString(),
             QStringLiteral("Аня7true99"));
    QCOMPARE(evaluate(engine, "store.incomingCall.username").toString(), QStringLiteral("Аня"));
    // Set as {3, 1} but read in QML as "1,3": the list reaches QML sorted.
    QCOMPARE(evaluate(engine, "store.favoriteIDs.join(',')").toString(), QStringLiteral("1,3"));
    // Without a session QML sees undefined and a userID of 0.
    QCOMPARE(evaluate(engine, "store.session === undefined && store.userID === 0").toBool(), true);

    // Assignments from QML go through the setters, and null clears each optional property below.
    evaluate(engine, "store.alert = 'Понятно'; store.showAuthentication = true");
    QCOMPARE(store->alert(), QStringLiteral("Понятно"));
    QVERIFY(store->showAuthentication());
    evaluate(engine, "store.alert = null; store.playerRoute = null; store.partyRoute = null;"
                     "store.callRoute = null; store.incomingCall = null");
    QCOMPARE(store->alert(), std::nullopt);
    QVERIFY(!store->playerRoute() && !store->partyRoute() && !store->callRoute() && !store->incomingCall());
}

// Each route construction draws a new, non-null id, so two routes to the same anime and episode
// are unequal.
void TestAppStore::routesHaveFreshIDs()
{
    Anime anime;
    anime.id = 3;
    const PlayerRoute first(anime, 1);
    const PlayerRoute second(anime, 1);
    QVERIFY(!first.id.isNull());
    QVERIFY(first.id != second.id);
    QVERIFY(!(first == second));
    const CallRoute call(7, QStringLiteral("Аня"), false);
    QVERIFY(!call.id.isNull());
    QVERIFY(call.id != CallRoute(7, QStringLiteral("Аня"), false).id);
    // Only a call built by answering carries an incoming id.
    QCOMPARE(call.incomingID, std::nullopt);
}

void TestAppStore::answeringAnIncomingCall_data()
{
    // caller_id is accepted as text or as a number; only the exact "video" makes a video call, so
    // "Video" or a missing type gives an audio call.
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<bool>("video");
    QTest::newRow("video") << QByteArray(R"({"id":9,"caller_id":"7","username":"Аня","call_type":"video"})") << true;
    QTest::newRow("audio") << QByteArray(R"({"id":9,"caller_id":7,"username":"Аня","call_type":"audio"})") << false;
    QTest::newRow("other type") << QByteArray(R"({"id":9,"caller_id":7,"username":"Аня","call_type":"Video"})") << false;
    QTest::newRow("no type") << QByteArray(R"({"id":9,"caller_id":7,"username":"Аня"})") << false;
}

void TestAppStore::answeringAnIncomingCall()
{
    QFETCH(QByteArray, call);
    QFETCH(bool, video);
    // The record id, 9, becomes the route's incomingID; user id and name come from caller_id and
    // username.
    const CallRoute route = CallRoute::answering(Record{9, parsed(call)});
    QCOMPARE(route.userID, 7);
    QCOMPARE(route.name, QStringLiteral("Аня"));
    QCOMPARE(route.video, video);
    QCOMPARE(route.incomingID, std::optional<qint64>(9));
    QVERIFY(!route.id.isNull());
}

QTEST_GUILESS_MAIN(TestAppStore)
#include "tst_AppStore.moc"
