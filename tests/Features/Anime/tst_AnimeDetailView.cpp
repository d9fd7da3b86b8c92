// The anime page in QML inside the root view, over a real store against the HTTPS test server:
// opened from the featured card of the home tab, its rows and their progress, the resume dialog,
// error cards with retry, the tabs, the actions and the screens it pushes.

#include "App/RootViewHarness.h"
#include "Features/Anime/AnimeDetailModel.h"

#include "Support/StoreFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

// Drives the anime page through the app's QML root view, backed by a real store and a local HTTPS
// test server whose routes each case sets before the page opens. init registers the shared routes
// for title 7, and each case adds its own episodes route. The case then calls start, directly or
// through open, to build the store and view, and open clicks the home tab's featured card to push
// the page. Checks find items by object name through the harness, read the page's AnimeDetailModel
// from its model property, and drive the page with clicks, keys and direct store calls. The three
// imports link the statically built QML modules so the view's QML can load.
Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

namespace {

// The short record the list route returns, so the featured card and the page's first frame show
// the title Открытое before the full record arrives.
const QByteArray kTitle = R"({"id":7,"title_ru":"Открытое","poster":"posters/7.jpg","rating":8.2})";
// The full record the details route returns; its title, description, slug and drama genre are what
// the title, synopsis, share link and genre chip checks expect.
const QByteArray kDetails = R"({"id":7,"title_ru":"Полное","description":"Описание титула","rating":8.2,"slug":"polnoe","poster":"posters/7.jpg",)"
                            R"("status":"ongoing","genres":[{"id":1,"name":"Драма","slug":"drama"}]})";
// HTML served at /anime/7 as the other source of characters; the tabs case expects the card name
// Аска from it because the JSON characters route answers 404.
const QByteArray kCastPage = R"(<html><section class="anime-cast"><article class="cast-card" data-cast-open="cast-character-31">)"
                             R"(<div class="cast-card__name">Аска</div><strong>Мария</strong></article></section></html>)";

// Maps the item's own bounds into scene coordinates, so rectangles of items under different
// parents can be compared directly.
QRectF sceneRect(QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Whether `item` shows inside every view around it that scrolls.
bool inView(QQuickItem *item)
{
    // Shrinking by a pixel on each side lets an edge that sits exactly on a flickable's border, or
    // differs from it by rounding, still count as inside.
    const QRectF area = sceneRect(item).adjusted(1, 1, -1, -1);
    // Walks every ancestor up to the root, so each enclosing scrolling view must contain the item,
    // not just the nearest one.
    for (QQuickItem *view = item->parentItem(); view; view = view->parentItem()) {
        // inherits matches by class name through the meta-object, so ListView and any other
        // Flickable subclass count as scrolling views too.
        if (view->inherits("QQuickFlickable") && !sceneRect(view).contains(area))
            return false;
    }
    return true;
}

// Scene-coordinate centre rounded to whole pixels, used as the target point for synthetic mouse
// clicks on the window.
QPoint centre(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

} // namespace

// Each private slot is a Qt Test case, and init and cleanup run around every one, each data row
// included, so every case gets a fresh fixture, store and view.
class tst_AnimeDetailView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensFromAnAnimeCardAndGoesBack();
    void episodeRowsShowTheResumePoint();
    void resumeDialog_data();
    void resumeDialog();
    void errorCardRetries();
    void tabs();
    void watchTogether_data();
    void watchTogether();
    void pushedScreens();
    void genreCatalogHasAWayBack_data();
    void genreCatalogHasAWayBack();
    void escapeGoesToWhatCoversTheStack();
    void tabRingsEveryControlAndScrollsToIt();
    void keysScrollThePage();
    void returningKeepsTheScroll();

private:
    // Builds the store from the fixture, with the saved session when one is given, and starts the
    // root view on it; because QVERIFY2 returns from this function, a failed start fails the case
    // with the harness's error text.
    void start(std::optional<QByteArray> session = std::nullopt);
    // Opens anime 7 from the home tab's featured card and waits for the push to end.
    void open();
    // Fails the case, reporting the name, when the harness's click on the named item returns
    // false.
    void click(const QString &name);
    // Episodes 1 to `count`, without titles.
    void serveEpisodes(int count)
    {
        // Each entry is only {"number":N}; for example, count 3 gives
        // [{"number":1},{"number":2},{"number":3}], so rows show their default captions and no
        // titles.
        QByteArrayList episodes;
        for (int number = 1; number <= count; ++number)
            episodes.append(R"({"number":)" + QByteArray::number(number) + "}");
        // Wrapped in the fixture's envelope like every other route, so the reply has the same
        // shape as the others.
        m_fx->server.route("GET", "/api/v1/anime/7/episodes",
                           TestServer::json(200, envelope(R"({"episodes":[)" + episodes.join(',') + "]}")));
    }
    QQuickItem *item(const QString &name) const { return m_view.item(name); }
    // The root's first screen stack: depth 1 is the home tab alone, 2 is the anime page, and 3 is
    // a screen pushed from the page; busy is true while a transition runs.
    QQuickItem *stack() const { return item(QStringLiteral("stack-0")); }
    AnimeDetailModel *model() const;

    // Owns the test server and its routes; it is created anew in init, so routes never carry over
    // between cases.
    std::unique_ptr<StoreFixture> m_fx;
    // Null until start runs; open relies on that to start a guest store when a case did not start
    // one itself.
    std::unique_ptr<ExposedStore> m_store;
    // Kept for the whole test object and stopped in cleanup, before the store it shows is
    // destroyed.
    RootViewHarness m_view;
};

void tst_AnimeDetailView::init()
{
    // The Russian default locale formats numbers with a decimal comma, which is why the rating 8.2
    // is expected to read 8,2.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    m_fx = std::make_unique<StoreFixture>();
    TestServer &server = m_fx->server;
    // The list route feeds the home tab, whose featured card is the entry point that open clicks.
    server.route("GET", "/api/v1/anime", TestServer::json(200, envelope(R"({"items":[)" + kTitle + "]}")));
    server.route("GET", "/api/v1/anime/7", TestServer::json(200, envelope(kDetails)));
    server.route("GET", "/api/v1/mobile/anime/7/previews", TestServer::json(200, envelope(R"({"items":[]})")));
    server.route("GET", "/api/v1/anime/7/similar",
                 TestServer::json(200, envelope(R"({"items":[{"id":8,"title_ru":"Похожее"}]})")));
    // The 404 on the JSON characters list makes the page take its cast cards from the HTML page
    // routed below.
    server.route("GET", "/api/v1/anime/7/characters", TestServer::json(404, failure(QStringLiteral("Нет"))));
    server.route("GET", "/anime/7", TestServer::reply(200, kCastPage, "text/html; charset=utf-8"));
}

void tst_AnimeDetailView::cleanup()
{
    // The view is stopped first, while the store it uses still exists; then the store goes, and
    // last the fixture with the server the store talked to.
    m_view.stop();
    m_store.reset();
    m_fx.reset();
}

void tst_AnimeDetailView::start(std::optional<QByteArray> session)
{
    m_store = m_fx->makeStore(std::move(session));
    QVERIFY2(m_view.start(*m_store), qPrintable(m_view.error));
}

AnimeDetailModel *tst_AnimeDetailView::model() const
{
    // Returns null when no page is on screen, so callers can test model() before use; qobject_cast
    // also gives null if the property holds an object of another type.
    QQuickItem *page = item(QStringLiteral("anime-detail"));
    return page ? qobject_cast<AnimeDetailModel *>(page->property("model").value<QObject *>()) : nullptr;
}

void tst_AnimeDetailView::open()
{
    // Cases that need a session or saved progress call start themselves; every other case gets a
    // guest store here.
    if (!m_store)
        start();
    QTRY_VERIFY(item(QStringLiteral("home.featured"))->isVisible());
    m_view.window->grabWindow(); // a frame: the card has its place in the layout
    // A real click at the card's centre, so the hit test and the zoom transition's source
    // rectangle come from the card itself.
    QTest::mouseClick(m_view.window.get(), Qt::LeftButton, {}, centre(item(QStringLiteral("home.featured"))));
    QTRY_VERIFY(item(QStringLiteral("anime-detail")));
    // Once busy clears, the push transition is over, so later clicks and geometry checks see the
    // page at rest.
    QTRY_VERIFY(!stack()->property("busy").toBool());
}

void tst_AnimeDetailView::click(const QString &name)
{
    QVERIFY2(m_view.click(item(name)), qPrintable(name));
}

void tst_AnimeDetailView::opensFromAnAnimeCardAndGoesBack()
{
    // Two episodes listed 2 then 1; the checks below only require that both rows exist.
    m_fx->server.route("GET", "/api/v1/anime/7/episodes",
                       TestServer::json(200, envelope(R"({"episodes":[{"number":2},{"number":1}]})")));
    open();
    QQuickItem *page = item(QStringLiteral("anime-detail"));
    QVERIFY(page);
    // Depth 2 means the home screen plus the anime page.
    QCOMPARE(stack()->property("depth").toInt(), 2);
    // The zoom transition: the card was the source.
    QVERIFY(stack()->property("zoomRects").toList().constLast().isValid());
    QCOMPARE(model()->store(), m_store.get());

    // The card's record at once, then the full one.
    QTRY_COMPARE(item(QStringLiteral("anime-title"))->property("text").toString(), QStringLiteral("Полное"));
    // The comma comes from the Russian default locale set in init.
    QCOMPARE(item(QStringLiteral("anime-rating"))->property("text").toString(), QStringLiteral("8,2"));
    QCOMPARE(item(QStringLiteral("anime-voice"))->property("text").toString(), QStringLiteral("Озвучка Mivora"));
    // The share link is built from the server's base URL and the full record's slug polnoe, not
    // from the id 7.
    QCOMPARE(item(QStringLiteral("anime-share"))->property("link").toUrl(), m_fx->server.url(QStringLiteral("/anime/polnoe")));
    // Sharing copies the link and says so on screen.
    QObject *note = item(QStringLiteral("anime-share"))->findChild<QObject *>(QStringLiteral("share-note"));
    QVERIFY(note && !note->property("opened").toBool());
    click(QStringLiteral("anime-share"));
    // The clipboard is checked right after the click, without waiting, while the note confirming
    // it may open only later.
    QCOMPARE(QGuiApplication::clipboard()->text(), m_fx->server.url(QStringLiteral("/anime/polnoe")).toString());
    QTRY_VERIFY(note->property("opened").toBool());
    QCOMPARE(note->property("text").toString(), QStringLiteral("Ссылка скопирована"));
    QTRY_VERIFY(item(QStringLiteral("anime.episode.1")));
    QVERIFY(item(QStringLiteral("anime.episode.2")));
    QVERIFY(item(QStringLiteral("anime.watch"))->isEnabled());
    QTRY_VERIFY(item(QStringLiteral("anime-8")));
    QVERIFY(item(QStringLiteral("anime-similar"))->isVisible());

    // A similar title opens its own page, with the same store.
    click(QStringLiteral("anime-8"));
    QTRY_COMPARE(stack()->property("depth").toInt(), 3);
    QTRY_VERIFY(!stack()->property("busy").toBool());
    // The pushed page's anime and store properties show that the page for title 8 shares the same
    // store as the page under it.
    auto *similar = stack()->property("currentItem").value<QQuickItem *>();
    QCOMPARE(similar->property("anime").value<Anime>().id, qint64(8));
    QCOMPARE(similar->property("store").value<QObject *>(), m_store.get());
    // Pops through the stack's own method rather than a control, so only the depth change and the
    // end of the transition are checked here.
    QMetaObject::invokeMethod(stack(), "popScreen");
    QTRY_COMPARE(stack()->property("depth").toInt(), 2);
    QTRY_VERIFY(!stack()->property("busy").toBool());

    // QPointer clears itself when the page object is deleted, so the wait below shows the page was
    // destroyed, not merely hidden.
    const QPointer<QQuickItem> shown = page;
    click(QStringLiteral("nav-back"));
    QTRY_VERIFY(!shown);
    QCOMPARE(stack()->property("depth").toInt(), 1);
}

void tst_AnimeDetailView::episodeRowsShowTheResumePoint()
{
    m_fx->server.route("GET", "/api/v1/anime/7/episodes",
                       TestServer::json(200, envelope(R"({"episodes":[{"number":1,"title":"Начало"},{"number":2}]})")));
    start();
    Anime seen;
    seen.id = 7;
    seen.title = QStringLiteral("Открытое");
    // Progress of 360 out of 1440 on episode 2 gives 360 / 1440 = 25%, the caption expected on its
    // row.
    m_store->saveProgress(seen, 2, 360, 1440, false);
    open();
    QTRY_VERIFY(item(QStringLiteral("anime.episode.2")));
    QQuickItem *first = item(QStringLiteral("anime.episode.1"));
    QQuickItem *second = item(QStringLiteral("anime.episode.2"));
    // Episode 1 has no saved progress, so its caption shows only its number and its progress bar
    // stays hidden.
    QCOMPARE(findItem(first, QStringLiteral("episode-caption"))->property("text").toString(), QStringLiteral("Серия 1"));
    QVERIFY(!findItem(first, QStringLiteral("episode-progress"))->isVisible());
    QCOMPARE(findItem(second, QStringLiteral("episode-caption"))->property("text").toString(),
             QStringLiteral("Просмотрено 25%"));
    QVERIFY(findItem(second, QStringLiteral("episode-progress"))->isVisible());
    QCOMPARE(first->property("title").toString(), QStringLiteral("Начало"));
    // No preview: the banner (the poster's here) stands in.
    QCOMPARE(first->property("thumbnail").toString(), QStringLiteral("posters/7.jpg"));

    // A bookmark saved elsewhere shows without a reload.
    m_store->saveProgress(seen, 1, 100, 200, false);
    // A position of 100 out of 200 on episode 1 gives 50%, and the same call moves the bookmark
    // off episode 2, whose caption goes back to Серия 2.
    QTRY_COMPARE(findItem(first, QStringLiteral("episode-caption"))->property("text").toString(),
                 QStringLiteral("Просмотрено 50%"));
    QCOMPARE(findItem(second, QStringLiteral("episode-caption"))->property("text").toString(), QStringLiteral("Серия 2"));

    // Clicking the bookmarked row plays it from the saved point: the route carries episode 2 with
    // startOver false.
    click(QStringLiteral("anime.episode.2"));
    QVERIFY(m_store->playerRoute());
    QCOMPARE(m_store->playerRoute()->episode, qint64(2));
    QVERIFY(!m_store->playerRoute()->startOver);
}

void tst_AnimeDetailView::resumeDialog_data()
{
    QTest::addColumn<qint64>("episode");
    // A plain episode number well inside 32 bits.
    QTest::newRow("episode 5") << qint64(5);
    // 4294967299 is 2^32 + 3, so a number cut down to 32 bits would become 3 and fail every
    // comparison below.
    QTest::newRow("a number beyond 32 bits") << qint64(4294967299);
}

void tst_AnimeDetailView::resumeDialog()
{
    QFETCH(qint64, episode);
    const QString number = QString::number(episode);
    // The saved episode is listed last, after 1 and 2, so the dialog has to name a row other than
    // the first.
    m_fx->server.route("GET", "/api/v1/anime/7/episodes",
                       TestServer::json(200, envelope(R"({"episodes":[{"number":1},{"number":2},{"number":)"
                                                      + number.toUtf8() + "}]}")));
    start();
    Anime seen;
    seen.id = 7;
    // With saved progress on this episode, the Watch button opens the resume dialog instead of
    // setting a player route, as the checks below show.
    m_store->saveProgress(seen, episode, 60, 1440, false);
    open();
    QTRY_VERIFY(item(QStringLiteral("anime.watch"))->isEnabled());
    click(QStringLiteral("anime.watch"));
    QObject *dialog = item(QStringLiteral("anime-detail"))->findChild<QObject *>(QStringLiteral("resume-dialog"));
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->property("opened").toBool());
    // While the dialog is open, no player route has been set yet.
    QVERIFY(!m_store->playerRoute());
    QCOMPARE(item(QStringLiteral("resume-continue"))->property("text").toString(), QStringLiteral("Продолжить серию ") + number);
    QCOMPARE(item(QStringLiteral("resume-start-over"))->property("text").toString(), QStringLiteral("Начать серию заново"));

