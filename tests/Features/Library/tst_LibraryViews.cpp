// The library tab, the watch history and the downloads screen in QML inside the root view, over
// a real store on the HTTPS test server, a download store on a scripted session and a scripted
// engine: what each screen shows in which state, and what taps, keys and menus do.

#include "App/RootViewHarness.h"
#include "Features/Downloads/DownloadsModel.h"
#include "Features/Library/LibraryModel.h"
#include "Playback/DownloadStore.h"
#include "UI/PlayerEnvironment.h"

#include "Support/FakePlayerEngine.h"
#include "Support/ManualClock.h"
#include "Support/SceneRest.h"
#include "Support/ScriptedDownloadSession.h"
#include "Support/Settled.h"
#include "Support/StoreFixture.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>

// Links the statically built QML plugins into the test, so the QML types of the root view resolve
// without loading any plugin at run time.
Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

namespace {

// Gives the scene point at the middle of an item, rounded to whole pixels for QTest mouse events.
// For example, a 100×40 item whose top-left corner is at scene (10, 20) gives (60, 40).
QPoint centre(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

QByteArray animeBody(qint64 id, const QString &title)
{
    return envelope(*JSONValue::object({{"id", id}, {"title_ru", title}}).encode());
}

// Builds an Anime with only an id and a title, which is enough for progress and download calls.
Anime anime(qint64 id, const QString &title)
{
    Anime value;
    value.id = id;
    value.title = title;
    return value;
}

// Decodes JSON text, or gives an empty JSONValue when it does not parse. A malformed literal
// therefore acts like an empty profile.
JSONValue parsed(const QByteArray &json)
{
    return JSONValue::decode(json).value_or(JSONValue());
}

// True only for an existing, visible item. A null item counts as not shown, so a check can pass
// whether the item is hidden or was never created.
bool shows(QQuickItem *item)
{
    return item && item->isVisible();
}

} // namespace

class tst_LibraryViews : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    void init();
    void cleanup();

    void libraryShowsTheFavoritesByTitle();
    void libraryEmptyAndSignedIn();
    void libraryErrorCardUnderTheGridRetries();
    void libraryLinksPushTheirScreens();
    void libraryKeepsItsScrollOnReturn();
    void historySections();
    void historyRowsOpenThePlayer();
    void historyEmpty();
    void historyRowsChangeInPlace();
    void downloadsEmpty();
    void downloadRowsFollowTheStore();
    void offlinePlayerOpensAndCloses();
    void offlinePlayerClosesOnEscapeAtOnce();
    void deleteThroughKeyMenuAndSwipe();
    void downloadRowsByKeyboard();

private:
    void start();
    void showLibrary();
    // Pushes the history or the downloads screen from the library tab.
    void push(const QString &link, const QString &screen);
    void click(const QString &name);
    QQuickItem *item(const QString &name) const { return m_view.item(name); }
    // The tab's screen stack. The library is its first screen, so depth 1 means only the library
    // is shown, and every pushed screen adds one.
    QQuickItem *stack() const { return item(QStringLiteral("stack-3")); }
    // Requests of single titles ("anime/<id>").
    QList<TestServer::Request> titleRequests() const
    {
        // Keeps only the requests for single titles, selected by path prefix, in the order the
        // server recorded them.
        QList<TestServer::Request> found;
        for (const TestServer::Request &request : m_fx->server.requests()) {
            if (request.path.startsWith(QStringLiteral("/api/v1/anime/")))
                found.append(request);
        }
        return found;
    }
    // Finishes a download with a real file in the downloads folder.
    QString finish(DownloadSession::TaskId task);

    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
    // A temporary directory for the download store's settings file, so each test starts with no
    // saved downloads.
    std::unique_ptr<QTemporaryDir> m_settingsDir;
    std::unique_ptr<DownloadStore> m_downloads;
    // A non-owning pointer to the scripted session, which m_downloads owns. It is valid only while
    // m_downloads lives, and tests use it to drive progress, completion and failure.
    ScriptedDownloadSession *m_script = nullptr;
    // A manual clock given to the player environment, so time moves only when a test advances it.
    ManualClock m_clock;
    // Records every engine the environment has created. The guarded pointers become null when an
    // engine is destroyed, which shows that a closed player took its engine with it.
    QList<QPointer<FakePlayerEngine>> m_engines;
    std::unique_ptr<PlayerEnvironment> m_environment;
    // Paths of the video files that finish wrote, deleted in cleanup because they live in the real
    // app data folder rather than the temporary directory.
    QStringList m_files;
    RootViewHarness m_view;
};

// Builds everything fresh for each test: the server store, a download store on a scripted session
// with its own settings file, and a player environment that takes the store, the manual clock, the
// downloads and an engine factory.
void tst_LibraryViews::init()
{
    m_fx = std::make_unique<StoreFixture>();
    m_store = m_fx->makeStore();
    m_settingsDir = std::make_unique<QTemporaryDir>();
    auto session = std::make_unique<ScriptedDownloadSession>();
    // Keeps a raw pointer before the session's ownership moves into the download store.
    m_script = session.get();
    m_downloads = std::make_unique<DownloadStore>(std::move(session), m_settingsDir->filePath(QStringLiteral("settings.ini")));
    m_engines.clear();
    PlayerEnvironment::Services services;
    services.store = m_store.get();
    services.clock = &m_clock;
    services.downloads = m_downloads.get();
    // Each call creates a fake engine, records it, and hands ownership to the caller. The count in
    // m_engines is therefore the number of players built.
    services.makeEngine = [this]() -> std::unique_ptr<PlayerEngine> {
        auto engine = std::make_unique<FakePlayerEngine>();
        m_engines << engine.get();
        return engine;
    };
    m_environment = std::make_unique<PlayerEnvironment>(std::move(services));
}

// Stops the view first, so no QML item still refers to the environment, the downloads or the store
// when they are destroyed. Then it deletes the written files, and destroys the store and the
// fixture last.
void tst_LibraryViews::cleanup()
{
    m_view.stop();
    m_environment.reset();
    m_downloads.reset();
    for (const QString &file : std::as_const(m_files))
        QFile::remove(file);
    m_files.clear();
    m_store.reset();
    m_fx.reset();
}

