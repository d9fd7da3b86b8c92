// The download store on a scripted session: starting, refusals, progress, finishing, removal,
// persistence and the restoration after a relaunch.

#include "Playback/DownloadStore.h"

#include "Core/Anime.h"
#include "Core/Service/APIError.h"
#include "Core/Stream.h"

#include "Support/QmlEvaluate.h"
#include "Support/ScriptedDownloadSession.h"
#include "Support/TemporaryHome.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The error that restoration gives a stored running entry whose task did not survive. Stored
// errors and finished entries keep what they had.
const QString kInterrupted = QStringLiteral("Загрузка прервалась. Удалите запись и повторите загрузку из плеера.");

// Id 42 makes entry ids such as "42-3", the form the store uses for anime id plus episode.
Anime anime(qint64 id = 42)
{
    Anime title;
    title.id = id;
    title.title = QStringLiteral("Тетрадь");
    title.poster = QStringLiteral("/p/42.jpg");
    title.genres = {Genre{7, QStringLiteral("Драма"), QStringLiteral("drama")}};
    return title;
}

Stream stream(const QString &url = QStringLiteral("https://cdn.example/v/42/3/master.m3u8"))
{
    // An HLS master playlist by default, with one custom header that startRecordsAndResumes
    // expects to stay out of the download request.
    return Stream{QUrl(url), QStringLiteral("720p"), QStringLiteral("Mivora"), {{"X-Mivora-Token", "t"}}};
}

OfflineEpisode entry(const QString &id, std::optional<QString> relativePath = std::nullopt,
                     std::optional<QString> error = std::nullopt, double fraction = 0)
{
    // The episode comes from the field after the first '-' of the id, so "42-3" gives 3 and
    // "42-4294967299" gives 4294967299. A given path forces the fraction to 1.0, as the store
    // records for a finished file.
    return OfflineEpisode{id, anime(), id.section(u'-', 1).toLongLong(), relativePath ? 1.0 : fraction,
                          std::move(relativePath), std::move(error)};
}

} // namespace

class TestDownloadStore : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startRecordsAndResumes();
    void newestFirst();
    void episodesAreSixtyFourBit();
    void startRefusals_data();
    void startRefusals();
    void progress_data();
    void progress();
    void progressIsNotSavedAndNotifiesOnlyOnChange();
    void finishRecordsThePathBelowTheDataFolder();
    void finishWithTheDataFolderOutsideHome();
    void finishOutsideTheDownloadsFolderRecordsNothing();
    void completionWithError();
    void eventsWithoutEntryOrDescriptionAreDropped();
    void removeRunningCancelsItsTask();
    void removeFinishedDeletesItsFile();
    void removeGoesByTheStoredEntry();
    void removeNeverDeletesAFolderOrALinkedFile_data();
    void removeNeverDeletesAFolderOrALinkedFile();
    void entriesOfEarlierBuildsStillResolve();
    void removeAndStartAgainIgnoresTheOldTask();
    void restoration();
    void restorationWaitsForTheSession();
    void fileURL_data();
    void fileURL();
    void persistentForm();
    void roundTrip();
    void undecodableStoredList_data();
    void undecodableStoredList();
    void qmlReadsAndRemoves();

private:
    // A store on the settings file, with a scripted session (kept in m_script).
    std::unique_ptr<DownloadStore> makeStore(QList<DownloadSession::TaskInfo> surviving = {});
    // Writes the list in the store's own JSON form under its settings key, as a previous run would
    // have left it.
    void storeList(const QList<OfflineEpisode> &items);
    QByteArray stored() const { return QSettings(m_settings, QSettings::IniFormat).value(DownloadStore::kKey).toByteArray(); }
    QList<OfflineEpisode> storedItems() const
    {
        // An undecodable value reads as an empty list, so comparisons with store->items() fail
        // instead of crashing.
        const auto json = JSONValue::decode(stored());
        return json ? OfflineEpisode::listFromJSON(*json).value_or(QList<OfflineEpisode>()) : QList<OfflineEpisode>();
    }
    // A file at `relative` below the data folder; its stored path.
    QString makeFile(const QString &relative);
    // Stored paths are relative to the data folder, and this joins them onto it with a '/'.
    static QString absolute(const QString &relative) { return OfflineEpisode::dataFolder() + u'/' + relative; }

    // Replaced in init and destroyed in cleanup, so each test function has its own home folder.
    std::unique_ptr<TemporaryHome> m_home;
    QString m_settings;
    // Not owned: it points into the session that the newest store owns, and is valid only while
    // that store lives.
    ScriptedDownloadSession *m_script = nullptr;
};