    click(QStringLiteral("resume-start-over"));
    QVERIFY(m_store->playerRoute());
    QCOMPARE(m_store->playerRoute()->episode, episode);
    QVERIFY(m_store->playerRoute()->startOver);
    QTRY_VERIFY(!dialog->property("visible").toBool());
    // Choosing an option also clears the model's showResume flag, not only the dialog's
    // visibility.
    QVERIFY(!model()->showResume());

    // The episode's own row plays the same episode.
    m_store->setPlayerRoute(std::nullopt);
    // The route was cleared just before, so the checks that follow see only what the row click
    // sets.
    QTRY_VERIFY(item(QStringLiteral("anime.episode.") + number));
    click(QStringLiteral("anime.episode.") + number);
    QVERIFY(m_store->playerRoute());
    QCOMPARE(m_store->playerRoute()->episode, episode);
    QVERIFY(!m_store->playerRoute()->startOver);
}

void tst_AnimeDetailView::errorCardRetries()
{
    // Shared pointers let the case change the reply's status and body after the route is set, and
    // the handler reads both again on each request.
    auto episodes = std::make_shared<QByteArray>(failure(QStringLiteral("Серии недоступны")));
    auto status = std::make_shared<int>(500);
    m_fx->server.route("GET", "/api/v1/anime/7/episodes", [episodes, status](const std::shared_ptr<TestServer::Exchange> &exchange) {
        exchange->respond(*status, *episodes, {{"Content-Type", "application/json"}});
    });
    open();
    QTRY_VERIFY(item(QStringLiteral("episodes-error")) && item(QStringLiteral("episodes-error"))->isVisible());
    QQuickItem *card = item(QStringLiteral("episodes-error"));
    QCOMPARE(card->property("message").toString(), QStringLiteral("Серии недоступны"));
    QVERIFY(!item(QStringLiteral("anime.watch"))->isEnabled());
    // In the error state the loading placeholder is hidden as well.
    QVERIFY(!item(QStringLiteral("episodes-loading"))->isVisible());

    *status = 200;
    *episodes = envelope(R"({"episodes":[]})");
    // The card's inner button carries the generic name retry, so it is given a unique name the
    // harness can find.
    findItem(card, QStringLiteral("retry"))->setObjectName(QStringLiteral("episodes-retry"));
    click(QStringLiteral("episodes-retry"));
    QTRY_VERIFY(item(QStringLiteral("episodes-empty"))->isVisible());
    QVERIFY(!item(QStringLiteral("episodes-error"))->isVisible());
    QVERIFY(!item(QStringLiteral("anime.watch"))->isEnabled()); // an empty list cannot be watched

    *episodes = envelope(R"({"episodes":[{"number":3}]})");
    // Retries through the model directly, since the error card is hidden in the empty state, as
    // checked above.
    model()->retryEpisodes();
    QTRY_VERIFY(item(QStringLiteral("anime.episode.3")));
    QVERIFY(item(QStringLiteral("anime.watch"))->isEnabled());
    QVERIFY(!item(QStringLiteral("episodes-empty"))->isVisible());
}

