/*
 * Drives AppStore's request path against the fixture's test server, with one fresh StoreFixture
 * per test function from init. Each test builds a store through makeStore, with or without a
 * stored session and API key, then issues requests and answers held exchanges at chosen moments.
 * It checks calls refused before sending and the exact method, query, headers and body put on the
 * wire. It checks that a reply arriving after a sign-out or another sign-in leaves the new
 * account's state untouched. It also covers which rejections force a sign-out and that
 * cancellation wins over everything. The remaining tests cover decoding and freeing large replies
 * off the GUI thread, the order of change signals when account state is cleared, and which errors
 * report turns into alerts.
 */
#include "Data/AppStore.h"

#include "Core/OffThread.h"
#include "Data/Keychain.h"
#include "Support/Awaited.h"
#include "Support/JSONText.h"
#include "Support/LargeTreeFrees.h"
#include "Support/LibraryFixtures.h"
#include "Support/Posted.h"
#include "Support/StoreFixture.h"

#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

namespace {

// Alert text expected whenever a changed account drops a reply, both from actions and from report.
const QString kChanged = QStringLiteral("Аккаунт изменился. Повторите действие.");

// The state a forced sign-out clears, set up for user 42.
void fillAccountState(ExposedStore &store)
{
    // Every piece is set, so the tests can see which of them a sign-out clears and which survive.
    Anime anime;
    anime.id = 3;
    store.setProfile(parsed(R"({"user":{"id":42}})"));
    store.setBusyFavorites({3});
    store.setPlayerRoute(PlayerRoute(anime, 1));
    store.setPartyRoute(PartyRoute{4});
    store.setCallRoute(CallRoute(7, QStringLiteral("Аня"), false));
    store.setIncomingCall(Record{9, parsed(R"({"id":9})")});
}

} // namespace

// Registers std::exception_ptr so it can be a QTest data column in report_data.
Q_DECLARE_METATYPE(std::exception_ptr)

class TestRequestPath : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void wireForm_data();
    void wireForm();
    void accountChangeDropsTheReply_data();
    void accountChangeDropsTheReply();
    void forcedSignOut_data();
    void forcedSignOut();
    void rejectionOfAnOlderToken_data();
    void rejectionOfAnOlderToken();
    void cancellation_data();
    void cancellation();
    void largeReplyIsReadOffTheGUIThread_data();
    void largeReplyIsReadOffTheGUIThread();
    void largeReplyIsFreedOffTheGUIThread_data();
    void largeReplyIsFreedOffTheGUIThread();
    void clearAccountOrder();
    void report_data();
    void report();

private:
    void routeLogin(const QString &token, qint64 userID);
    std::unique_ptr<StoreFixture> m_fx;
};

void TestRequestPath::init()
{
    // A new fixture per test gives each its own folder, server routes and keychain.
    m_fx = std::make_unique<StoreFixture>();
    QVERIFY(m_fx->dir.isValid());
}

// Sign-in for another account, with a profile that is answered at once.
void TestRequestPath::routeLogin(const QString &token, qint64 userID)
{
    const QByteArray user = R"({"id":)" + QByteArray::number(userID) + "}";
    // Both login and logout are routed, so the sign-outs and second sign-ins in these tests are
    // answered at once.
    m_fx->server.route("POST", "/api/v1/auth/login",
                       TestServer::json(200, envelope(R"({"token":")" + token.toUtf8() + R"(","user":)" + user + "}")));
    m_fx->server.route("POST", "/api/v1/auth/logout", TestServer::json(200, envelope("null")));
}

void TestRequestPath::refusedBeforeSending_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("authenticated");
    QTest::addColumn<QString>("apiKey");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("sheet");
    // A guest making an authenticated call is asked to sign in and gets the sheet. A missing API
    // key gets a message with no sheet.
    QTest::newRow("sign-in call as the guest") << false << true << "key" << "Войдите в аккаунт Mivora." << true;
    QTest::newRow("no API key") << true << false << ""
                                << "Для этой сборки не настроен доступ к Mivora. Укажите API-ключ в настройках сборки."
                                << false;
}

