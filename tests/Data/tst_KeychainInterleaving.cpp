// The store's account operations while the keychain is still busy: every keychain operation is
// held until the test lets it go, so the steps around each await can be taken in between.

#include "Data/AppStore.h"

#include "Support/Awaited.h"
#include "Support/HeldKeychain.h"
#include "Support/JSONText.h"
#include "Support/LibraryFixtures.h"
#include "Support/Settled.h"
#include "Support/StoreFixture.h"

#include <QSignalSpy>
#include <QTest>

class TestKeychainInterleaving : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void loginWaitsForTheSave();
    void loginWhoseSaveFailsChangesNothing();
    void signOutDuringTheRefreshSave();
    void signInRightAfterSignOut();
    void signOutDuringTheProfileSave();
    void staleRefreshDuringTheProfileSave();
    void lateSavedSessionSignsIn();
    void lateEmptyReadLeavesTheGuest();
    void signInWhileTheReadWaitsWins();
    void signOutDuringTheLateSessionsRefresh();

private:
    std::unique_ptr<ExposedStore> makeStore(std::optional<QByteArray> item);

    std::unique_ptr<StoreFixture> m_fx;
    std::shared_ptr<HeldKeychain> m_keychain;
};

void TestKeychainInterleaving::init()
{
    m_fx = std::make_unique<StoreFixture>();
    m_keychain = std::make_shared<HeldKeychain>();
    writeFile(m_fx->libraryFile(0), Library{{9}, {bookmarkOf(9)}}.json().encode().value());
    writeFile(m_fx->libraryFile(42), Library{{42}, {bookmarkOf(42)}}.json().encode().value());
    m_fx->server.route("POST", "/api/v1/auth/login",
                       TestServer::json(200, envelope(R"({"token":"tok-new","user":{"id":42,"name":"Аня"}})")));
    m_fx->server.route("POST", "/api/v1/auth/logout", TestServer::json(200, envelope("null")));
    m_fx->server.route("GET", "/api/v1/mobile/profile",
                       TestServer::json(200, envelope(R"({"user":{"id":42,"name":"С сервера"},"favorite_ids":[5]})")));
}

std::unique_ptr<ExposedStore> TestKeychainInterleaving::makeStore(std::optional<QByteArray> item)
{
    m_keychain->item = std::move(item);
    return std::make_unique<ExposedStore>(m_fx->client(), m_keychain, m_fx->dir.path());
}

void TestKeychainInterleaving::loginWaitsForTheSave()
{
    const auto store = makeStore(std::nullopt);
    store->setShowAuthentication(true);
    Running login(store->login("ann", "pw"));
    QTRY_COMPARE(m_keychain->held(), QStringList{"write"});
    // Until the keychain has the session (the user may be answering its prompt) nothing changes.
    QVERIFY(!store->session());
    QVERIFY(store->showAuthentication());
    QCOMPARE(store->accountRevision(), 0);
    QCOMPARE(m_fx->requestsTo("mobile/profile").size(), 0);

    m_keychain->release();
    QTRY_COMPARE(m_keychain->held(), QStringList{"write"}); // the refresh's save of the user
    QCOMPARE(store->session()->token, QStringLiteral("tok-new"));
    QVERIFY(!store->showAuthentication());
    m_keychain->release();
    QVERIFY(login.wait());
    login.value();
    QCOMPARE(m_keychain->session(), store->session());
    QCOMPARE(store->favoriteIDs(), QSet<qint64>{5});
}

void TestKeychainInterleaving::loginWhoseSaveFailsChangesNothing()
{
    const auto store = makeStore(std::nullopt);
    m_keychain->writeFailure = QStringLiteral("Нет доступа к хранилищу паролей.");
    Running login(store->login("ann", "pw"));
    QTRY_COMPARE(m_keychain->held(), QStringList{"write"});
    m_keychain->release();
    QVERIFY(login.wait());
    QCOMPARE(login.errorAs<KeychainError>()->errorDescription(), QStringLiteral("Нет доступа к хранилищу паролей."));
    QVERIFY(!store->session());
    QVERIFY(!m_keychain->item);
    QCOMPARE(store->favoriteIDs(), QSet<qint64>{9});
    QCoreApplication::processEvents();
    QVERIFY(m_keychain->held().isEmpty());
}

