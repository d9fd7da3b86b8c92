// The session item on the real secret service (QtKeychain over D-Bus), in a private session.

#include "Core/Service/ApplicationID.h"
#include "Data/Keychain.h"
#include "Support/Awaited.h"
#include "Support/EventLimit.h"
#include "Support/SecretServiceLock.h"
#include "Support/SecretServiceMain.h"
#include "Support/TestStore.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class TestSecretService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void writeReadOverwriteDelete();
    void oneItemAndNoPlaintextCopy();
    void lockedItemIsToldFromAMissingOne();
    void signOutOnALockedKeyringHolds();

private:
    static int itemsInService() { return SecretServiceLock::itemsOf(QString::fromLatin1(Mivora::kApplicationID)); }
};

void TestSecretService::initTestCase()
{
    MIVORA_WAIT_FOR_PRIVATE_SECRET_SERVICE();
}

void TestSecretService::writeReadOverwriteDelete()
{
    const Keychain keychain(Keychain::systemBackend());
    QCOMPARE(awaited(keychain.read()), std::optional<AccountSession>());

    const AccountSession first{QStringLiteral("первый-token"), JSONValue::object({{"id", 42}, {"name", "Аня"}})};
    awaited(keychain.save(first));
    QCOMPARE(awaited(keychain.read()), std::optional<AccountSession>(first));

    const AccountSession second{QStringLiteral("second-token"), JSONValue::object({{"id", 42}})};
    awaited(keychain.save(second));
    QCOMPARE(awaited(keychain.read()), std::optional<AccountSession>(second));

    awaited(keychain.save(std::nullopt));
    QCOMPARE(awaited(keychain.read()), std::optional<AccountSession>());
    awaited(keychain.save(std::nullopt)); // deleting again is no error

    // Bytes that do not decode read as no session.
    QtKeychainBackend raw(QString::fromLatin1(Mivora::kApplicationID), QString::fromLatin1(Keychain::kAccount));
    awaited(raw.write(QByteArray(R"({"token":"t"})")));
    const KeychainRead stored = awaited(raw.read());
    QVERIFY(stored.outcome == KeychainRead::Outcome::Found);
    QCOMPARE(stored.data, QByteArray(R"({"token":"t"})"));
    QCOMPARE(awaited(keychain.read()), std::optional<AccountSession>());
    awaited(raw.remove());
}

void TestSecretService::oneItemAndNoPlaintextCopy()
{
    const Keychain keychain(Keychain::systemBackend());
    const QByteArray token = "plaintext-probe-5f1c9a";
    for (int i = 0; i < 3; ++i)
        awaited(keychain.save(AccountSession{QString::fromLatin1(token), JSONValue::object({{"id", i}})}));
    QCOMPARE(itemsInService(), 1);

    // Nothing under the home folder holds the token in clear (no plaintext fallback).
    QDirIterator files(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains(token), qPrintable(file.fileName()));
    }
    awaited(keychain.save(std::nullopt));
    QCOMPARE(itemsInService(), 0);
}

// A locked keyring whose unlock prompt is dismissed reads as dismissed, not as an empty keyring,
// and the item is there again once the keyring is unlocked.
void TestSecretService::lockedItemIsToldFromAMissingOne()
{
    const Keychain keychain(Keychain::systemBackend());
    const AccountSession saved{QStringLiteral("locked-token"), JSONValue::object({{"id", 42}})};
    awaited(keychain.save(saved));
    QtKeychainBackend other(QString::fromLatin1(Mivora::kApplicationID), QStringLiteral("never-saved"));

    SecretServiceLock keyring;
    QVERIFY(keyring.isValid());
    QVERIFY(keyring.lock());
    const SavedSession refused = awaited(keychain.readSaved());
    QCOMPARE(keyring.prompts(), 1);
    QVERIFY(!refused.answered);
    QVERIFY(refused.dismissed);
    QCOMPARE(refused.session, std::optional<AccountSession>());
    const KeychainRead missing = awaited(other.read());
    QCOMPARE(int(missing.outcome), int(KeychainRead::Outcome::Missing));

    // Unlocked (as the user would in the prompt of a later read): the item reads again.
    QVERIFY(keyring.unlock());
    const SavedSession again = awaited(keychain.readSaved());
    QVERIFY(again.answered);
    QVERIFY(!again.dismissed);
    QCOMPARE(again.session, std::optional<AccountSession>(saved));
    awaited(keychain.save(std::nullopt));
}

// Signing out while the keyring is locked: the keyring keeps the item, yet no later start signs
// that account in again, and the item goes once the keyring opens.
void TestSecretService::signOutOnALockedKeyringHolds()
{
    QTemporaryDir folder;
    const QString settingsFile = folder.filePath(QStringLiteral("keychain.ini"));
    const AccountSession saved{QStringLiteral("signed-out-token"), JSONValue::object({{"id", 42}})};
    awaited(Keychain(Keychain::systemBackend(), settingsFile).save(saved));
    SecretServiceLock keyring;
    QVERIFY(keyring.isValid());
    {
        TestStore store(folder.path(), Keychain::systemBackend());
        QTRY_VERIFY(!store.readingSavedSession());
        QCOMPARE(store.userID(), 42);
        QVERIFY(keyring.lock());
        awaited(store.logout());
        QVERIFY(store.finishKeychainSaves(TestTime::eventLimit()));
        QVERIFY(!store.session());
    }
    QCOMPARE(itemsInService(), 1); // the locked keyring kept it

    // A start while it is still locked: the guest, and nothing read that could sign in.
    {
        TestStore store(folder.path(), Keychain::systemBackend());
        QTRY_VERIFY(!store.readingSavedSession());
        QVERIFY(!store.session());
        QCOMPARE(keyring.prompts(), 0);
    }
    QVERIFY(keyring.unlock());
    QCOMPARE(itemsInService(), 1);

    // Unlocked, the next start: the guest, and the item is gone.
    TestStore store(folder.path(), Keychain::systemBackend());
    QTRY_VERIFY(!store.readingSavedSession());
    QVERIFY(!store.session());
    QCOMPARE(itemsInService(), 0);
    // The mark held no secret, and it is gone as well.
    QFile settings(settingsFile);
    QVERIFY(!settings.open(QIODevice::ReadOnly) || !settings.readAll().contains("signed-out-token"));
    QVERIFY(!Keychain(Keychain::systemBackend(), settingsFile).removalPending());
}

MIVORA_SECRET_SERVICE_MAIN(TestSecretService)

#include "tst_SecretService.moc"