void TestRequestPath::refusedBeforeSending()
{
    QFETCH(bool, signedIn);
    QFETCH(bool, authenticated);
    QFETCH(QString, apiKey);
    QFETCH(QString, message);
    QFETCH(bool, sheet);
    const auto store = m_fx->makeStore(signedIn ? std::optional(sessionItem("a", 42)) : std::nullopt, apiKey);

    // The arguments are path, query, method, optional body, whether the call requires an account,
    // and optionally a cancellation token.
    Running run(store->request("mobile/notifications", {}, "GET", std::nullopt, authenticated));
    QVERIFY(run.wait());
    QCOMPARE(run.errorAs<APIError>().value().errorDescription(), message);
    QCOMPARE(store->showAuthentication(), sheet);
    // A refusal does not change the account, so the revision stays at zero.
    QCOMPARE(store->accountRevision(), 0);
    // Events are processed first, so a send that was merely queued would reach the server before
    // the count is checked.
    QCoreApplication::processEvents();
    QCOMPARE(m_fx->server.requests().size(), 0);
}

void TestRequestPath::wireForm_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("authenticated");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("hasBody");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("bearer");
    // A call that needs no account still carries the token when one is held.
    QTest::newRow("public call signed in carries the token") << true << false << QByteArray("GET") << false
                                                             << QByteArray() << QByteArray("Bearer tok-a");
    QTest::newRow("guest public call") << false << false << QByteArray("GET") << false << QByteArray() << QByteArray();
    QTest::newRow("empty body object") << true << true << QByteArray("POST") << true << QByteArray("{}")
                                       << QByteArray("Bearer tok-a");
    QTest::newRow("body members") << true << true << QByteArray("DELETE") << true
                                  << QByteArray(R"({"favorited":true,"n":1.5,"text":"Привет"})")
                                  << QByteArray("Bearer tok-a");
}

void TestRequestPath::wireForm()
{
    QFETCH(bool, signedIn);
    QFETCH(bool, authenticated);
    QFETCH(QByteArray, method);
    QFETCH(bool, hasBody);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, bearer);
    // The "*" route answers any method on this path.
    m_fx->server.route("*", "/api/v1/watch-party/invites", TestServer::json(200, envelope(R"({"invites":[]})")));
    const auto store = m_fx->makeStore(signedIn ? std::optional(sessionItem("tok-a", 42)) : std::nullopt);

    std::optional<RequestBody> members;
    // The row's JSON object is copied member by member into a RequestBody; rows without a body
    // send none.
    if (hasBody) {
        members = RequestBody();
        const JSONValue object = parsed(body);
        for (const auto &member : object.members())
            members->insert(member.key, member.value);
    }
    // The empty-valued "a" must not reach the wire; only b=2 does.
    const JSONValue data = awaited(store->request("watch-party/invites", {{"b", "2"}, {"a", ""}}, method, members,
                                                  authenticated));
    QCOMPARE(data, parsed(R"({"invites":[]})"));

    const auto sent = m_fx->requestsTo("watch-party/invites").value(0);
    QCOMPARE(sent.method, method);
    QCOMPARE(sent.query, QStringLiteral("b=2"));
    QCOMPARE(sent.header("Authorization"), bearer);
    // The same bearer value is duplicated in X-Mivora-Authorization, and both are empty for a
    // guest.
    QCOMPARE(sent.header("X-Mivora-Authorization"), bearer);
    QCOMPARE(sent.hasHeader("Authorization"), signedIn);
    QCOMPARE(sent.hasHeader("Content-Type"), hasBody);
    if (hasBody) {
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(parsed(sent.body), parsed(body));
        // An empty body object is sent exactly as "{}".
        if (body == "{}")
            QCOMPARE(sent.body, QByteArray("{}"));
    } else {
        QVERIFY(sent.body.isEmpty());
    }
}

void TestRequestPath::accountChangeDropsTheReply_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("signInAgain");
    // Six rows: each of three operations with, meanwhile, either a sign-out or a sign-in to
    // account 7.
    for (const char *operation : {"request", "toggleFavorite", "refreshAccount"}) {
        QTest::addRow("%s, sign-out meanwhile", operation) << operation << false;
        QTest::addRow("%s, other account meanwhile", operation) << operation << true;
    }
}