void TestDownloadStore::init()
{
    m_home = std::make_unique<TemporaryHome>();
    QVERIFY(m_home->isValid());
    // The downloads folder must exist before any test writes files below it.
    QVERIFY(QDir().mkpath(OfflineEpisode::downloadsFolder()));
    // The settings file lives inside the temporary home, so it goes away with it.
    m_settings = m_home->home() + QStringLiteral("/settings.ini");
}

void TestDownloadStore::cleanup()
{
    m_home.reset();
}

std::unique_ptr<DownloadStore> TestDownloadStore::makeStore(QList<DownloadSession::TaskInfo> surviving)
{
    auto session = std::make_unique<ScriptedDownloadSession>();
    // These tasks are what the session reports as still alive when the store lists them at
    // construction.
    session->surviving = std::move(surviving);
    m_script = session.get();
    return std::make_unique<DownloadStore>(std::move(session), m_settings);
}

void TestDownloadStore::storeList(const QList<OfflineEpisode> &items)
{
    QSettings settings(m_settings, QSettings::IniFormat);
    settings.setValue(DownloadStore::kKey, *OfflineEpisode::listJSON(items).encode());
}

QString TestDownloadStore::makeFile(const QString &relative)
{
    const QString path = absolute(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // Writes five bytes, "media". A short write or failed open aborts the run, since this helper
    // returns a path and cannot use QVERIFY.
    if (!file.open(QIODevice::WriteOnly) || file.write("media") != 5)
        qFatal("cannot write %s", qPrintable(path));
    return relative;
}

void TestDownloadStore::startRecordsAndResumes()
{
    auto store = makeStore();
    QSignalSpy changed(store.get(), &DownloadStore::itemsChanged);
    store->start(anime(), 3, stream());

    // One start adds one entry, saves the list at once and emits itemsChanged exactly once.
    QCOMPARE(store->items(), (QList<OfflineEpisode>{entry("42-3")}));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(storedItems(), store->items());
    const auto task = m_script->task(m_script->lastTask());
    // The task's description carries the entry id. That is how the session's later events are
    // matched back to the entry.
    QCOMPARE(task.description, QStringLiteral("42-3"));
    QCOMPARE(task.request.url, stream().url);
    // Our own User-Agent only: the stream's headers stay out of downloads.
    QCOMPARE(task.request.userAgent, QStringLiteral("Mivora-iOS/1.0"));
    // The request title joins the anime title and the episode number with " · ".
    QCOMPARE(task.request.title, QStringLiteral("Тетрадь · 3"));
    QVERIFY(task.resumed);
}

void TestDownloadStore::newestFirst()
{
    auto store = makeStore();
    // Each start puts its entry at the front. Starting 42-1, 42-2 and then 7-1 gives 7-1, 42-2,
    // 42-1.
    store->start(anime(), 1, stream());
    store->start(anime(), 2, stream());
    store->start(anime(7), 1, stream());
    QCOMPARE(store->items().size(), 3);
    QCOMPARE(store->items()[0].id, QStringLiteral("7-1"));
    QCOMPARE(store->items()[1].id, QStringLiteral("42-2"));
    QCOMPARE(store->items()[2].id, QStringLiteral("42-1"));
}

void TestDownloadStore::episodesAreSixtyFourBit()
{
    auto store = makeStore();
    // 4294967299 is 2^32 + 3, so its low 32 bits alone would equal 3.
    store->start(anime(), 4294967299, stream());
    const auto task = m_script->lastTask();
    // Episode 3 is another episode, not a duplicate of the one above.
    store->start(anime(), 3, stream());
    QCOMPARE(store->items().size(), 2);
    QCOMPARE(store->items()[1].id, QStringLiteral("42-4294967299"));
    QCOMPARE(store->items()[1].episode, qint64(4294967299));
    QCOMPARE(store->items()[0].id, QStringLiteral("42-3"));
    QCOMPARE(m_script->task(task).description, QStringLiteral("42-4294967299"));
    QCOMPARE(m_script->task(task).request.title, QStringLiteral("Тетрадь · 4294967299"));
    QCOMPARE(storedItems(), store->items());
}

void TestDownloadStore::startRefusals_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QList<OfflineEpisode>>("before");
    QTest::addColumn<bool>("refuseTasks");
    QTest::addColumn<QString>("error"); // empty: accepted

    const QString hls = QStringLiteral("https://cdn.example/v/master.m3u8");
    const QString duplicate = QStringLiteral("Эта серия уже есть в загрузках.");
    const QString notHLS = QStringLiteral("Офлайн-загрузка доступна для HLS-потоков.");
    const QList<OfflineEpisode> none;
    // A stored 42-3 is refused as a duplicate whether it is running, failed or finished. A
    // different episode is accepted.
    QTest::newRow("running") << hls << QList<OfflineEpisode>{entry("42-3", {}, {}, 0.4)} << false << duplicate;
    QTest::newRow("failed") << hls << QList<OfflineEpisode>{entry("42-3", {}, QStringLiteral("сбой"))} << false << duplicate;
    QTest::newRow("finished") << hls << QList<OfflineEpisode>{entry("42-3", QStringLiteral("x.mp4"))} << false << duplicate;
    QTest::newRow("other episode") << hls << QList<OfflineEpisode>{entry("42-4", QStringLiteral("x.mp4"))} << false << QString();
    // The rows show that the test looks only at the URL's path, without regard to case. A ".mp4"
    // path is refused even when the query or the host holds "m3u8".
    QTest::newRow("upper case") << QStringLiteral("https://cdn.example/v/INDEX.M3U8") << none << false << QString();
    QTest::newRow("inside a segment") << QStringLiteral("https://cdn.example/m3u8/index") << none << false << QString();
    QTest::newRow("mp4") << QStringLiteral("https://cdn.example/v/42.mp4") << none << false << notHLS;
    QTest::newRow("query") << QStringLiteral("https://cdn.example/v/42.mp4?f=a.m3u8") << none << false << notHLS;
    QTest::newRow("host") << QStringLiteral("https://m3u8.example/v/42.mp4") << none << false << notHLS;
    // A session that will not create a task gives its own refusal.
    QTest::newRow("no task") << hls << none << true << QStringLiteral("Не удалось создать загрузку.");
}