void tst_AnimeDetailView::tabs()
{
    m_fx->server.route("GET", "/api/v1/anime/7/episodes", TestServer::json(200, envelope(R"({"episodes":[]})")));
    open();
    // Waits for the full record, because the card's short record has no description.
    QTRY_COMPARE(model()->anime().synopsis, QStringLiteral("Описание титула"));
    // section-1 is the description tab and section-2 the characters tab; section-0 is reached by
    // Tab in another case.
    click(QStringLiteral("section-1"));
    QTRY_VERIFY(item(QStringLiteral("anime.synopsis"))->isVisible());
    QCOMPARE(item(QStringLiteral("anime.synopsis"))->property("text").toString(), QStringLiteral("Описание титула"));
    QVERIFY(!item(QStringLiteral("description-missing"))->isVisible());
    QVERIFY(!item(QStringLiteral("episodes-empty"))->isVisible());

    // The JSON list is missing (404): the cards come from the site's page.
    click(QStringLiteral("section-2"));
    QTRY_VERIFY(item(QStringLiteral("anime.character")));
    QCOMPARE(item(QStringLiteral("anime.character"))->property("text").toString(), QStringLiteral("Аска"));
    QVERIFY(!item(QStringLiteral("anime.synopsis"))->isVisible());
    // The model's section follows the tab that was clicked.
    QCOMPARE(model()->section(), 2);
}

