/*
 * Tests AppStore's account flows against a local test server, a fake keychain and a temporary
 * library directory, all supplied by StoreFixture. The flows are sign-in, account refresh,
 * sign-out and profile upload, plus races between them. init makes a fresh fixture before every
 * test function and writes library files for the guest (id 0) and for user 42, so each case starts
 * from known files. Routes are set before the store is made; a held route keeps its request
 * waiting until the test answers it, which lets a test change the account in between. Running
 * wraps an operation so its result or error can be checked after wait().
 */
#include "Data/AppStore.h"

#include "Support/Awaited.h"
#include "Support/JSONText.h"
#include "Support/LibraryFixtures.h"
#include "Support/StoreFixture.h"

#include <QTest>

namespace {

// The message expected whenever a reply arrives but lacks the token, the user or a matching id.
const QString kInvalid = QStringLiteral("Сервер вернул неожиданный ответ. Попробуйте ещё раз.");

} // namespace

class TestAccountOperations : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void login_data();
    void login();
    void loginRefused_data();
    void loginRefused();
    void refreshAccount_data();
    void refreshAccount();
    void signOutDuringARefresh_data();
    void signOutDuringARefresh();
    void refreshAsGuestSendsNothing();
    void logout_data();
    void logout();
    void updateProfile_data();
    void updateProfile();
    void updateProfileAfterAccountChange();
    void staleRefreshKeepsNewerFavorite();
    void staleRefreshKeepsNewerUser();

private:
    // Replaced in init before each test function, so no server, keychain or directory state
    // carries over between functions.
    std::unique_ptr<StoreFixture> m_fx;
};

void TestAccountOperations::init()
{
    m_fx = std::make_unique<StoreFixture>();
    QVERIFY(m_fx->dir.isValid());
    // The guest's library holds favorite 9 and its bookmark, so a return to the guest shows up as
    // favorites {9}.
    writeFile(m_fx->libraryFile(0), Library{{9}, {bookmarkOf(9)}}.json().encode().value());
    // User 42's library holds favorite 42, which tells a value read from disk apart from one taken
    // from a server reply.
    writeFile(m_fx->libraryFile(42), Library{{42}, {bookmarkOf(42)}}.json().encode().value());
}

void TestAccountOperations::login_data()
{
    QTest::addColumn<bool>("signedInBefore");
    QTest::newRow("as the guest") << false;
    QTest::newRow("over another session") << true;
}