void TestDownloadStore::startRefusals()
{
    QFETCH(QString, url);
    QFETCH(QList<OfflineEpisode>, before);
    QFETCH(bool, refuseTasks);
    QFETCH(QString, error);

    storeList(before);
    // Surviving tasks keep the stored entries as they are.
    QList<DownloadSession::TaskInfo> surviving;
    // Surviving tasks get ids 1, 2 and so on, one per stored entry with its id as description, so
    // restoration marks none of them interrupted.
    for (const OfflineEpisode &item : before)
        surviving.append({quint64(surviving.size() + 1), item.id});
    auto store = makeStore(surviving);
    m_script->refuseTasks = refuseTasks;
    const QByteArray storedBefore = stored();
    QCOMPARE(store->items(), before);

    try {
        // A row with an empty error must not throw. A throw then fails on the description
        // comparison, and a missing throw on a refusal row fails the QVERIFY2.
        store->start(anime(), 3, stream(url));
        QVERIFY2(error.isEmpty(), "no refusal");
        QCOMPARE(store->items().size(), before.size() + 1);
        QVERIFY(m_script->task(m_script->lastTask()).resumed);
    } catch (const APIError &refusal) {
        // A refusal is a server-kind APIError with status 0. It leaves the list, the stored bytes
        // and the session's task list as they were.
        QCOMPARE(refusal.kind(), APIError::Kind::Server);
        QCOMPARE(refusal.statusCode(), 0);
        QCOMPARE(refusal.errorDescription(), error);
        QCOMPARE(store->items(), before);
        QCOMPARE(stored(), storedBefore);
        QVERIFY(m_script->tasks().isEmpty());
    }
}

void TestDownloadStore::progress_data()
{
    QTest::addColumn<QList<double>>("ranges");
    QTest::addColumn<double>("expected");
    QTest::addColumn<double>("fraction");

    // The fraction is the loaded ranges' sum over the expected size, kept within 0 to 1. {2, 4} of
    // 12 gives 0.5, while {8, 8} gives 16/12 and is held at 1.0.
    QTest::newRow("a quarter") << QList<double>{3} << 12.0 << 0.25;
    QTest::newRow("ranges add up") << QList<double>{2, 4} << 12.0 << 0.5;
    QTest::newRow("more than expected") << QList<double>{8, 8} << 12.0 << 1.0;
    // No ranges, a negative sum or NaN each give 0.
    QTest::newRow("nothing loaded") << QList<double>{} << 12.0 << 0.0;
    QTest::newRow("negative") << QList<double>{-3} << 12.0 << 0.0;
    QTest::newRow("not a number") << QList<double>{qQNaN()} << 12.0 << 0.0;
    // The fraction stays as it was (0.5 from the first report).
    QTest::newRow("expected 0") << QList<double>{3} << 0.0 << 0.5;
    QTest::newRow("expected negative") << QList<double>{3} << -1.0 << 0.5;
    QTest::newRow("expected infinite") << QList<double>{3} << qInf() << 0.5;
    QTest::newRow("expected not a number") << QList<double>{3} << qQNaN() << 0.5;
}