void TestRequestPath::accountChangeDropsTheReply()
{
    QFETCH(QString, operation);
    QFETCH(bool, signInAgain);
    routeLogin("tok-b", 7);
    // The first account's calls wait; the second account's are answered at once.
    const auto heldForA = [](const QByteArray &reply) {
        return [reply](const std::shared_ptr<TestServer::Exchange> &exchange) {
            if (exchange->request().header("Authorization") != "Bearer tok-a")
                exchange->respond(200, reply, {{"Content-Type", "application/json"}});
        };
    };
    m_fx->server.route("GET", "/api/v1/mobile/profile",
                       heldForA(envelope(R"({"user":{"id":7},"favorite_ids":[70]})")));
    m_fx->server.route("POST", "/api/v1/mobile/favorites/5", heldForA(envelope(R"({"favorited":true})")));
    m_fx->server.route("GET", "/api/v1/schedule", heldForA(envelope(R"({"days":[]})")));
    // After the change, the guest's favorites come from its file ({9}). Account 7's come from its
    // profile's favorite_ids ({70}) rather than its file's {71}.
    writeFile(m_fx->libraryFile(0), Library{{9}, {}}.json().encode().value());
    writeFile(m_fx->libraryFile(7), Library{{71}, {}}.json().encode().value());
    const auto store = m_fx->makeStore(sessionItem("tok-a", 42));
    Anime anime;
    anime.id = 5;

    std::optional<Running<JSONValue>> request;
    std::optional<Running<void>> action;
    if (operation == u"request")
        request.emplace(store->request("schedule"));
    else if (operation == u"toggleFavorite")
        action.emplace(store->toggleFavorite(anime));
    else
        action.emplace(store->refreshAccount());
    // Waits until the first account's call is held before changing account.
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);

    awaited(store->logout());
    if (signInAgain)
        awaited(store->login("b", "pw"));
    // Snapshot of the new account's state; the late reply must leave all of it as is.
    const qint64 user = signInAgain ? 7 : 0;
    const QSet<qint64> favorites = signInAgain ? QSet<qint64>{70} : QSet<qint64>{9};
    const JSONValue profile = store->profile();
    const QByteArray file = fileContents(m_fx->libraryFile(user));
    const qint64 revision = store->accountRevision();
    QCOMPARE(store->alert(), std::nullopt);

    // The late reply claims user 42 with favorites 1 and 2, or a favorited result for the toggle.
    m_fx->server.waiting().first()->respond(200, operation == u"toggleFavorite" ? envelope(R"({"favorited":true})")
                                                 : envelope(R"({"user":{"id":42},"favorite_ids":[1,2]})"));
    // A plain request fails with changedAccount, while an action reports the same through the
    // alert.
    if (request) {
        QVERIFY(request->wait());
        QCOMPARE(request->errorAs<APIError>(), APIError::changedAccount());
    } else {
        QVERIFY(action->wait());
        QCOMPARE(store->alert(), kChanged);
    }
    QCOMPARE(store->userID(), user);
    QCOMPARE(store->favoriteIDs(), favorites);
    QCOMPARE(store->profile(), profile);
    QCOMPARE(store->accountRevision(), revision);
    // Neither the current account's file nor a file for 42 is written by the dropped reply.
    QCOMPARE(fileContents(m_fx->libraryFile(user)), file);
    QVERIFY(!QFileInfo::exists(m_fx->libraryFile(42)));
    QVERIFY(store->busyFavorites().isEmpty());
}

void TestRequestPath::forcedSignOut_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("signsOut");
    // Only 401 or 403 with exactly this text, in this case, and only when a token was sent, forces
    // a sign-out.
    QTest::newRow("401 rejected token") << true << 401 << "Invalid or expired token" << true;
    QTest::newRow("403 banned") << true << 403 << "User is banned" << true;
    QTest::newRow("403 rejected token") << true << 403 << "Invalid or expired token" << true;
    QTest::newRow("401 other text") << true << 401 << "Unauthorized" << false;
    QTest::newRow("500 rejected token") << true << 500 << "Invalid or expired token" << false;
    QTest::newRow("text differs in case") << true << 401 << "invalid or expired token" << false;
    // No token was sent, so there is no account to sign out.
    QTest::newRow("guest, 401 rejected token") << false << 401 << "Invalid or expired token" << false;
}