void TestAccountOperations::login()
{
    QFETCH(bool, signedInBefore);
    // The token has spaces around it, to show that it is stored as received.
    m_fx->server.route("POST", "/api/v1/auth/login",
                       TestServer::json(200, envelope(R"({"token":" tok-42 ","user":{"id":"42","name":"Аня"}})")));
    // The profile request is held, so the state between sign-in and refresh can be checked.
    m_fx->server.route("GET", "/api/v1/mobile/profile", TestServer::hold());
    const auto store = m_fx->makeStore(signedInBefore ? std::optional(sessionItem("old", 7)) : std::nullopt);
    store->setShowAuthentication(true);

    // The login is sent trimmed while the password goes as typed, spaces included, as the body
    // comparison below shows.
    Running run(store->login(" \n ann@example.org \t", "  pass word "));
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    const auto sent = m_fx->requestsTo("auth/login").value(0);
    QCOMPARE(parsed(sent.body), parsed(R"({"login":"ann@example.org","password":"  pass word "})"));
    QCOMPARE(sent.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    // No Authorization header is sent, even when an old session exists.
    QVERIFY(!sent.hasHeader("Authorization"));

    // Signed in, own library, no profile until the refresh answers.
    const AccountSession expected{" tok-42 ", parsed(R"({"id":"42","name":"Аня"})")};
    // The session, in memory and in the keychain, holds the token with its spaces and the user
    // object from the reply.
    QCOMPARE(store->session(), expected);
    QCOMPARE(m_fx->keychain->session(), expected);
    QCOMPARE(store->userID(), 42);
    QVERIFY(store->profile().isNull());
    // Favorites and bookmarks come from user 42's file at once, before any refresh reply.
    QCOMPARE(store->favoriteIDs(), QSet<qint64>{42});
    QCOMPARE(store->bookmarks(), QList{bookmarkOf(42)});
    // One account change raises the revision from 0 to 1.
    QCOMPARE(store->accountRevision(), 1);
    QVERIFY(!store->showAuthentication());
    // Stored untrimmed; the wire drops the header value's trailing space.
    QCOMPARE(m_fx->requestsTo("mobile/profile").value(0).header("Authorization"), QByteArray("Bearer  tok-42"));
    // The login waits for the profile refresh, so it is still running while that request is held.
    QVERIFY(!run.isFinished());

    // Answering the held refresh with favorite_ids [5] replaces the favorites read from disk.
    m_fx->server.waiting().first()->respond(200, envelope(R"({"user":{"id":42,"name":"Аня"},"favorite_ids":[5]})"));
    QVERIFY(run.wait());
    run.value();
    QCOMPARE(store->profile()["favorite_ids"], parsed("[5]"));
    QCOMPARE(store->favoriteIDs(), QSet<qint64>{5});
    // The new favorites are saved into user 42's file alongside its existing bookmark.
    QCOMPARE(LibraryFile(m_fx->dir.path()).load(42), (Library{{5}, {bookmarkOf(42)}}));
    // The guest's favorites were not carried over.
    QCOMPARE(LibraryFile(m_fx->dir.path()).load(0), (Library{{9}, {bookmarkOf(9)}}));
}

// Each row makes sign-in fail; the checks below show that nothing of the old session changes, the
// error goes only to the caller, and no alert is raised.
void TestAccountOperations::loginRefused_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("keychainFailure");
    QTest::addColumn<QString>("message");
    // A token of white space counts as missing, although a valid token is kept untrimmed.
    QTest::newRow("token of spaces") << 200 << envelope(R"({"token":"  \n","user":{"id":42}})") << "" << kInvalid;
    QTest::newRow("no token") << 200 << envelope(R"({"user":{"id":42}})") << "" << kInvalid;
    // User id 0 is rejected, since 0 is the guest's library index.
    QTest::newRow("user id 0") << 200 << envelope(R"({"token":"t","user":{"id":0}})") << "" << kInvalid;
    QTest::newRow("no user") << 200 << envelope(R"({"token":"t"})") << "" << kInvalid;
    QTest::newRow("wrong password") << 401 << failure("Неверный логин или пароль") << ""
                                    << "Неверный логин или пароль";
    // Sign-in goes around the request path: a rejection never signs anybody out.
    QTest::newRow("rejected token text") << 401 << failure("Invalid or expired token") << ""
                                         << "Invalid or expired token";
    // The keychain write fails after a good reply; its message becomes the error and the store
    // keeps the old session.
    QTest::newRow("keychain refuses") << 200 << envelope(R"({"token":"t","user":{"id":42}})") << "Заперто"
                                      << "Заперто";
}

void TestAccountOperations::loginRefused()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(QString, keychainFailure);
    QFETCH(QString, message);
    m_fx->server.route("POST", "/api/v1/auth/login", TestServer::json(status, reply));
    const QByteArray before = sessionItem("old", 7);
    const auto store = m_fx->makeStore(before);
    if (!keychainFailure.isEmpty())
        m_fx->keychain->writeFailure = keychainFailure;
    store->setShowAuthentication(true);

    Running run(store->login("ann", "pw"));
    QVERIFY(run.wait());
    QCOMPARE(shownError(run.error()), message);
    QCOMPARE(store->session()->token, QStringLiteral("old"));
    QCOMPARE(m_fx->keychain->item, before);
    QCOMPARE(store->accountRevision(), 0);
    // The sign-in screen stays shown, so the viewer can try again.
    QVERIFY(store->showAuthentication());
    QCOMPARE(store->alert(), std::nullopt);
    // A failed sign-in starts no profile refresh.
    QCOMPARE(m_fx->requestsTo("mobile/profile").size(), 0);
}