void TestDownloadStore::progress()
{
    QFETCH(QList<double>, ranges);
    QFETCH(double, expected);
    QFETCH(double, fraction);

    auto store = makeStore();
    store->start(anime(), 3, stream());
    // A first report of 6 of 12 sets 0.5, so the rows with an invalid expected size can show that
    // the value stays.
    m_script->progress(m_script->lastTask(), {6}, 12);
    QCOMPARE(store->items()[0].fraction, 0.5);
    m_script->progress(m_script->lastTask(), ranges, expected);
    QCOMPARE(store->items()[0].fraction, fraction);
}

void TestDownloadStore::progressIsNotSavedAndNotifiesOnlyOnChange()
{
    auto store = makeStore();
    store->start(anime(), 3, stream());
    QSignalSpy changed(store.get(), &DownloadStore::itemsChanged);
    // Two identical reports of 3 of 12 change the fraction only once, to 0.25, so there is one
    // signal. The stored copy keeps the 0 from start.
    m_script->progress(m_script->lastTask(), {3}, 12);
    m_script->progress(m_script->lastTask(), {3}, 12);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(storedItems()[0].fraction, 0.0);
}

void TestDownloadStore::finishRecordsThePathBelowTheDataFolder()
{
    auto store = makeStore();
    store->start(anime(), 3, stream());
    const QString relative = makeFile(QStringLiteral("Offline/42-3.mp4"));
    const auto task = m_script->lastTask();
    m_script->progress(task, {4}, 12);
    // The session reports the absolute location. The store records it relative to the data folder.
    m_script->finish(task, absolute(relative));
    // Completion without an error after a recorded file leaves the entry finished, with fraction
    // 1.0 from the path.
    m_script->complete(task);

    const QList<OfflineEpisode> expected{entry("42-3", QStringLiteral("Offline/42-3.mp4"))};
    QCOMPARE(store->items(), expected);
    QCOMPARE(storedItems(), expected);
    QCOMPARE(store->items()[0].fileURL(), QUrl::fromLocalFile(absolute(relative)));
    // A late report cannot take a recorded file below 1.
    m_script->progress(task, {4}, 12);
    QCOMPARE(store->items()[0].fraction, 1.0);
}

void TestDownloadStore::finishWithTheDataFolderOutsideHome()
{
    m_home.reset();
    // A home whose data folder lies outside the home folder, checked on the next line.
    m_home = std::make_unique<TemporaryHome>(TemporaryHome::DataOutside);
    QVERIFY(m_home->isValid());
    QVERIFY(!OfflineEpisode::dataFolder().startsWith(QDir::homePath() + u'/'));
    auto store = makeStore();
    store->start(anime(), 3, stream());
    const QString relative = makeFile(QStringLiteral("Offline/42-3.mp4"));
    m_script->finish(m_script->lastTask(), absolute(relative));
    m_script->complete(m_script->lastTask());

    // The recorded path is still relative to the data folder, and removal still finds and deletes
    // the file.
    QCOMPARE(store->items(), (QList<OfflineEpisode>{entry("42-3", QStringLiteral("Offline/42-3.mp4"))}));
    QCOMPARE(store->items()[0].fileURL(), QUrl::fromLocalFile(absolute(relative)));
    store->remove(store->items()[0]);
    QVERIFY(!QFile::exists(absolute(relative)));
}

void TestDownloadStore::finishOutsideTheDownloadsFolderRecordsNothing()
{
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString location = elsewhere.filePath(QStringLiteral("42-3.mp4"));
    QFile file(location);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    auto store = makeStore();
    store->start(anime(), 3, stream());
    m_script->finish(m_script->lastTask(), location);
    // The entry is still the plain running one, with no path and fraction 0.
    QCOMPARE(store->items(), (QList<OfflineEpisode>{entry("42-3")}));
    // Not ours to delete.
    QVERIFY(QFile::exists(location));
    // Ended without a recorded file: that is a failure, not a download that runs for ever.
    m_script->complete(m_script->lastTask());
    QCOMPARE(store->items()[0].error, QStringLiteral("Не удалось сохранить серию."));
}

void TestDownloadStore::completionWithError()
{
    auto store = makeStore();
    store->start(anime(), 3, stream());
    m_script->progress(m_script->lastTask(), {3}, 12);
    // Completing with an error message keeps the last fraction, 3 of 12, records that message and
    // saves.
    m_script->complete(m_script->lastTask(), QStringLiteral("Отказано в соединении"));

    QCOMPARE(store->items(), (QList<OfflineEpisode>{entry("42-3", {}, QStringLiteral("Отказано в соединении"), 0.25)}));
    QCOMPARE(storedItems(), store->items());
    // The failed entry stays until removed.
    QVERIFY_THROWS_EXCEPTION(APIError, store->start(anime(), 3, stream()));
}

