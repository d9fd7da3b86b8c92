// The downloads screen's model and the offline player's model over a real download store on a
// scripted session, a real store on the HTTPS test server and a scripted engine: rows and their
// status as the list changes, opening, the delete confirmation, and the player's lifecycle.

#include "Features/Downloads/DownloadsModel.h"
#include "Features/Downloads/OfflinePlayerModel.h"
#include "Playback/DownloadStore.h"
#include "UI/PlayerEnvironment.h"
#include "UI/Screens/AppEnvironment.h"
#include "UI/Screens/ScenePhase.h"

#include "Support/FakePlayerEngine.h"
#include "Support/ManualClock.h"
#include "Support/ScriptedDownloadSession.h"
#include "Support/StoreFixture.h"

#include <QDir>
#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace std::chrono_literals;

namespace {

// Error the offline player shows when the episode's file is missing at load time.
const QString kMissingFile = QStringLiteral("Файл серии больше недоступен. Загрузите его повторно.");

// A title with its id in the name and poster path; rowsFollowTheStore compares a row's "anime"
// role against a fresh call with the same id.
Anime anime(qint64 id)
{
    Anime title;
    title.id = id;
    title.title = QStringLiteral("Тайтл %1").arg(id);
    title.poster = QStringLiteral("/uploads/posters/%1.jpg").arg(id);
    return title;
}

// A per-episode HLS address, so every started download has its own stream.
Stream hls(qint64 id, int episode)
{
    return Stream{QUrl(QStringLiteral("https://cdn.example/%1/%2/master.m3u8").arg(id).arg(episode)),
                  QStringLiteral("720p"), QStringLiteral("Mivora"), {}};
}

// Reads one role of one row by its name; a name that is not in roleNames makes QHash::key return
// 0.
QVariant role(const DownloadsModel &model, int row, const QByteArray &name)
{
    const DownloadRows &rows = *model.rows();
    return rows.data(rows.index(row), rows.roleNames().key(name));
}

} // namespace

class tst_DownloadsModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rowsFollowTheStore();
    void status_data();
    void status();
    void progressText_data();
    void progressText();
    void listChangesWhileShown();
    void vanishedFileShowsProgressAndDoesNotOpen();
    void availableRowsLookAgainAtEveryRebuild();
    void eachAppearanceLooksAgainAtTheFiles();
    void openOnlyWithAFile();
    void deleteAsksFirst();
    void deletingARunningDownloadCancelsIt();
    void confirmationGoesWithItsEntry();
    void deletingWhatFinishedMeanwhileDeletesItsFile();

    void playerPlaysTheFileAndSavesOnClose();
    void playerResumesFromTheSavedBookmark();
    void playerIgnoresScenePhase();
    void playerWithAMissingFileRetries();

private:
    // Starts a download of episode `episode` of title `id`; its task id.
    DownloadSession::TaskId start(qint64 id, int episode);
    // Finishes a download with a real file in the downloads folder; the file's path.
    QString finish(DownloadSession::TaskId task);
    // Builds the player's services on this test's store, scene phase, clock and download store;
    // each engine it creates is recorded in m_engines so the test can drive it.
    std::unique_ptr<PlayerEnvironment> environment();

    std::unique_ptr<QTemporaryDir> m_settingsDir;
    std::unique_ptr<DownloadStore> m_downloads;
    // Owned by m_downloads, which took over the session in init; valid only while m_downloads
    // exists.
    ScriptedDownloadSession *m_script = nullptr;
    std::unique_ptr<DownloadsModel> m_model;
    // Files written by finish() in the real application data folder; cleanup removes them, because
    // no temporary folder holds them.
    QStringList m_files;

    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
    ScenePhase m_phase;
    ManualClock m_clock;
    // Not owned here; cleared in init because the engines from the previous test are gone.
    QList<FakePlayerEngine *> m_engines;
};

