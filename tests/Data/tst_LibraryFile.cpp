/*
 * Exercises LibraryFile, which keeps one Library per account as library-<id>.json inside a Mivora
 * folder under the root it is given. QtTest runs init before each test function, so every test
 * starts in a fresh temporary root, and file() names paths inside its Mivora subfolder. The tests
 * cover the saved JSON and file permissions, and empty results for missing or unreadable files.
 * They also cover moving an unreadable file aside on the next save, reporting failures, and
 * replacing the file by a new one rather than rewriting it. The rest check adopting files from the
 * earlier three-level folder and sweeping what a killed save left behind when a LibraryFile is
 * constructed.
 */
#include "Data/LibraryFile.h"

#include "Support/LibraryFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

class TestLibraryFile : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void roundTrip();
    void pathPerAccount();
    void missingFileIsEmptyAndLeavesNothingAside();
    void unreadableFileIsEmptyAndMovedAsideBeforeSave_data();
    void unreadableFileIsEmptyAndMovedAsideBeforeSave();
    void newestUnreadableFileIsKept();
    void loadsTheStoredOrderUncapped();
    void saveFailureGivesTheReason();
    void saveReplacesTheFileAtomically();
    void defaultFolderHasOneMivoraLevel();
    void earlierFilesAreMovedIn();
    void whatAKilledSaveLeftIsRemoved();

private:
    // Root of the current test; replacing it in init destroys the previous QTemporaryDir, which
    // removes its folder and files.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString file(const QString &name) const { return m_dir->filePath(QStringLiteral("Mivora/") + name); }
};