void TestDownloadStore::eventsWithoutEntryOrDescriptionAreDropped()
{
    auto store = makeStore();
    store->start(anime(), 3, stream());
    QSignalSpy changed(store.get(), &DownloadStore::itemsChanged);
    const QString location = absolute(makeFile(QStringLiteral("Offline/x.mp4")));
    // Task 500 has an empty description and task 501 has an id the store does not hold. No event
    // from either changes the list or emits.
    emit m_script->progressed(500, QString(), {6}, 12);
    emit m_script->finished(500, QString(), location);
    emit m_script->completed(500, QString(), QStringLiteral("сбой"));
    emit m_script->progressed(501, QStringLiteral("9-9"), {6}, 12);
    emit m_script->completed(501, QStringLiteral("9-9"), QStringLiteral("сбой"));
    QCOMPARE(changed.size(), 0);
    QCOMPARE(store->items(), (QList<OfflineEpisode>{entry("42-3")}));
}

void TestDownloadStore::removeRunningCancelsItsTask()
{
    auto store = makeStore();
    store->start(anime(), 3, stream());
    const auto task = m_script->lastTask();
    const OfflineEpisode item = store->items()[0];
    store->remove(item);
    // Removing an entry whose task runs cancels that task, drops the entry and saves the empty
    // list.
    QVERIFY(m_script->task(task).cancelled);
    QVERIFY(store->items().isEmpty());
    QVERIFY(storedItems().isEmpty());

    // The cancellation's completion finds no entry and only saves.
    QSignalSpy changed(store.get(), &DownloadStore::itemsChanged);
    // The stored key is cleared first, so the "[]" read afterwards can only come from the save at
    // completion.
    QSettings(m_settings, QSettings::IniFormat).remove(DownloadStore::kKey);
    m_script->complete(task, QStringLiteral("Операция отменена"));
    QCOMPARE(changed.size(), 0);
    QCOMPARE(stored(), QByteArray("[]"));
}

void TestDownloadStore::removeFinishedDeletesItsFile()
{
    const QString file = makeFile(QStringLiteral("Offline/42-3.mp4"));
    // 42-5 points at a file that does not exist. Its removal must still drop the entry.
    storeList({entry("42-3", file), entry("42-5", QStringLiteral("Offline/gone.mp4"))});
    auto store = makeStore();
    // Iterates over a copy, since each remove changes the store's list.
    for (const OfflineEpisode &item : QList<OfflineEpisode>(store->items()))
        store->remove(item);
    QVERIFY(store->items().isEmpty());
    QVERIFY(!QFileInfo::exists(absolute(file)));
    // Restored entries with no surviving task leave the session with no tasks, before and after
    // removal.
    QVERIFY(m_script->tasks().isEmpty());
}

void TestDownloadStore::removeGoesByTheStoredEntry()
{
    auto store = makeStore();
    store->start(anime(), 3, stream());
    // A copy taken while it downloads, as a confirmation dialog holds it.
    const OfflineEpisode copy = store->items()[0];
    const QString relative = makeFile(QStringLiteral("Offline/42-3.mp4"));
    m_script->finish(m_script->lastTask(), absolute(relative));
    m_script->complete(m_script->lastTask());
    QVERIFY(store->items()[0].filePath());

    // Removal acts on the store's own entry with that id. The file recorded after the copy was
    // taken is deleted too.
    store->remove(copy);
    QVERIFY(store->items().isEmpty());
    QVERIFY(!QFileInfo::exists(absolute(relative)));
}

void TestDownloadStore::removeNeverDeletesAFolderOrALinkedFile_data()
{
    // Stored paths as a damaged or edited settings value may hold.
    QTest::addColumn<QString>("relativePath");
    QTest::newRow("empty") << QString();
    QTest::newRow("dot") << QStringLiteral(".");
    QTest::newRow("slashes") << QStringLiteral("//./");
    QTest::newRow("the downloads folder") << QStringLiteral("Offline");
    QTest::newRow("a folder inside it") << QStringLiteral("Offline/42-4.movpkg");
    QTest::newRow("a file of the data folder") << QStringLiteral("keep.txt");
    QTest::newRow("home-relative data folder") << QStringLiteral(".local/share");
    QTest::newRow("link to a file outside") << QStringLiteral("Offline/link.mp4");
    QTest::newRow("through a linked folder") << QStringLiteral("Offline/linked/keep.txt");
}

