// The catalog tab in QML inside the root view, over a real store and client against the HTTPS
// test server, with the screen's 0.3 s wait in virtual time: the first display, the grid and
// its next pages, the search field, the filter sheet, the error card, the empty text and the
// card that opens a page.

#include "Core/Anime.h"
#include "App/RootViewHarness.h"
#include "Features/Catalog/CatalogModel.h"
#include "Support/ImageLoadingProbe.h"
#include "Support/ManualClock.h"
#include "Support/Posted.h"
#include "Support/ShownText.h"
#include "Support/StoreFixture.h"
#include "Support/TabWalk.h"
#include "Support/TrapListener.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QTest>
#include <QUrlQuery>
#include <QtQml/QQmlExtensionPlugin>

// Runs the catalog tab inside the root view against a test server whose responses depend on four
// member fields: page size, page count, failure status and a rename flag. The route reads these
// fields on each request, so a test sets them before openTab or between steps. init builds a fresh
// fixture, store and view for every test, and cleanup stops them. openTab must run first in each
// test because it captures the model the checks read. The manual clock stands in for the screen's
// wait, listRequests counts only the catalog's paged requests, and any QML binding loop reported
// during a test fails it in cleanup.
Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

using namespace std::chrono_literals;

namespace {

// Builds one list page of count items plus its pagination; ids continue from earlier pages at 24 a
// page, so page 2 with k = 1 gives id 25 and title number 25. A count of 0 yields an empty items
// array while still reporting totalPages.
QByteArray pageBody(int page, int count, int totalPages)
{
    QByteArrayList items;
    for (int k = 1; k <= count; ++k)
        items.append(QStringLiteral(R"({"id":%1,"title_ru":"Тайтл %1","year":2024,"type":"tv","rating":7.5})")
                         .arg((page - 1) * 24 + k)
                         .toUtf8());
    return envelope("{\"items\":[" + items.join(',') + "],\"pagination\":{\"total_pages\":"
                    + QByteArray::number(totalPages) + "}}");
}

// Maps the item's middle to scene coordinates and truncates to whole pixels, which is what QTest
// mouse events take.
QPoint centre(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Gives the fully decoded value of one query item, or an empty string when the item is absent; the
// route relies on that to tell requests without a page apart.
QString queryValue(const TestServer::Request &request, const QString &name)
{
    return QUrlQuery(request.query).queryItemValue(name, QUrl::FullyDecoded);
}

// The binding loops QML reports while a test runs, beside the usual output.
QStringList bindingLoops;
// Kept so collectBindingLoops can pass every message on and cleanup can put it back.
QtMessageHandler previousHandler = nullptr;

// Records only messages containing "Binding loop", then forwards every message, so the normal test
// output still appears.
void collectBindingLoops(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1StringView("Binding loop")))
        bindingLoops.append(message);
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

// One object runs every slot, so each field that steers the server is reset in init rather than
// relying on its initial value.
class tst_CatalogTab : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstDisplayAndNextPages();
    void buttonInViewAfterEachPageLoadsTheNext();
    void emptyPagesWaitForATap();
    void searchFieldWaitsForThePause();
    void filterSheet();
    void errorCardRetries();
    void emptyResults();
    void cardOpensAPageAndReturningReloads();
    void reduceMotionSkipsTheFadeIn();
    void genreNamesShowAsWritten();
    void keyboardMovesThroughTheGrid();
    void returningKeepsThePagesAndTheScroll();

private:
    // Finds an item by object name through the harness; openTab checks for null to prove the
    // catalog is not built yet.
    QQuickItem *item(const QString &name) const { return m_view.item(name); }
    // The catalog's list requests (the home tab asks for titles too, without a page).
    QList<TestServer::Request> listRequests() const
    {
        QList<TestServer::Request> catalog;
        // Filters by whether a page item is present, not by its value, so requests from the home
        // tab are left out.
        for (const TestServer::Request &request : m_fx->requestsTo(QStringLiteral("anime")))
            if (QUrlQuery(request.query).hasQueryItem(QStringLiteral("page")))
                catalog.append(request);
        return catalog;
    }
    // Selects the catalog tab and lets its first display and the reload run.
    void openTab();
    // A frame first: layouts settle in its polish, and the target may have moved since the last one.
    void click(QQuickItem *target)
    {
        m_view.window->grabWindow();
        QTest::mouseClick(m_view.window.get(), Qt::LeftButton, {}, centre(target));
    }
    // Each character goes through toLatin1 into a key click, so the texts typed here are plain
    // ASCII.
    void type(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(m_view.window.get(), c.toLatin1());
    }

