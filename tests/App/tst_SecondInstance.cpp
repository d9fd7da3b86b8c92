// Two real apps at one desktop: the first on the session's own bus and keyring, signed in; the
// second started by scripts/second-instance. The second must come up as the guest with a keyring
// of its own, and nothing it does reaches the first one's saved session. The test runs itself in
// a private D-Bus session with its own secret service (tests/Data/with-secret-service.sh), which
// stands for the desktop's.

#include "App/DevelopmentTrust.h"
#include "Core/JSONValue.h"
#include "Data/AppStore.h"
#include "Data/Keychain.h"
#include "Support/Awaited.h"
#include "Support/ChildProcess.h"
#include "Support/EventLimit.h"
#include "Support/SecretServiceMain.h"
#include "Support/StandinProcess.h"
#include "Support/TestPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// The user id of the first "account N" line the app prints, or nullopt if it ends or the limit
// passes first.
std::optional<qint64> reportedAccount(QProcess &app)
{
    static const QRegularExpression line(QStringLiteral("^account (-?[0-9]+)$"), QRegularExpression::MultilineOption);
    QByteArray output;
    std::optional<qint64> account;
    QTest::qWaitFor(
        [&] {
            output += app.readAllStandardOutput();
            if (const QRegularExpressionMatch match = line.match(QString::fromUtf8(output)); match.hasMatch())
                account = match.captured(1).toLongLong();
            return account || app.state() == QProcess::NotRunning;
        },
        TestTime::eventLimitMs());
    if (!account) {
        output += app.readAllStandardOutput();
        if (const QRegularExpressionMatch match = line.match(QString::fromUtf8(output)); match.hasMatch())
            account = match.captured(1).toLongLong();
    }
    return account;
}

} // namespace

class tst_SecondInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondInstanceHasItsOwnKeyring();

private:
    void startApp(QProcess &app, const QString &program, const QStringList &arguments);

    StandinProcess m_standin;
    QTemporaryDir m_bundle;
    QString m_app;
};

void tst_SecondInstance::initTestCase()
{
    MIVORA_WAIT_FOR_PRIVATE_SECRET_SERVICE();

    QDir().mkpath(TestPaths::build(QStringLiteral("smoke")));
    QVERIFY(m_standin.start(TestPaths::build(QStringLiteral("smoke/standin-data"))));
    QVERIFY(trustDevelopmentCA(m_standin.info["ca_file"].string()));

    // A bundle of its own: the binary with an info file pointing at this stand-in.
    m_app = m_bundle.filePath(QStringLiteral("mivora"));
    QVERIFY(QFile::copy(QStringLiteral(MIVORA_APP_EXECUTABLE), m_app));
    const JSONValue bundleInfo = JSONValue::object({
        {"CFBundleShortVersionString", "1.0"},
        {"MivoraBaseURL", m_standin.info["base_url"]},
        {"MivoraAPIKey", m_standin.info["api_key"]},
        {"MivoraDevelopmentCA", m_standin.info["ca_file"]},
    });
    QFile bundleFile(m_bundle.filePath(QStringLiteral("Info.json")));
    QVERIFY(bundleFile.open(QIODevice::WriteOnly));
    bundleFile.write(bundleInfo.encode().value_or(QByteArray()));
}

void tst_SecondInstance::startApp(QProcess &app, const QString &program, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ChildProcess::endWithTest(app);
    app.start(program, arguments);
    QVERIFY(app.waitForStarted());
}

void tst_SecondInstance::secondInstanceHasItsOwnKeyring()
{
    // The first user signs in: the session is saved in the desktop's keyring.
    QTemporaryDir library;
    qint64 firstAccount = 0;
    {
        AppStore store(APIClient(APIConfiguration{QUrl(m_standin.info["base_url"].string()),
                                                  m_standin.info["api_key"].string()}),
                       Keychain::systemBackend(), library.path());
        awaited(store.login(m_standin.info["login"].string(), m_standin.info["password"].string()));
        firstAccount = store.userID();
        QVERIFY(firstAccount > 0);
        QVERIFY(store.finishKeychainSaves(Clock::Duration(TestTime::eventLimitMs())));
    }

    // The first app, on the desktop's bus, starts signed in and stays open.
    QProcess first;
    startApp(first, m_app, {QStringLiteral("--report-account")});
    QCOMPARE(reportedAccount(first), std::optional<qint64>(firstAccount));

    // The second, through the script, is the guest: it sees a keyring of its own.
    QProcess second;
    const QString screenshot = TestPaths::build(QStringLiteral("smoke/second-instance.png"));
    startApp(second, QStringLiteral(MIVORA_SECOND_INSTANCE_SCRIPT),
             {QStringLiteral("--app"), m_app, QStringLiteral("--report-account"), QStringLiteral("--smoke-screenshot"),
              screenshot});
    QCOMPARE(reportedAccount(second), std::optional<qint64>(0));
    QVERIFY(second.waitForFinished(TestTime::eventLimitMs()));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    // The first one's session is where it was, and the first app runs on.
    QCOMPARE(first.state(), QProcess::Running);
    const std::optional<AccountSession> saved = awaited(Keychain(Keychain::systemBackend()).read());
    QVERIFY(saved);
    QCOMPARE(saved->userID(), firstAccount);
    first.kill();
    first.waitForFinished(TestTime::eventLimitMs());
}

MIVORA_SECRET_SERVICE_MAIN(tst_SecondInstance)

#include "tst_SecondInstance.moc"