// Each row sets how the refresh reply lands. The columns mark whether the profile and the session
// user are replaced, which favorites result, whether the library file is rewritten and which alert
// appears.
void TestAccountOperations::refreshAccount_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("keychainFailure");
    QTest::addColumn<bool>("profileStored");
    QTest::addColumn<bool>("userStored");
    QTest::addColumn<QList<qint64>>("favorites");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QVariant>("alert");
    // Of [3,0,-1,"3"] only 3 survives: zero, negatives and strings are dropped.
    QTest::newRow("server favorites replace local ones")
        << 200 << envelope(R"({"user":{"id":42,"name":"Новое"},"favorite_ids":[3,0,-1,"3"]})") << "" << true << true
        << QList<qint64>{3} << true << QVariant();
    QTest::newRow("no favorite_ids empties them") << 200 << envelope(R"({"user":{"id":42,"name":"Новое"}})") << ""
                                                  << true << true << QList<qint64>{} << true << QVariant();
    QTest::newRow("favorite_ids not an array") << 200 << envelope(R"({"user":{"id":42,"name":"Новое"},"favorite_ids":"3"})")
                                               << "" << true << true << QList<qint64>{} << true << QVariant();
    // The reply belongs to this session (the request checked its token): only the user object
    // of another id is not taken.
    QTest::newRow("reply with another user id") << 200 << envelope(R"({"user":{"id":7,"name":"Чужой"},"favorite_ids":[70]})")
                                                << "" << true << false << QList<qint64>{70} << true << QVariant();
    // With no user object the profile and favorites still land, and the session user stays as it
    // was.
    QTest::newRow("reply without user") << 200 << envelope(R"({"favorite_ids":[5]})") << "" << true << false
                                        << QList<qint64>{5} << true << QVariant();
    // The in-memory profile, user and favorites update, but the library file is not rewritten and
    // the keychain message becomes the alert.
    QTest::newRow("keychain refuses") << 200 << envelope(R"({"user":{"id":42,"name":"Новое"},"favorite_ids":[3]})")
                                      << "Заперто" << true << true << QList<qint64>{3} << false << QVariant("Заперто");
    // A failed refresh changes nothing: favorites stay at {42} from the file, and the service's
    // message becomes the alert.
    QTest::newRow("service error") << 500 << failure("Сбой") << "" << false << false << QList<qint64>{42} << false
                                   << QVariant("Сбой");
}

void TestAccountOperations::refreshAccount()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(QString, keychainFailure);
    QFETCH(bool, profileStored);
    QFETCH(bool, userStored);
    QFETCH(QList<qint64>, favorites);
    QFETCH(bool, saved);
    QFETCH(QVariant, alert);
    m_fx->server.route("GET", "/api/v1/mobile/profile", TestServer::json(status, reply));
    const auto store = m_fx->makeStore(sessionItem("tok", 42));
    if (!keychainFailure.isEmpty())
        m_fx->keychain->writeFailure = keychainFailure;
    // Snapshots taken before the refresh, to show later that a row left the file or the keychain
    // item byte-identical.
    const QByteArray file = fileContents(m_fx->libraryFile(42));
    const QByteArray item = m_fx->keychain->item.value_or(QByteArray());

    awaited(store->refreshAccount());
    QCOMPARE(m_fx->requestsTo("mobile/profile").value(0).header("Authorization"), QByteArray("Bearer tok"));
    QCOMPARE(store->alert(), alert.isValid() ? std::optional(alert.toString()) : std::nullopt);
    QCOMPARE(store->favoriteIDs(), QSet<qint64>(favorites.begin(), favorites.end()));
    QCOMPARE(store->bookmarks(), QList{bookmarkOf(42)});
    const JSONValue data = parsed(reply)["data"];
    QCOMPARE(store->profile(), profileStored ? data : JSONValue());
    // When the user is not taken, the session keeps the bare user of sessionItem, {"id":42}.
    QCOMPARE(store->session()->user, userStored ? data["user"] : parsed(R"({"id":42})"));
    QCOMPARE(store->session()->token, QStringLiteral("tok"));
    if (keychainFailure.isEmpty())
        QCOMPARE(m_fx->keychain->session(), store->session());
    // A refresh that keeps the user does not rewrite the keychain item.
    if (!userStored)
        QCOMPARE(m_fx->keychain->item.value_or(QByteArray()), item);
    if (saved)
        QCOMPARE(LibraryFile(m_fx->dir.path()).load(42), (Library{store->favoriteIDs(), {bookmarkOf(42)}}));
    else
        QCOMPARE(fileContents(m_fx->libraryFile(42)), file);
    // Even a reply carrying user 7 writes nothing to a library file for id 7.
    QVERIFY(!QFileInfo::exists(m_fx->libraryFile(7)));
}