    // Owns the test server and creates the store; it must outlive m_store, which cleanup resets
    // first.
    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
    // Started over *m_store in init, so it has to be stopped before the store goes.
    RootViewHarness m_view;
    // Injected into the view's environment; advance() is the only thing that moves the screen's
    // wait forward.
    ManualClock m_clock;
    // Not owned; set by openTab from the catalog root and cleared in cleanup.
    CatalogModel *m_model = nullptr;
    int m_totalPages = 3;
    // Zero means pages succeed; any other value is the HTTP status every paged request fails with.
    int m_failStatus = 0;
    // Titles per page; 0 gives empty pages while total_pages still comes from m_totalPages.
    int m_count = 24;
    bool m_renamed = false; // the service has renamed title 2
};

void tst_CatalogTab::init()
{
    bindingLoops.clear();
    // Installed before the fixture and view start, so loops raised while the view loads are
    // counted too.
    previousHandler = qInstallMessageHandler(collectBindingLoops);
    m_fx = std::make_unique<StoreFixture>();
    m_store = m_fx->makeStore();
    m_totalPages = 3;
    m_failStatus = 0;
    m_count = 24;
    m_renamed = false;
    // The handler reads the fields when each request arrives, which lets a test change them
    // mid-run, as errorCardRetries does before tapping retry.
    m_fx->server.route("GET", "/api/v1/anime", [this](const std::shared_ptr<TestServer::Exchange> &exchange) {
        // Only requests carrying a page fail, so the home tab's title requests still get a normal
        // page.
        if (m_failStatus && queryValue(exchange->request(), QStringLiteral("page")) != QString()) {
            TestServer::json(m_failStatus, failure(QStringLiteral("Каталог обновляется")))(exchange);
            return;
        }
        // A request without a page parses as 0, so with 24 items its ids run from -23 to 0.
        const int page = queryValue(exchange->request(), QStringLiteral("page")).toInt();
        QByteArray body = pageBody(page, m_count, m_totalPages);
        // The match includes the closing quote, so only title 2 is renamed and titles 20 to 24 are
        // left alone.
        if (m_renamed)
            body.replace(QStringLiteral("\"Тайтл 2\"").toUtf8(), QStringLiteral("\"Тайтл 2, новое имя\"").toUtf8());
        TestServer::json(200, body)(exchange);
    });
    // Two genres by default; genreNamesShowAsWritten replaces this route before opening the tab.
    m_fx->server.route("GET", "/api/v1/genres",
                       TestServer::json(200, envelope(R"({"genres":[{"id":4,"name":"Драма","slug":"drama"},)"
                                                      R"({"id":12,"name":"Меха","slug":"mecha"}]})")));
    QVERIFY2(m_view.start(*m_store), qPrintable(m_view.error));
    m_view.environment->setClock(m_clock);
}

void tst_CatalogTab::cleanup()
{
    // Restored first, so output from stopping the view is no longer collected.
    qInstallMessageHandler(previousHandler);
    QCOMPARE(bindingLoops, QStringList());
    m_view.stop();
    // Store before fixture, since the fixture created it.
    m_store.reset();
    m_fx.reset();
    m_model = nullptr;
}

