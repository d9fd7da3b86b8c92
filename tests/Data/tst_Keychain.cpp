/*
 * Tests the keychain layer: decoding and encoding AccountSession JSON, Keychain reads and saves
 * through an in-memory backend, and the QtKeychain backend when no session bus can be reached.
 * Keychain wraps a shared backend: a missing or undecodable item reads as no session, saving a
 * session writes it, saving nullopt deletes it, and write failures surface as KeychainError. Given
 * a settings file, Keychain records a refused deletion there as pending. A later Keychain over the
 * same file then retries the deletion on its next read and returns nothing until the deletion
 * succeeds, while a new save over the item clears the mark.
 */
#include "Data/Keychain.h"
#include "Support/Awaited.h"
#include "Support/LibraryFixtures.h"
#include "Support/MemoryKeychain.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QTest>

class TestKeychain : public QObject
{
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void encodeHasExactlyTokenAndUser();
    void readsAbsentForMissingOrUndecodableItem_data();
    void readsAbsentForMissingOrUndecodableItem();
    void saveStoresAndDeletes();
    void failedWriteThrows();
    void refusedDeletionHoldsUntilItIsMade();
    void unreachableServiceFailsInRussian();
};

void TestKeychain::decode_data()
{
    // Rows show decode needs an object with a string token and a user member. The user may be null
    // or lack an id (userID then reads 0), an id given as text is parsed, and extra members are
    // ignored.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("userID");
    QTest::newRow("session") << QByteArray(R"({"token":"t","user":{"id":42,"name":"Ann"}})") << true << qint64(42);
    QTest::newRow("id as text") << QByteArray(R"({"token":"t","user":{"id":"7"}})") << true << qint64(7);
    QTest::newRow("user without id") << QByteArray(R"({"token":"t","user":{"name":"Ann"}})") << true << qint64(0);
    QTest::newRow("user null") << QByteArray(R"({"token":"t","user":null})") << true << qint64(0);
    QTest::newRow("extra member") << QByteArray(R"({"token":"t","user":{"id":1},"x":1})") << true << qint64(1);
    QTest::newRow("no user") << QByteArray(R"({"token":"t"})") << false << qint64(0);
    QTest::newRow("no token") << QByteArray(R"({"user":{"id":1}})") << false << qint64(0);
    QTest::newRow("token a number") << QByteArray(R"({"token":5,"user":{"id":1}})") << false << qint64(0);
    QTest::newRow("token null") << QByteArray(R"({"token":null,"user":{"id":1}})") << false << qint64(0);
    QTest::newRow("array") << QByteArray(R"([{"token":"t","user":{}}])") << false << qint64(0);
    QTest::newRow("not JSON") << QByteArray("token=t") << false << qint64(0);
    QTest::newRow("empty") << QByteArray() << false << qint64(0);
}

void TestKeychain::decode()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);
    QFETCH(qint64, userID);
    const auto session = AccountSession::decode(json);
    QCOMPARE(session.has_value(), valid);
    if (session)
        QCOMPARE(session->userID(), userID);
}

void TestKeychain::encodeHasExactlyTokenAndUser()
{
    // The token contains a space and the user holds non-ASCII text, so the round trip covers both.
    const AccountSession session{QStringLiteral("tok en"), JSONValue::object({{"id", 42}, {"name", "Аня"}})};
    const auto data = session.encode();
    QVERIFY(data);
    const auto json = JSONValue::decode(*data);
    QVERIFY(json);
    QCOMPARE(json->keys(), (QStringList{"token", "user"}));
    QCOMPARE((*json)["token"], JSONValue("tok en"));
    QCOMPARE((*json)["user"], session.user);
    // Decoding the encoded bytes gives back an equal session.
    QCOMPARE(AccountSession::decode(*data), std::optional<AccountSession>(session));
}

void TestKeychain::readsAbsentForMissingOrUndecodableItem_data()
{
    // Three rows (no item, bytes that are not JSON, and JSON with a token but no user) must all
    // read as no session.
    QTest::addColumn<bool>("hasItem");
    QTest::addColumn<QByteArray>("item");
    QTest::newRow("no item") << false << QByteArray();
    QTest::newRow("not JSON") << true << QByteArray("\x01\x02");
    QTest::newRow("no user") << true << QByteArray(R"({"token":"t"})");
}

void TestKeychain::readsAbsentForMissingOrUndecodableItem()
{
    QFETCH(bool, hasItem);
    QFETCH(QByteArray, item);
    // Shared so the Keychain and the test both hold the backend, letting the test inspect its
    // fields afterwards.
    auto backend = std::make_shared<MemoryKeychain>();
    if (hasItem)
        backend->item = item;
    QCOMPARE(awaited(Keychain(backend).read()), std::optional<AccountSession>());
}

void TestKeychain::saveStoresAndDeletes()
{
    auto backend = std::make_shared<MemoryKeychain>();
    const Keychain keychain(backend);

    awaited(keychain.save(std::nullopt)); // nothing to delete: no error
    QVERIFY(!backend->item);

    const AccountSession first{QStringLiteral("a"), JSONValue::object({{"id", 1}})};
    awaited(keychain.save(first));
    QCOMPARE(awaited(keychain.read()), std::optional<AccountSession>(first));

    const AccountSession second{QStringLiteral("b"), JSONValue::object({{"id", 1}, {"name", "x"}})};
    // A second save overwrites the stored item rather than failing on an existing one.
    awaited(keychain.save(second));
    QCOMPARE(awaited(keychain.read()), std::optional<AccountSession>(second));

    // Saving nullopt deletes the item, after which reads give no session.
    awaited(keychain.save(std::nullopt));
    QVERIFY(!backend->item);
    QCOMPARE(awaited(keychain.read()), std::optional<AccountSession>());
}