void TestKeychainInterleaving::signOutDuringTheRefreshSave()
{
    const auto store = makeStore(sessionItem("tok", 42));
    const QByteArray library42 = fileContents(m_fx->libraryFile(42));
    Running refresh(store->refreshAccount());
    QTRY_COMPARE(m_keychain->held(), QStringList{"write"});

    awaited(store->logout());
    QCOMPARE(m_keychain->held(), (QStringList{"write", "remove"}));
    QVERIFY(!store->session());
    m_keychain->release();
    QVERIFY(refresh.wait());
    // The refresh saw the token change while it waited: the guest's state stays the guest's.
    QCOMPARE(store->favoriteIDs(), QSet<qint64>{9});
    QCOMPARE(fileContents(m_fx->libraryFile(42)), library42);
    QCOMPARE(LibraryFile(m_fx->dir.path()).load(0), (Library{{9}, {bookmarkOf(9)}}));
    m_keychain->release();
    QTRY_VERIFY(m_keychain->held().isEmpty());
    QVERIFY(!m_keychain->item);
    QVERIFY(!store->session());
}

void TestKeychainInterleaving::signInRightAfterSignOut()
{
    const auto store = makeStore(sessionItem("tok-old", 42));
    awaited(store->logout());
    QCOMPARE(m_keychain->held(), QStringList{"remove"});

    Running login(store->login("ann", "pw"));
    QTRY_COMPARE(m_keychain->held(), (QStringList{"remove", "write"}));
    m_keychain->release();
    QTRY_COMPARE(m_keychain->held(), QStringList{"write"});
    QVERIFY(!m_keychain->item);
    QVERIFY(!store->session());
    m_keychain->release();
    QTRY_COMPARE(m_keychain->held(), QStringList{"write"});
    m_keychain->release();
    QVERIFY(login.wait());
    login.value();
    QCOMPARE(store->session()->token, QStringLiteral("tok-new"));
    // The delete ran first: the new session is what the next start reads.
    QCOMPARE(m_keychain->session(), store->session());
}

void TestKeychainInterleaving::signOutDuringTheProfileSave()
{
    m_fx->server.route("POST", "/api/v1/mobile/profile/update",
                       TestServer::json(200, envelope(R"({"user":{"id":42,"name":"Новое имя"}})")));
    const auto store = makeStore(sessionItem("tok", 42));
    Running update(store->updateProfile({{"name", "Новое имя"}}));
    QTRY_COMPARE(m_keychain->held(), QStringList{"write"});
    awaited(store->logout());
    m_keychain->release();
    QVERIFY(update.wait());
    m_keychain->release();
    QTRY_VERIFY(m_keychain->held().isEmpty());
    QVERIFY(!m_keychain->item);
    QVERIFY(!store->session());
}

void TestKeychainInterleaving::staleRefreshDuringTheProfileSave()
{
    m_fx->server.route("GET", "/api/v1/mobile/profile", TestServer::hold());
    m_fx->server.route("POST", "/api/v1/mobile/profile/update",
                       TestServer::json(200, envelope(R"({"user":{"id":42,"name":"Новое имя"}})")));
    const auto store = makeStore(sessionItem("tok", 42));
    Running refresh(store->refreshAccount());
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    Running update(store->updateProfile({{"name", "Новое имя"}}));
    QTRY_COMPARE(m_keychain->held(), QStringList{"write"});

    // The refresh was sent before the update: its older user object must not follow it.
    m_fx->server.waiting().first()->respond(200, envelope(R"({"user":{"id":42,"name":"Старое имя"}})"));
    QVERIFY(refresh.wait());
    QCOMPARE(m_keychain->held(), QStringList{"write"});
    m_keychain->release();
    QVERIFY(update.wait());
    update.value();
    QCOMPARE(store->session()->user, parsed(R"({"id":42,"name":"Новое имя"})"));
    QCOMPARE(m_keychain->session(), store->session());
}

QTEST_GUILESS_MAIN(TestKeychainInterleaving)
#include "tst_KeychainInterleaving.moc"