void tst_AnimeDetailView::watchTogether_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("guest") << false;
    QTest::newRow("signed in") << true;
}

void tst_AnimeDetailView::watchTogether()
{
    QFETCH(bool, signedIn);
    m_fx->server.route("GET", "/api/v1/anime/7/episodes", TestServer::json(200, envelope(R"({"episodes":[]})")));
    // Guests keep the guest store that open starts, with no session.
    if (signedIn)
        start(sessionItem(QStringLiteral("tok-3"), 3));
    open();
    click(QStringLiteral("anime.party"));
    QObject *sheet = item(QStringLiteral("anime-detail"))->findChild<QObject *>(QStringLiteral("party-sheet"));
    QVERIFY(sheet);
    if (!signedIn) {
        // For a guest, the party action asks the store for sign-in instead of opening the party
        // sheet.
        QVERIFY(m_store->showAuthentication());
        QVERIFY(!model()->showParty());
        QVERIFY(!sheet->property("visible").toBool());
        QObject *signIn = m_view.popup(QStringLiteral("sign-in-sheet"));
        QTRY_VERIFY(signIn->property("opened").toBool());
        // The sign-in sheet is closed through the store flag, which the sheet follows.
        m_store->setShowAuthentication(false);
        QTRY_VERIFY(!signIn->property("visible").toBool());
        // The heart works for guests, on the local library.
        click(QStringLiteral("anime.favorite"));
        // The favourite is stored without an account, so title 7 shows up in the store's favourite
        // IDs.
        QTRY_VERIFY(m_store->favoriteIDs().contains(7));
        return;
    }
    QVERIFY(!m_store->showAuthentication());
    // A signed-in user gets the party sheet and no sign-in request.
    QTRY_VERIFY(sheet->property("opened").toBool());
    QVERIFY(item(QStringLiteral("party-drag-indicator"))->isVisible());
    click(QStringLiteral("party-cancel"));
    QTRY_VERIFY(!sheet->property("visible").toBool());
    QVERIFY(!model()->showParty());
}