void tst_CatalogTab::openTab()
{
    // The tab is built when first selected.
    QVERIFY(!item(QStringLiteral("catalog-root")));
    // tab-1 is the button that builds the catalog tab; click draws a frame first so its position
    // is current.
    click(item(QStringLiteral("tab-1")));
    QQuickItem *catalog = item(QStringLiteral("catalog-root"));
    QVERIFY(catalog);
    m_model = catalog->property("model").value<CatalogModel *>();
    QVERIFY(m_model);
    // The defaults every test starts from: sort by rating, no genre.
    QCOMPARE(m_model->sort(), QStringLiteral("rating"));
    QCOMPARE(m_model->genre(), QString());
    QTRY_VERIFY(catalog->isVisible());
    // After this the tests advance the clock themselves to let the reload run.
    QTRY_VERIFY(m_model->shown());
}

void tst_CatalogTab::firstDisplayAndNextPages()
{
    openTab();
    // The button under the empty first display asks for page 1 at once, the reload again later.
    QTRY_COMPARE(listRequests().size(), 1);
    QTRY_VERIFY(!m_model->loading());
    // Exactly the screen's wait, which fires the reload that makes the second page-1 request.
    m_clock.advance(300ms);
    QTRY_COMPARE(listRequests().size(), 2);
    QTRY_VERIFY(!m_model->loading());
    QCOMPARE(queryValue(listRequests()[0], QStringLiteral("page")), QStringLiteral("1"));
    QCOMPARE(queryValue(listRequests()[1], QStringLiteral("page")), QStringLiteral("1"));
    // With no search or filter set, only limit, page and sort are sent.
    QCOMPARE(listRequests()[1].query, QStringLiteral("limit=24&page=1&sort=rating"));
    QCOMPARE(m_model->items()->count(), 24);
    // Nothing loaded while another tab showed: the genre list once, since the tab appeared.
    QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("genres")).size(), 1);
    QTRY_VERIFY(item(QStringLiteral("anime-1")));
    QVERIFY(item(QStringLiteral("anime-1"))->isVisible());
    QVERIFY(!item(QStringLiteral("catalog-empty"))->isVisible());

    // Two columns on a phone-wide window, centred, 20 from the edges.
    QQuickItem *first = item(QStringLiteral("anime-1"));
    QQuickItem *second = item(QStringLiteral("anime-2"));
    QVERIFY(second);
    // The first card's left edge sits 20 from the window's edge.
    QCOMPARE(first->mapToScene(QPointF()).x(), 20.0);
    QCOMPARE(second->mapToScene(QPointF()).y(), first->mapToScene(QPointF()).y());
    QVERIFY(first->width() >= 150);

    // The button is below the fold: scrolling to the end loads page 2 without a tap.
    QQuickItem *more = item(QStringLiteral("catalog-more"));
    QVERIFY(more && more->isVisible());
    // Off screen the button must not load, which the unchanged count of 2 confirms.
    QVERIFY(!more->property("onScreen").toBool());
    QCOMPARE(listRequests().size(), 2);
    QQuickItem *grid = item(QStringLiteral("catalog-grid"));
    // Bringing the button on screen is what asks for page 2.
    QMetaObject::invokeMethod(grid, "positionViewAtEnd");
    QTRY_COMPARE(listRequests().size(), 3);
    QCOMPARE(queryValue(listRequests()[2], QStringLiteral("page")), QStringLiteral("2"));
    QTRY_COMPARE(m_model->items()->count(), 48);

    // A tap on the button works too; after the last page the button is gone.
    m_totalPages = 3;
    QMetaObject::invokeMethod(grid, "positionViewAtBeginning");
    QTRY_VERIFY(item(QStringLiteral("catalog-more")) && item(QStringLiteral("catalog-more"))->isVisible());
    // Reaching the end again loads page 3; page then equals total_pages, so the button hides and
    // the count stops at 4: page 1, page 1, page 2, page 3.
    QMetaObject::invokeMethod(grid, "positionViewAtEnd");
    QTRY_COMPARE(m_model->page(), 3);
    QTRY_VERIFY(!m_model->loading());
    QVERIFY(!item(QStringLiteral("catalog-more"))->isVisible());
    QCOMPARE(listRequests().size(), 4);
}