void TestDownloadStore::removeNeverDeletesAFolderOrALinkedFile()
{
    QFETCH(QString, relativePath);
    // Sets up a package folder, a plain file in the downloads folder, a file straight in the data
    // folder, a link to that file, and a link to the whole data folder.
    makeFile(QStringLiteral("Offline/42-4.movpkg/index.m3u8"));
    makeFile(QStringLiteral("Offline/a.mp4"));
    makeFile(QStringLiteral("keep.txt"));
    QFile::link(absolute(QStringLiteral("keep.txt")), absolute(QStringLiteral("Offline/link.mp4")));
    QFile::link(OfflineEpisode::dataFolder(), absolute(QStringLiteral("Offline/linked")));
    const QString home = QDir::homePath();
    // Lists every entry below the home folder, hidden ones included, except the settings file,
    // which each save changes.
    const auto everything = [this] {
        QStringList files;
        QDirIterator it(QDir::homePath(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.startsWith(m_settings))
                files << path;
        }
        files.sort();
        return files;
    };
    const QStringList before = everything();

    OfflineEpisode item = entry("42-4");
    item.relativePath = relativePath;
    item.fraction = 1;
    // None of these paths resolves to a file URL.
    QVERIFY(!item.fileURL());
    storeList({item});
    auto store = makeStore();
    store->remove(store->items().value(0));
    QVERIFY(store->items().isEmpty());
    // The entry is gone, while every file, folder and link below home is as it was.
    QCOMPARE(everything(), before);
    QVERIFY(QFileInfo(home).isDir());
}

void TestDownloadStore::entriesOfEarlierBuildsStillResolve()
{
    // Earlier builds stored the path relative to the home folder.
    const QString file = makeFile(QStringLiteral("Offline/42-3.mp4"));
    // The legacy form starts with ".local/share/", so the temporary home keeps the data folder at
    // that place below home.
    const QString legacy = QDir(QDir::homePath()).relativeFilePath(absolute(file));
    QVERIFY(legacy.startsWith(QStringLiteral(".local/share/")));
    storeList({entry("42-3", legacy)});
    auto store = makeStore();
    // The stored path is kept as written. Only its resolution handles the older form.
    QCOMPARE(store->items()[0].relativePath, legacy);
    QCOMPARE(store->items()[0].fileURL(), QUrl::fromLocalFile(absolute(file)));
    store->remove(store->items()[0]);
    QVERIFY(!QFile::exists(absolute(file)));
}

void TestDownloadStore::removeAndStartAgainIgnoresTheOldTask()
{
    auto store = makeStore();
    store->start(anime(), 3, stream());
    const auto old = m_script->lastTask();
    store->remove(store->items()[0]);
    store->start(anime(), 3, stream());
    const auto current = m_script->lastTask();
    // Same episode and id, but a new task from the session.
    QVERIFY(current != old);

    // Events of the cancelled old task must not touch the new 42-3 entry, although both tasks
    // carry the same description.
    m_script->progress(old, {12}, 12);
    m_script->complete(old, QStringLiteral("Операция отменена"));
    QCOMPARE(store->items(), (QList<OfflineEpisode>{entry("42-3")}));
    // The new task still counts.
    m_script->progress(current, {6}, 12);
    // 6 of 12 from the current task gives 0.5.
    QCOMPARE(store->items()[0].fraction, 0.5);
}

void TestDownloadStore::restoration()
{
    const QString file = makeFile(QStringLiteral("Offline/1-1.mp4"));
    storeList({entry("1-1", file), entry("1-2", {}, QStringLiteral("сбой"), 0.3), entry("1-3", {}, {}, 0.4),
               entry("1-4", {}, {}, 0.6)});
    // A task that has no entry, and two for 1-3: the later one is the one that counts.
    auto store = makeStore({{7, QStringLiteral("1-3")}, {8, QString()}, {9, QStringLiteral("5-5")}, {10, QStringLiteral("1-3")}});

    // Only 1-4 has no surviving task and becomes interrupted. 1-1 stays finished and 1-2 keeps its
    // own error.
    QCOMPARE(store->items(), (QList<OfflineEpisode>{entry("1-1", file), entry("1-2", {}, QStringLiteral("сбой"), 0.3),
                                                    entry("1-3", {}, {}, 0.4), entry("1-4", {}, kInterrupted, 0.6)}));
    QCOMPARE(storedItems(), store->items());
    // With a session that answers at once, the store counts as restored as soon as it is built.
    QVERIFY(store->restored());
    // Restored tasks are neither resumed nor cancelled; the surviving one goes on.
    m_script->progress(10, {9}, 12);
    // 9 of 12 from task 10 gives 0.75 on the third entry, 1-3.
    QCOMPARE(store->items()[2].fraction, 0.75);
    const QString later = makeFile(QStringLiteral("Offline/1-3.mp4"));
    m_script->finish(10, absolute(later));
    m_script->complete(10);
    QCOMPARE(store->items()[2], entry("1-3", later));
}