void tst_AnimeDetailView::pushedScreens()
{
    m_fx->server.route("GET", "/api/v1/anime/7/episodes", TestServer::json(200, envelope(R"({"episodes":[]})")));
    open();
    QTRY_VERIFY(item(QStringLiteral("genre-drama")));
    click(QStringLiteral("genre-drama"));
    // Clicking the genre chip pushes the catalog as a third screen.
    QTRY_COMPARE(stack()->property("depth").toInt(), 3);
    QTRY_VERIFY(!stack()->property("busy").toBool());
    auto *catalog = stack()->property("currentItem").value<QQuickItem *>();
    // The catalog is identified by its model's class name, and it starts sorted by rating and
    // filtered to the slug drama.
    QCOMPARE(catalog->property("model").value<QObject *>()->metaObject()->className(), "CatalogModel");
    QCOMPARE(catalog->property("initialSort").toString(), QStringLiteral("rating"));
    QCOMPARE(catalog->property("initialGenre").toString(), QStringLiteral("drama"));
    QVERIFY(!model()->shown()); // covered: its loads stop

    // Back on the page: it loads again, the old content staying.
    const qsizetype before = m_fx->requestsTo(QStringLiteral("anime/7")).size();
    QMetaObject::invokeMethod(stack(), "popScreen");
    // model() can be null for a moment during the pop, so it is tested before shown() is read.
    QTRY_VERIFY(model() && model()->shown());
    QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("anime/7")).size(), before + 1);
    QTRY_VERIFY(!stack()->property("busy").toBool());

    // The comments button pushes a screen that is given the same record, id 7.
    click(QStringLiteral("anime-comments"));
    QTRY_COMPARE(stack()->property("depth").toInt(), 3);
    QTRY_VERIFY(!stack()->property("busy").toBool());
    auto *comments = stack()->property("currentItem").value<QQuickItem *>();
    QCOMPARE(comments->property("anime").value<Anime>().id, qint64(7));
}