void tst_CatalogTab::buttonInViewAfterEachPageLoadsTheNext()
{
    // One title a page: the button stays in view after each page but the last.
    m_count = 1;
    m_totalPages = 3;
    openTab();
    QTRY_COMPARE(m_model->page(), 3);
    QTRY_VERIFY(!m_model->loading());
    m_clock.advance(300ms);
    // The first display runs pages 1, 2, 3; the reload after the wait runs 1, 2, 3 again, giving 6
    // requests.
    QTRY_COMPARE(listRequests().size(), 6);
    QTRY_VERIFY(!m_model->loading());
    QStringList pages;
    for (const TestServer::Request &request : listRequests())
        pages.append(queryValue(request, QStringLiteral("page")));
    QCOMPARE(pages, QStringList({"1", "2", "3", "1", "2", "3"}));
    // Three items, not six: the reload replaces the list instead of appending to it.
    QCOMPARE(m_model->items()->count(), 3);
    QVERIFY(!item(QStringLiteral("catalog-more"))->isVisible());
}

void tst_CatalogTab::emptyPagesWaitForATap()
{
    // A service that reports pages it has no titles for.
    m_count = 0;
    // Five pages are reported but none has titles, so the button stays on screen with nothing
    // under it.
    m_totalPages = 5;
    openTab();
    QTRY_COMPARE(listRequests().size(), 1);
    QTRY_VERIFY(!m_model->loading());
    m_clock.advance(300ms);
    QTRY_COMPARE(listRequests().size(), 2);
    QTRY_VERIFY(!m_model->loading());
    QQuickItem *more = item(QStringLiteral("catalog-more"));
    QTRY_VERIFY(more->isVisible() && more->property("onScreen").toBool());
    // Flushes posted events so any deferred automatic load would have started before the count is
    // checked.
    deliverPosted();
    QVERIFY(!m_model->loading());
    QCOMPARE(listRequests().size(), 2);

    // Each tap asks for the next page, and only the tap does.
    for (int page = 2; page <= 3; ++page) {
        click(more);
        // Two requests came before the loop, so after tapping for page p there are p + 1.
        QTRY_COMPARE(listRequests().size(), page + 1);
        QCOMPARE(queryValue(listRequests().last(), QStringLiteral("page")), QString::number(page));
        QTRY_VERIFY(!m_model->loading());
        QTRY_VERIFY(more->isVisible() && more->property("onScreen").toBool());
        deliverPosted();
        QVERIFY(!m_model->loading());
        QCOMPARE(listRequests().size(), page + 1);
    }
    QCOMPARE(m_model->page(), 3);
}

void tst_CatalogTab::searchFieldWaitsForThePause()
{
    openTab();
    m_clock.advance(300ms);
    QTRY_COMPARE(listRequests().size(), 2);
    QTRY_VERIFY(!m_model->loading());

    click(item(QStringLiteral("catalog-search")));
    type(QStringLiteral("fox"));
    // The model takes the text on each key at once; only the request waits.
    QCOMPARE(m_model->search(), QStringLiteral("fox"));
    // At 299 ms nothing is sent, and 1 ms more completes the 300 ms wait.
    m_clock.advance(299ms);
    QCOMPARE(listRequests().size(), 2);
    m_clock.advance(1ms);
    QTRY_COMPARE(listRequests().size(), 3);
    QTRY_VERIFY(!m_model->loading());
    QCOMPARE(listRequests()[2].query, QStringLiteral("limit=24&page=1&search=fox&sort=rating"));
}

