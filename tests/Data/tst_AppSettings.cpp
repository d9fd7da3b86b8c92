#include "Data/AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

// What an interrupted settings write leaves beside the file (its temporary file, while the
// write's stale lock is still there) is swept when the settings are opened; nothing else in the
// folder is touched, the user's own files of the same shape included.
class tst_AppSettings : public QObject
{
    Q_OBJECT

private slots:
    void leftoversOfInterruptedWrites_data();
    void leftoversOfInterruptedWrites();
    void leftoversStayWhileAWriteHoldsTheLock();
    void appsOwnSettingsFile();

private:
    static void writeFile(const QString &path, const QByteArray &content, const QDateTime &modified);
    // The lock a write of the settings leaves when its process is killed: of a process that is
    // gone, taken at `taken`.
    static void writeStaleLock(const QString &path, const QDateTime &taken);
};

void tst_AppSettings::writeFile(const QString &path, const QByteArray &content, const QDateTime &modified)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    // Written out first: a flush at close would stamp the file with the present time again.
    QVERIFY(file.flush());
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

void tst_AppSettings::writeStaleLock(const QString &path, const QDateTime &taken)
{
    // Above any process id the system hands out.
    writeFile(path, "4194305\nMivora\n" + QSysInfo::machineHostName().toUtf8() + '\n', taken);
}

void tst_AppSettings::leftoversOfInterruptedWrites_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<int>("lockAgeSeconds"); // the interrupted write's lock; -1: none is left
    QTest::addColumn<bool>("removed");

    QTest::newRow("temporary file of a save") << "s.ini.AbxyCd" << 3600 << 3601 << true;
    QTest::newRow("written as the lock was taken") << "s.ini.qwErty" << 3600 << 3600 << true;
    QTest::newRow("being written now") << "s.ini.AbxyCd" << 5 << 6 << false;
    QTest::newRow("no write left its lock") << "s.ini.AbxyCd" << 3600 << -1 << false;
    QTest::newRow("older than the write") << "s.ini.AbxyCd" << 7200 << 3600 << false;
    QTest::newRow("made long after the write") << "s.ini.AbxyCd" << 600 << 3600 << false;
    QTest::newRow("digits") << "s.ini.123456" << 3600 << 3601 << false; // never in the save's names
    QTest::newRow("letters and digits") << "s.ini.2024v1" << 3600 << 3601 << false;
    QTest::newRow("five characters") << "s.ini.AbxyC" << 3600 << 3601 << false;
    QTest::newRow("seven characters") << "s.ini.AbxyCde" << 3600 << 3601 << false;
    QTest::newRow("not a letter") << "s.ini.Ab-yCd" << 3600 << 3601 << false;
    QTest::newRow("another file's") << "t.ini.AbxyCd" << 3600 << 3601 << false;
    QTest::newRow("longer name") << "xs.ini.AbxyCd" << 3600 << 3601 << false;
    // Six letters, the save's shape: the user's own files.
    QTest::newRow("backup") << "s.ini.backup" << 3600 << -1 << false;
    QTest::newRow("before") << "s.ini.before" << 3600 << -1 << false;
    QTest::newRow("2024v1") << "s.ini.2024v1" << 3600 << -1 << false;
    QTest::newRow("backup from before an interrupted write") << "s.ini.backup" << 7200 << 3600 << false;
    QTest::newRow("settings file itself") << "s.ini" << 3600 << 3601 << false;
}

void tst_AppSettings::leftoversOfInterruptedWrites()
{
    QFETCH(QString, name);
    QFETCH(int, ageSeconds);
    QFETCH(int, lockAgeSeconds);
    QFETCH(bool, removed);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    writeFile(dir.filePath(QStringLiteral("s.ini")), "[General]\nappearance=light\n", now.addSecs(-3600));
    if (lockAgeSeconds >= 0)
        writeStaleLock(dir.filePath(QStringLiteral("s.ini.lock")), now.addSecs(-lockAgeSeconds));
    // Whole settings in the candidate too, so the row that names the settings file keeps them.
    writeFile(dir.filePath(name), "[General]\nappearance=light\n", now.addSecs(-ageSeconds));
    const QString other = dir.filePath(QStringLiteral("notes.txt"));
    writeFile(other, "kept", now.addSecs(-3600));

    AppSettings settings(dir.filePath(QStringLiteral("s.ini")));

    QCOMPARE(QFile::exists(dir.filePath(name)), !removed);
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("s.ini"))));
    QVERIFY(QFile::exists(other));
    QCOMPARE(settings.appearance(), QStringLiteral("light"));
}

void tst_AppSettings::leftoversStayWhileAWriteHoldsTheLock()
{
    // Another instance in the middle of a write: its lock is live, and nothing is touched.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    writeFile(dir.filePath(QStringLiteral("s.ini")), "[General]\nappearance=light\n", now.addSecs(-3600));
    QLockFile writing(dir.filePath(QStringLiteral("s.ini.lock")));
    QVERIFY(writing.tryLock(0));
    // Its temporary file, written after the lock was taken.
    const QString candidate = dir.filePath(QStringLiteral("s.ini.AbxyCd"));
    writeFile(candidate, "[General]\n", QDateTime::currentDateTimeUtc());
    AppSettings::removeWriteLeftovers(dir.filePath(QStringLiteral("s.ini")), now.addSecs(3600));
    QVERIFY(QFile::exists(candidate));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("s.ini.lock"))));
}

void tst_AppSettings::appsOwnSettingsFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("Mivora"));
    QCoreApplication::setApplicationName(QStringLiteral("Mivora"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    const QString file = QSettings().fileName();
    QVERIFY(file.startsWith(dir.path()));
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));

    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-1);
    const QString leftover = file + QStringLiteral(".qaZxow");
    writeStaleLock(file + QStringLiteral(".lock"), old);
    writeFile(leftover, QByteArray(1024, 'x'), old);
    // A link with the same shape is not followed or removed: only the save's own files are.
    const QString target = dir.filePath(QStringLiteral("target"));
    writeFile(target, "target", old);
    const QString link = file + QStringLiteral(".Lnkabc");
    QVERIFY(QFile::link(target, link));

    AppSettings settings;

    QVERIFY(!QFile::exists(leftover));
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(QFile::exists(target));
}

QTEST_GUILESS_MAIN(tst_AppSettings)
#include "tst_AppSettings.moc"