void TestKeychain::failedWriteThrows()
{
    auto backend = std::make_shared<MemoryKeychain>();
    // Every write fails with this message, and the message must reach the caller unchanged.
    backend->writeFailure = QStringLiteral("Нет доступа к хранилищу паролей.");
    const AccountSession session{QStringLiteral("secret-token"), JSONValue::object({{"id", 1}})};
    try {
        awaited(Keychain(backend).save(session));
        QFAIL("the write should fail");
    } catch (const KeychainError &error) {
        QCOMPARE(error.errorDescription(), QStringLiteral("Нет доступа к хранилищу паролей."));
    }
    QVERIFY(!backend->item);

    // A user object that cannot be written fails before the backend is asked.
    const AccountSession broken{QStringLiteral("secret-token"), JSONValue::object({{"n", qQNaN()}})};
    // Writes are allowed again, so only the encoding can make the next save throw.
    backend->writeFailure.reset();
    QVERIFY_THROWS_EXCEPTION(KeychainError, awaited(Keychain(backend).save(broken)));
    // The count stays at 1 from the failed write above; the NaN session never reached the backend.
    QCOMPARE(backend->writes, 1);
}

// A deletion the keychain refuses (a locked keyring) still counts: the next read deletes first
// and finds no session while the item stays; a save after it replaces the item and ends that.
void TestKeychain::refusedDeletionHoldsUntilItIsMade()
{
    // The settings file records the pending deletion, so it survives across Keychain instances.
    QTemporaryDir folder;
    const QString settings = folder.filePath(QStringLiteral("keychain.ini"));
    auto backend = std::make_shared<MemoryKeychain>();
    const AccountSession old{QStringLiteral("secret-token-of-old"), JSONValue::object({{"id", 42}})};
    awaited(Keychain(backend, settings).save(old));
    backend->refusesRemoval = true;
    awaited(Keychain(backend, settings).save(std::nullopt)); // no error for the caller
    // The item is still in the backend, but the deletion is marked pending, and the token is never
    // copied into the settings file.
    QVERIFY(backend->item);
    QVERIFY(Keychain(backend, settings).removalPending());
    QVERIFY(!fileContents(settings).contains("secret-token"));

    // The next start, still refused: no session, nothing read for it, and a later read may try again.
    const Keychain next(backend, settings);
    // readSaved retries the deletion first; while it is refused, the result is unanswered and the
    // item is never read.
    SavedSession saved = awaited(next.readSaved());
    QCOMPARE(saved.session, std::optional<AccountSession>());
    QVERIFY(!saved.answered);
    QVERIFY(!saved.dismissed);
    // Two removals, the sign-out's and this read's, and no reads at all.
    QCOMPARE(backend->removals, 2);
    QCOMPARE(backend->reads, 0);

    backend->refusesRemoval = false;
    // With removal allowed, the pending deletion succeeds and the read counts as answered with no
    // session.
    saved = awaited(next.readSaved());
    QVERIFY(saved.answered);
    QCOMPARE(saved.session, std::optional<AccountSession>());
    QVERIFY(!backend->item);
    QVERIFY(!next.removalPending());

    // Refused again, then another sign-in saves over the item: that session is the one to keep.
    awaited(next.save(old));
    backend->refusesRemoval = true;
    awaited(next.save(std::nullopt));
    QVERIFY(next.removalPending());
    const AccountSession later{QStringLiteral("later"), JSONValue::object({{"id", 7}})};
    // Saving a new session over the item clears the pending mark, so the next read returns that
    // session.
    awaited(next.save(later));
    QVERIFY(!next.removalPending());
    QCOMPARE(awaited(next.read()), std::optional<AccountSession>(later));
}

void TestKeychain::unreachableServiceFailsInRussian()
{
    // No session bus at all: the service's own reason is English and names D-Bus details.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mivora-test-bus");
    // The bus address set above points to a missing path, so every operation of this backend
    // fails.
    QtKeychainBackend backend(QStringLiteral("mivora-test"), QStringLiteral("probe"));
    try {
        awaited(backend.write("secret-bytes"));
        QFAIL("the write should fail");
    } catch (const KeychainError &error) {
        const QString text = error.errorDescription();
        // Any of the three Russian messages is accepted; the text is printed if none matches.
        QVERIFY2(text == QStringLiteral("Хранилище паролей недоступно.")
                     || text == QStringLiteral("Не удалось сохранить вход в хранилище паролей.")
                     || text == QStringLiteral("Нет доступа к хранилищу паролей."),
                 qPrintable(text));
    }
    // Nothing to read, and nothing a later read would find once a keyring is unlocked.
    const KeychainRead answer = awaited(backend.read());
    // Ruling out Found, Locked and Dismissed leaves only outcomes saying the read got nothing and
    // need not be made again.
    QVERIFY(answer.outcome != KeychainRead::Outcome::Found);
    QVERIFY(answer.data.isEmpty());
    QVERIFY(answer.outcome != KeychainRead::Outcome::Locked);
    QVERIFY(answer.outcome != KeychainRead::Outcome::Dismissed);
    // Nor a deletion that could be trusted to have happened.
    QVERIFY_THROWS_EXCEPTION(KeychainError, awaited(backend.remove()));
}

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_Keychain.moc"