// The refresh is held, the viewer signs out, and then the reply arrives for a session that no
// longer exists. It is dropped, and only a refresh the viewer asked for raises the alert.
void TestAccountOperations::signOutDuringARefresh_data()
{
    QTest::addColumn<int>("origin");
    QTest::addColumn<QVariant>("alert");
    // The app's own refresh (launch, back to the foreground) the viewer never asked for.
    QTest::newRow("automatic") << int(AppStore::RefreshOrigin::Automatic) << QVariant();
    QTest::newRow("asked by the viewer") << int(AppStore::RefreshOrigin::Viewer)
                                         << QVariant(QStringLiteral("Аккаунт изменился. Повторите действие."));
}

void TestAccountOperations::signOutDuringARefresh()
{
    QFETCH(int, origin);
    QFETCH(QVariant, alert);
    m_fx->server.route("GET", "/api/v1/mobile/profile", TestServer::hold());
    m_fx->server.route("POST", "/api/v1/auth/logout", TestServer::json(200, envelope("null")));
    const auto store = m_fx->makeStore(sessionItem("tok", 42));

    Running refresh(store->refreshAccount({}, AppStore::RefreshOrigin(origin)));
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    awaited(store->logout());
    m_fx->server.waiting().first()->respond(200, envelope(R"({"user":{"id":42,"name":"Новое"},"favorite_ids":[3]})"));
    QVERIFY(refresh.wait());
    QCOMPARE(store->alert(), alert.isValid() ? std::optional(alert.toString()) : std::nullopt);
    QVERIFY(!store->session());
    // The store is back on the guest's favorites from file 0; the late reply's [3] is not applied.
    QCOMPARE(store->favoriteIDs(), QSet<qint64>{9});
    QCOMPARE(store->profile(), JSONValue());
}

void TestAccountOperations::refreshAsGuestSendsNothing()
{
    const auto store = m_fx->makeStore();
    awaited(store->refreshAccount());
    // Lets any queued request reach the server before the count is checked.
    QCoreApplication::processEvents();
    QCOMPARE(m_fx->server.requests().size(), 0);
    QVERIFY(!store->showAuthentication());
    QCOMPARE(store->alert(), std::nullopt);
}

// The columns pick a session or none, and whether the service can be reached at all.
void TestAccountOperations::logout_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("networkFails");
    QTest::newRow("signed in") << true << false;
    QTest::newRow("signed in, the service is unreachable") << true << true;
    QTest::newRow("as the guest") << false << false;
}