void tst_DownloadsModel::init()
{
    // A fresh settings file for each test, so no test restores the previous test's downloads.
    m_settingsDir = std::make_unique<QTemporaryDir>();
    auto session = std::make_unique<ScriptedDownloadSession>();
    // Taken before the session is moved into the store.
    m_script = session.get();
    m_downloads = std::make_unique<DownloadStore>(std::move(session), m_settingsDir->filePath(QStringLiteral("settings.ini")));
    // Keeps processing events until the store has restored its saved list; rows are read only
    // after that.
    QTRY_VERIFY(m_downloads->restored());
    m_model = std::make_unique<DownloadsModel>();
    m_model->setDownloads(m_downloads.get());
    m_fx = std::make_unique<StoreFixture>();
    // A guest store for the player tests, which save bookmarks there.
    m_store = m_fx->makeStore();
    // m_phase outlives each test and the player tests change it, so every test starts from Active.
    m_phase.setPhase(ScenePhase::Phase::Active);
    m_engines.clear();
}

void tst_DownloadsModel::cleanup()
{
    // The model holds a pointer to the download store, so it goes first; files are removed only
    // after the store is gone.
    m_model.reset();
    m_downloads.reset();
    for (const QString &file : std::as_const(m_files))
        QFile::remove(file);
    m_files.clear();
    m_store.reset();
    m_fx.reset();
}

DownloadSession::TaskId tst_DownloadsModel::start(qint64 id, int episode)
{
    m_downloads->start(anime(id), episode, hls(id, episode));
    // The scripted session's newest task is the one this start created.
    return m_script->lastTask();
}

QString tst_DownloadsModel::finish(DownloadSession::TaskId task)
{
    // Where the real session puts its files.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/Offline");
    // The folder may not exist yet on a fresh system.
    QDir().mkpath(folder);
    // A random name so that no two finished downloads share a file.
    const QString path = folder + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".mp4");
    QFile file(path);
    // Callers treat an empty path as failure.
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("not really a video");
    file.close();
    m_files.append(path);
    // The session reports where the file is first and only then completes without an error; that
    // makes the entry available.
    m_script->finish(task, path);
    m_script->complete(task);
    return path;
}

std::unique_ptr<PlayerEnvironment> tst_DownloadsModel::environment()
{
    PlayerEnvironment::Services services;
    services.store = m_store.get();
    services.scenePhase = &m_phase;
    services.clock = &m_clock;
    services.downloads = m_downloads.get();
    services.makeEngine = [this]() -> std::unique_ptr<PlayerEngine> {
        auto engine = std::make_unique<FakePlayerEngine>();
        m_engines << engine.get();
        return engine;
    };
    return std::make_unique<PlayerEnvironment>(std::move(services));
}

void tst_DownloadsModel::rowsFollowTheStore()
{
    QCOMPARE(m_model->rows()->count(), 0);
    start(1, 1);
    start(2, 5);
    start(3, 12);
    QCOMPARE(m_model->rows()->count(), 3);
    // Newest first, as the store keeps them.
    QCOMPARE(role(*m_model, 0, "entryID").toString(), QStringLiteral("3-12"));
    QCOMPARE(role(*m_model, 1, "entryID").toString(), QStringLiteral("2-5"));
    QCOMPARE(role(*m_model, 2, "entryID").toString(), QStringLiteral("1-1"));
    QCOMPARE(role(*m_model, 0, "title").toString(), QStringLiteral("Тайтл 3"));
    QCOMPARE(role(*m_model, 0, "poster").toString(), QStringLiteral("/uploads/posters/3.jpg"));
    // The episode number appears as "Серия N".
    QCOMPARE(role(*m_model, 0, "episodeLine").toString(), QStringLiteral("Серия 12"));
    QCOMPARE(role(*m_model, 0, "anime").value<Anime>(), anime(3));

    // A model of a QML engine reads the download store of the engine's environment, too.
    AppEnvironment app;
    app.setDownloads(m_downloads.get());
    QQmlEngine engine;
    AppEnvironment::install(engine, app);
    DownloadsModel fromEnvironment;
    QQmlEngine::setContextForObject(&fromEnvironment, engine.rootContext());
    fromEnvironment.setAppears(true);
    QCOMPARE(fromEnvironment.downloads(), m_downloads.get());
    QCOMPARE(fromEnvironment.rows()->count(), 3);
}

