#include "Data/AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// What an interrupted settings write leaves beside the file is swept when the settings are
// opened; nothing else in the folder is touched.
class tst_AppSettings : public QObject
{
    Q_OBJECT

private slots:
    void leftoversOfInterruptedWrites_data();
    void leftoversOfInterruptedWrites();
    void appsOwnSettingsFile();

private:
    static void writeFile(const QString &path, const QByteArray &content, const QDateTime &modified);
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

void tst_AppSettings::leftoversOfInterruptedWrites_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("removed");

    QTest::newRow("temporary file of a save") << "s.ini.Ab12Cd" << 3600 << true;
    QTest::newRow("digits only") << "s.ini.123456" << 120 << true;
    QTest::newRow("being written now") << "s.ini.Ab12Cd" << 5 << false;
    QTest::newRow("five characters") << "s.ini.Ab12C" << 3600 << false;
    QTest::newRow("seven characters") << "s.ini.Ab12Cde" << 3600 << false;
    QTest::newRow("not a letter or digit") << "s.ini.Ab-2Cd" << 3600 << false;
    QTest::newRow("another file's") << "t.ini.Ab12Cd" << 3600 << false;
    QTest::newRow("longer name") << "xs.ini.Ab12Cd" << 3600 << false;
    QTest::newRow("backup") << "s.ini.backup" << 3600 << true; // six letters: the same shape
    QTest::newRow("settings file itself") << "s.ini" << 3600 << false;
}

void tst_AppSettings::leftoversOfInterruptedWrites()
{
    QFETCH(QString, name);
    QFETCH(int, ageSeconds);
    QFETCH(bool, removed);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    writeFile(dir.filePath(QStringLiteral("s.ini")), "[General]\nappearance=light\n", now.addSecs(-3600));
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
    const QString leftover = file + QStringLiteral(".q7Zx0w");
    writeFile(leftover, QByteArray(1024, 'x'), old);
    // A link with the same shape is not followed or removed: only the save's own files are.
    const QString target = dir.filePath(QStringLiteral("target"));
    writeFile(target, "target", old);
    const QString link = file + QStringLiteral(".L1nk00");
    QVERIFY(QFile::link(target, link));

    AppSettings settings;

    QVERIFY(!QFile::exists(leftover));
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(QFile::exists(target));
}

QTEST_GUILESS_MAIN(tst_AppSettings)
#include "tst_AppSettings.moc"
