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
    void signInWhileTheReadWaitsWins_data();
    void signInWhileTheReadWaitsWins();
    void signOutDuringTheLateSessionsRefresh();
    void lockedReadIsMadeAgainUntilItAnswers();
    void readMadeAgainOnlyForALockedItem_data();
    void readMadeAgainOnlyForALockedItem();
    void accountChosenWhileTheLockedReadWaitsStands_data();
    void accountChosenWhileTheLockedReadWaitsStands();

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

void TestKeychainInterleaving::signInWhileTheReadWaitsWins_data()
{
    QTest::addColumn<bool>("again");
    QTest::newRow("the read at start-up") << false;
    // The keyring was locked at start-up; it is unlocked when the read is made again.
    QTest::newRow("the read made again") << true;
}

void TestKeychainInterleaving::signInWhileTheReadWaitsWins()
{
    QFETCH(bool, again);
    m_keychain->locked = again;
    m_keychain->holdReads = !again;
    const auto store = makeStore(sessionItem("tok-old", 7));
    if (again) {
        m_keychain->locked = false;
        m_keychain->holdReads = true;
        store->readSavedSessionAgain();
    }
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

// The keyring stays locked at start (its prompt dismissed): the store is the guest, and each read
// made again finds the item once the keyring is unlocked, then signs in as a read at start-up.
void TestKeychainInterleaving::lockedReadIsMadeAgainUntilItAnswers()
{
    m_keychain->locked = true;
    const auto store = makeStore(sessionItem("tok", 42));
    QVERIFY(!store->readingSavedSession());
    QVERIFY(store->savedSessionLocked());
    QVERIFY(!store->session());
    QCOMPARE(store->favoriteIDs(), QSet<qint64>{9});
    QSignalSpy restored(store.get(), &AppStore::savedSessionRestored);

    // Still locked: the guest stays, and the next return asks once more.
    m_keychain->holdReads = true;
    store->readSavedSessionAgain();
    QCOMPARE(m_keychain->held(), QStringList{"read"});
    QVERIFY(store->readingSavedSession());
    store->readSavedSessionAgain(); // one read at a time
    QCOMPARE(m_keychain->held(), QStringList{"read"});
    m_keychain->release();
    QVERIFY(!store->session());
    QVERIFY(store->savedSessionLocked());
    QCOMPARE(restored.size(), 0);

    // Unlocked meanwhile: signed in as at start-up, then refreshed.
    m_keychain->locked = false;
    store->setShowAuthentication(true);
    store->readSavedSessionAgain();
    m_keychain->release();
    QCOMPARE(restored.size(), 1);
    QCOMPARE(store->session()->token, QStringLiteral("tok"));
    QVERIFY(!store->savedSessionLocked());
    QCOMPARE(store->accountRevision(), 1);
    QCOMPARE(store->favoriteIDs(), QSet<qint64>{42});
    QVERIFY(!store->showAuthentication());
    QTRY_COMPARE(m_fx->requestsTo("mobile/profile").size(), 1);
    QTRY_COMPARE(m_keychain->held(), QStringList{"write"});
    m_keychain->release();
    QTRY_COMPARE(store->favoriteIDs(), QSet<qint64>{5});

    // Nothing more to ask for.
    store->readSavedSessionAgain();
    QVERIFY(m_keychain->held().isEmpty());
}

void TestKeychainInterleaving::readMadeAgainOnlyForALockedItem_data()
{
    QTest::addColumn<QString>("before");
    // A keyring with no item has answered: there is nothing to find later.
    QTest::newRow("no item") << "nothing";
    // Who signed in or out since owns what the keychain holds now.
    QTest::newRow("signed in since") << "sign-in";
    QTest::newRow("signed out since") << "sign-out";
}

void TestKeychainInterleaving::readMadeAgainOnlyForALockedItem()
{
    QFETCH(QString, before);
    m_keychain->locked = true;
    const auto store = makeStore(before == QLatin1String("nothing") ? std::nullopt : std::optional(sessionItem("tok-old", 7)));
    QCOMPARE(store->savedSessionLocked(), before != QLatin1String("nothing"));
    if (before == QLatin1String("sign-in")) {
        Running login(store->login("ann", "pw"));
        QTRY_COMPARE(m_keychain->held(), QStringList{"write"});
        m_keychain->release();
        QTRY_COMPARE(m_keychain->held(), QStringList{"write"});
        m_keychain->release();
        QVERIFY(login.wait());
        login.value();
    } else if (before == QLatin1String("sign-out")) {
        awaited(store->logout());
        m_keychain->release();
    }
    const std::optional<AccountSession> session = store->session();
    const qint64 revision = store->accountRevision();
    QVERIFY(!store->savedSessionLocked());

    m_keychain->locked = false;
    m_keychain->item = sessionItem("tok-old", 7);
    m_keychain->holdReads = true;
    store->readSavedSessionAgain();
    QVERIFY(m_keychain->held().isEmpty());
    QCOMPARE(store->session(), session);
    QCOMPARE(store->accountRevision(), revision);
}

void TestKeychainInterleaving::accountChosenWhileTheLockedReadWaitsStands_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("dismissed");
    QTest::newRow("sign-in") << "sign-in" << true;
    // The keyring refused the sign-in's save: still the user's choice, not the saved account's.
    QTest::newRow("sign-in the keyring refused") << "refused sign-in" << true;
    QTest::newRow("sign-in, no prompt") << "refused sign-in" << false;
    QTest::newRow("sign-out") << "sign-out" << true;
}