void tst_CatalogTab::filterSheet()
{
    openTab();
    m_clock.advance(300ms);
    QTRY_VERIFY(!m_model->loading());
    QTRY_COMPARE(m_model->genres().size(), 2);
    // Taken once the first display and reload are done, so later counts are relative to it.
    const qsizetype before = listRequests().size();

    QObject *sheet = item(QStringLiteral("catalog-root"))->findChild<QObject *>(QStringLiteral("catalog-filter-sheet"));
    QVERIFY(sheet);
    click(item(QStringLiteral("catalog-filters-button")));
    QVERIFY(m_model->showFilters());
    QTRY_VERIFY(sheet->property("opened").toBool());

    // Each picker shows the chosen option; sort is preset.
    QQuickItem *sortPicker = item(QStringLiteral("filter-sort"));
    QVERIFY(sortPicker);
    QCOMPARE(sortPicker->property("chosenLabel").toString(), QStringLiteral("По рейтингу"));
    QCOMPARE(item(QStringLiteral("filter-status"))->property("chosenLabel").toString(), QStringLiteral("Все"));
    const QVariantList genreOptions = item(QStringLiteral("filter-genre"))->property("options").toList();
    // An "all" entry first, then the two genres from the route.
    QCOMPARE(genreOptions.size(), 3);
    QCOMPARE(genreOptions[0].toMap().value(QStringLiteral("label")).toString(), QStringLiteral("Все"));
    QCOMPARE(genreOptions[1].toMap().value(QStringLiteral("label")).toString(), QStringLiteral("Драма"));

    // Choosing "Анонс" in the status menu.
    QQuickItem *statusPicker = item(QStringLiteral("filter-status"));
    click(statusPicker);
    QObject *menu = statusPicker->findChild<QObject *>(QStringLiteral("menu"));
    QVERIFY(menu);
    QTRY_VERIFY(menu->property("opened").toBool());
    QQuickItem *announced = item(QStringLiteral("option-3"));
    QVERIFY(announced);
    QCOMPARE(announced->property("text").toString(), QStringLiteral("Анонс"));
    click(announced);
    // No clock advance here, so the status change is still waiting when the year is typed.
    QTRY_COMPARE(m_model->status(), QStringLiteral("announced"));
    QCOMPARE(statusPicker->property("chosenLabel").toString(), QStringLiteral("Анонс"));

    // The year key by key, then one reload with the sheet still open.
    click(item(QStringLiteral("filter-year")));
    type(QStringLiteral("2024"));
    QCOMPARE(m_model->year(), QStringLiteral("2024"));
    m_clock.advance(300ms);
    // Status and four year keys fold into a single request after one wait.
    QTRY_COMPARE(listRequests().size(), before + 1);
    QTRY_VERIFY(!m_model->loading());
    QCOMPARE(listRequests().last().query, QStringLiteral("limit=24&page=1&sort=rating&status=announced&year=2024"));
    QVERIFY(sheet->property("opened").toBool());

    // Reset: sort by rating, every filter to all, one reload.
    click(item(QStringLiteral("filters-reset")));
    // Sort is the only non-empty field of the model's request key after a reset.
    QCOMPARE(m_model->requestID(), QStringLiteral("|rating||||"));
    QCOMPARE(item(QStringLiteral("filter-year"))->property("text").toString(), QString());
    m_clock.advance(300ms);
    QTRY_COMPARE(listRequests().size(), before + 2);
    QTRY_VERIFY(!m_model->loading());
    QCOMPARE(listRequests().last().query, QStringLiteral("limit=24&page=1&sort=rating"));

    // "Готово" closes the sheet and sends nothing.
    click(item(QStringLiteral("filters-done")));
    QTRY_VERIFY(!sheet->property("visible").toBool());
    QVERIFY(!m_model->showFilters());
    // A full second with no request shows nothing was left pending.
    m_clock.advance(1s);
    QCOMPARE(listRequests().size(), before + 2);
}

void tst_CatalogTab::errorCardRetries()
{
    // Pages fail with 503 while the home tab's requests still succeed.
    m_failStatus = 503;
    openTab();
    QTRY_VERIFY(item(QStringLiteral("catalog-error")) && item(QStringLiteral("catalog-error"))->isVisible());
    QVERIFY(!item(QStringLiteral("catalog-more"))->isVisible());
    QVERIFY(!item(QStringLiteral("catalog-empty"))->isVisible());
    QCOMPARE(item(QStringLiteral("catalog-error"))->property("message").toString(), QStringLiteral("Каталог обновляется"));

    // Cleared before the tap, since the route reads it per request.
    m_failStatus = 0;
    const qsizetype before = listRequests().size();
    // The retry button is looked up inside the error card.
    click(findItem(item(QStringLiteral("catalog-error")), QStringLiteral("retry")));
    QTRY_COMPARE(listRequests().size(), before + 1);
    QTRY_COMPARE(m_model->items()->count(), 24);
    QVERIFY(!item(QStringLiteral("catalog-error"))->isVisible());
}