void tst_AnimeDetailView::genreCatalogHasAWayBack_data()
{
    QTest::addColumn<QString>("way");
    // Four ways back from the genre catalog, each run as its own data row with a fresh view.
    QTest::newRow("back button") << "button";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("Alt+Left") << "alt-left";
    QTest::newRow("mouse back button") << "mouse";
}

void tst_AnimeDetailView::genreCatalogHasAWayBack()
{
    QFETCH(QString, way);
    m_fx->server.route("GET", "/api/v1/anime/7/episodes", TestServer::json(200, envelope(R"({"episodes":[]})")));
    open();
    QTRY_VERIFY(item(QStringLiteral("genre-drama")));
    click(QStringLiteral("genre-drama"));
    QTRY_COMPARE(stack()->property("depth").toInt(), 3);
    QTRY_VERIFY(!stack()->property("busy").toBool());
    auto *catalog = stack()->property("currentItem").value<QQuickItem *>();
    auto *back = catalog->findChild<QQuickItem *>(QStringLiteral("catalog-back"));
    QVERIFY(back && back->isVisible());
    // The catalog's own button: the stack floats none over it.
    QVERIFY(!stack()->findChild<QQuickItem *>(QStringLiteral("stack-back"))->isVisible());

    QQuickWindow *window = m_view.window.get();
    // Keys reach only the active window, so it is activated and awaited before any key press or
    // click.
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // Escape and Alt+Left are sent as keys to the window, while the mouse back button is pressed
    // over the catalog's centre.
    if (way == "button")
        QTest::mouseClick(window, Qt::LeftButton, {}, centre(back));
    else if (way == "escape")
        QTest::keyClick(window, Qt::Key_Escape);
    else if (way == "alt-left")
        QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
    else
        QTest::mouseClick(window, Qt::BackButton, {}, centre(catalog));
    // Every way back must leave the anime page on top at depth 2, shown again.
    QTRY_COMPARE(stack()->property("depth").toInt(), 2);
    QTRY_VERIFY(model() && model()->shown());
}

void tst_AnimeDetailView::escapeGoesToWhatCoversTheStack()
{
    m_fx->server.route("GET", "/api/v1/anime/7/episodes", TestServer::json(200, envelope(R"({"episodes":[]})")));
    open();
    QTRY_VERIFY(!stack()->property("busy").toBool());
    QCOMPARE(stack()->property("depth").toInt(), 2);
    QQuickWindow *window = m_view.window.get();
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));

    // The sign-in sheet takes Escape and closes; the page under it stays.
    QObject *signIn = m_view.popup(QStringLiteral("sign-in-sheet"));
    // Setting the store flag opens the sign-in sheet over the page.
    m_store->setShowAuthentication(true);
    QTRY_VERIFY(signIn->property("opened").toBool());
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(!signIn->property("visible").toBool());
    // Depth is still 2, so that Escape went only to the sheet.
    QCOMPARE(stack()->property("depth").toInt(), 2);

    // With the stack uncovered, Escape goes back.
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_COMPARE(stack()->property("depth").toInt(), 1);
}