// The read at start waits for the unlock prompt while the user signs in or out; the prompt is then
// dismissed. Once the keyring is unlocked no later read brings the saved account back.
void TestKeychainInterleaving::accountChosenWhileTheLockedReadWaitsStands()
{
    QFETCH(QString, choice);
    QFETCH(bool, dismissed);
    m_keychain->holdReads = true;
    m_keychain->locked = true;
    m_keychain->dismissesPrompt = dismissed;
    m_keychain->refusesRemoval = true;
    const auto store = makeStore(sessionItem("tok-old", 7));
    QCOMPARE(m_keychain->held(), QStringList{"read"});

    std::optional<Running<void>> login;
    if (choice == QLatin1String("sign-out")) {
        awaited(store->logout());
        QCOMPARE(m_keychain->held(), (QStringList{"read", "remove"}));
    } else {
        m_keychain->writeFailure = choice == QLatin1String("refused sign-in")
                                       ? std::optional(QStringLiteral("Нет доступа к хранилищу паролей."))
                                       : std::nullopt;
        login.emplace(store->login("ann", "pw"));
        QTRY_COMPARE(m_keychain->held(), (QStringList{"read", "write"}));
    }
    m_keychain->release(); // the read: locked
    QVERIFY(!store->session());
    m_keychain->release(); // the sign-in's save, or the sign-out's deletion
    if (choice == QLatin1String("sign-in")) {
        QTRY_COMPARE(m_keychain->held(), QStringList{"write"}); // the refresh's save
        m_keychain->release();
    }
    if (login)
        QVERIFY(login->wait());
    const std::optional<AccountSession> chosen = store->session();
    QCOMPARE(chosen.has_value(), choice == QLatin1String("sign-in"));
    QVERIFY(!store->savedSessionLocked());

    // Unlocked: the sign-in sheet opens or the window comes back; nothing is read again.
    m_keychain->locked = false;
    m_keychain->refusesRemoval = false;
    m_keychain->writeFailure.reset();
    if (choice != QLatin1String("sign-in"))
        m_keychain->item = sessionItem("tok-old", 7);
    store->readSavedSessionAgain();
    QCoreApplication::processEvents();
    QVERIFY(m_keychain->held().isEmpty());
    QCOMPARE(store->session(), chosen);
}

QTEST_GUILESS_MAIN(TestKeychainInterleaving)
#include "tst_KeychainInterleaving.moc"