void tst_LibraryViews::start()
{
    // The harness's error text becomes the failure message when the root view cannot start.
    QVERIFY2(m_view.start(*m_store, m_environment.get()), qPrintable(m_view.error));
}

void tst_LibraryViews::showLibrary()
{
    start();
    // The library lives on the third tab, "tab-3".
    QTest::mouseClick(m_view.window.get(), Qt::LeftButton, {}, centre(item(QStringLiteral("tab-3"))));
    QTRY_VERIFY(shows(item(QStringLiteral("library-root"))));
}

void tst_LibraryViews::click(const QString &name)
{
    // The grab lays out the latest changes, so the centre is computed from current positions.
    m_view.window->grabWindow(); // lays out what changed since the last frame
    QQuickItem *target = item(name);
    // Fails, naming the item, when it is missing or hidden, instead of clicking empty space.
    QVERIFY2(shows(target), qPrintable(name));
    QTest::mouseClick(m_view.window.get(), Qt::LeftButton, {}, centre(target));
}

void tst_LibraryViews::push(const QString &link, const QString &screen)
{
    showLibrary();
    click(link);
    QTRY_VERIFY(item(screen));
    // Waits for the push transition to end. Depth 2 then means exactly one screen lies over the
    // library.
    QTRY_VERIFY(!stack()->property("busy").toBool());
    QCOMPARE(stack()->property("depth").toInt(), 2);
}

QString tst_LibraryViews::finish(DownloadSession::TaskId task)
{
    // Writes into the real app data location's Offline folder, under a unique name, so repeated
    // runs never clash.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/Offline");
    QDir().mkpath(folder);
    const QString path = folder + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".mp4");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("not really a video");
    file.close();
    m_files.append(path);
    // Reports the file as the task's result and completes the task with no error, which is what
    // marks the download as available.
    m_script->finish(task, path);
    m_script->complete(task);
    return path;
}

void tst_LibraryViews::libraryShowsTheFavoritesByTitle()
{
    // Held until the loading view has been seen.
    bool holding = true;
    // Three titles sort with digits by value and markup kept as text. Id 11 has no title, and its
    // route answers 404.
    const QHash<qint64, QString> titles{{1, QStringLiteral("Сказ 10")}, {2, QStringLiteral("Сказ 2")},
                                        {10, QStringLiteral("<b>Альфа</b>")}, {11, QString()}};
    for (auto it = titles.begin(); it != titles.end(); ++it) {
        const qint64 id = it.key();
        const QString title = it.value();
        // The handler captures holding by reference. While it is true, each request stays in the
        // waiting list; once it is false, later requests are answered at once.
        m_fx->server.route("GET", QStringLiteral("/api/v1/anime/%1").arg(id), [&holding, id, title](const auto &exchange) {
            if (holding)
                return;
            if (title.isEmpty())
                exchange->respond(404, failure(QStringLiteral("Аниме не найдено.")), {{"Content-Type", "application/json"}});
            else
                exchange->respond(200, animeBody(id, title), {{"Content-Type", "application/json"}});
        });
    }
    m_store->setFavoriteIDs({1, 2, 10, 11});
    showLibrary();

    QTRY_VERIFY(shows(item(QStringLiteral("library-loading"))));
    QVERIFY(!shows(item(QStringLiteral("library-empty"))));
    QVERIFY(!shows(item(QStringLiteral("library-error"))));
    QCOMPARE(item(QStringLiteral("library-loading"))->property("title").toString(), QStringLiteral("Загружаем Mivora…"));
    // The guest note, under the links.
    QQuickItem *note = item(QStringLiteral("library-guest-note"));
    QVERIFY(shows(note));
    QCOMPARE(note->property("text").toString(),
             QStringLiteral("Избранное сохраняется на этом устройстве. Войдите для синхронизации аккаунта."));
    // The guest note's top edge lies lower on screen than the top edge of the links.
    QVERIFY(note->mapToScene(QPointF()).y() > item(QStringLiteral("library-links"))->mapToScene(QPointF()).y());

    // Requests that arrived while holding was true are still waiting, so they are answered here by
    // hand, with the same rule as the routes.
    holding = false;
    for (const auto &exchange : m_fx->server.waiting()) {
        const qint64 id = exchange->request().path.section(u'/', -1).toLongLong();
        if (titles.value(id).isEmpty())
            exchange->respond(404, failure(QStringLiteral("Аниме не найдено.")), {{"Content-Type", "application/json"}});
        else
            exchange->respond(200, animeBody(id, titles.value(id)), {{"Content-Type", "application/json"}});
    }
    QTRY_VERIFY(shows(item(QStringLiteral("anime-1"))));
    QVERIFY(!shows(item(QStringLiteral("library-loading"))));
    // A title the service does not know gets no card at all, neither a hidden one nor an empty
    // one.
    QVERIFY(!item(QStringLiteral("anime-11"))); // unknown to the service
    // Sorted by title, digits by value: «<b>Альфа</b>» (markup stays text), «Сказ 2», «Сказ 10».
    m_view.window->grabWindow();
    // Returns a card's scene position as (y, x), so comparing pairs orders cards by row first and
    // column second: reading order in the grid.
    const auto place = [this](qint64 id) {
        const QPointF at = item(QStringLiteral("anime-%1").arg(id))->mapToScene(QPointF());
        return std::pair(at.y(), at.x());
    };
    QVERIFY(place(10) < place(2));
    QVERIFY(place(2) < place(1));
    QVERIFY(!shows(item(QStringLiteral("library-error"))));

    // Going to another tab and back loads again while the grid stays.
    const qsizetype before = titleRequests().size();
    // Going to the first tab and back to the third reloads all four favorites, while the grid
    // already shown stays on screen.
    QTest::mouseClick(m_view.window.get(), Qt::LeftButton, {}, centre(item(QStringLiteral("tab-1"))));
    QTest::mouseClick(m_view.window.get(), Qt::LeftButton, {}, centre(item(QStringLiteral("tab-3"))));
    QTRY_COMPARE(titleRequests().size(), before + 4);
    QVERIFY(shows(item(QStringLiteral("anime-1"))));
    QVERIFY(!shows(item(QStringLiteral("library-loading"))));
}