void TestRequestPath::forcedSignOut()
{
    QFETCH(bool, signedIn);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(bool, signsOut);
    m_fx->server.route("GET", "/api/v1/schedule", TestServer::json(status, failure(text)));
    // The guest file has favorite 9 and bookmark 9, which the store must show after a forced
    // sign-out.
    const QByteArray guestFile = Library{{9}, {bookmarkOf(9)}}.json().encode().value();
    writeFile(m_fx->libraryFile(0), guestFile);
    writeFile(m_fx->libraryFile(42), Library{{42}, {}}.json().encode().value());
    const auto store = m_fx->makeStore(signedIn ? std::optional(sessionItem("tok-a", 42)) : std::nullopt);
    fillAccountState(*store);
    const QSet<qint64> favoritesBefore = store->favoriteIDs();

    Running run(store->request("schedule"));
    QVERIFY(run.wait());
    const auto error = run.errorAs<APIError>();
    QVERIFY(error);
    QCOMPARE(error->statusCode(), status);
    QCOMPARE(error->errorDescription(), text);

    QCOMPARE(store->showAuthentication(), signsOut);
    // A forced sign-out bumps the revision once and removes the keychain item once.
    QCOMPARE(store->accountRevision(), signsOut ? 1 : 0);
    QCOMPARE(m_fx->keychain->removals, signsOut ? 1 : 0);
    if (signsOut) {
        QVERIFY(!store->session());
        QVERIFY(!m_fx->keychain->item);
        QVERIFY(store->profile().isNull());
        QVERIFY(store->busyFavorites().isEmpty());
        QVERIFY(!store->playerRoute() && !store->partyRoute() && !store->callRoute() && !store->incomingCall());
        // Favorites and bookmarks switch to the guest's file contents.
        QCOMPARE(store->favoriteIDs(), QSet<qint64>{9});
        QCOMPARE(store->bookmarks(), QList{bookmarkOf(9)});
    } else {
        QCOMPARE(store->session().has_value(), signedIn);
        QVERIFY(!store->profile().isNull());
        QVERIFY(store->playerRoute() && store->partyRoute() && store->callRoute() && store->incomingCall());
        // Without a sign-out, the favorites stay as they were before the call.
        QCOMPARE(store->favoriteIDs(), favoritesBefore);
    }
    // A sign-out loads the guest's file and never writes it.
    QCOMPARE(fileContents(m_fx->libraryFile(0)), guestFile);
    QCOMPARE(store->alert(), std::nullopt);
}

void TestRequestPath::rejectionOfAnOlderToken_data()
{
    QTest::addColumn<bool>("signInAgain");
    QTest::newRow("signed out meanwhile") << false;
    QTest::newRow("signed in to another account meanwhile") << true;
}

void TestRequestPath::rejectionOfAnOlderToken()
{
    QFETCH(bool, signInAgain);
    routeLogin("tok-b", 7);
    m_fx->server.route("GET", "/api/v1/mobile/profile", TestServer::json(200, envelope(R"({"user":{"id":7}})")));
    // hold keeps the schedule call pending until the test answers it.
    m_fx->server.route("GET", "/api/v1/schedule", TestServer::hold());
    const auto store = m_fx->makeStore(sessionItem("tok-a", 42));

    Running run(store->request("schedule"));
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    awaited(store->logout());
    if (signInAgain)
        awaited(store->login("b", "pw"));
    const qint64 revision = store->accountRevision();
    // Cleared after the account change, so the check below shows the late 401 does not raise the
    // sheet again.
    store->setShowAuthentication(false);
    const int removals = m_fx->keychain->removals;

    m_fx->server.waiting().first()->respond(401, failure("Invalid or expired token"));
    QVERIFY(run.wait());
    // The caller still gets the server's 401 error as it came.
    QCOMPARE(run.errorAs<APIError>(), APIError::server(401, "Invalid or expired token"));
    // The newer account is not signed out: revision, sheet, keychain and user stay as they were.
    QCOMPARE(store->accountRevision(), revision);
    QVERIFY(!store->showAuthentication());
    QCOMPARE(m_fx->keychain->removals, removals);
    QCOMPARE(store->userID(), signInAgain ? 7 : 0);
    if (signInAgain)
        QCOMPARE(m_fx->keychain->session()->token, QStringLiteral("tok-b"));
}

void TestRequestPath::cancellation_data()
{
    QTest::addColumn<bool>("afterReply");
    QTest::addColumn<bool>("alsoSignOut");
    QTest::newRow("cancelled while waiting") << false << false;
    QTest::newRow("cancelled as the reply arrives") << true << false;
    // Cancellation is checked before the account.
    QTest::newRow("cancelled and signed out as the reply arrives") << true << true;
}