void tst_CatalogTab::emptyResults()
{
    m_count = 0;
    // Zero pages and no titles: the empty text shows and there is no next page.
    m_totalPages = 0;
    openTab();
    m_clock.advance(300ms);
    QTRY_COMPARE(listRequests().size(), 2);
    QTRY_VERIFY(!m_model->loading());
    QVERIFY(item(QStringLiteral("catalog-empty"))->isVisible());
    QCOMPARE(item(QStringLiteral("catalog-empty-title"))->property("text").toString(), QStringLiteral("Ничего не найдено"));
    QVERIFY(!item(QStringLiteral("catalog-more"))->isVisible());

    click(item(QStringLiteral("catalog-search")));
    type(QStringLiteral("zz"));
    // Checked without advancing the clock, so the empty text follows the model's search at once,
    // not the response.
    QCOMPARE(item(QStringLiteral("catalog-empty-title"))->property("text").toString(),
             QStringLiteral("Ничего не найдено по запросу «zz»"));
}

void tst_CatalogTab::cardOpensAPageAndReturningReloads()
{
    openTab();
    m_clock.advance(300ms);
    QTRY_VERIFY(!m_model->loading());
    QTRY_VERIFY(item(QStringLiteral("anime-2")));
    const qsizetype before = listRequests().size();

    click(item(QStringLiteral("anime-2")));
    // The navigation stack of the catalog tab; depth 2 means the detail page was pushed over the
    // catalog.
    QQuickItem *stack = item(QStringLiteral("stack-1"));
    QTRY_COMPARE(stack->property("depth").toInt(), 2);
    auto *page = stack->property("currentItem").value<QQuickItem *>();
    QCOMPARE(page->objectName(), QStringLiteral("anime-detail"));
    QCOMPARE(page->property("anime").value<Anime>().title, QStringLiteral("Тайтл 2"));
    QTRY_VERIFY(!m_model->shown()); // covered by the page

    QMetaObject::invokeMethod(stack, "popScreen");
    QTRY_VERIFY(m_model->shown());
    // After the return, the wait elapses and the catalog asks for page 1 again.
    m_clock.advance(300ms);
    QTRY_VERIFY(listRequests().size() > before);
    QCOMPARE(queryValue(listRequests().last(), QStringLiteral("page")), QStringLiteral("1"));
}

void tst_CatalogTab::reduceMotionSkipsTheFadeIn()
{
    openTab();
    QQuickItem *grid = item(QStringLiteral("catalog-grid"));
    QVERIFY(grid);
    // The grid's add transition, which fades cards in.
    QObject *fade = grid->property("add").value<QObject *>();
    QVERIFY(fade);
    QVERIFY(fade->property("enabled").toBool());
    // Evaluated in the grid's own QML context so the name resolves the same way the grid's
    // bindings see it.
    QObject *ora = QQmlExpression(qmlContext(grid), grid, QStringLiteral("Ora")).evaluate().value<QObject *>();
    QVERIFY(ora);
    ora->setProperty("reduceMotion", true);
    QVERIFY(!fade->property("enabled").toBool());
    // Set back before the test ends.
    ora->setProperty("reduceMotion", false);
}