// A signed-in account with no favorites gets the empty view with its texts, no guest note, no
// loading view and no title request.
void tst_LibraryViews::libraryEmptyAndSignedIn()
{
    m_store->setSession(AccountSession{QStringLiteral("token-a"), JSONValue::object({{"id", 7}})});
    showLibrary();
    QTRY_VERIFY(shows(item(QStringLiteral("library-empty"))));
    QQuickItem *empty = item(QStringLiteral("library-empty"));
    QCOMPARE(findItem(empty, QStringLiteral("unavailable-title"))->property("text").toString(),
             QStringLiteral("Здесь будут любимые истории"));
    QCOMPARE(findItem(empty, QStringLiteral("unavailable-description"))->property("text").toString(),
             QStringLiteral("Нажмите на сердце в карточке аниме."));
    QVERIFY(!shows(item(QStringLiteral("library-guest-note"))));
    QVERIFY(!shows(item(QStringLiteral("library-loading"))));
    QVERIFY(!shows(item(QStringLiteral("library-error"))));
    QVERIFY(titleRequests().isEmpty());

    // A favorite marked elsewhere: the grid fills without a tap.
    m_fx->server.route("GET", "/api/v1/anime/5", TestServer::json(200, animeBody(5, QStringLiteral("Журавли"))));
    // A favorite added from outside the screen fills the grid. The route was registered
    // beforehand, so the request is answered.
    m_store->setFavoriteIDs({5});
    QTRY_VERIFY(shows(item(QStringLiteral("anime-5"))));
    QVERIFY(!shows(item(QStringLiteral("library-empty"))));
    // The title request carries the account's token as a bearer authorization.
    QCOMPARE(m_fx->requestsTo(QStringLiteral("anime/5")).first().header("Authorization"), QByteArray("Bearer token-a"));
}

void tst_LibraryViews::libraryErrorCardUnderTheGridRetries()
{
    // Read by the handler for id 2 at request time, so the first load succeeds and the reload
    // fails.
    bool failing = false;
    m_fx->server.route("GET", "/api/v1/anime/1", TestServer::json(200, animeBody(1, QStringLiteral("Первое"))));
    m_fx->server.route("GET", "/api/v1/anime/2", [&failing](const auto &exchange) {
        if (failing)
            exchange->respond(500, failure(QStringLiteral("Сервер устал.")), {{"Content-Type", "application/json"}});
        else
            exchange->respond(200, animeBody(2, QStringLiteral("Второе")), {{"Content-Type", "application/json"}});
    });
    m_store->setFavoriteIDs({1, 2});
    showLibrary();
    QTRY_VERIFY(shows(item(QStringLiteral("anime-2"))));

    // A failed reload: the grid stays, the error card shows under it.
    failing = true;
    // Adding favorite 3 while the screen is shown starts a reload. Id 2 fails in it, so the whole
    // reload fails, and 3 never shows even though its route answers.
    m_store->setFavoriteIDs({1, 2, 3});
    m_fx->server.route("GET", "/api/v1/anime/3", TestServer::json(200, animeBody(3, QStringLiteral("Третье"))));
    QTRY_VERIFY(shows(item(QStringLiteral("library-error"))));
    QQuickItem *card = item(QStringLiteral("library-error"));
    QCOMPARE(card->property("message").toString(), QStringLiteral("Сервер устал."));
    QVERIFY(shows(item(QStringLiteral("anime-2"))));
    QVERIFY(!item(QStringLiteral("anime-3")));
    m_view.window->grabWindow();
    // The error card lies below the card for title 2, not in place of the grid.
    QVERIFY(card->mapToScene(QPointF()).y() > item(QStringLiteral("anime-2"))->mapToScene(QPointF()).y());

    // With the failure gone, the retry button on the card reloads everything, so title 3 appears
    // and the card hides.
    failing = false;
    QQuickItem *retry = findItem(card, QStringLiteral("retry"));
    QVERIFY(shows(retry));
    QTest::mouseClick(m_view.window.get(), Qt::LeftButton, {}, centre(retry));
    QTRY_VERIFY(shows(item(QStringLiteral("anime-3"))));
    QTRY_VERIFY(!shows(item(QStringLiteral("library-error"))));
}

void tst_LibraryViews::libraryLinksPushTheirScreens()
{
    push(QStringLiteral("library-history-link"), QStringLiteral("history-view"));
    // The history screen is handed the same store as the app.
    QCOMPARE(item(QStringLiteral("history-view"))->property("store").value<QObject *>(), m_store.get());
    click(QStringLiteral("nav-back"));
    QTRY_COMPARE(stack()->property("depth").toInt(), 1);
    QTRY_VERIFY(!stack()->property("busy").toBool());

    click(QStringLiteral("library-downloads-link"));
    QTRY_VERIFY(item(QStringLiteral("downloads-view")));
    QTRY_VERIFY(!stack()->property("busy").toBool());
    // The downloads screen is given a DownloadsModel over the environment's own download store.
    auto *downloads = qobject_cast<DownloadsModel *>(item(QStringLiteral("downloads-view"))->property("model").value<QObject *>());
    QVERIFY(downloads);
    QCOMPARE(downloads->downloads(), m_environment->downloads());
    // The library's links are no longer visible once the downloads screen covers the tab.
    QCOMPARE(item(QStringLiteral("library-links"))->isVisible(), false);
}