void tst_AnimeDetailView::tabRingsEveryControlAndScrollsToIt()
{
    // Tab goes through the page, its episodes far below the first screen, the similar titles and
    // on to the tab bar: each control it reaches is ringed and scrolled into sight.
    QByteArrayList episodes;
    // Fourteen titled episodes make the list run far below the first screen.
    for (int number = 1; number <= 14; ++number)
        episodes.append(R"({"number":)" + QByteArray::number(number) + R"(,"title":"Серия )" + QByteArray::number(number) + "\"}");
    m_fx->server.route("GET", "/api/v1/anime/7/episodes",
                       TestServer::json(200, envelope(R"({"episodes":[)" + episodes.join(',') + "]}")));
    open();
    QTRY_VERIFY(item(QStringLiteral("genre-drama")));
    QTRY_VERIFY(item(QStringLiteral("anime.episode.1")));
    QTRY_VERIFY(item(QStringLiteral("anime-8")));
    QQuickWindow *window = m_view.window.get();
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QQuickItem *ring = item(QStringLiteral("focus-ring"));
    QVERIFY(ring);

    QStringList reached;
    // Stops when tab-0 is reached or after 60 presses, so a focus chain that loops short of the
    // tab bar ends the case instead of running forever.
    for (int step = 0; step < 60 && !reached.contains(QStringLiteral("tab-0")); ++step) {
        QTest::keyClick(window, Qt::Key_Tab);
        window->grabWindow(); // a frame: the lists place what scrolled into sight
        QQuickItem *focused = window->activeFocusItem();
        QVERIFY(focused);
        reached.append(focused->objectName());
        // The failure text names the focused item's class and every object name reached so far, to
        // show where the chain went wrong.
        const QString name = QString::fromLatin1(focused->metaObject()->className()) + QLatin1String(" after ") + reached.join(u',');
        QVERIFY2(ring->isVisible(), qPrintable(name));
        // Around the control, kept a few pixels inside the window's sides (the tab bar's ends).
        const QRectF sides = QRectF(0, 0, window->width(), window->height()).adjusted(4, -100, -4, 100);
        // The ring must cover the part of the focused item that lies within those sides.
        QVERIFY2(sceneRect(ring).contains(sceneRect(focused) & sides), qPrintable(name));
        QVERIFY2(inView(focused), qPrintable(name));
    }
    // Once the loop ends, each listed control must have been reached: the header, the first tab,
    // the first and last episodes, the similar title and the tab bar.
    for (const char *control : {"anime-share", "genre-drama", "section-0", "anime.episode.1", "anime.episode.14", "anime-8", "tab-0"})
        QVERIFY2(reached.contains(QLatin1String(control)), qPrintable(QLatin1String(control) + QLatin1String(" in ") + reached.join(u',')));
}