void tst_DownloadsModel::status_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("fraction");

    // Each script is a list of steps separated by ';': "progress N" reports N of 100, "finish"
    // writes a real file, and "fail" completes with an error.
    QTest::newRow("just started") << "" << "progress" << "Загружено 0%" << 0.0;
    QTest::newRow("42 percent") << "progress 42" << "progress" << "Загружено 42%" << 0.42;
    // 0.29 * 100 in doubles is just under 29, so a plain truncation would show 28.
    QTest::newRow("0.29 is 29, not 28") << "progress 29" << "progress" << "Загружено 29%" << 0.29;
    // Progress never reaches 100% by rounding up; the row becomes available only when the file is
    // there.
    QTest::newRow("0.999 is 99 until the file is there") << "progress 99.9" << "progress" << "Загружено 99%" << 0.999;
    QTest::newRow("finished") << "finish" << "available" << "" << 1.0;
    QTest::newRow("failed") << "fail" << "error" << "Сеть пропала." << 0.0;
    // A failure keeps the fraction that was last reported.
    QTest::newRow("failed after progress") << "progress 42;fail" << "error" << "Сеть пропала." << 0.42;
}

void tst_DownloadsModel::status()
{
    QFETCH(QString, script);
    QFETCH(QString, status);
    QFETCH(QString, text);
    QFETCH(double, fraction);

    const DownloadSession::TaskId task = start(7, 2);
    for (const QString &step : script.split(u';', Qt::SkipEmptyParts)) {
        if (step.startsWith(QStringLiteral("progress ")))
            m_script->progress(task, {step.section(u' ', 1).toDouble()}, 100);
        else if (step == QStringLiteral("finish"))
            QVERIFY(!finish(task).isEmpty());
        else if (step == QStringLiteral("fail"))
            m_script->complete(task, QStringLiteral("Сеть пропала."));
    }
    QCOMPARE(role(*m_model, 0, "status").toString(), status);
    QCOMPARE(role(*m_model, 0, "fraction").toDouble(), fraction);
    // The error text is checked only for failed rows and the progress text only for rows in
    // progress; the finished row's empty text is not compared.
    if (status == QStringLiteral("error"))
        QCOMPARE(role(*m_model, 0, "errorText").toString(), text);
    if (status == QStringLiteral("progress"))
        QCOMPARE(role(*m_model, 0, "progressText").toString(), text);
}

// The percentage is the fraction truncated toward zero after clamping to 0..1, so 2999/3000 ≈
// 0.9997 shows 99%.
void tst_DownloadsModel::progressText_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QString>("text");

    QTest::newRow("0") << 0.0 << "Загружено 0%";
    QTest::newRow("0.29") << 0.29 << "Загружено 29%";
    QTest::newRow("0.57") << 0.57 << "Загружено 57%";
    QTest::newRow("0.999") << 0.999 << "Загружено 99%";
    QTest::newRow("2999 of 3000") << 2999.0 / 3000.0 << "Загружено 99%";
    QTest::newRow("1") << 1.0 << "Загружено 100%";
    // Never written by the store; shown as the nearest end.
    QTest::newRow("above 1") << 1.7 << "Загружено 100%";
    QTest::newRow("negative") << -0.2 << "Загружено 0%";
    // NaN is shown as 0%.
    QTest::newRow("not a number") << qQNaN() << "Загружено 0%";
}

void tst_DownloadsModel::progressText()
{
    QFETCH(double, fraction);
    QFETCH(QString, text);
    QCOMPARE(DownloadsModel::progressText(fraction), text);
}