void tst_LibraryViews::libraryKeepsItsScrollOnReturn()
{
    // Back from a screen pushed over it the library loads its titles again and puts them in
    // place: the grid stays where it was scrolled, its cards kept.
    QSet<qint64> favorites;
    bool renamed = false; // the service has renamed title 3 since
    for (qint64 id = 1; id <= 30; ++id) {
        favorites.insert(id);
        m_fx->server.route("GET", QStringLiteral("/api/v1/anime/%1").arg(id), [id, &renamed](const auto &exchange) {
            // Titles are zero-padded, so id 3 gives «Сказ 03», and the grid index is the id minus
            // one.
            const QString title = QStringLiteral("Сказ %1").arg(id, 2, 10, QLatin1Char('0'));
            exchange->respond(200, animeBody(id, renamed && id == 3 ? title + QStringLiteral(", новое имя") : title),
                              {{"Content-Type", "application/json"}});
        });
    }
    m_store->setFavoriteIDs(favorites);
    showLibrary();
    QQuickItem *grid = item(QStringLiteral("library-grid"));
    QTRY_COMPARE(grid->property("count").toInt(), 30);
    // Index 24 is title 25, which is placed at the top of the grid.
    QMetaObject::invokeMethod(grid, "positionViewAtIndex", Q_ARG(int, 24), Q_ARG(int, 0 /* Beginning */));
    m_view.window->grabWindow();
    const qreal scrolled = grid->property("contentY").toReal();
    // A scroll of more than 1000 pixels proves the grid moved far from its start, so an unchanged
    // offset later shows the position was kept.
    QVERIFY(scrolled > 1000);
    const qsizetype before = titleRequests().size();
    // A guarded pointer becomes null if the card is destroyed. A non-null pointer later proves
    // this same card was kept.
    const QPointer<QQuickItem> card = item(QStringLiteral("anime-25"));
    QVERIFY(card);
    // From here on, the route answers title 3 with the suffix added.
    renamed = true;

    // Pushes the history screen by calling the stack's own method, without tapping a link.
    QMetaObject::invokeMethod(stack(), "pushScreen", Q_ARG(QVariant, QStringLiteral("qrc:/Mivora/Features/Library/HistoryView.qml")),
                              Q_ARG(QVariant, QVariantMap()));
    QTRY_COMPARE(stack()->property("depth").toInt(), 2);
    QTRY_VERIFY(!stack()->property("busy").toBool());
    QMetaObject::invokeMethod(stack(), "popScreen");
    // Popping back to the library reloads all 30 favorites.
    QTRY_COMPARE(titleRequests().size(), before + 30);
    QTRY_VERIFY(!item(QStringLiteral("library-root"))->property("model").value<LibraryModel *>()->content()->loading());
    QTRY_VERIFY(!stack()->property("busy").toBool());
    m_view.window->grabWindow();
    QCOMPARE(grid->property("contentY").toReal(), scrolled);
    QCOMPARE(grid->property("count").toInt(), 30);
    // The same card, not one made anew (its picture stays as it was); the renamed title in its place.
    QVERIFY(card);
    QCOMPARE(item(QStringLiteral("anime-25")), card.data());
    auto *library = item(QStringLiteral("library-root"))->property("model").value<LibraryModel *>();
    // Row 2 is title 3. The new name arrived in the existing list instead of the list being
    // rebuilt.
    QCOMPARE(library->titles()->rows().at(2).value<Anime>().title, QStringLiteral("Сказ 03, новое имя"));
}

void tst_LibraryViews::historyRowsChangeInPlace()
{
    // The account read again (another device watched on) changes one row: it is updated where it
    // stands, the list where it was scrolled.
    m_store->setSession(AccountSession{QStringLiteral("token-a"), JSONValue::object({{"id", 7}})});
    // Builds a profile of 60 history entries, all at episode 2. The argument selects the one entry
    // whose title gets a suffix; 0 renames none.
    const auto profile = [](int renamed) {
        QByteArrayList entries;
        for (int id = 1; id <= 60; ++id) {
            const QByteArray title = "Сказ " + QByteArray::number(id) + (id == renamed ? ", новое имя" : "");
            entries.append(R"({"anime_id":)" + QByteArray::number(id) + R"(,"episode_number":2,"title_ru":")" + title + "\"}");
        }
        return parsed("{\"history\":[" + entries.join(',') + "]}");
    };
    m_store->setProfile(profile(0));
    push(QStringLiteral("library-history-link"), QStringLiteral("history-view"));
    QQuickItem *scroll = item(QStringLiteral("history-scroll"));
    // Scrolls so that entry 31, at index 30, is at the top of the list.
    QMetaObject::invokeMethod(scroll, "positionViewAtIndex", Q_ARG(int, 30), Q_ARG(int, 0 /* Beginning */));
    m_view.window->grabWindow();
    const qreal scrolled = scroll->property("contentY").toReal();
    QVERIFY(scrolled > 1000);
    // A guarded pointer to the row for entry 32; it becomes null if the row is rebuilt.
    const QPointer<QQuickItem> row = item(QStringLiteral("history-remote-32"));
    QVERIFY(row && row->isVisible());
    const qreal rowY = row->mapToScene(QPointF()).y();

    // The new profile differs from the old one only in the title of entry 32.
    m_store->setProfile(profile(32));
    m_view.window->grabWindow();
    QCOMPARE(scroll->property("contentY").toReal(), scrolled);
    QVERIFY(row);
    QCOMPARE(item(QStringLiteral("history-remote-32")), row.data());
    QCOMPARE(row->mapToScene(QPointF()).y(), rowY);
    // A row's title joins the anime's title and its episode.
    QCOMPARE(row->property("title").toString(), QStringLiteral("Сказ 32, новое имя · Серия 2"));
}

