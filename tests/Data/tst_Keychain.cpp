#include "Data/Keychain.h"
#include "Support/Awaited.h"
#include "Support/MemoryKeychain.h"

#include <QCoro/QCoroTask>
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
    void unreachableServiceFailsInRussian();
};

void TestKeychain::decode_data()
{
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
    const AccountSession session{QStringLiteral("tok en"), JSONValue::object({{"id", 42}, {"name", "Аня"}})};
    const auto data = session.encode();
    QVERIFY(data);
    const auto json = JSONValue::decode(*data);
    QVERIFY(json);
    QCOMPARE(json->keys(), (QStringList{"token", "user"}));
    QCOMPARE((*json)["token"], JSONValue("tok en"));
    QCOMPARE((*json)["user"], session.user);
    QCOMPARE(AccountSession::decode(*data), std::optional<AccountSession>(session));
}

void TestKeychain::readsAbsentForMissingOrUndecodableItem_data()
{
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
    awaited(keychain.save(second));
    QCOMPARE(awaited(keychain.read()), std::optional<AccountSession>(second));

    awaited(keychain.save(std::nullopt));
    QVERIFY(!backend->item);
    QCOMPARE(awaited(keychain.read()), std::optional<AccountSession>());
}

void TestKeychain::failedWriteThrows()
{
    auto backend = std::make_shared<MemoryKeychain>();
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
    backend->writeFailure.reset();
    QVERIFY_THROWS_EXCEPTION(KeychainError, awaited(Keychain(backend).save(broken)));
    QCOMPARE(backend->writes, 1);
}

void TestKeychain::unreachableServiceFailsInRussian()
{
    // No session bus at all: the service's own reason is English and names D-Bus details.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mivora-test-bus");
    QtKeychainBackend backend(QStringLiteral("mivora-test"), QStringLiteral("probe"));
    try {
        awaited(backend.write("secret-bytes"));
        QFAIL("the write should fail");
    } catch (const KeychainError &error) {
        const QString text = error.errorDescription();
        QVERIFY2(text == QStringLiteral("Хранилище паролей недоступно.")
                     || text == QStringLiteral("Не удалось сохранить вход в хранилище паролей.")
                     || text == QStringLiteral("Нет доступа к хранилищу паролей."),
                 qPrintable(text));
    }
    // Nothing to read, and nothing a later read would find once a keyring is unlocked.
    const KeychainRead answer = awaited(backend.read());
    QVERIFY(answer.outcome != KeychainRead::Outcome::Found);
    QVERIFY(answer.data.isEmpty());
    QVERIFY(answer.outcome != KeychainRead::Outcome::Locked);
}

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_Keychain.moc"