void tst_DownloadsModel::listChangesWhileShown()
{
    const DownloadSession::TaskId first = start(1, 1);
    start(2, 1);
    // Spies are attached after both starts; from here on no change may reset the model.
    QSignalSpy resets(m_model->rows(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(m_model->rows(), &QAbstractItemModel::dataChanged);
    QSignalSpy counts(m_model->rows(), &DownloadRows::countChanged);

    // Progress changes the row in place.
    m_script->progress(first, {50}, 100);
    QCOMPARE(resets.size(), 0);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().at(0).toModelIndex().row(), 1);
    QCOMPARE(role(*m_model, 1, "progressText").toString(), QStringLiteral("Загружено 50%"));
    // The same report again changes nothing.
    m_script->progress(first, {50}, 100);
    // A repeated identical report emits no second dataChanged.
    QCOMPARE(changes.size(), 1);

    // Finishing too.
    QVERIFY(!finish(first).isEmpty());
    QCOMPARE(resets.size(), 0);
    QCOMPARE(role(*m_model, 1, "status").toString(), QStringLiteral("available"));

    // A new entry goes on top; a removed one goes away.
    start(3, 1);
    QCOMPARE(m_model->rows()->count(), 3);
    QCOMPARE(role(*m_model, 0, "entryID").toString(), QStringLiteral("3-1"));
    // Rows are now 3-1, 2-1, 1-1, so index 1 removes 2-1.
    m_downloads->remove(m_downloads->items().at(1));
    QCOMPARE(m_model->rows()->count(), 2);
    QCOMPARE(role(*m_model, 0, "entryID").toString(), QStringLiteral("3-1"));
    QCOMPARE(role(*m_model, 1, "entryID").toString(), QStringLiteral("1-1"));
    // countChanged fires once for the insert and once for the removal.
    QCOMPARE(counts.size(), 2);
}

void tst_DownloadsModel::vanishedFileShowsProgressAndDoesNotOpen()
{
    const QString file = finish(start(4, 1));
    QCOMPARE(role(*m_model, 0, "status").toString(), QStringLiteral("available"));
    QVERIFY(QFile::remove(file));
    // The screen looks again when it shows again.
    m_model->refresh();
    // With the file gone, the available row falls back to progress.
    QCOMPARE(role(*m_model, 0, "status").toString(), QStringLiteral("progress"));
    // Opening for writing recreates the file, empty, and the next refresh finds it again.
    QVERIFY(QFile(file).open(QIODevice::WriteOnly));
    m_model->refresh();
    QCOMPARE(role(*m_model, 0, "status").toString(), QStringLiteral("available"));
    QVERIFY(QFile::remove(file));
    // What the tap finds is what the row shows from then on.
    m_model->open(QStringLiteral("4-1"));
    // Open rechecks the file, finds it missing, and selects nothing.
    QVERIFY(!m_model->selected());
    QCOMPARE(role(*m_model, 0, "status").toString(), QStringLiteral("progress"));
    // The row then shows a full bar instead of the available state.
    QCOMPARE(role(*m_model, 0, "progressText").toString(), QStringLiteral("Загружено 100%"));
    QCOMPARE(role(*m_model, 0, "fraction").toDouble(), 1.0);

    // Deleting it works.
    m_model->askToDelete(QStringLiteral("4-1"));
    m_model->confirmDelete();
    QCOMPARE(m_model->rows()->count(), 0);
    QVERIFY(m_downloads->items().isEmpty());
}

void tst_DownloadsModel::availableRowsLookAgainAtEveryRebuild()
{
    const QString file = finish(start(4, 1));
    // The running download is the newer entry, so the finished one is in row 1.
    const DownloadSession::TaskId running = start(5, 1);
    QCOMPARE(role(*m_model, 1, "status").toString(), QStringLiteral("available"));
    QVERIFY(QFile::remove(file));

    // Another entry's progress rebuilds the rows: the finished one finds its file gone.
    QSignalSpy changes(m_model->rows(), &QAbstractItemModel::dataChanged);
    m_script->progress(running, {10}, 100);
    QCOMPARE(role(*m_model, 1, "status").toString(), QStringLiteral("progress"));
    QCOMPARE(role(*m_model, 1, "progressText").toString(), QStringLiteral("Загружено 100%"));
    // Two changes: one for the row that progressed and one for the finished row that lost its
    // file.
    QCOMPARE(changes.size(), 2);
}

void tst_DownloadsModel::eachAppearanceLooksAgainAtTheFiles()
{
    // The model follows this phase from here on.
    m_model->setScenePhase(&m_phase);
    const QString file = finish(start(4, 1));
    QVERIFY(QFile::remove(file));
    // Nothing has looked at the files since the entry finished.
    QCOMPARE(role(*m_model, 0, "status").toString(), QStringLiteral("available"));
    // Appearing checks the files again.
    m_model->setAppears(true);
    QCOMPARE(role(*m_model, 0, "status").toString(), QStringLiteral("progress"));

    // The window going behind and back is no new appearance; leaving and coming back is.
    QVERIFY(QFile(file).open(QIODevice::WriteOnly));
    m_phase.setPhase(ScenePhase::Phase::Background);
    m_phase.setPhase(ScenePhase::Phase::Active);
    // A trip to the background and back does not count as a new appearance, so the recreated file
    // is not seen yet.
    QCOMPARE(role(*m_model, 0, "status").toString(), QStringLiteral("progress"));
    m_model->setAppears(false);
    QCOMPARE(role(*m_model, 0, "status").toString(), QStringLiteral("progress"));
    m_model->setAppears(true);
    QCOMPARE(role(*m_model, 0, "status").toString(), QStringLiteral("available"));

    // Without a download store the screen does not appear.
    DownloadsModel alone;
    alone.setScenePhase(&m_phase);
    alone.setAppears(true);
    QVERIFY(!alone.shown());
    alone.setDownloads(m_downloads.get());
    // Setting the store afterwards makes the screen count as shown.
    QVERIFY(alone.shown());
}

void tst_DownloadsModel::openOnlyWithAFile()
{
    const DownloadSession::TaskId running = start(1, 1);
    const DownloadSession::TaskId failed = start(2, 1);
    m_script->complete(failed, QStringLiteral("Сеть пропала."));
    finish(start(3, 1));
    QSignalSpy selections(m_model.get(), &DownloadsModel::selectedChanged);

    m_model->open(QStringLiteral("1-1"));
    m_model->open(QStringLiteral("2-1"));
    // Running, failed and unknown entries cannot be opened, and none of them emits
    // selectedChanged.
    m_model->open(QStringLiteral("nothing-here"));
    QVERIFY(!m_model->selected());
    QCOMPARE(selections.size(), 0);
    m_script->progress(running, {10}, 100);

    m_model->open(QStringLiteral("3-1"));
    QVERIFY(m_model->selected());
    QCOMPARE(m_model->selected()->id, QStringLiteral("3-1"));
    // The selection is also readable as an OfflineEpisode through the "selected" property.
    QCOMPARE(m_model->property("selected").value<OfflineEpisode>().id, QStringLiteral("3-1"));
    m_model->closePlayer();
    QVERIFY(!m_model->selected());
    QVERIFY(m_model->property("selected").isNull());
    // One signal for opening and one for closing the player.
    QCOMPARE(selections.size(), 2);
}

void tst_DownloadsModel::deleteAsksFirst()
{
    finish(start(1, 1));
    start(2, 1);
    QSignalSpy asks(m_model.get(), &DownloadsModel::deletingChanged);

    m_model->askToDelete(QStringLiteral("1-1"));
    QCOMPARE(m_model->deleting()->id, QStringLiteral("1-1"));
    QCOMPARE(m_downloads->items().size(), 2); // asking removes nothing
    m_model->cancelDelete();
    QVERIFY(!m_model->deleting());
    QCOMPARE(m_downloads->items().size(), 2);

    m_model->askToDelete(QStringLiteral("1-1"));
    // Entry 2-1 is newer, so index 1 is the finished 1-1 with its file.
    const QString file = m_downloads->items().at(1).filePath().value_or(QString());
    QVERIFY(!file.isEmpty());
    m_model->confirmDelete();
    QVERIFY(!m_model->deleting());
    QCOMPARE(m_downloads->items().size(), 1);
    QCOMPARE(m_downloads->items().first().id, QStringLiteral("2-1"));
    QVERIFY(!QFile::exists(file));
    // Ask, cancel, ask and confirm each emit deletingChanged.
    QCOMPARE(asks.size(), 4);

    // Nothing waiting: the action removes nothing.
    m_model->confirmDelete();
    QCOMPARE(m_downloads->items().size(), 1);
}

void tst_DownloadsModel::deletingARunningDownloadCancelsIt()
{
    const DownloadSession::TaskId task = start(5, 3);
    m_script->progress(task, {30}, 100);
    m_model->askToDelete(QStringLiteral("5-3"));
    m_model->confirmDelete();
    // Deleting an entry that is still running cancels its task in the session.
    QVERIFY(m_script->task(task).cancelled);
    QCOMPARE(m_model->rows()->count(), 0);
    // The cancellation the session reports later finds no entry.
    m_script->complete(task, QStringLiteral("cancelled"));
    QCOMPARE(m_model->rows()->count(), 0);
    // And the episode can be downloaded again.
    start(5, 3);
    QCOMPARE(m_model->rows()->count(), 1);
    QCOMPARE(role(*m_model, 0, "status").toString(), QStringLiteral("progress"));
}

void tst_DownloadsModel::confirmationGoesWithItsEntry()
{
    start(1, 1);
    start(2, 1);
    m_model->askToDelete(QStringLiteral("1-1"));
    // Removed elsewhere (another screen) while the question is open.
    m_downloads->remove(m_downloads->items().at(1));
    // The question closes together with its entry.
    QVERIFY(!m_model->deleting());
    m_model->confirmDelete();
    // Confirming then removes nothing, and 2-1 is left.
    QCOMPARE(m_downloads->items().size(), 1);
}

void tst_DownloadsModel::deletingWhatFinishedMeanwhileDeletesItsFile()
{
    const DownloadSession::TaskId task = start(42, 3);
    m_model->askToDelete(QStringLiteral("42-3"));
    // The download finishes while the question is open.
    const QString file = finish(task);
    QVERIFY(QFile::exists(file));
    // Finishing does not drop the open question.
    QCOMPARE(m_model->deleting()->id, QStringLiteral("42-3"));

    m_model->confirmDelete();
    QCOMPARE(m_model->rows()->count(), 0);
    QVERIFY(m_downloads->items().isEmpty());
    // The confirmation removes the file that arrived in the meantime.
    QVERIFY(!QFile::exists(file));
}

void tst_DownloadsModel::playerPlaysTheFileAndSavesOnClose()
{
    const QString file = finish(start(3, 4));
    const auto player = environment();
    auto model = std::make_unique<OfflinePlayerModel>();
    model->setEnvironment(player.get());
    model->setItem(m_downloads->items().first());
    // The player's title is the episode line.
    QCOMPARE(model->title(), QStringLiteral("Серия 4"));
    model->setAppears(true);
    // Engine creation and loading happen asynchronously, so the test waits for them.
    QTRY_COMPARE(m_engines.size(), 1);
    FakePlayerEngine &engine = *m_engines.first();
    QTRY_COMPARE(engine.loads.size(), 1);
    // Plays the local file from the start, since no bookmark exists yet.
    QCOMPARE(engine.loads[0].url, QUrl::fromLocalFile(file));
    QCOMPARE(engine.loads[0].start, 0.0);
    QVERIFY(model->loading());
    engine.makeReady(1440);
    QTRY_VERIFY(!model->loading());
    QVERIFY(model->error().isNull());
    // Automatic advance to the next episode is off in the offline player.
    QVERIFY(!model->controller()->autoNext());

    engine.report(300);
    m_clock.advance(1s); // a periodic save at 300
    engine.report(305);
    m_clock.advance(1s); // too little movement for another
    // Only the periodic save at 300 has been written so far.
    QCOMPARE(m_store->bookmarks().first().position, 300.0);
    // Appearing again does not open twice.
    model->setAppears(false);
    model->setAppears(true);
    // The second appearance reuses the loaded item.
    QCOMPARE(engine.loads.size(), 1);

    // Closing: playback stops, then the position is saved (under the guest's id); once.
    QSignalSpy saves(m_store.get(), &AppStore::bookmarksChanged);
    model->close();
    QVERIFY(engine.unloads >= 1);
    QCOMPARE(engine.currentItem(), PlayerEngine::ItemId(0));
    // The spy counts exactly one save across close() and destruction together.
    model.reset();
    QCOMPARE(saves.size(), 1);
    QCOMPARE(m_store->bookmarks().size(), 1);
    QCOMPARE(m_store->bookmarks().first().anime.id, 3);
    QCOMPARE(m_store->bookmarks().first().episode, 4);
    // The position saved is the last one the engine reported, 305.
    QCOMPARE(m_store->bookmarks().first().position, 305.0);
    // The guest's library file, id 0, now exists.
    QVERIFY(QFile::exists(m_fx->libraryFile(0)));
    // Offline playback never touches the server.
    QVERIFY(m_fx->server.requests().isEmpty());
}

void tst_DownloadsModel::playerResumesFromTheSavedBookmark()
{
    finish(start(3, 4));
    const auto player = environment();
    // The first model starts at 0 and saves 300 when closed; the second model resumes from that
    // bookmark.
    for (double expected : {0.0, 300.0}) {
        OfflinePlayerModel model;
        model.setEnvironment(player.get());
        model.setItem(m_downloads->items().first());
        model.setAppears(true);
        // Each model creates its own engine, so the newest one belongs to this iteration.
        FakePlayerEngine &engine = *m_engines.last();
        QTRY_COMPARE(engine.loads.size(), 1);
        QCOMPARE(engine.loads[0].start, expected);
        engine.makeReady(1440);
        QTRY_VERIFY(!model.loading());
        engine.report(300);
        m_clock.advance(1s);
        model.close();
    }
    QCOMPARE(m_engines.size(), 2);
}

void tst_DownloadsModel::playerIgnoresScenePhase()
{
    finish(start(3, 4));
    const auto player = environment();
    OfflinePlayerModel model;
    model.setEnvironment(player.get());
    model.setItem(m_downloads->items().first());
    model.setAppears(true);
    QTRY_COMPARE(m_engines.size(), 1);
    QTRY_COMPARE(m_engines.first()->loads.size(), 1);
    m_engines.first()->makeReady(1440);
    QTRY_VERIFY(!model.loading());
    m_engines.first()->report(120);
    m_clock.advance(1s);
    // Attached after the periodic save, so it counts only what happens next.
    QSignalSpy saves(m_store.get(), &AppStore::bookmarksChanged);
    m_phase.setPhase(ScenePhase::Phase::Inactive);
    m_phase.setPhase(ScenePhase::Phase::Background);
    m_phase.setPhase(ScenePhase::Phase::Active);
    // Phase changes alone save nothing; only close() does.
    QCOMPARE(saves.size(), 0);
    model.close();
    QCOMPARE(saves.size(), 1);
}

void tst_DownloadsModel::playerWithAMissingFileRetries()
{
    const QString file = finish(start(3, 4));
    const OfflineEpisode item = m_downloads->items().first();
    // The file goes between the tap and the start of playback.
    QVERIFY(QFile::remove(file));
    const auto player = environment();
    OfflinePlayerModel model;
    QSignalSpy errors(&model, &OfflinePlayerModel::errorChanged);
    model.setEnvironment(player.get());
    model.setItem(item);
    model.setAppears(true);
    // The missing file surfaces as an error without a load, and loading stops.
    QTRY_COMPARE(model.error().toString(), kMissingFile);
    QVERIFY(!model.loading());
    QVERIFY(m_engines.first()->loads.isEmpty());

    // "Повторить" fails the same way while the file is gone...
    model.retry();
    QTRY_VERIFY(errors.size() >= 3); // cleared, then set again
    QTRY_COMPARE(model.error().toString(), kMissingFile);
    QVERIFY(m_engines.first()->loads.isEmpty());

    // ...and plays once it is back.
    QFile again(file);
    QVERIFY(again.open(QIODevice::WriteOnly));
    again.write("back");
    again.close();
    model.retry();
    QTRY_COMPARE(m_engines.first()->loads.size(), 1);
    // A successful retry clears the error.
    QVERIFY(model.error().isNull());
    model.close();
}

QTEST_MAIN(tst_DownloadsModel)
#include "tst_DownloadsModel.moc"