void tst_LibraryViews::historySections()
{
    m_store->setSession(AccountSession{QStringLiteral("token-a"), JSONValue::object({{"id", 7}})});
    // Local progress for anime 8, episode 2, at 2999 of 3000. The profile below also lists anime
    // 8, together with anime 14.
    m_store->saveProgress(anime(8, QStringLiteral("Сказ о медном драконе")), 2, 2999, 3000, false);
    m_store->setProfile(parsed(R"({"history":[{"anime_id":8,"title_ru":"Сказ","episode_number":1},)"
                               R"({"anime_id":14,"title_ru":"<i>Дневник</i>","episode_number":3}]})"));
    push(QStringLiteral("library-history-link"), QStringLiteral("history-view"));

    QQuickItem *local = item(QStringLiteral("history-local-title"));
    QQuickItem *remote = item(QStringLiteral("history-remote-title"));
    QVERIFY(shows(local));
    QVERIFY(shows(remote));
    QCOMPARE(local->property("text").toString(), QStringLiteral("На этом устройстве"));
    QCOMPARE(remote->property("text").toString(), QStringLiteral("С других устройств"));
    QVERIFY(!shows(item(QStringLiteral("history-empty"))));
    QQuickItem *row = item(QStringLiteral("history-local-8"));
    // 2999 / 3000 is about 0.99967. The line shows 99%, cut down rather than rounded up to 100,
    // while the bar takes the exact fraction.
    QCOMPARE(findItem(row, QStringLiteral("history-line"))->property("text").toString(), QStringLiteral("Серия 2 · 99%"));
    QCOMPARE(findItem(row, QStringLiteral("history-progress"))->property("value").toDouble(), 2999.0 / 3000.0);
    // The title held here is only in the first section; markup stays text.
    QVERIFY(!item(QStringLiteral("history-remote-8")));
    QQuickItem *entry = item(QStringLiteral("history-remote-14"));
    QCOMPARE(entry->property("title").toString(), QStringLiteral("<i>Дневник</i> · Серия 3"));
    // Rows from other devices show the play icon.
    QCOMPARE(entry->property("iconName").toString(), QStringLiteral("play.circle"));
    // In order: the local section, its row, the other section, its row.
    const auto top = [](QQuickItem *item) { return item->mapToScene(QPointF()).y(); };
    QVERIFY(top(local) < top(row));
    QVERIFY(top(row) < top(remote));
    QVERIFY(top(remote) < top(entry));

    // After a sign-out the profile is empty: the second section goes.
    m_store->setProfile(JSONValue());
    QTRY_VERIFY(!shows(item(QStringLiteral("history-remote-title"))));
    QVERIFY(shows(item(QStringLiteral("history-local-8"))));
}

void tst_LibraryViews::historyRowsOpenThePlayer()
{
    // Progress saved on this device for anime 8, episode 2, and a history entry from another
    // device for anime 14 at episode 0. The title request for anime 14 is held.
    m_store->saveProgress(anime(8, QStringLiteral("Сказ")), 2, 100, 1000, false);
    m_store->setProfile(parsed(R"({"history":[{"anime_id":14,"title_ru":"Дневник","episode_number":0}]})"));
    m_fx->server.route("GET", "/api/v1/anime/14", TestServer::hold());
    push(QStringLiteral("library-history-link"), QStringLiteral("history-view"));

    // A local row opens the player straight from its saved data, with no request.
    click(QStringLiteral("history-local-8"));
    QVERIFY(m_store->playerRoute());
    QCOMPARE(m_store->playerRoute()->anime.id, 8);
    QCOMPARE(m_store->playerRoute()->episode, 2);
    // Clears the route, so the check below sees only the route set by the remote row.
    m_store->setPlayerRoute(std::nullopt);

    // Two quick taps on the other device's row: one request, the button busy until it ends.
    QQuickItem *button = item(QStringLiteral("history-remote-14"));
    click(QStringLiteral("history-remote-14"));
    QTRY_VERIFY(button->property("busy").toBool());
    QVERIFY(!button->isEnabled());
    // A second tap lands on the busy, disabled button and sends nothing more.
    QTest::mouseClick(m_view.window.get(), Qt::LeftButton, {}, centre(button));
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    QVERIFY(settled(m_store->api().session(), 1)); // the first one is still held
    QCOMPARE(m_fx->requestsTo(QStringLiteral("anime/14")).size(), 1);
    m_fx->server.waiting().first()->respond(200, animeBody(14, QStringLiteral("Дневник ледяной ведьмы")),
                                            {{"Content-Type", "application/json"}});
    QTRY_VERIFY(m_store->playerRoute());
    QCOMPARE(m_store->playerRoute()->anime.title, QStringLiteral("Дневник ледяной ведьмы"));
    QCOMPARE(m_store->playerRoute()->episode, 1); // episode 0 opens the first
    // The busy state clears once the title has answered and the player route is set.
    QTRY_VERIFY(!button->property("busy").toBool());
}

void tst_LibraryViews::historyEmpty()
{
    // With no session and no saved progress, the history shows its empty view with a title and no
    // description. Neither section shows, and neither the titles nor the profile are requested.
    push(QStringLiteral("library-history-link"), QStringLiteral("history-view"));
    QQuickItem *empty = item(QStringLiteral("history-empty"));
    QVERIFY(shows(empty));
    QCOMPARE(findItem(empty, QStringLiteral("unavailable-title"))->property("text").toString(),
             QStringLiteral("История пока пуста"));
    QVERIFY(!shows(findItem(empty, QStringLiteral("unavailable-description"))));
    QVERIFY(!shows(item(QStringLiteral("history-local-title"))));
    QVERIFY(!shows(item(QStringLiteral("history-remote-title"))));
    QVERIFY(titleRequests().isEmpty());
    QVERIFY(m_fx->requestsTo(QStringLiteral("mobile/profile")).isEmpty());
}

void tst_LibraryViews::downloadsEmpty()
{
    // With no downloads, the screen shows its empty view with its texts instead of the list.
    push(QStringLiteral("library-downloads-link"), QStringLiteral("downloads-view"));
    QQuickItem *empty = item(QStringLiteral("downloads-empty"));
    QVERIFY(shows(empty));
    QCOMPARE(findItem(empty, QStringLiteral("unavailable-title"))->property("text").toString(),
             QStringLiteral("Возьмите истории с собой"));
    QCOMPARE(findItem(empty, QStringLiteral("unavailable-description"))->property("text").toString(),
             QStringLiteral("Скачайте серию из плеера для просмотра без интернета."));
    QVERIFY(!shows(item(QStringLiteral("downloads-list"))));
}