void tst_AnimeDetailView::keysScrollThePage()
{
    // From a control of the page's top, Page Down and the arrows scroll the page; from an
    // episode row, the arrows go to the next row; End and Home go to the page's ends.
    serveEpisodes(14);
    open();
    QTRY_VERIFY(item(QStringLiteral("anime.episode.1")));
    QQuickWindow *window = m_view.window.get();
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QQuickItem *scroll = item(QStringLiteral("anime-scroll"));
    // Reads the scroll offset fresh on every call, so each comparison sees the position right
    // after the last key.
    const auto position = [scroll] { return scroll->property("contentY").toReal(); };
    const qreal top = position();
    // TabFocusReason sets focus as if it had been reached by Tab.
    item(QStringLiteral("anime-share"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Down);
    const qreal line = position();
    QVERIFY(line > top);
    QTest::keyClick(window, Qt::Key_PageDown);
    // Page Down must move well past the single arrow step, by more than 200 pixels.
    QVERIFY(position() > line + 200);
    QTest::keyClick(window, Qt::Key_PageUp);
    QTest::keyClick(window, Qt::Key_Up);
    // Page Up followed by Up must return exactly to the start, so each key undoes its counterpart.
    QCOMPARE(position(), top);

    item(QStringLiteral("anime.episode.3"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Down);
    // With an episode row focused, the arrows move focus to the next or previous row instead of
    // scrolling.
    QCOMPARE(window->activeFocusItem()->objectName(), QStringLiteral("anime.episode.4"));
    QTest::keyClick(window, Qt::Key_Up);
    QCOMPARE(window->activeFocusItem()->objectName(), QStringLiteral("anime.episode.3"));
    QTest::keyClick(window, Qt::Key_End);
    // End and Home move focus to the last and first rows, and the waits below show the list
    // scrolls each of them into sight.
    QCOMPARE(window->activeFocusItem()->objectName(), QStringLiteral("anime.episode.14"));
    QTRY_VERIFY(inView(item(QStringLiteral("anime.episode.14"))));
    QTest::keyClick(window, Qt::Key_Home);
    QCOMPARE(window->activeFocusItem()->objectName(), QStringLiteral("anime.episode.1"));
    QTRY_VERIFY(inView(item(QStringLiteral("anime.episode.1"))));
}

void tst_AnimeDetailView::returningKeepsTheScroll()
{
    // Back from the comments the page loads again in place: the rows stay where they were and
    // the page where the user had scrolled it, also when the new reply changes a row.
    serveEpisodes(14);
    m_fx->server.route("GET", "/api/v1/mobile/anime/7/previews",
                       TestServer::json(200, envelope(R"({"items":[{"number":12,"preview_url":"previews/12.jpg"}]})")));
    m_fx->server.route("GET", "/api/v1/comments/anime/7", TestServer::json(200, envelope(R"({"items":[]})")));
    open();
    // Either the last row exists or the model holds all 14 rows, since the delegate for row 14 may
    // not be created while it is off screen.
    QTRY_VERIFY(item(QStringLiteral("anime.episode.14")) || model()->episodeRows().size() == 14);
    QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("mobile/anime/7/previews")).size(), 1);
    QQuickItem *scroll = item(QStringLiteral("anime-scroll"));
    // Index 11 is episode 12, the row with a preview, and 1 is ListView.Center, which puts that
    // row in the middle of the view.
    QMetaObject::invokeMethod(scroll, "positionViewAtIndex", Q_ARG(int, 11), Q_ARG(int, 1 /* Center */));
    // Renders a frame so the list lays itself out at the new position before contentY and the
    // row's place are read.
    m_view.window->grabWindow();
    const qreal scrolled = scroll->property("contentY").toReal();
    // More than 300 pixels shows the page really scrolled, so keeping the scroll is a meaningful
    // check.
    QVERIFY(scrolled > 300);
    QQuickItem *row = item(QStringLiteral("anime.episode.12"));
    QVERIFY(row);
    // The row's scene y before leaving, to compare exactly after the return.
    const qreal rowY = row->mapToScene(QPointF()).y();

    // The previews change meanwhile: the reload replaces the row where it is.
    m_fx->server.route("GET", "/api/v1/mobile/anime/7/previews",
                       TestServer::json(200, envelope(R"({"items":[{"number":12,"preview_url":"previews/12b.jpg"}]})")));
    // Pushes the comments screen by its URL with the page's current record, instead of going
    // through the page's button.
    const QVariantMap properties{{QStringLiteral("anime"), QVariant::fromValue(model()->anime())}};
    QMetaObject::invokeMethod(stack(), "pushScreen", Q_ARG(QVariant, QStringLiteral("qrc:/Mivora/Features/Comments/CommentsView.qml")),
                              Q_ARG(QVariant, properties));
    QTRY_COMPARE(stack()->property("depth").toInt(), 3);
    QTRY_VERIFY(!stack()->property("busy").toBool());
    QMetaObject::invokeMethod(stack(), "popScreen");
    QTRY_VERIFY(model()->shown());
    // The second previews request shows that the page loaded again on return.
    QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("mobile/anime/7/previews")).size(), 2);
    QTRY_VERIFY(!stack()->property("busy").toBool());
    // Waits for the episodes load to finish, so the rows being compared come from the new reply.
    QTRY_VERIFY(!model()->episodes()->loading());
    m_view.window->grabWindow();
    // Exact equality: the reload must not move the list by even a pixel.
    QCOMPARE(scroll->property("contentY").toReal(), scrolled);
    QVERIFY(item(QStringLiteral("anime.episode.12")));
    QCOMPARE(item(QStringLiteral("anime.episode.12"))->mapToScene(QPointF()).y(), rowY);
    // Row 11 now carries the new preview, so the row was replaced in place rather than the list
    // being rebuilt and scrolled.
    QCOMPARE(model()->episodeRows().at(11).toMap().value(QStringLiteral("thumbnail")).toString(), QStringLiteral("previews/12b.jpg"));
}

// QTEST_MAIN creates the QGuiApplication that the windows and clipboard need, then runs every
// private slot in turn.
QTEST_MAIN(tst_AnimeDetailView)
#include "tst_AnimeDetailView.moc"