void TestDownloadStore::restorationWaitsForTheSession()
{
    storeList({entry("1-4", {}, {}, 0.6)});
    auto session = std::make_unique<ScriptedDownloadSession>();
    // The session holds its list of surviving tasks back until releaseListing.
    session->holdListing = true;
    ScriptedDownloadSession *script = session.get();
    DownloadStore store(std::move(session), m_settings);
    QVERIFY(!store.restored());
    // Until the listing arrives, no stored entry is marked interrupted.
    QVERIFY(!store.items()[0].error);
    // Started while the session still looks: the new entry has its task and is not interrupted.
    store.start(anime(), 3, stream());
    QSignalSpy restored(&store, &DownloadStore::restoredChanged);
    script->releaseListing();
    QTRY_COMPARE(restored.size(), 1);
    // After the listing, the new 42-3 stands first and has its task. 1-4, with none, is
    // interrupted.
    QCOMPARE(store.items(), (QList<OfflineEpisode>{entry("42-3"), entry("1-4", {}, kInterrupted, 0.6)}));
}

void TestDownloadStore::fileURL_data()
{
    QTest::addColumn<QString>("relativePath"); // "none" for no path
    QTest::addColumn<bool>("resolves");

    QTest::newRow("none") << QStringLiteral("none") << false;
    // A path resolves only to a regular file inside the downloads folder. Empty components and "."
    // are allowed, while a leading '/' and any ".." are refused.
    QTest::newRow("file") << QStringLiteral("Offline/a.mp4") << true;
    QTest::newRow("empty components") << QStringLiteral("Offline//./a.mp4") << true;
    QTest::newRow("deleted") << QStringLiteral("Offline/deleted.mp4") << false;
    QTest::newRow("leading slash") << QStringLiteral("/Offline/a.mp4") << false;
    QTest::newRow("two dots") << QStringLiteral("Offline/../Offline/a.mp4") << false;
    QTest::newRow("two dots alone") << QStringLiteral("..") << false;
    QTest::newRow("three dots are a name") << QStringLiteral("Offline/.../a.mp4") << true;
    // Only a regular file of the downloads folder.
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("dot") << QStringLiteral(".") << false;
    QTest::newRow("folder") << QStringLiteral("Offline") << false;
    QTest::newRow("package folder") << QStringLiteral("Offline/a.movpkg") << false;
    QTest::newRow("outside the downloads folder") << QStringLiteral("b.mp4") << false;
    // {data} is replaced below with the data folder relative to home, giving the older
    // home-relative form.
    QTest::newRow("earlier build, below home") << QStringLiteral("{data}/Offline/a.mp4") << true;
}

void TestDownloadStore::fileURL()
{
    QFETCH(QString, relativePath);
    QFETCH(bool, resolves);
    makeFile(QStringLiteral("Offline/a.mp4"));
    makeFile(QStringLiteral("b.mp4"));
    makeFile(QStringLiteral("Offline/.../a.mp4"));
    makeFile(QStringLiteral("Offline/a.movpkg/index.m3u8"));
    // The file is created and then removed, so the path lies in the right folder but names
    // nothing.
    QFile::remove(absolute(makeFile(QStringLiteral("Offline/deleted.mp4"))));

    OfflineEpisode item = entry("1-1");
    if (relativePath != u"none")
        item.relativePath = relativePath.replace(QStringLiteral("{data}"),
                                                 QDir(QDir::homePath()).relativeFilePath(OfflineEpisode::dataFolder()));
    QCOMPARE(item.fileURL().has_value(), resolves);
    if (resolves) {
        // A path starting with '.' is the home-relative legacy form and is resolved against home.
        // Both sides are canonicalised because the two forms spell the same file differently.
        const QString expected = item.relativePath->startsWith(u'.') ? QDir::homePath() + u'/' + *item.relativePath
                                                                     : absolute(*item.relativePath);
        QCOMPARE(QFileInfo(item.fileURL()->toLocalFile()).canonicalFilePath(), QFileInfo(expected).canonicalFilePath());
    }
    // The value form is empty exactly when no URL resolves. QML reads that form as fileURL.
    QCOMPARE(item.fileURLValue().isEmpty(), !resolves);
}

void TestDownloadStore::persistentForm()
{
    const JSONValue running = entry("42-3", {}, {}, 0.5).localJSON();
    // A running entry's form has just these four keys. error and relativePath appear only when
    // set.
    QCOMPARE(running.keys(), (QStringList{"anime", "episode", "fraction", "id"}));
    QCOMPARE(running["id"], JSONValue("42-3"));
    QCOMPARE(running["episode"], JSONValue(3));
    QCOMPARE(running["fraction"], JSONValue(0.5));
    QCOMPARE(running["anime"], anime().localJSON());
    const JSONValue done = entry("42-3", QStringLiteral("a/b.mp4"), QStringLiteral("сбой")).localJSON();
    QCOMPARE(done.keys(), (QStringList{"anime", "episode", "error", "fraction", "id", "relativePath"}));
    QCOMPARE(done["relativePath"], JSONValue("a/b.mp4"));
    QCOMPARE(done["error"], JSONValue("сбой"));
}