void tst_LibraryViews::downloadRowsFollowTheStore()
{
    // One stream serves every download in the test.
    const Stream stream{QUrl(QStringLiteral("https://cdn.example/master.m3u8")), QStringLiteral("720p"), QStringLiteral("Mivora"), {}};
    // Rows are named download-<anime id>-<episode>. Anime 1, episode 3 stays running, and anime 2,
    // episode 1 fails with a message.
    m_downloads->start(anime(1, QStringLiteral("<b>Первое</b>")), 3, stream);
    const DownloadSession::TaskId running = m_script->lastTask();
    m_downloads->start(anime(2, QStringLiteral("Второе")), 1, stream);
    const DownloadSession::TaskId failed = m_script->lastTask();
    m_script->complete(failed, QStringLiteral("Сеть пропала."));
    push(QStringLiteral("library-downloads-link"), QStringLiteral("downloads-view"));
    QVERIFY(!shows(item(QStringLiteral("downloads-empty"))));

    QQuickItem *first = item(QStringLiteral("download-1-3"));
    QQuickItem *second = item(QStringLiteral("download-2-1"));
    QVERIFY(shows(first) && shows(second));
    QVERIFY(second->y() < first->y()); // newest first
    QCOMPARE(findItem(first, QStringLiteral("download-title"))->property("text").toString(), QStringLiteral("<b>Первое</b>"));
    // The title is shown as plain text, so the markup in it is displayed literally.
    QCOMPARE(findItem(first, QStringLiteral("download-title"))->property("textFormat").toInt(), int(Qt::PlainText));
    QCOMPARE(findItem(first, QStringLiteral("download-episode"))->property("text").toString(), QStringLiteral("Серия 3"));
    QVERIFY(shows(findItem(first, QStringLiteral("download-progress"))));
    QCOMPARE(findItem(first, QStringLiteral("download-percent"))->property("text").toString(), QStringLiteral("Загружено 0%"));
    QVERIFY(!shows(findItem(first, QStringLiteral("download-available"))));
    QVERIFY(shows(findItem(second, QStringLiteral("download-error"))));
    QCOMPARE(findItem(second, QStringLiteral("download-error"))->property("text").toString(), QStringLiteral("Сеть пропала."));
    QVERIFY(!shows(findItem(second, QStringLiteral("download-progress"))));

    // Progress and the finish reach the row while it shows.
    m_script->progress(running, {99.9}, 100);
    // The bar takes 0.999, while the text shows 99%, cut down rather than rounded to 100.
    QCOMPARE(findItem(first, QStringLiteral("download-percent"))->property("text").toString(), QStringLiteral("Загружено 99%"));
    QCOMPARE(findItem(first, QStringLiteral("download-progress"))->property("value").toDouble(), 0.999);
    // Finishing writes a real file and completes the task. The row then shows as available instead
    // of showing progress.
    finish(running);
    QTRY_VERIFY(shows(findItem(first, QStringLiteral("download-available"))));
    QVERIFY(!shows(findItem(first, QStringLiteral("download-progress"))));
    QVERIFY(!shows(findItem(first, QStringLiteral("download-percent"))));
}

void tst_LibraryViews::offlinePlayerOpensAndCloses()
{
    const Stream stream{QUrl(QStringLiteral("https://cdn.example/master.m3u8")), QStringLiteral("720p"), QStringLiteral("Mivora"), {}};
    // Anime 1, episode 3 is finished with a file on disk, and anime 2, episode 1 stays running.
    m_downloads->start(anime(1, QStringLiteral("Первое")), 3, stream);
    const QString file = finish(m_script->lastTask());
    m_downloads->start(anime(2, QStringLiteral("Второе")), 1, stream);
    push(QStringLiteral("library-downloads-link"), QStringLiteral("downloads-view"));

    // A running download does not open.
    click(QStringLiteral("download-2-1"));
    // Waits until no request is in flight and the window is at rest, so a player that was about to
    // open would already exist.
    QVERIFY(settled(m_store->api().session()));
    QTRY_VERIFY(atRest(m_view.window.get()));
    QVERIFY(!item(QStringLiteral("offline-player-screen")));
    QVERIFY(m_engines.isEmpty());

    click(QStringLiteral("download-1-3"));
    QTRY_VERIFY(shows(item(QStringLiteral("offline-player-screen"))));
    QCOMPARE(item(QStringLiteral("offline-player-title"))->property("text").toString(), QStringLiteral("Серия 3"));
    QCOMPARE(item(QStringLiteral("offline-player-close"))->property("text").toString(), QStringLiteral("Закрыть"));
    QQuickItem *screen = item(QStringLiteral("offline-player-screen"));
    QCOMPARE(screen->width(), 390.0);
    QCOMPARE(screen->height(), 844.0);
    QTRY_COMPARE(m_engines.size(), 1);
    QPointer<FakePlayerEngine> engine = m_engines.first();
    QTRY_COMPARE(engine->loads.size(), 1);
    // The engine is asked to play the downloaded local file.
    QCOMPARE(engine->loads[0].url, QUrl::fromLocalFile(file));
    QVERIFY(shows(item(QStringLiteral("offline-player-loading"))));
    engine->makeReady(1440);
    QTRY_VERIFY(!shows(item(QStringLiteral("offline-player-loading"))));
    QVERIFY(!shows(item(QStringLiteral("offline-player-error"))));
    // The engine reports position 200 and the manual clock moves one second. The bookmark checked
    // after closing holds that 200.
    engine->report(200);
    m_clock.advance(std::chrono::seconds(1));

    // "Закрыть": the screen and its controller go; the position is kept for the next time.
    QTRY_VERIFY(atRest(m_view.window.get())); // the cover's opening ends
    click(QStringLiteral("offline-player-close"));
    QTRY_VERIFY(!item(QStringLiteral("offline-player-screen")));
    // The engine's pointer turns null, which shows the engine was destroyed together with the
    // player.
    QTRY_VERIFY(!engine);
    QCOMPARE(m_store->bookmarks().first().position, 200.0);

    // A new tap builds a new player, which starts where the last one stopped.
    click(QStringLiteral("download-1-3"));
    QTRY_COMPARE(m_engines.size(), 2);
    QTRY_COMPARE(m_engines.last()->loads.size(), 1);
    // The new engine starts at the saved bookmark's 200 instead of 0.
    QCOMPARE(m_engines.last()->loads[0].start, 200.0);

    // A file that cannot be played: the error card over the picture, and "Повторить" loads it again.
    engine = m_engines.last();
    engine->fail(PlayerFailure::Kind::Unsupported);
    QTRY_VERIFY(shows(item(QStringLiteral("offline-player-error"))));
    QCOMPARE(item(QStringLiteral("offline-player-error"))->property("message").toString(),
             PlayerFailure::of(PlayerFailure::Kind::Unsupported).message);
    QQuickItem *retry = findItem(item(QStringLiteral("offline-player-error")), QStringLiteral("retry"));
    QVERIFY(shows(retry));
    QTest::mouseClick(m_view.window.get(), Qt::LeftButton, {}, centre(retry));
    // Retry loads the file again on the same engine, which is its second load, rather than
    // building a new player.
    QTRY_COMPARE(engine->loads.size(), 2);
    QTRY_VERIFY(!shows(item(QStringLiteral("offline-player-error"))));
    click(QStringLiteral("offline-player-close"));
    QTRY_VERIFY(!item(QStringLiteral("offline-player-screen")));
}