void tst_CatalogTab::genreNamesShowAsWritten()
{
    // Markup in a genre name: the menu of the genre picker shows it as text, fetches nothing
    // and does not crash.
    TrapListener trap;
    // The image source points at the trap listener, so any fetch of it would show up as a
    // connection.
    const QString name = QStringLiteral("<img src=\"%1\"><b>Драма</b>").arg(trap.url(QStringLiteral("genre.png")));
    const QString empty = QStringLiteral("<img src=\"\">Меха");
    // Replaced before openTab, so the first genre fetch already gets the markup names.
    m_fx->server.route("GET", "/api/v1/genres",
                       TestServer::json(200, envelope(*JSONValue::object({{"genres", JSONValue::array({
                           JSONValue::object({{"id", 4}, {"name", name}, {"slug", "drama"}}),
                           JSONValue::object({{"id", 12}, {"name", empty}, {"slug", "mecha"}}),
                       })}}).encode())));
    openTab();
    m_clock.advance(300ms);
    QTRY_COMPARE(m_model->genres().size(), 2);
    QObject *sheet = item(QStringLiteral("catalog-root"))->findChild<QObject *>(QStringLiteral("catalog-filter-sheet"));
    click(item(QStringLiteral("catalog-filters-button")));
    QTRY_VERIFY(sheet->property("opened").toBool());

    QQuickItem *genrePicker = item(QStringLiteral("filter-genre"));
    click(genrePicker);
    QObject *menu = genrePicker->findChild<QObject *>(QStringLiteral("menu"));
    QTRY_VERIFY(menu->property("opened").toBool());
    // The option's text is the raw name, markup included.
    QCOMPARE(item(QStringLiteral("option-1"))->property("text").toString(), name);
    m_view.window->grabWindow();
    // Grabbing a frame renders the menu, so markupShown inspects what is actually drawn.
    QCOMPARE(markupShown(m_view.window->contentItem()), QStringList());

    click(item(QStringLiteral("option-2")));
    QTRY_COMPARE(m_model->genre(), QStringLiteral("mecha"));
    QCOMPARE(genrePicker->property("chosenLabel").toString(), empty);
    m_view.window->grabWindow();
    QCOMPARE(markupShown(m_view.window->contentItem()), QStringList());
    QVERIFY(probeImageLoading(*m_view.engine));
    // No connection to the trap means no image from the markup was requested.
    QCOMPARE(trap.connections(), 0);
}

void tst_CatalogTab::keyboardMovesThroughTheGrid()
{
    // From a card reached by Tab, the arrows, Page Down, End and Home go to the card they lead
    // to, which takes the ring, and the grid scrolls to show it.
    openTab();
    m_clock.advance(300ms);
    QTRY_VERIFY(!m_model->loading());
    QTRY_COMPARE(m_model->items()->count(), 24);
    QQuickWindow *window = m_view.window.get();
    // The window must be active for Tab and arrow keys to move focus.
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // Stops after at most 30 Tab presses; the names reached are printed if anime-1 is never
    // focused.
    const QStringList reached = tabUntil(window, QStringLiteral("anime-1"), 30);
    QVERIFY2(window->activeFocusItem() && window->activeFocusItem()->objectName() == u"anime-1", qPrintable(reached.join(u',')));
    QQuickItem *grid = item(QStringLiteral("catalog-grid"));
    QQuickItem *ring = item(QStringLiteral("focus-ring"));
    const qreal top = grid->property("contentY").toReal();
    const auto focused = [window] { return window->activeFocusItem() ? window->activeFocusItem()->objectName() : QString(); };
    // True when a fresh frame shows the card wholly inside the grid's viewport and wholly under
    // the visible focus ring.
    const auto shownWhole = [this, grid, ring](const QString &name) {
        m_view.window->grabWindow();
        QQuickItem *card = item(name);
        const QRectF area = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        return ring->isVisible() && grid->mapRectToScene(QRectF(0, 0, grid->width(), grid->height())).contains(area)
               && ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height())).contains(area);
    };

    QTest::keyClick(window, Qt::Key_Right);
    QCOMPARE(focused(), QStringLiteral("anime-2"));
    // With two columns, Down from card 2 lands on card 4.
    QTest::keyClick(window, Qt::Key_Down); // two columns
    QCOMPARE(focused(), QStringLiteral("anime-4"));
    QTRY_VERIFY(shownWhole(QStringLiteral("anime-4")));
    QTest::keyClick(window, Qt::Key_PageDown);
    // Drops the six-character prefix "anime-", so "anime-12" gives 12.
    const int paged = focused().mid(6).toInt();
    // Page Down must move past card 4 without reaching the last card of the page.
    QVERIFY2(paged > 4 && paged < 24, qPrintable(focused()));
    QTRY_VERIFY(shownWhole(focused()));
    // Page Down scrolled the grid away from where it started.
    QVERIFY(grid->property("contentY").toReal() > top);
    QTest::keyClick(window, Qt::Key_End);
    QCOMPARE(focused(), QStringLiteral("anime-24"));
    QTRY_VERIFY(shownWhole(QStringLiteral("anime-24")));
    QTest::keyClick(window, Qt::Key_Home);
    QCOMPARE(focused(), QStringLiteral("anime-1"));
    QTRY_VERIFY(shownWhole(QStringLiteral("anime-1")));
}