void TestLibraryFile::init()
{
    // A QTemporaryDir deletes its folder when destroyed, so no test sees files from an earlier
    // one.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestLibraryFile::roundTrip()
{
    LibraryFile library(m_dir->path());
    const Library written{{5, 1, 300}, {bookmarkOf(9, 2, 83.5, 1440), bookmarkOf(5), bookmarkOf(7, 12)}};
    QCOMPARE(library.save(42, written), std::nullopt);

    const auto json = JSONValue::decode(fileContents(file("library-42.json")));
    QVERIFY(json);
    // The object has exactly these two keys and no others.
    QCOMPARE(json->keys(), (QStringList{"bookmarks", "favorites"}));
    QCOMPARE((*json)["bookmarks"].size(), 3);
    // The first stored bookmark equals the first written one in its local form, so the file keeps
    // bookmark order.
    QCOMPARE((*json)["bookmarks"].items()[0], written.bookmarks[0].localJSON());

    QCOMPARE(LibraryFile(m_dir->path()).load(42), written);
    // The saved file must not be readable by group or others.
    QCOMPARE(QFileInfo(file("library-42.json")).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
}

void TestLibraryFile::pathPerAccount()
{
    const LibraryFile library(m_dir->path());
    QCOMPARE(library.path(0), file("library-0.json"));
    QCOMPARE(library.path(42), file("library-42.json"));
    // The Mivora folder exists with nothing saved yet, so construction or path() has already made
    // it.
    QVERIFY(QFileInfo(m_dir->filePath("Mivora")).isDir());
}

void TestLibraryFile::missingFileIsEmptyAndLeavesNothingAside()
{
    LibraryFile library(m_dir->path());
    QCOMPARE(library.load(0), Library());
    QCOMPARE(library.save(0, Library{{3}, {}}), std::nullopt);
    // A missing file leaves nothing to move aside, so the folder holds only the newly saved file.
    QCOMPARE(QDir(m_dir->filePath("Mivora")).entryList(QDir::Files), QStringList{"library-0.json"});
}

void TestLibraryFile::unreadableFileIsEmptyAndMovedAsideBeforeSave_data()
{
    QTest::addColumn<QByteArray>("contents");
    // A valid encoding from which the one-bad-bookmark row is derived, so only a single value
    // differs.
    const QByteArray good = Library{{1}, {bookmarkOf(1)}}.json().encode().value();
    // Each row is a file shape that load must reject as a whole, down to a single wrong value
    // type.
    QTest::newRow("not JSON") << QByteArray(R"({"favorites":[1],"bookm)");
    QTest::newRow("not an object") << QByteArray("[1,2]");
    QTest::newRow("no bookmarks") << QByteArray(R"({"favorites":[1,2]})");
    QTest::newRow("no favorites") << QByteArray(R"({"bookmarks":[]})");
    QTest::newRow("favorite as text") << QByteArray(R"({"favorites":["1"],"bookmarks":[]})");
    QTest::newRow("fractional favorite") << QByteArray(R"({"favorites":[1.5],"bookmarks":[]})");
    QTest::newRow("bookmarks not an array") << QByteArray(R"({"favorites":[],"bookmarks":{}})");
    QByteArray badBookmark = good;
    badBookmark.replace("\"episode\":1", "\"episode\":\"1\"");
    // Guards that the encoding really contained "episode":1, so the row is not a valid file by
    // accident.
    QVERIFY(badBookmark != good);
    QTest::newRow("one bad bookmark") << badBookmark;
    QTest::newRow("empty") << QByteArray();
}

void TestLibraryFile::unreadableFileIsEmptyAndMovedAsideBeforeSave()
{
    QFETCH(QByteArray, contents);
    writeFile(file("library-7.json"), contents);

    LibraryFile library(m_dir->path());
    // Any rejected shape loads as an empty Library rather than a partial one.
    QCOMPARE(library.load(7), Library());
    // Loading alone changes nothing on disk.
    QCOMPARE(fileContents(file("library-7.json")), contents);
    QVERIFY(!QFileInfo::exists(file("library-7.json.unreadable")));

    const Library current{{8}, {}};
    QCOMPARE(library.save(7, current), std::nullopt);
    // The first save after a failed load keeps the rejected bytes under the .unreadable name.
    QCOMPARE(fileContents(file("library-7.json.unreadable")), contents);
    QCOMPARE(library.load(7), current);

    // Only the first save moves the file aside.
    QCOMPARE(library.save(7, Library{{9}, {}}), std::nullopt);
    // The .unreadable copy still holds the rejected bytes, not the library saved in between.
    QCOMPARE(fileContents(file("library-7.json.unreadable")), contents);
}

void TestLibraryFile::newestUnreadableFileIsKept()
{
    LibraryFile library(m_dir->path());
    writeFile(file("library-0.json"), "older damage");
    library.load(0);
    QCOMPARE(library.save(0, Library()), std::nullopt);
    writeFile(file("library-0.json"), "newer damage");
    library.load(0);
    QCOMPARE(library.save(0, Library()), std::nullopt);
    // The second damaged file, loaded and then saved over, replaces the older .unreadable copy.
    QCOMPARE(fileContents(file("library-0.json.unreadable")), QByteArray("newer damage"));
}

void TestLibraryFile::loadsTheStoredOrderUncapped()
{
    Library stored;
    // Every even i repeats bookmarkOf(1), so the 160 entries include many repeats. Load must keep
    // all of them in stored order.
    for (int i = 1; i <= 160; ++i)
        stored.bookmarks.append(bookmarkOf(i % 2 == 0 ? 1 : i));
    writeFile(file("library-0.json"), stored.json().encode().value());
    const Library loaded = LibraryFile(m_dir->path()).load(0);
    QCOMPARE(loaded.bookmarks.size(), 160);
    QCOMPARE(loaded, stored);
}

void TestLibraryFile::saveFailureGivesTheReason()
{
    // A file where the folder should be: the folder cannot be made, nothing can be written.
    writeFile(m_dir->filePath("Mivora"), "not a folder");
    LibraryFile library(m_dir->path());
    QCOMPARE(library.load(0), Library());
    const auto failure = library.save(0, Library{{1}, {}});
    QVERIFY(failure);
    // The reason is non-blank text the user can read.
    QVERIFY(!failure->trimmed().isEmpty());
    // The file blocking the folder is left exactly as it was.
    QCOMPARE(fileContents(m_dir->filePath("Mivora")), QByteArray("not a folder"));

    // A library that cannot be encoded is not written either; the old file stays.
    QTemporaryDir other;
    LibraryFile second(other.path());
    QCOMPARE(second.save(0, Library{{1}, {}}), std::nullopt);
    const QByteArray before = fileContents(second.path(0));
    // A bookmark holding infinity cannot be encoded as JSON, so save returns a reason before
    // touching the existing file.
    QVERIFY(second.save(0, Library{{}, {bookmarkOf(1, 1, qInf())}}));
    QCOMPARE(fileContents(second.path(0)), before);
}

void TestLibraryFile::saveReplacesTheFileAtomically()
{
    LibraryFile library(m_dir->path());
    QCOMPARE(library.save(0, Library{{1}, {}}), std::nullopt);
    const QByteArray before = fileContents(file("library-0.json"));
    // A second name for the old file: an in-place write would change what it shows.
    QCOMPARE(::link(QFile::encodeName(file("library-0.json")).constData(),
                    QFile::encodeName(m_dir->filePath("snapshot")).constData()), 0);

    // The old file's second name still shows the old bytes. So the save put a new file in place
    // instead of writing into the old one.
    QCOMPARE(library.save(0, Library{{1, 2}, {bookmarkOf(2)}}), std::nullopt);
    QCOMPARE(fileContents(m_dir->filePath("snapshot")), before);
    QCOMPARE(library.load(0), (Library{{1, 2}, {bookmarkOf(2)}}));
    // No temporary file is left beside it.
    QCOMPARE(QDir(m_dir->filePath("Mivora")).entryList(QDir::Files | QDir::Hidden), QStringList{"library-0.json"});
}

void TestLibraryFile::defaultFolderHasOneMivoraLevel()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Mivora"));
    QCoreApplication::setApplicationName(QStringLiteral("Mivora"));
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    // QStandardPaths derives the application data folder from XDG_DATA_HOME, so both folders land
    // inside the temporary root.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir->path()));
    const QString folder = LibraryFile::defaultSupportFolder();
    const QString earlier = LibraryFile::earlierFolder();
    qputenv("XDG_DATA_HOME", dataHome);

    // With organization and application both named Mivora, the default folder must give
    // root/Mivora, one Mivora level only.
    QCOMPARE(LibraryFile(folder).path(42), file("library-42.json"));
    QCOMPARE(earlier, m_dir->filePath(QStringLiteral("Mivora/Mivora/Mivora")));
}

void TestLibraryFile::earlierFilesAreMovedIn()
{
    const QString earlier = m_dir->filePath(QStringLiteral("Mivora/Mivora/Mivora"));
    const Library guest{{1}, {bookmarkOf(1)}};
    const Library user{{42}, {}};
    // Rooted at Mivora/Mivora, this LibraryFile writes into Mivora/Mivora/Mivora, filling the
    // earlier folder.
    QCOMPARE(LibraryFile(m_dir->filePath(QStringLiteral("Mivora/Mivora"))).save(0, guest), std::nullopt);
    QCOMPARE(LibraryFile(m_dir->filePath(QStringLiteral("Mivora/Mivora"))).save(42, user), std::nullopt);
    QVERIFY(QFile::exists(earlier + QStringLiteral("/library-0.json")));
    // A file already in the new folder is newer than its namesake there.
    const Library newer{{7}, {}};
    // Account 42 now has a file in both folders, with the new folder's copy holding different
    // favorites.
    QCOMPARE(LibraryFile(m_dir->path()).save(42, newer), std::nullopt);

    LibraryFile library(m_dir->path());
    // The guest file is moved in. Account 42 keeps the new folder's copy, and its namesake stays
    // behind, so the earlier folder remains.
    library.adoptFilesOf(earlier);
    QCOMPARE(library.load(0), guest);
    QCOMPARE(library.load(42), newer);
    QVERIFY(!QFile::exists(earlier + QStringLiteral("/library-0.json")));
    QVERIFY(QFile::exists(earlier + QStringLiteral("/library-42.json")));
    QVERIFY(QDir(earlier).exists());

    // Once nothing is left there, the earlier folder goes.
    QFile::remove(earlier + QStringLiteral("/library-42.json"));
    library.adoptFilesOf(earlier);
    // Adoption removes the earlier folder once it has been emptied.
    QVERIFY(!QDir(earlier).exists());
    library.adoptFilesOf(earlier); // a second start finds nothing to move
    QCOMPARE(library.load(0), guest);
}

void TestLibraryFile::whatAKilledSaveLeftIsRemoved()
{
    LibraryFile library(m_dir->path());
    QCOMPARE(library.save(1, Library{{1}, {}}), std::nullopt);
    const QByteArray saved = fileContents(file("library-1.json"));
    // The user's own copy beside it, of the same shape as the save's temporary files.
    const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-7200);
    // "backup" has six letters, so this name matches the temporary-file pattern checked below, yet
    // it must survive the sweep.
    QFile backup(file("library-1.json.backup"));
    QVERIFY(backup.open(QIODevice::WriteOnly));
    QVERIFY(backup.write(saved) == saved.size() && backup.flush());
    // Dated two hours back, so age alone would make it look as stale as a leftover.
    QVERIFY(backup.setFileTime(old, QFileDevice::FileModificationTime));
    backup.close();

    // A save killed halfway: the system ends the process as its write passes the size it allows.
    Library large;
    // 2000 ids encode to far more than the 4096-byte limit set in the child.
    for (qint64 id = 1; id <= 2000; ++id)
        large.favorites.insert(id);
    // Only the forked child saves. The file-size limit applies to it alone, and the parent process
    // and its library stay untouched.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process
        // mid-write.
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        library.save(1, large);
        // _exit skips the child's Qt and test teardown if the save somehow returns.
        _exit(0);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // The child must have been killed by the size signal rather than returning normally.
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGXFSZ);
    const QDir folder(m_dir->filePath("Mivora"));
    // Lists files other than the saved library and the user's copy.
    const auto leftovers = [&] {
        QStringList names = folder.entryList(QDir::Files | QDir::Hidden);
        names.removeAll(QStringLiteral("library-1.json"));
        names.removeAll(QStringLiteral("library-1.json.backup"));
        return names;
    };
    // Its lock stays, and its temporary file where the file system gives it a name (else one
    // stands in for it, written as the save was).
    QStringList left = leftovers();
    // Exactly one lock file remains after the kill.
    QVERIFY2(left.removeAll(QStringLiteral("library-1.json.lock")) == 1, qPrintable(left.join(u' ')));
    QVERIFY(left.size() <= 1);
    // When no named temporary is visible, a file of the same name shape and size is written so the
    // sweep is still tested.
    if (left.isEmpty()) {
        // Six letters after ".json.", matching the pattern in the other branch.
        QFile standIn(file("library-1.json.qaZxow"));
        QVERIFY(standIn.open(QIODevice::WriteOnly));
        QVERIFY(standIn.write(QByteArray(4096, 'x')) == 4096);
    } else {
        QVERIFY2(QRegularExpression(QStringLiteral("^library-1\\.json\\.[A-Za-z]{6}$")).match(left[0]).hasMatch(),
                 qPrintable(left[0]));
    }
    // Leftovers are dated an hour back, newer than the backup. The sweep must still remove them
    // while keeping the older backup. ReadWrite is needed to set the time.
    for (const QString &name : leftovers()) {
        QFile leftover(folder.filePath(name));
        QVERIFY(leftover.open(QIODevice::ReadWrite));
        QVERIFY(leftover.setFileTime(old.addSecs(3600), QFileDevice::FileModificationTime));
    }

    // The next start sweeps them; the library and the user's copy stay as they were.
    const LibraryFile next(m_dir->path());
    QCOMPARE(leftovers(), QStringList());
    QCOMPARE(fileContents(file("library-1.json")), saved);
    QCOMPARE(fileContents(file("library-1.json.backup")), saved);
}

QTEST_GUILESS_MAIN(TestLibraryFile)
#include "tst_LibraryFile.moc"