void TestRequestPath::cancellation()
{
    QFETCH(bool, afterReply);
    QFETCH(bool, alsoSignOut);
    m_fx->server.route("GET", "/api/v1/schedule", TestServer::hold());
    const auto store = m_fx->makeStore(sessionItem("tok-a", 42));
    CancellationToken token;
    // The reply has finished, the request's coroutine has not resumed yet.
    QObject::connect(store->api().session().manager(), &QNetworkAccessManager::finished, store.get(), [&] {
        token.cancel();
        if (alsoSignOut)
            detach([&] { return store->logout(); });
    });

    Running run(store->request("schedule", {}, "GET", std::nullopt, false, token));
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    if (afterReply)
        m_fx->server.waiting().first()->respond(200, envelope("{}"));
    else
        token.cancel();
    QVERIFY(run.wait());
    QVERIFY(run.errorAs<Cancelled>());
    QVERIFY(!shownError(run.error()));
    // The session is gone only in the row that also signed out. No alert is raised in any row.
    QCOMPARE(store->session().has_value(), !alsoSignOut);
    QCOMPARE(store->alert(), std::nullopt);
}

void TestRequestPath::largeReplyIsReadOffTheGUIThread_data()
{
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("read on a worker") << false;
    QTest::newRow("cancelled while it is read") << true;
}

void TestRequestPath::largeReplyIsReadOffTheGUIThread()
{
    QFETCH(bool, cancelled);
    // Four times the in-place limit, so the reply is unwrapped on a worker rather than on the GUI
    // thread.
    const QByteArray text(4 * APIClient::kInPlaceUnwrapBytes, 'a');
    m_fx->server.route("GET", "/api/v1/schedule", TestServer::json(200, envelope(R"({"text":")" + text + R"("})")));
    const auto store = m_fx->makeStore();
    QSignalSpy finished(store->api().session().manager(), &QNetworkAccessManager::finished);

    // Every worker busy: the reply arrives, and its reading waits for one.
    const int workers = workerPool().maxThreadCount();
    QSemaphore started;
    QSemaphore held;
    for (int i = 0; i < workers; ++i)
        workerPool().start([&] {
            started.release();
            held.acquire();
        });
    started.acquire(workers);
    bool releasedAll = false;
    // std::exchange makes releaseAll act only once. The scope guard still frees the workers if a
    // check fails and returns early.
    const auto releaseAll = [&] {
        if (!std::exchange(releasedAll, true))
            held.release(workers);
    };
    const auto releaseOnFailure = qScopeGuard(releaseAll);
    CancellationToken token;
    Running run(store->request("schedule", {}, "GET", std::nullopt, false, token));
    QTRY_COMPARE(finished.size(), 1);
    // After the posted work is delivered, the request is still unfinished because its reading
    // waits behind the blocked workers.
    deliverPosted();
    deliverPosted();
    QVERIFY(!run.isFinished()); // the GUI thread goes on meanwhile

    if (cancelled) {
        token.cancel();
        // Cancellation ends the request without waiting for a worker to read the reply.
        QVERIFY(run.wait()); // at once, while the reading is still held
        QVERIFY(run.errorAs<Cancelled>());
        releaseAll();
        // Waits for the queued reading to end before the semaphores and token it may touch go out
        // of scope.
        workerPool().waitForDone();
        return;
    }
    releaseAll();
    QVERIFY(run.wait());
    QCOMPARE(run.value()["text"].string(), QString::fromLatin1(text));
}

void TestRequestPath::largeReplyIsFreedOffTheGUIThread_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("accountChanges");
    // Replies decoded on a worker: a tree of many small values, and one long text.
    QByteArrayList numbers;
    // 20000 six-digit numbers give a large tree of small values; the other row has one 2 MiB
    // string.
    for (int i = 0; i < 20000; ++i)
        numbers.append(QByteArray::number(100000 + i));
    const QByteArray days = R"({"days":[)" + numbers.join(',') + "]}";
    const QByteArray text = R"({"text":")" + QByteArray(2 * 1024 * 1024, 'a') + R"("})";
    QTest::newRow("many values, taken, then dropped by the caller") << days << false;
    QTest::newRow("many values, dropped for a changed account") << days << true;
    QTest::newRow("one long text, taken, then dropped by the caller") << text << false;
}

