// The session item on the real secret service (QtKeychain over D-Bus), in a private session.

#include "Core/Service/ApplicationID.h"
#include "Data/Keychain.h"
#include "Support/Awaited.h"
#include "Support/ChildProcess.h"
#include "Support/SecretServiceMain.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <unistd.h>

class TestSecretService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void writeReadOverwriteDelete();
    void oneItemAndNoPlaintextCopy();

private:
    QStringList itemsInService() const;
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
    QCOMPARE(awaited(raw.read()), std::optional<QByteArray>(R"({"token":"t"})"));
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
