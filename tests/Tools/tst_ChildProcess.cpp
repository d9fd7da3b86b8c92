// A process a test starts through ChildProcess ends when the test ends, however it ends: here
// the test is killed outright, as CTest kills one at its time limit.

#include "Support/ChildProcess.h"
#include "Support/EventLimit.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

// The stand-in for a test: starts a long child through ChildProcess, tells its pid and waits.
int holdChild(const QString &pidFile)
{
    QProcess child;
    ChildProcess::endWithTest(child);
    child.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    if (!child.waitForStarted())
        return 1;
    QFile file(pidFile + QStringLiteral(".part"));
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(QByteArray::number(child.processId()));
    file.close();
    file.rename(pidFile);
    pause();
    return 0;
}

// Gone, or a zombie that only waits to be reaped.
bool ended(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

} // namespace

class tst_ChildProcess : public QObject
{
    Q_OBJECT

private slots:
    void childEndsWhenItsTestIsKilled();
};

void tst_ChildProcess::childEndsWhenItsTestIsKilled()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString pidFile = folder.filePath(QStringLiteral("child.pid"));
    QProcess test;
    ChildProcess::endWithTest(test);
    test.setProcessChannelMode(QProcess::ForwardedChannels);
    test.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-child"), pidFile});
    QVERIFY(test.waitForStarted(TestTime::eventLimitMs()));
    QTRY_VERIFY(QFile::exists(pidFile) || test.state() == QProcess::NotRunning);
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const qint64 child = file.readAll().toLongLong();
    QVERIFY(child > 0);
    QVERIFY(!ended(child));

    ::kill(pid_t(test.processId()), SIGKILL);
    QVERIFY(test.waitForFinished(TestTime::eventLimitMs()));
    const bool childEnded = QTest::qWaitFor([&] { return ended(child); }, TestTime::eventLimitMs());
    if (!childEnded)
        ::kill(pid_t(child), SIGKILL);
    QVERIFY(childEnded);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--hold-child") == 0)
        return holdChild(QString::fromLocal8Bit(argv[2]));
    tst_ChildProcess test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ChildProcess.moc"