void TestDownloadStore::roundTrip()
{
    const QString file = makeFile(QStringLiteral("Offline/42-1.mp4"));
    {
        auto store = makeStore();
        store->start(anime(), 1, stream());
        m_script->finish(m_script->lastTask(), absolute(file));
        m_script->complete(m_script->lastTask());
        store->start(anime(), 2, stream());
        m_script->complete(m_script->lastTask(), QStringLiteral("сбой"));
        store->start(anime(), 3, stream());
        m_script->progress(m_script->lastTask(), {3}, 12);
        // save() is called explicitly, because progress alone is not written, and this keeps the
        // 0.25.
        store->save();
    }
    const QList<OfflineEpisode> expected{entry("42-3", {}, {}, 0.25), entry("42-2", {}, QStringLiteral("сбой")),
                                         entry("42-1", file)};
    // A surviving task for 42-3 keeps it from being marked interrupted when the list is read back.
    auto store = makeStore({{101, QStringLiteral("42-3")}});
    QCOMPARE(store->items(), expected);
    // The restored entry hashes the same as the expected one, since they compare equal.
    QCOMPARE(qHash(store->items()[0]), qHash(expected[0]));
}

void TestDownloadStore::undecodableStoredList_data()
{
    QTest::addColumn<QByteArray>("value");
    // good lacks its closing brace, so each row can add fields before closing it.
    const QByteArray good = R"({"id":"1-1","episode":1,"fraction":0,"anime":)" + *anime().localJSON().encode();
    // Each value rejects the whole list: broken JSON, an object in place of a list, a missing
    // fraction, a null path, or a non-whole episode.
    QTest::newRow("not JSON") << QByteArray("[{");
    QTest::newRow("an object") << QByteArray("{}");
    QTest::newRow("no fraction") << QByteArray(R"([{"id":"1-1","episode":1,"anime":)" + *anime().localJSON().encode() + "}]");
    QTest::newRow("null path") << QByteArray("[" + good + R"(,"relativePath":null}])");
    QTest::newRow("fractional episode") << QByteArray("[" + QByteArray(good).replace("\"episode\":1", "\"episode\":1.5") + "}]");
}

void TestDownloadStore::undecodableStoredList()
{
    QFETCH(QByteArray, value);
    QSettings(m_settings, QSettings::IniFormat).setValue(DownloadStore::kKey, value);
    auto store = makeStore();
    // An unreadable list still counts as restored, with no entries.
    QVERIFY(store->restored());
    QVERIFY(store->items().isEmpty());
    // Left as it is, until the list really changes; then kept aside.
    QCOMPARE(stored(), value);
    // The first real change writes the new list and keeps the old bytes under kUnreadableKey.
    store->start(anime(), 3, stream());
    QCOMPARE(storedItems(), store->items());
    QCOMPARE(QSettings(m_settings, QSettings::IniFormat).value(DownloadStore::kUnreadableKey).toByteArray(), value);
}

void TestDownloadStore::qmlReadsAndRemoves()
{
    const QString file = makeFile(QStringLiteral("Offline/42-1.mp4"));
    storeList({entry("42-2", {}, QStringLiteral("сбой"), 0.5), entry("42-1", file)});
    auto store = makeStore();
    QQmlEngine engine;
    // The store is exposed to QML as "downloads". items[0] is 42-2, the first in stored order.
    engine.rootContext()->setContextProperty(QStringLiteral("downloads"), store.get());
    QCOMPARE(evaluate(engine, "downloads.items.length").toInt(), 2);
    QCOMPARE(evaluate(engine, "[downloads.items[0].anime.title, downloads.items[0].episode, downloads.items[0].fraction,"
                              " downloads.items[0].failed, downloads.items[0].error].join('|')").toString(),
             QStringLiteral("Тетрадь|2|0.5|true|сбой"));
    QCOMPARE(evaluate(engine, "downloads.items[1].fileURL").toUrl(), QUrl::fromLocalFile(absolute(file)));
    // A failed entry has no file, and its fileURL reads as an empty string in QML.
    QCOMPARE(evaluate(engine, "downloads.items[0].fileURL.toString()").toString(), QString());
    // Removal called from QML drops the finished entry and deletes its file.
    evaluate(engine, "downloads.remove(downloads.items[1])");
    QCOMPARE(store->items(), (QList<OfflineEpisode>{entry("42-2", {}, QStringLiteral("сбой"), 0.5)}));
    QVERIFY(!QFile::exists(absolute(file)));
}

// No window is needed here: a core application is enough for the store, the session and the QML
// engine that evaluates expressions.
QTEST_GUILESS_MAIN(TestDownloadStore)
#include "tst_DownloadStore.moc"