void tst_CatalogTab::returningKeepsThePagesAndTheScroll()
{
    // Back from an anime page the catalog loads the pages it shows again and puts them in
    // place: the same pages, the grid where it was scrolled, a renamed title updated in its cell.
    openTab();
    m_clock.advance(300ms);
    QTRY_VERIFY(!m_model->loading());
    QQuickItem *grid = item(QStringLiteral("catalog-grid"));
    QMetaObject::invokeMethod(grid, "positionViewAtEnd");
    QTRY_COMPARE(m_model->items()->count(), 48);
    QTRY_VERIFY(!m_model->loading());
    // Index 30 is card anime-31, since ids start at 1; the second argument places it at the top of
    // the view.
    QMetaObject::invokeMethod(grid, "positionViewAtIndex", Q_ARG(int, 30), Q_ARG(int, 0 /* Beginning */));
    m_view.window->grabWindow();
    const qreal scrolled = grid->property("contentY").toReal();
    QVERIFY(scrolled > 1000);
    QTRY_VERIFY(item(QStringLiteral("anime-31")));
    const QPointF cell = item(QStringLiteral("anime-31"))->mapToScene(QPointF());
    const qsizetype before = listRequests().size();

    // Set before opening the page, so the reload after the return carries the new name.
    m_renamed = true;
    click(item(QStringLiteral("anime-31")));
    QQuickItem *stack = item(QStringLiteral("stack-1"));
    QTRY_COMPARE(stack->property("depth").toInt(), 2);
    QTRY_VERIFY(!stack->property("busy").toBool());
    QTRY_VERIFY(!m_model->shown());
    QMetaObject::invokeMethod(stack, "popScreen");
    QTRY_VERIFY(m_model->shown());
    // No wait of its own after a return, and no reset after the usual one.
    m_clock.advance(300ms);
    QTRY_VERIFY(!m_model->loading() && listRequests().size() > before);
    // Exactly two requests: pages 1 and 2, the pages the grid held before leaving.
    QCOMPARE(listRequests().size(), before + 2);
    QCOMPARE(queryValue(listRequests().at(before), QStringLiteral("page")), QStringLiteral("1"));
    QCOMPARE(queryValue(listRequests().at(before + 1), QStringLiteral("page")), QStringLiteral("2"));
    QTRY_VERIFY(!stack->property("busy").toBool());
    m_view.window->grabWindow();
    QCOMPARE(m_model->page(), 2);
    QCOMPARE(m_model->items()->count(), 48);
    // Index 1 holds id 2, the renamed title, updated in place.
    QCOMPARE(m_model->items()->list().at(1).title, QStringLiteral("Тайтл 2, новое имя"));
    // The same scroll position and the same cell position show the pages were put back without
    // moving the grid.
    QCOMPARE(grid->property("contentY").toReal(), scrolled);
    QCOMPARE(item(QStringLiteral("anime-31"))->mapToScene(QPointF()), cell);
}

QTEST_MAIN(tst_CatalogTab)
#include "tst_CatalogTab.moc"