void TestRequestPath::largeReplyIsFreedOffTheGUIThread()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, accountChanges);
    // Every row must exceed the in-place limit, so decoding happens on a worker.
    QVERIFY(data.size() > APIClient::kInPlaceUnwrapBytes);
    routeLogin("tok-b", 7);
    m_fx->server.route("GET", "/api/v1/schedule", TestServer::hold());
    const auto store = m_fx->makeStore(sessionItem("tok-a", 42));

    // Counts frees of large decoded trees and records whether any ran on the GUI thread.
    LargeTreeFrees frees;
    {
        Running run(store->request("schedule"));
        QTRY_COMPARE(m_fx->server.waiting().size(), 1);
        if (accountChanges)
            awaited(store->logout());
        m_fx->server.waiting().first()->respond(200, envelope(data));
        QVERIFY(run.wait());
        if (accountChanges)
            QCOMPARE(run.errorAs<APIError>(), APIError::changedAccount());
        else
            QVERIFY(run.value() == parsed(data));
    } // the last copy goes here, on the GUI thread
    // Waits for freeing handed to workers to finish before counting.
    workerPool().waitForDone();
    QVERIFY(frees.count() > 0);
    QVERIFY(!frees.anyOnGUIThread());
}

void TestRequestPath::clearAccountOrder()
{
    // The guest file the sign-out loads.
    writeFile(m_fx->libraryFile(0), Library{{9}, {}}.json().encode().value());
    const auto store = m_fx->makeStore(sessionItem("tok-a", 42));
    fillAccountState(*store);
    QStringList order;
    // Each connected slot appends its name, so the list shows the emission order.
    const auto record = [&order](const char *name) { return [&order, name] { order.append(name); }; };
    connect(store.get(), &AppStore::sessionChanged, this, record("session"));
    connect(store.get(), &AppStore::profileChanged, this, record("profile"));
    connect(store.get(), &AppStore::busyFavoritesChanged, this, record("busy"));
    connect(store.get(), &AppStore::accountRevisionChanged, this, record("revision"));
    connect(store.get(), &AppStore::playerRouteChanged, this, record("player"));
    connect(store.get(), &AppStore::partyRouteChanged, this, record("party"));
    connect(store.get(), &AppStore::callRouteChanged, this, record("call"));
    connect(store.get(), &AppStore::incomingCallChanged, this, record("incoming"));
    connect(store.get(), &AppStore::favoriteIDsChanged, this, record("favorites"));
    connect(store.get(), &AppStore::bookmarksChanged, this, record("bookmarks"));
    connect(store.get(), &AppStore::showAuthenticationChanged, this, record("sheet"));
    connect(store.get(), &AppStore::alertChanged, this, record("alert"));
    // Deleted first, before anything in memory changes.
    connect(store.get(), &AppStore::sessionChanged, this, [this] { QVERIFY(!m_fx->keychain->item); });

    awaited(store->logout());
    // The session goes first and the bookmarks last. The sheet and the alert do not appear, so a
    // plain logout emits neither.
    QCOMPARE(order, (QStringList{"session", "profile", "busy", "revision", "player", "party", "call", "incoming",
                                 "favorites", "bookmarks"}));
    QCOMPARE(m_fx->keychain->removals, 1);
}

void TestRequestPath::report_data()
{
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<QVariant>("alert");
    // Both kinds of cancellation give no alert. Other errors show their text, and blank server
    // text is replaced by the status.
    QTest::newRow("cancelled task") << std::make_exception_ptr(Cancelled()) << QVariant();
    QTest::newRow("cancelled network load")
        << std::make_exception_ptr(TransportError(QNetworkReply::OperationCanceledError, "Operation canceled"))
        << QVariant();
    QTest::newRow("server error, blank text") << std::make_exception_ptr(APIError::server(502, "  "))
                                              << QVariant(QStringLiteral("Ошибка сервера (502)"));
    QTest::newRow("server error with text") << std::make_exception_ptr(APIError::server(400, "Слишком длинно"))
                                            << QVariant(QStringLiteral("Слишком длинно"));
    QTest::newRow("changed account") << std::make_exception_ptr(APIError::changedAccount()) << QVariant(kChanged);
    QTest::newRow("time-out") << std::make_exception_ptr(TransportError(QNetworkReply::TimeoutError, "Время вышло"))
                              << QVariant(QStringLiteral("Время вышло"));
    QTest::newRow("keychain") << std::make_exception_ptr(KeychainError("Связка ключей заперта"))
                              << QVariant(QStringLiteral("Связка ключей заперта"));
}

void TestRequestPath::report()
{
    QFETCH(std::exception_ptr, error);
    QFETCH(QVariant, alert);
    const auto store = m_fx->makeStore();
    store->report(error);
    // An invalid QVariant in the row means no alert is expected.
    QCOMPARE(store->alert(), alert.isValid() ? std::optional(alert.toString()) : std::nullopt);
}

QTEST_GUILESS_MAIN(TestRequestPath)
#include "tst_RequestPath.moc"