void TestAccountOperations::logout()
{
    QFETCH(bool, signedIn);
    QFETCH(bool, networkFails);
    // Every attempt meets a closed connection (the network layer retries once on its own).
    m_fx->server.route("POST", "/api/v1/auth/logout", networkFails ? TestServer::closeConnection() : TestServer::hold());
    const auto store = m_fx->makeStore(signedIn ? std::optional(sessionItem("tok", 42)) : std::nullopt);
    // A profile is set first, so that clearing it on sign-out can be seen.
    store->setProfile(parsed(R"({"user":{"id":42}})"));

    Running run(store->logout());
    // Only a signed-in store with a reachable service leaves a held request to check and answer.
    if (signedIn && !networkFails) {
        QTRY_COMPARE(m_fx->server.waiting().size(), 1);
        // Already the guest when the service hears of it.
        QVERIFY(!store->session());
        const auto sent = m_fx->requestsTo("auth/logout").value(0);
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer tok"));
        QCOMPARE(sent.body, QByteArray("{}"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        // The service answers 401, yet the sign-out still succeeds without an alert, since the
        // store is already the guest.
        m_fx->server.waiting().first()->respond(401, failure("Invalid or expired token"));
    }
    QVERIFY(run.wait());
    run.value();
    QCoreApplication::processEvents();
    // A signed-in store always tries to reach the service, even when the connection fails; the
    // guest sends nothing.
    QCOMPARE(m_fx->server.requests().isEmpty(), !signedIn);
    QVERIFY(!store->session());
    QVERIFY(!m_fx->keychain->item);
    QVERIFY(store->profile().isNull());
    // The revision goes to 1 in every row, the guest's included.
    QCOMPARE(store->accountRevision(), 1);
    QCOMPARE(store->favoriteIDs(), QSet<qint64>{9});
    QCOMPARE(store->bookmarks(), QList{bookmarkOf(9)});
    QCOMPARE(store->alert(), std::nullopt);
    QVERIFY(!store->showAuthentication());
}

// Each row runs one upload and gives the expected error, or none, and whether the session user is
// replaced by the reply's.
void TestAccountOperations::updateProfile_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("keychainFailure");
    QTest::addColumn<QVariant>("error");
    QTest::addColumn<bool>("userReplaced");
    const QByteArray mine = envelope(R"({"user":{"id":42,"name":"Новое имя"}})");
    QTest::newRow("saved") << true << 200 << mine << "" << QVariant() << true;
    QTest::newRow("signed out") << false << 200 << mine << "" << QVariant("Войдите в аккаунт Mivora.") << false;
    // A reply for another user, or one without a user, is refused with kInvalid and the session
    // user is kept.
    QTest::newRow("reply for another user") << true << 200 << envelope(R"({"user":{"id":7}})") << ""
                                            << QVariant(kInvalid) << false;
    QTest::newRow("reply without a user") << true << 200 << envelope("{}") << "" << QVariant(kInvalid) << false;
    // The upload goes around the request path: a rejection signs nobody out.
    QTest::newRow("rejected token") << true << 401 << failure("Invalid or expired token") << ""
                                    << QVariant("Invalid or expired token") << false;
    // The in-memory session keeps the new user even so.
    QTest::newRow("keychain refuses") << true << 200 << mine << "Заперто" << QVariant("Заперто") << true;
}

void TestAccountOperations::updateProfile()
{
    QFETCH(bool, signedIn);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(QString, keychainFailure);
    QFETCH(QVariant, error);
    QFETCH(bool, userReplaced);
    m_fx->server.route("POST", "/api/v1/mobile/profile/update", TestServer::json(status, reply));
    const QByteArray item = sessionItem("tok", 42);
    const auto store = m_fx->makeStore(signedIn ? std::optional(item) : std::nullopt);
    if (!keychainFailure.isEmpty())
        m_fx->keychain->writeFailure = keychainFailure;
    const JSONValue profile = parsed(R"({"user":{"id":42,"name":"Старое имя"}})");
    store->setProfile(profile);

    // Fields and a file together, so the request must be sent as multipart form data.
    Running run(store->updateProfile({{"name", "Новое имя"}}, UploadFile{"avatar", "я.jpg", "image/jpeg", "JPEG"}));
    QVERIFY(run.wait());
    QCOMPARE(shownError(run.error()), error.isValid() ? std::optional(error.toString()) : std::nullopt);
    QVERIFY(!store->showAuthentication());
    // An upload changes neither the revision nor the stored profile; only the session user can
    // change.
    QCOMPARE(store->accountRevision(), 0);
    QCOMPARE(store->profile(), profile);
    const auto sent = m_fx->requestsTo("mobile/profile/update");
    QCOMPARE(sent.size(), signedIn ? 1 : 0);
    if (!signedIn)
        return;
    QCOMPARE(sent[0].header("Authorization"), QByteArray("Bearer tok"));
    // The boundary has a fixed prefix followed by a part that varies, so only the start is
    // compared.
    QVERIFY(sent[0].header("Content-Type").startsWith("multipart/form-data; boundary=Mivora-"));
    QVERIFY(sent[0].body.contains("Новое имя") && sent[0].body.contains("JPEG"));
    const JSONValue user = userReplaced ? parsed(reply)["data"]["user"] : parsed(R"({"id":42})");
    QCOMPARE(store->session()->user, user);
    QCOMPARE(store->session()->token, QStringLiteral("tok"));
    // On success the keychain holds the new encoded session; when its write fails it keeps the
    // original item.
    QCOMPARE(m_fx->keychain->item, keychainFailure.isEmpty() ? store->session()->encode() : std::optional(item));
}

// The upload is held while the viewer signs out and back in as the same user with a new token. The
// late reply is refused with changedAccount and touches neither the new session nor the keychain.
void TestAccountOperations::updateProfileAfterAccountChange()
{
    m_fx->server.route("POST", "/api/v1/mobile/profile/update", TestServer::hold());
    m_fx->server.route("POST", "/api/v1/auth/logout", TestServer::json(200, envelope("null")));
    m_fx->server.route("POST", "/api/v1/auth/login",
                       TestServer::json(200, envelope(R"({"token":"tok-b","user":{"id":42}})")));
    // Answers the refresh that login starts, so awaiting the login can finish.
    m_fx->server.route("GET", "/api/v1/mobile/profile", TestServer::json(200, envelope(R"({"user":{"id":42}})")));
    const auto store = m_fx->makeStore(sessionItem("tok-a", 42));

    Running run(store->updateProfile({{"name", "Новое имя"}}));
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    // Signed out and in again, the same user with a new token.
    awaited(store->logout());
    awaited(store->login("ann", "pw"));
    const auto session = store->session();
    const auto item = m_fx->keychain->item;

    m_fx->server.waiting().first()->respond(200, envelope(R"({"user":{"id":42,"name":"Новое имя"}})"));
    QVERIFY(run.wait());
    QCOMPARE(run.errorAs<APIError>(), APIError::changedAccount());
    QCOMPARE(store->session(), session);
    QCOMPARE(m_fx->keychain->item, item);
}

// The refresh is held while a favorite is toggled, and its older list then arrives. The newer
// favorite must survive in memory and on disk, while the rest of the reply still lands.
void TestAccountOperations::staleRefreshKeepsNewerFavorite()
{
    m_fx->server.route("GET", "/api/v1/mobile/profile", TestServer::hold());
    m_fx->server.route("POST", "/api/v1/mobile/favorites/5", TestServer::json(200, envelope(R"({"favorited":true})")));
    const auto store = m_fx->makeStore(sessionItem("tok", 42));
    // Starting from {1}, toggling 5 gives {1, 5}, which the stale reply's [1] would otherwise
    // undo.
    store->setFavoriteIDs({1});

    Running refresh(store->refreshAccount());
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    awaited(store->toggleFavorite(bookmarkOf(5).anime));
    QCOMPARE(store->favoriteIDs(), (QSet<qint64>{1, 5}));

    // The service's list from before the toggle arrives after it.
    m_fx->server.waiting().first()->respond(200, envelope(R"({"user":{"id":42,"name":"Новое"},"favorite_ids":[1]})"));
    QVERIFY(refresh.wait());
    QCOMPARE(store->favoriteIDs(), (QSet<qint64>{1, 5}));
    QCOMPARE(LibraryFile(m_fx->dir.path()).load(42).favorites, (QSet<qint64>{1, 5}));
    // The rest of the reply still lands.
    QCOMPARE(store->session()->user, parsed(R"({"id":42,"name":"Новое"})"));
    QCOMPARE(store->alert(), std::nullopt);
}

// The refresh is held while the profile update replaces the user, and its older user then arrives.
// The session and keychain keep the updated user, but the favorites [3] are taken, since no
// favorite changed in between.
void TestAccountOperations::staleRefreshKeepsNewerUser()
{
    m_fx->server.route("GET", "/api/v1/mobile/profile", TestServer::hold());
    m_fx->server.route("POST", "/api/v1/mobile/profile/update",
                       TestServer::json(200, envelope(R"({"user":{"id":42,"name":"Новое имя"}})")));
    const auto store = m_fx->makeStore(sessionItem("tok", 42));

    Running refresh(store->refreshAccount());
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    awaited(store->updateProfile({{"name", "Новое имя"}}));
    const auto updated = store->session();
    QCOMPARE(updated->user, parsed(R"({"id":42,"name":"Новое имя"})"));

    m_fx->server.waiting().first()->respond(200, envelope(R"({"user":{"id":42,"name":"Старое имя"},"favorite_ids":[3]})"));
    QVERIFY(refresh.wait());
    QCOMPARE(store->session(), updated);
    QCOMPARE(m_fx->keychain->session(), updated);
    QCOMPARE(store->favoriteIDs(), QSet<qint64>{3});
    QCOMPARE(store->alert(), std::nullopt);
}

QTEST_GUILESS_MAIN(TestAccountOperations)
#include "tst_AccountOperations.moc"