void tst_LibraryViews::offlinePlayerClosesOnEscapeAtOnce()
{
    // Escape right after the player opened, with no click on it: the player goes, the
    // downloads screen stays.
    const Stream stream{QUrl(QStringLiteral("https://cdn.example/master.m3u8")), QStringLiteral("720p"), QStringLiteral("Mivora"), {}};
    m_downloads->start(anime(1, QStringLiteral("Первое")), 3, stream);
    finish(m_script->lastTask());
    push(QStringLiteral("library-downloads-link"), QStringLiteral("downloads-view"));
    // Activates the window, so the key events below reach it.
    m_view.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_view.window.get()));
    click(QStringLiteral("download-1-3"));
    QTRY_VERIFY(shows(item(QStringLiteral("offline-player-screen"))));
    QTest::keyClick(m_view.window.get(), Qt::Key_Escape);
    QTRY_VERIFY(!item(QStringLiteral("offline-player-screen")));
    // Depth 2 shows the downloads screen still stands over the library after the player closed.
    QCOMPARE(stack()->property("depth").toInt(), 2);
    QVERIFY(shows(item(QStringLiteral("downloads-view"))));

    // With the player gone, Escape leaves the downloads screen.
    QTest::keyClick(m_view.window.get(), Qt::Key_Escape);
    QTRY_COMPARE(stack()->property("depth").toInt(), 1);
}

void tst_LibraryViews::deleteThroughKeyMenuAndSwipe()
{
    const Stream stream{QUrl(QStringLiteral("https://cdn.example/master.m3u8")), QStringLiteral("720p"), QStringLiteral("Mivora"), {}};
    // Anime 1 keeps running, anime 2 finishes with a file, and anime 3 keeps running. The list
    // shows them newest first: 3, 2, 1.
    m_downloads->start(anime(1, QStringLiteral("Первое")), 1, stream);
    const DownloadSession::TaskId running = m_script->lastTask();
    m_downloads->start(anime(2, QStringLiteral("Второе")), 1, stream);
    finish(m_script->lastTask());
    m_downloads->start(anime(3, QStringLiteral("Третье")), 1, stream);
    push(QStringLiteral("library-downloads-link"), QStringLiteral("downloads-view"));
    // Looks for the dialog under the root first, then under the downloads screen, so the test
    // finds it under either parent.
    QObject *confirmation = m_view.root->findChild<QObject *>(QStringLiteral("delete-confirmation"));
    if (!confirmation)
        confirmation = item(QStringLiteral("downloads-view"))->findChild<QObject *>(QStringLiteral("delete-confirmation"));
    QVERIFY(confirmation);

    // The Delete key on the chosen row asks; "Отмена" keeps the entry.
    QQuickItem *list = item(QStringLiteral("downloads-list"));
    // Index 2 is the oldest entry, the running download of anime 1.
    list->setProperty("currentIndex", 2);
    list->forceActiveFocus();
    QTest::keyClick(m_view.window.get(), Qt::Key_Delete);
    QTRY_VERIFY(confirmation->property("opened").toBool());
    QCOMPARE(item(QStringLiteral("delete-confirmation-title"))->property("text").toString(),
             QStringLiteral("Удалить загруженную серию?"));
    click(QStringLiteral("delete-cancel"));
    QTRY_VERIFY(!confirmation->property("visible").toBool());
    // Cancel keeps all three downloads.
    QCOMPARE(m_downloads->items().size(), 3);

    // The context menu asks too; confirming removes the running download and cancels it.
    QQuickItem *row = item(QStringLiteral("download-1-1"));
    QTest::mouseClick(m_view.window.get(), Qt::RightButton, {}, centre(row));
    QTRY_VERIFY(shows(item(QStringLiteral("download-menu-delete"))));
    click(QStringLiteral("download-menu-delete"));
    QTRY_VERIFY(confirmation->property("opened").toBool());
    QCOMPARE(m_downloads->items().size(), 3);
    click(QStringLiteral("delete-confirm"));
    QTRY_VERIFY(!confirmation->property("visible").toBool());
    QCOMPARE(m_downloads->items().size(), 2);
    // Deleting a running download also cancels its task in the session, and its row goes.
    QVERIFY(m_script->task(running).cancelled);
    QTRY_VERIFY(!item(QStringLiteral("download-1-1")));

    // A full swipe to the left only asks.
    row = item(QStringLiteral("download-2-1"));
    m_view.window->grabWindow();
    // Presses 10 pixels inside the row's right edge, moves left in 20 steps of 19 pixels, and
    // releases 380 pixels to the left: a full swipe.
    const QPoint from = row->mapToScene(QPointF(row->width() - 10, row->height() / 2)).toPoint();
    QTest::mousePress(m_view.window.get(), Qt::LeftButton, {}, from);
    for (int step = 1; step <= 20; ++step)
        QTest::mouseMove(m_view.window.get(), from - QPoint(step * 19, 0), 10);
    QTest::mouseRelease(m_view.window.get(), Qt::LeftButton, {}, from - QPoint(380, 0), 10);
    QTRY_VERIFY(confirmation->property("opened").toBool());
    QCOMPARE(m_downloads->items().size(), 2);
    // Escape closes the dialog without deleting anything.
    QTest::keyClick(m_view.window.get(), Qt::Key_Escape);
    QTRY_VERIFY(!confirmation->property("visible").toBool());
    QCOMPARE(m_downloads->items().size(), 2);
}