void TestKeychainInterleaving::lateSavedSessionSignsIn()
{
    // A locked keyring: the store is built at once as the guest, with the guest's library.
    m_keychain->holdReads = true;
    const auto store = makeStore(sessionItem("tok", 42));
    QCOMPARE(m_keychain->held(), QStringList{"read"});
    QVERIFY(store->readingSavedSession());
    QVERIFY(!store->session());
    QCOMPARE(store->favoriteIDs(), QSet<qint64>{9});
    QCOMPARE(store->accountRevision(), 0);
    store->setShowAuthentication(true);
    store->setPlayerRoute(PlayerRoute(Anime{}, 1));
    QSignalSpy restored(store.get(), &AppStore::savedSessionRestored);

    // The user unlocks it: the saved account is signed in as by a sign-in, then refreshed.
    m_keychain->release();
    QCOMPARE(restored.size(), 1);
    QVERIFY(!store->readingSavedSession());
    QCOMPARE(store->session()->token, QStringLiteral("tok"));
    QCOMPARE(store->accountRevision(), 1);
    QCOMPARE(store->favoriteIDs(), QSet<qint64>{42});
    QCOMPARE(store->bookmarks(), QList<PlaybackBookmark>{bookmarkOf(42)});
    QVERIFY(!store->playerRoute());
    QVERIFY(!store->showAuthentication());
    QTRY_COMPARE(m_fx->requestsTo("mobile/profile").size(), 1);
    QTRY_COMPARE(m_keychain->held(), QStringList{"write"}); // the refresh saves the user object
    m_keychain->release();
    QTRY_COMPARE(store->favoriteIDs(), QSet<qint64>{5});
}

void TestKeychainInterleaving::lateEmptyReadLeavesTheGuest()
{
    m_keychain->holdReads = true;
    const auto store = makeStore(std::nullopt);
    QSignalSpy revisions(store.get(), &AppStore::accountRevisionChanged);
    QSignalSpy library(store.get(), &AppStore::favoriteIDsChanged);
    m_keychain->release();
    QVERIFY(!store->readingSavedSession());
    QVERIFY(!store->session());
    QCOMPARE(revisions.size(), 0);
    QCOMPARE(library.size(), 0);
    QCOMPARE(store->favoriteIDs(), QSet<qint64>{9});
}

void TestKeychainInterleaving::signInWhileTheReadWaitsWins()
{
    m_keychain->holdReads = true;
    const auto store = makeStore(sessionItem("tok-old", 7));
    Running login(store->login("ann", "pw"));
    QTRY_COMPARE(m_keychain->held(), (QStringList{"read", "write"}));

    // The saved session arrives while the sign-in waits for its save: the sign-in stands.
    m_keychain->release();
    QVERIFY(!store->session());
    QCOMPARE(store->accountRevision(), 0);
    QCOMPARE(m_fx->requestsTo("mobile/profile").size(), 0);
    m_keychain->release();
    QTRY_COMPARE(m_keychain->held(), QStringList{"write"});
    m_keychain->release();
    QVERIFY(login.wait());
    login.value();
    QCOMPARE(store->session()->token, QStringLiteral("tok-new"));
    QCOMPARE(store->accountRevision(), 1);
    QCOMPARE(store->favoriteIDs(), QSet<qint64>{5});
}

void TestKeychainInterleaving::signOutDuringTheLateSessionsRefresh()
{
    m_fx->server.route("GET", "/api/v1/mobile/profile", TestServer::hold());
    m_keychain->holdReads = true;
    const auto store = makeStore(sessionItem("tok", 42));
    m_keychain->release();
    QCOMPARE(store->session()->token, QStringLiteral("tok"));
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);

    // Nobody asked for the refresh the unlocked keychain started: a sign-out during it shows nothing.
    awaited(store->logout());
    m_fx->server.waiting().first()->respond(200, envelope(R"({"user":{"id":42,"name":"Новое"},"favorite_ids":[3]})"));
    QVERIFY(settled(store->api().session()));
    QCOMPARE(store->alert(), std::nullopt);
    QVERIFY(!store->session());
    QCOMPARE(store->favoriteIDs(), QSet<qint64>{9});
    QCOMPARE(store->profile(), JSONValue());
    m_keychain->release();
    QVERIFY(!m_keychain->item);
}
