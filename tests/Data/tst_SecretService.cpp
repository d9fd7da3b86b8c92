// The session item on the real secret service (QtKeychain over D-Bus), in a private session.

#include "Core/Service/ApplicationID.h"
#include "Data/Keychain.h"
#include "Support/Awaited.h"
#include "Support/ChildProcess.h"
#include "Support/SecretServiceMain.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <unistd.h>

namespace {

// A secret as the secret service carries it: (oayays).
struct Secret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument &operator<<(QDBusArgument &argument, const Secret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Secret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");

QDBusMessage serviceCall(const QString &method)
{
    return QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                          QStringLiteral("org.freedesktop.Secret.Service"), method);
}

} // namespace

Q_DECLARE_METATYPE(Secret)

class TestSecretService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void writeReadOverwriteDelete();
    void oneItemAndNoPlaintextCopy();
    // Last: it locks the keyring.
    void lockedItemIsToldFromAMissingOne();

private:
    QStringList itemsInService() const;
    // The keyring the items go to.
    QDBusObjectPath defaultCollection() const;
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
    QCOMPARE(itemsInService().size(), 1);

    // Nothing under the home folder holds the token in clear (no plaintext fallback).
    QDirIterator files(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains(token), qPrintable(file.fileName()));
    }
    awaited(keychain.save(std::nullopt));
    QCOMPARE(itemsInService().size(), 0);
}

// A locked keyring whose unlock prompt goes unanswered reads as locked, not as an empty keyring,
// and the item is there again once the keyring is unlocked.
void TestSecretService::lockedItemIsToldFromAMissingOne()
{
    const Keychain keychain(Keychain::systemBackend());
    const AccountSession saved{QStringLiteral("locked-token"), JSONValue::object({{"id", 42}})};
    awaited(keychain.save(saved));
    QtKeychainBackend other(QString::fromLatin1(Mivora::kApplicationID), QStringLiteral("never-saved"));

    // The unlock prompt fails at once, as when the user dismisses it: this test holds the
    // prompter's name and answers none of its calls.
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(bus.registerService(QStringLiteral("org.gnome.keyring.SystemPrompter")));
    const QDBusObjectPath collection = defaultCollection();
    QVERIFY(!collection.path().isEmpty());
    QDBusMessage lock = serviceCall(QStringLiteral("Lock"));
    lock << QVariant::fromValue(QList<QDBusObjectPath>{collection});
    const QDBusMessage locked = bus.call(lock);
    QVERIFY2(locked.type() == QDBusMessage::ReplyMessage, qPrintable(locked.errorMessage()));

    QCOMPARE(awaited(keychain.readSaved()).answered, false);
    QCOMPARE(awaited(keychain.readSaved()).session, std::optional<AccountSession>());
    const KeychainRead missing = awaited(other.read());
    QCOMPARE(int(missing.outcome), int(KeychainRead::Outcome::Missing));

    // Unlocked (as the user would in the prompt of a later read): the item reads again.
    qDBusRegisterMetaType<Secret>();
    QDBusMessage open = serviceCall(QStringLiteral("OpenSession"));
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage opened = bus.call(open);
    QVERIFY2(opened.type() == QDBusMessage::ReplyMessage && opened.arguments().size() == 2, qPrintable(opened.errorMessage()));
    const Secret password{opened.arguments().at(1).value<QDBusObjectPath>(), {}, "mivora-test", QStringLiteral("text/plain")};
    QDBusMessage unlock = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                                         QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                                                         QStringLiteral("UnlockWithMasterPassword"));
    unlock << QVariant::fromValue(collection) << QVariant::fromValue(password);
    const QDBusMessage unlocked = bus.call(unlock);
    QVERIFY2(unlocked.type() == QDBusMessage::ReplyMessage, qPrintable(unlocked.errorMessage()));
    const SavedSession again = awaited(keychain.readSaved());
    QVERIFY(again.answered);
    QCOMPARE(again.session, std::optional<AccountSession>(saved));
    awaited(keychain.save(std::nullopt));
}

QDBusObjectPath TestSecretService::defaultCollection() const
{
    QDBusMessage alias = serviceCall(QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    const QDBusReply<QDBusObjectPath> reply = QDBusConnection::sessionBus().call(alias);
    return reply.isValid() ? reply.value() : QDBusObjectPath();
}

// The items of the app's service, as secret-tool lists them (one "[path]" line per item).
QStringList TestSecretService::itemsInService() const
{
    QProcess tool;
    ChildProcess::endWithTest(tool);
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--unlock"),
                QStringLiteral("server"), QString::fromLatin1(Mivora::kApplicationID)});
    if (!tool.waitForFinished(TestTime::eventLimitMs()))
        return {QStringLiteral("secret-tool did not finish")};
    QStringList items;
    const QString output = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
    for (const QString &line : output.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1Char('[')))
            items.append(line);
    return items;
}

MIVORA_SECRET_SERVICE_MAIN(TestSecretService)

#include "tst_SecretService.moc"