void tst_LibraryViews::downloadRowsByKeyboard()
{
    // Tab leaves the list and comes back to it; the arrows pick a row, which the focus ring
    // surrounds; Delete asks to delete the picked row, Enter opens it, and the player closed
    // gives the keyboard back to it.
    const Stream stream{QUrl(QStringLiteral("https://cdn.example/master.m3u8")), QStringLiteral("720p"), QStringLiteral("Mivora"), {}};
    // Anime 1 running, anime 2 finished, anime 3 running. Newest first, index 1 is the finished
    // anime 2, which Enter opens later.
    m_downloads->start(anime(1, QStringLiteral("Первое")), 1, stream);
    m_downloads->start(anime(2, QStringLiteral("Второе")), 1, stream);
    finish(m_script->lastTask());
    m_downloads->start(anime(3, QStringLiteral("Третье")), 1, stream);
    push(QStringLiteral("library-downloads-link"), QStringLiteral("downloads-view"));
    m_view.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_view.window.get()));
    QQuickItem *list = item(QStringLiteral("downloads-list"));
    QQuickWindow *window = m_view.window.get();

    // The keyboard is in the list: on it, or on its current row.
    const auto inList = [window, list] { return list->hasActiveFocus(); };
    // Three rounds, each of which leaves the list with one Tab and must come back within 30 more.
    // The object names reached are collected for the failure message.
    for (int round = 0; round < 3; ++round) {
        QTest::keyClick(window, Qt::Key_Tab);
        QVERIFY(!inList());
        QStringList reached;
        for (int step = 0; step < 30 && !inList(); ++step) {
            QTest::keyClick(window, Qt::Key_Tab);
            reached.append(window->activeFocusItem() ? window->activeFocusItem()->objectName() : QString());
        }
        QVERIFY2(inList(), qPrintable(reached.join(u',')));
    }
    // Tabbing away and back leaves the current row where it was.
    QCOMPARE(list->property("currentIndex").toInt(), 0);
    QTest::keyClick(window, Qt::Key_Down);
    QCOMPARE(list->property("currentIndex").toInt(), 1);
    QQuickItem *row = item(QStringLiteral("download-2-1"));
    QQuickItem *ring = item(QStringLiteral("focus-ring"));
    // Maps an item's full rectangle into scene coordinates, for comparing the ring with the row.
    const auto scene = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    // Around the row, kept a few pixels inside the window's sides.
    const QRectF sides = QRectF(0, 0, window->width(), window->height()).adjusted(4, 0, -4, 0);
    // The ring must contain the row's rectangle clipped to the window less 4 pixels at each side.
    QTRY_VERIFY(ring->isVisible() && scene(ring).contains(scene(row) & sides));
    QVERIFY(scene(ring).height() < scene(row).height() + 10); // the row, not the whole list

    QObject *confirmation = item(QStringLiteral("downloads-view"))->findChild<QObject *>(QStringLiteral("delete-confirmation"));
    QVERIFY(confirmation);
    // End picks the last row, index 2, and Delete asks about that row.
    QTest::keyClick(window, Qt::Key_End);
    QCOMPARE(list->property("currentIndex").toInt(), 2);
    QTest::keyClick(window, Qt::Key_Delete);
    QTRY_VERIFY(confirmation->property("opened").toBool());
    click(QStringLiteral("delete-cancel"));
    QTRY_VERIFY(!confirmation->property("visible").toBool());
    QCOMPARE(m_downloads->items().size(), 3);

    // Puts the focus back on the list after the dialog, as if reached by Tab.
    list->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Home);
    QCOMPARE(list->property("currentIndex").toInt(), 0);
    // In a three-row list, PageDown from the top reaches the last row, index 2.
    QTest::keyClick(window, Qt::Key_PageDown);
    QCOMPARE(list->property("currentIndex").toInt(), 2);
    // Up moves to index 1, the finished download, and Return opens it in the player.
    QTest::keyClick(window, Qt::Key_Up);
    QTest::keyClick(window, Qt::Key_Return);
    QTRY_VERIFY(shows(item(QStringLiteral("offline-player-screen"))));
    // The cover holds the keyboard meanwhile (its layer: the loader's parent).
    QQuickItem *cover = item(QStringLiteral("offline-player-screen"))->parentItem()->parentItem();
    // While the player is open, the keyboard is held by the cover, or by something inside it, and
    // not by the list.
    QTRY_VERIFY(window->activeFocusItem() == cover || cover->isAncestorOf(window->activeFocusItem()));
    QVERIFY(!list->hasActiveFocus());

    // Escape closes the player: the keyboard is back on the row that opened it, ring and all,
    // and the arrows go on from there.
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(!item(QStringLiteral("offline-player-screen")));
    QTRY_VERIFY(inList());
    // The row that opened the player is the current row again.
    QCOMPARE(list->property("currentIndex").toInt(), 1);
    QTRY_VERIFY(ring->isVisible() && scene(ring).contains(scene(row) & sides));
    QTest::keyClick(window, Qt::Key_Down);
    // The arrows go on from the restored row: Down moves from 1 to 2.
    QCOMPARE(list->property("currentIndex").toInt(), 2);
}

QTEST_MAIN(tst_LibraryViews)
#include "tst_LibraryViews.moc"
