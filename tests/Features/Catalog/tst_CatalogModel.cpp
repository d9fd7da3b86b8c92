// The catalog screen's model over a real store and client, against the HTTPS test server, with
// the 0.3 s wait in virtual time: what goes on the wire, paging and its end, repeats, stale
// replies, errors and retry, the empty text, the genre list and the filter sheet's actions.

#include "Features/Catalog/CatalogModel.h"

#include "Core/OffThread.h"
#include "Core/Service/APIClient.h"
#include "Support/Awaited.h"
#include "Support/LargeTreeFrees.h"
#include "Support/ManualClock.h"
#include "Support/Posted.h"
#include "Support/ReplyReads.h"
#include "Support/Running.h"
#include "Support/StoreFixture.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <functional>

using namespace std::chrono_literals;

namespace {

// Builds one title object with `id` standing in both for the id and inside the Russian title, so
// each title is distinct by id.
QByteArray animeJSON(qint64 id)
{
    return QStringLiteral(R"({"id":%1,"title_ru":"Тайтл %1","year":2024,"type":"tv"})").arg(id).toUtf8();
}

// One list page: the titles of `ids`, and "total_pages" unless it is negative.
QByteArray pageBody(const QList<qint64> &ids, int totalPages)
{
    // Each id becomes one title object; they are joined by commas into the "items" array below.
    QByteArrayList items;
    for (qint64 id : ids)
        items.append(animeJSON(id));
    // The outer object is left open so the optional "pagination" part can be appended before it is
    // closed; ids {5, 2} with 3 pages give {"items":[…5…,…2…],"pagination":{"total_pages":3}}.
    QByteArray data = "{\"items\":[" + items.join(',') + "]";
    if (totalPages >= 0)
        data += ",\"pagination\":{\"total_pages\":" + QByteArray::number(totalPages) + "}";
    return envelope(data + "}");
}

// Page n of a long list: 24 fresh ids.
QList<qint64> idsOfPage(int page)
{
    QList<qint64> ids;
    // Pages never overlap: with 24 titles a page, page 1 holds ids 1 to 24 and page 2 holds 25 to
    // 48; the qint64 cast keeps the product from being computed in int.
    for (int k = 1; k <= CatalogModel::kPageSize; ++k)
        ids.append(qint64(page - 1) * CatalogModel::kPageSize + k);
    return ids;
}

int pageOf(const TestServer::Request &request)
{
    // Reads the "page" query item of a recorded or waiting request; QString::toInt gives 0 when
    // the item is missing or not a number.
    return QUrlQuery(request.query).queryItemValue(QStringLiteral("page")).toInt();
}

// The ids in the order the model lists them, for comparing whole lists including order and
// repeats.
QList<qint64> shownIDs(const CatalogModel &model)
{
    QList<qint64> ids;
    for (const Anime &anime : model.items()->list())
        ids.append(anime.id);
    return ids;
}

} // namespace

// Each test gets a fresh fixture, store and model from init(), so no server routes, held exchanges
// or clock time carry over between tests.
class tst_CatalogModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsEmpty();
    void requestQuery_data();
    void requestQuery();
    void presetGenreIsSentBeforeTheGenreListArrives();
    void totalPages_data();
    void totalPages();
    void pagesAppendWithoutRepeats();
    void largePageIsReadAndFreedOffTheGUIThread_data();
    void largePageIsReadAndFreedOffTheGUIThread();
    void addingAPageCopiesNoIDSet_data();
    void addingAPageCopiesNoIDSet();
    void repliesThatAreNotPages_data();
    void repliesThatAreNotPages();
    void nextPageRefusedWhileLoading();
    void buttonInViewLoadsByItselfUntilAnEmptyPage();
    void typingWaitsForAPause();
    void newScreenAsksForThePageTwice();
    void replyForOldFiltersIsDropped();
    void resetWinsOverRunningNextPage();
    void leavingCancelsSilently();
    void returnReloadsThePagesInPlace();
    void errorAndRetry_data();
    void errorAndRetry();
    void emptyResultsText_data();
    void emptyResultsText();
    void genreList_data();
    void genreList();
    void failedGenreListKeepsTheEarlierOne();
    void filterSheetChoicesReachTheRequest();
    void resetFiltersKeepsTheSearch();
    void openingTheSheetSendsNothing();
    void notifiesOnlyOnRealChanges();
    void pullToRefresh();

private:
    // Serves "anime" pages from `pages` (by page number), or holds them while `holding`.
    void servePages(std::function<QByteArray(int)> pages);
    // Only the anime list requests are counted, so the genre request sent beside them never
    // changes these counts.
    QList<TestServer::Request> listRequests() const { return m_fx->requestsTo(QStringLiteral("anime")); }
    // Answers one exchange the server is holding unanswered; once answered it leaves the waiting
    // list, so calling this twice with index 0 answers two held requests in turn.
    void answer(int waitingIndex, const QByteArray &body);
    // Loads pages 1 to n through the next-page path.
    void loadPages(int n);

    // Owns the test server and makes the store; it is released last in cleanup().
    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
    // Holds a raw pointer to m_store, so it must be destroyed before the store.
    std::unique_ptr<CatalogModel> m_model;
    ManualClock m_clock;
    // Called by the anime route at request time, so servePages() can swap the pages a test serves
    // without routing again.
    std::function<QByteArray(int)> m_pages;
    // While true the anime route leaves each request waiting, and the test answers it itself
    // through answer().
    bool m_holding = false;
};

// The default list has 3 pages of 24 titles, and the genre list holds a single genre with the slug
// "drama"; tests override either route as they need.
void tst_CatalogModel::init()
{
    m_fx = std::make_unique<StoreFixture>();
    m_store = m_fx->makeStore();
    m_holding = false;
    servePages([](int page) { return pageBody(idsOfPage(page), 3); });
    m_fx->server.route("GET", "/api/v1/genres",
                       TestServer::json(200, envelope(R"({"genres":[{"id":1,"name":"Драма","slug":"drama"}]})")));
    // The second argument is the preset genre; an empty one means no genre filter, which gives the
    // "|rating||||" request id seen in startsEmpty().
    m_model = std::make_unique<CatalogModel>(QStringLiteral("rating"), QString());
    m_model->setClock(m_clock);
    m_model->setStore(m_store.get());
}

// Teardown runs in reverse of how init() builds things: the model points at the store, and the
// store was made by the fixture.
void tst_CatalogModel::cleanup()
{
    m_model.reset();
    m_store.reset();
    m_fx.reset();
}

void tst_CatalogModel::servePages(std::function<QByteArray(int)> pages)
{
    m_pages = std::move(pages);
    // The lambda reads m_holding and m_pages on every request, so flipping the flag or serving new
    // pages affects the next request, including ones already routed.
    m_fx->server.route("GET", "/api/v1/anime", [this](const std::shared_ptr<TestServer::Exchange> &exchange) {
        // A held exchange is left untouched and stays in server.waiting() until answer() replies
        // to it.
        if (!m_holding)
            TestServer::json(200, m_pages(pageOf(exchange->request())))(exchange);
    });
}

void tst_CatalogModel::answer(int waitingIndex, const QByteArray &body)
{
    // Held exchanges are listed in the order their requests arrived;
    // resetWinsOverRunningNextPage() relies on index 0 being the older page-2 request.
    const auto waiting = m_fx->server.waiting();
    // QVERIFY returns only from this helper, so the failure is recorded but the calling test goes
    // on.
    QVERIFY(waitingIndex < waiting.size());
    TestServer::json(200, body)(waiting.at(waitingIndex));
}

// Every step waits for that load to finish and checks that the page counter moved by exactly one,
// so page n's reply must have been accepted before page n + 1 is asked for.
void tst_CatalogModel::loadPages(int n)
{
    for (int page = 1; page <= n; ++page) {
        m_model->loadMore();
        QTRY_VERIFY(!m_model->loading());
        QCOMPARE(m_model->page(), page);
    }
}

// Nothing has been loaded yet: page 0, one assumed page, no titles, no request sent.
void tst_CatalogModel::startsEmpty()
{
    QCOMPARE(m_model->page(), 0);
    QCOMPARE(m_model->totalPages(), 1);
    QVERIFY(!m_model->loading());
    QVERIFY(!m_model->error());
    QCOMPARE(m_model->items()->count(), 0);
    QCOMPARE(m_model->sort(), QStringLiteral("rating"));
    // The request id joins search, sort, status, kind, year and genre with '|'; with only the sort
    // set it reads "|rating||||".
    QCOMPARE(m_model->requestID(), QStringLiteral("|rating||||"));
    // The first display offers the button (which asks for page 1 at once) under the placeholder.
    QVERIFY(m_model->canLoadMore());
    QVERIFY(m_model->showsEmpty());
    QVERIFY(!m_model->settled());
    QVERIFY(!m_model->showFilters());
    QVERIFY(m_model->genres().isEmpty());
}

// Expected queries list their items alphabetically (genre, limit, page, search, sort, status,
// type, year); filters left empty are missing from the query.
void tst_CatalogModel::requestQuery_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("sort");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("genre");
    QTest::addColumn<QString>("query");

    QTest::newRow("sort alone") << "" << "rating" << "" << "" << "" << "" << "limit=24&page=1&sort=rating";
    QTest::newRow("announced") << "" << "rating" << "announced" << "" << "" << "" << "limit=24&page=1&sort=rating&status=announced";
    // The kind column is sent under the "type" key.
    QTest::newRow("a series is sent as type") << "" << "views" << "" << "tv" << "" << "" << "limit=24&page=1&sort=views&type=tv";
    // The year is not checked or trimmed: " 20x" goes out with its space encoded, as "%2020x".
    QTest::newRow("year as typed") << "" << "date" << "" << "" << " 20x" << "" << "limit=24&page=1&sort=date&year=%2020x";
    // Every character in "/&?=#" is percent-encoded, so the search stays a single query item and
    // cannot split the query or end it early.
    QTest::newRow("everything, search encoded as a query item")
        << "Лис/тропа & ?=#" << "name" << "ongoing" << "movie" << "2024" << "sci-fi"
        << "genre=sci-fi&limit=24&page=1&search=%D0%9B%D0%B8%D1%81%2F%D1%82%D1%80%D0%BE%D0%BF%D0%B0%20%26%20%3F%3D%23"
           "&sort=name&status=ongoing&type=movie&year=2024";
}

void tst_CatalogModel::requestQuery()
{
    QFETCH(QString, search);
    QFETCH(QString, sort);
    QFETCH(QString, status);
    QFETCH(QString, kind);
    QFETCH(QString, year);
    QFETCH(QString, genre);
    QFETCH(QString, query);

    m_model->setSearch(search);
    m_model->setSort(sort);
    m_model->setStatus(status);
    m_model->setKind(kind);
    m_model->setYear(year);
    m_model->setGenre(genre);
    // Checks the request id right after the setters, before any load has run.
    QCOMPARE(m_model->requestID(), QStringList({search, sort, status, kind, year, genre}).join(u'|'));
    // The appearance starts the 300 ms wait; the clock advance below ends it, and QTRY then waits
    // in real time for the HTTPS reply.
    m_model->setAppears(true);
    m_clock.advance(300ms);
    QTRY_VERIFY(!m_model->loading());

    const auto requests = listRequests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, QByteArray("GET"));
    QCOMPARE(requests[0].path, QStringLiteral("/api/v1/anime"));
    QCOMPARE(requests[0].query, query);
    QVERIFY(requests[0].body.isEmpty());
    // A list load is a bare GET: no body and no Content-Type header.
    QVERIFY(!requests[0].hasHeader("Content-Type"));
    QCOMPARE(m_model->items()->count(), 24);
}

// The genre list is held for the whole test, so the preset genre must reach the request while the
// model knows no genres at all.
void tst_CatalogModel::presetGenreIsSentBeforeTheGenreListArrives()
{
    m_fx->server.route("GET", "/api/v1/genres", TestServer::hold());
    CatalogModel model(QStringLiteral("rating"), QStringLiteral("mecha"));
    model.setClock(m_clock);
    model.setStore(m_store.get());
    model.setAppears(true);
    m_clock.advance(300ms);
    QTRY_VERIFY(!model.loading());
    QCOMPARE(listRequests().size(), 1);
    QCOMPARE(listRequests()[0].query, QStringLiteral("genre=mecha&limit=24&page=1&sort=rating"));
    QVERIFY(model.genres().isEmpty());
    // The preset stays selected even though the empty genre list cannot offer it.
    QCOMPARE(model.genre(), QStringLiteral("mecha"));
}

// A reported 0 or a missing total counts as one page; "2 after page 3" shows that the total never
// drops below the pages already loaded, so it stays 3 and no further page is offered.
void tst_CatalogModel::totalPages_data()
{
    QTest::addColumn<QList<int>>("reported"); // "total_pages" of pages 1, 2, ...; -1 absent
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("totalPages");
    QTest::addColumn<bool>("more");

    QTest::newRow("5 after page 1") << QList<int>{5} << 1 << 5 << true;
    QTest::newRow("0 after page 1") << QList<int>{0} << 1 << 1 << false;
    QTest::newRow("absent after page 1") << QList<int>{-1} << 1 << 1 << false;
    QTest::newRow("2 after page 3") << QList<int>{5, 5, 2} << 3 << 3 << false;
    QTest::newRow("last of 2") << QList<int>{2, 2} << 2 << 2 << false;
}

void tst_CatalogModel::totalPages()
{
    QFETCH(QList<int>, reported);
    QFETCH(int, pages);
    QFETCH(int, totalPages);
    QFETCH(bool, more);

    // reported.value(page - 1, -1) gives -1 for pages past the list, so those pages report no
    // total at all.
    servePages([reported](int page) { return pageBody(idsOfPage(page), reported.value(page - 1, -1)); });
    loadPages(pages);
    QCOMPARE(m_model->totalPages(), totalPages);
    QCOMPARE(m_model->canLoadMore(), more);
    QCOMPARE(m_model->items()->count(), 24 * pages);
}

// Page 1 {5, 2, 2, 9} shows 5, 2, 9 because the repeat inside the page is dropped; page 2 {9, 1,
// 5, 7} adds only 1 and 7 because 9 and 5 are already shown; the result is 5, 2, 9, 1, 7.
void tst_CatalogModel::pagesAppendWithoutRepeats()
{
    servePages([](int page) {
        return page == 1 ? pageBody({5, 2, 2, 9}, 2) : pageBody({9, 1, 5, 7}, 2);
    });
    loadPages(2);
    QCOMPARE(shownIDs(*m_model), (QList<qint64>{5, 2, 9, 1, 7}));
    // The second request still asks for page 2 although page 1 held only four titles: the counter
    // follows pages, not titles.
    QCOMPARE(pageOf(listRequests()[1]), 2);
}

void tst_CatalogModel::largePageIsReadAndFreedOffTheGUIThread_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<QList<qint64>>("shown");
    // Each page is far beyond what is read in place; the second repeats half of the first.
    constexpr int kTitles = 2000;
    const auto range = [](qint64 first, qint64 last) {
        QList<qint64> ids;
        for (qint64 id = first; id <= last; ++id)
            ids.append(id);
        return ids;
    };
    // 2000 titles on page 1 give ids 1 to 2000; page 2 adds 2001 to 3000, so after two pages the
    // list runs from 1 to 3000 with no repeat.
    QTest::newRow("first page") << 1 << range(1, kTitles);
    QTest::newRow("next page repeating shown titles") << 2 << range(1, kTitles + kTitles / 2);
}

void tst_CatalogModel::largePageIsReadAndFreedOffTheGUIThread()
{
    QFETCH(int, pages);
    QFETCH(QList<qint64>, shown);
    constexpr qint64 kTitles = 2000;
    const auto body = [](int page) {
        QList<qint64> ids;
        for (qint64 k = 1; k <= kTitles; ++k)
            ids.append((page - 1) * kTitles / 2 + k);
        return pageBody(ids, 2);
    };
    // This precondition makes sure the body exceeds the APIClient threshold for reading in place,
    // so the test takes the worker path and not the small-reply one.
    QVERIFY(body(1).size() > APIClient::kInPlaceUnwrapBytes);
    servePages(body);

    LargeTreeFrees frees;
    qsizetype freedWhenShown = -1;
    QObject listening;
    // Takes a snapshot of the free count each time the shown count changes; the last snapshot is
    // taken when the final titles appear.
    connect(m_model->items(), &CatalogItems::countChanged, &listening, [&] { freedWhenShown = frees.count(); });
    loadPages(pages);
    QCOMPARE(shownIDs(*m_model), shown);
    // Waits for the worker pool to finish, so any tree freed late is counted before the comparison
    // below.
    workerPool().waitForDone();
    // Every tree of the replies was gone before their titles reached the screen: the titles
    // were read where the replies were decoded, and the trees freed there.
    QVERIFY(frees.count() > 0);
    QCOMPARE(freedWhenShown, frees.count());
    QVERIFY(!frees.anyOnGUIThread());
}

void tst_CatalogModel::addingAPageCopiesNoIDSet_data()
{
    QTest::addColumn<int>("titles");
    // The two rows take both reading paths, so the id-set rule is checked for each of them.
    QTest::newRow("small page, read in place") << CatalogModel::kPageSize;
    QTest::newRow("large page, read on a worker") << 2000;
}

void tst_CatalogModel::addingAPageCopiesNoIDSet()
{
    // The shown ids are read against on the reader's side; by the time the page lands nobody
    // else may hold them, or adding its ids would copy the whole set on the GUI thread.
    QFETCH(int, titles);
    // Pages do not overlap (page p holds ids (p - 1) * titles + 1 to p * titles), so every id of
    // page 2 is actually added.
    servePages([titles](int page) {
        QList<qint64> ids;
        for (qint64 k = 1; k <= titles; ++k)
            ids.append(qint64(page - 1) * titles + k);
        return pageBody(ids, 3);
    });
    // Each insertion overwrites the value, so the last write comes from the second page; an empty
    // optional would mean no rows were ever inserted.
    std::optional<bool> unsharedWhenAdding; // as the second page lands
    QObject listening;
    connect(m_model->items(), &QAbstractItemModel::rowsAboutToBeInserted, &listening,
            [&] { unsharedWhenAdding = m_model->items()->ids().isDetached(); });
    loadPages(2);
    QCOMPARE(m_model->items()->count(), 2 * titles);
    QCOMPARE(unsharedWhenAdding, std::optional<bool>(true));
}

// None of these bodies is an error: bad or missing items just yield fewer titles, while the total
// is still taken from "pagination".
void tst_CatalogModel::repliesThatAreNotPages_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("count");
    QTest::newRow("items missing") << envelope(R"({"pagination":{"total_pages":4}})") << 0;
    QTest::newRow("items not a list") << envelope(R"({"items":{"id":1},"pagination":{"total_pages":4}})") << 0;
    // Only one of the five entries is counted, and the string "4" still counts as a total of 4, as
    // the test checks.
    QTest::newRow("titles without a usable id are skipped")
        << envelope(R"({"items":[{"id":0},{"title_ru":"x"},{"id":"abc"},{"id":"12"},7],"pagination":{"total_pages":"4"}})") << 1;
}

// After page 1 of 4, more pages are offered even when page 1 showed no titles.
void tst_CatalogModel::repliesThatAreNotPages()
{
    QFETCH(QByteArray, body);
    QFETCH(int, count);
    servePages([body](int) { return body; });
    loadPages(1);
    QCOMPARE(m_model->items()->count(), count);
    QCOMPARE(m_model->totalPages(), 4);
    QVERIFY(m_model->canLoadMore());
    QVERIFY(!m_model->error());
}

// The second loadMore() arrives while the first is held and is ignored: one waiting exchange, and
// no button offered meanwhile.
void tst_CatalogModel::nextPageRefusedWhileLoading()
{
    m_holding = true;
    m_model->loadMore();
    m_model->loadMore();
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    QVERIFY(m_model->loading());
    QVERIFY(!m_model->canLoadMore());
    answer(0, pageBody(idsOfPage(1), 3));
    QTRY_VERIFY(!m_model->loading());
    QCOMPARE(listRequests().size(), 1);
    QCOMPARE(m_model->page(), 1);
}

// Setting moreOnScreen(true) loads the next page by itself, and each load clears the flag, so each
// loop pass has to set it again.
void tst_CatalogModel::buttonInViewLoadsByItselfUntilAnEmptyPage()
{
    // Of 5 pages, the third has no titles.
    servePages([](int page) { return pageBody(page == 3 ? QList<qint64>() : idsOfPage(page), 5); });
    for (int page = 1; page <= 3; ++page) {
        m_model->setMoreOnScreen(true);
        QTRY_COMPARE(m_model->page(), page);
        QTRY_VERIFY(!m_model->loading());
        QVERIFY(!m_model->moreOnScreen()); // the load hid the button until the screen measures it again
    }
    QCOMPARE(listRequests().size(), 3);

    // After the empty page the button stays, for a tap.
    m_model->setMoreOnScreen(true);
    // Runs posted work so that any load queued by the flag would have begun before the checks that
    // none did.
    deliverPosted();
    QVERIFY(!m_model->loading());
    QCOMPARE(listRequests().size(), 3);
    QVERIFY(m_model->canLoadMore());
    // A tap still loads after an empty page: loadMore() fetches page 4.
    m_model->loadMore();
    QTRY_COMPARE(m_model->page(), 4);
    QTRY_VERIFY(!m_model->loading());

    // A page with titles lets it load by itself again, and so does a new series.
    m_model->setMoreOnScreen(true);
    QTRY_COMPARE(m_model->page(), 5);
    QTRY_VERIFY(!m_model->loading());
    // load(true) starts a new series: page 1 again, and the button loads by itself afterwards.
    awaited(m_model->load(true));
    QCOMPARE(m_model->page(), 1);
    m_model->setMoreOnScreen(true);
    QTRY_COMPARE(m_model->page(), 2);
    QTRY_VERIFY(!m_model->loading());
    // Seven requests in all: pages 1 to 3, page 4 by tap, page 5 by itself, then page 1 of the new
    // series and its page 2.
    QCOMPARE(listRequests().size(), 7);
}

// Each edit restarts the 300 ms wait: three gaps of 299 ms pass with no request, and 1 ms after
// the last edit the load starts, sending only the last text "лис".
void tst_CatalogModel::typingWaitsForAPause()
{
    m_model->setAppears(true);
    for (const QString &text : {QStringLiteral("л"), QStringLiteral("ли"), QStringLiteral("лис")}) {
        m_model->setSearch(text);
        m_clock.advance(299ms);
        QVERIFY(!m_model->loading());
    }
    m_clock.advance(1ms);
    QVERIFY(m_model->loading());
    QTRY_VERIFY(!m_model->loading());
    const auto requests = listRequests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].query, QStringLiteral("limit=24&page=1&search=%D0%BB%D0%B8%D1%81&sort=rating"));
    // The genre list loads once, at the appearance (its request runs beside the list's and may
    // reach the server after it).
    QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("genres")).size(), 1);
}

// The button's load(false) sends page 1 at once; 300 ms later the appearance starts a new series
// and sends page 1 again under a new generation.
void tst_CatalogModel::newScreenAsksForThePageTwice()
{
    m_holding = true;
    m_model->setAppears(true);
    Running button(m_model->load(false)); // the button of the first display appears
    QTRY_COMPARE(listRequests().size(), 1);
    const QUuid first = m_model->generation();
    m_clock.advance(300ms);
    QTRY_COMPARE(listRequests().size(), 2);
    QCOMPARE(pageOf(listRequests()[0]), 1);
    QCOMPARE(pageOf(listRequests()[1]), 1);
    QVERIFY(m_model->generation() != first);

    // The first series is dropped; the progress stays until the reset's answer.
    answer(0, pageBody({1, 2}, 1));
    QVERIFY(button.wait());
    QCOMPARE(m_model->items()->count(), 0);
    QVERIFY(m_model->loading());
    QVERIFY(!m_model->settled());
    answer(0, pageBody({77}, 1));
    QTRY_VERIFY(!m_model->loading());
    QVERIFY(m_model->settled());
    QCOMPARE(shownIDs(*m_model), (QList<qint64>{77}));
    QCOMPARE(m_model->page(), 1);
}

// The load begins under the empty search; the search changes before its reply comes back, so that
// reply no longer matches the filters.
void tst_CatalogModel::replyForOldFiltersIsDropped()
{
    m_holding = true;
    Running load(m_model->load(false));
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    m_model->setSearch(QStringLiteral("тропа"));
    answer(0, pageBody({1, 2, 3}, 3));
    QVERIFY(load.wait());
    // Nothing changes, the progress included, until the reload of the new filters runs.
    QCOMPARE(m_model->items()->count(), 0);
    QCOMPARE(m_model->page(), 0);
    QVERIFY(m_model->loading());

    m_holding = false;
    // A new appearance plus the 300 ms wait sends the reload under the new search; the reply is
    // served at once, since holding is off again.
    m_model->setAppears(true);
    m_clock.advance(300ms);
    QTRY_VERIFY(!m_model->loading());
    QCOMPARE(listRequests().size(), 2);
    QCOMPARE(QUrlQuery(listRequests()[1].query).queryItemValue(QStringLiteral("search"), QUrl::FullyDecoded),
             QStringLiteral("тропа"));
    QCOMPARE(m_model->items()->count(), 24);
}

// After page 1, load(false) continues the series and asks for page 2; the refresh clears the list
// at once and asks for page 1 beside it.
void tst_CatalogModel::resetWinsOverRunningNextPage()
{
    loadPages(1);
    m_holding = true;
    Running next(m_model->load(false));
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    QCOMPARE(pageOf(m_fx->server.waiting()[0]->request()), 2);

    m_model->refresh(); // pull to refresh
    QCOMPARE(m_model->items()->count(), 0);
    QTRY_COMPARE(m_fx->server.waiting().size(), 2);
    QCOMPARE(pageOf(m_fx->server.waiting()[1]->request()), 1);
    // The page-2 reply arrives first and is dropped: the list stays empty and the model keeps
    // loading until the page-1 reply lands.
    answer(0, pageBody(idsOfPage(2), 3));
    QVERIFY(next.wait());
    QCOMPARE(m_model->items()->count(), 0);
    QVERIFY(m_model->loading());
    answer(0, pageBody({100, 101}, 3));
    QTRY_VERIFY(!m_model->refreshing());
    QCOMPARE(shownIDs(*m_model), (QList<qint64>{100, 101}));
    QCOMPARE(m_model->page(), 1);
}

// Leaving while a load is held ends the loading state without setting an error and closes the
// pending connection.
void tst_CatalogModel::leavingCancelsSilently()
{
    m_holding = true;
    m_model->setAppears(true);
    m_clock.advance(300ms);
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    QVERIFY(m_model->loading());
    const std::shared_ptr<TestServer::Exchange> exchange = m_fx->server.waiting()[0];
    m_model->setAppears(false);
    QTRY_VERIFY(!m_model->loading());
    QVERIFY(!m_model->error());
    QTRY_VERIFY(!exchange->isConnected()); // the load was aborted
}

void tst_CatalogModel::returnReloadsThePagesInPlace()
{
    // A return with the same filters loads the pages shown again, one after another, and keeps
    // every title shown until they are in; leaving meanwhile cancels it silently and keeps them;
    // filters changed while away start from the first page.
    m_model->setAppears(true);
    m_clock.advance(300ms);
    QTRY_VERIFY(m_model->settled());
    m_model->loadMore();
    QTRY_COMPARE(m_model->page(), 2);
    QTRY_VERIFY(!m_model->loading());
    const QList<qint64> shown = shownIDs(*m_model);
    QCOMPARE(shown.size(), 48);
    const qsizetype before = m_fx->requestsTo(QStringLiteral("anime")).size();

    m_model->setAppears(false);
    m_holding = true;
    // A return with unchanged filters starts reloading with no 300 ms wait; the request appears
    // without advancing the clock.
    m_model->setAppears(true);
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    QVERIFY(m_model->loading());
    m_model->setAppears(false);
    QTRY_VERIFY(!m_model->loading());
    QVERIFY(!m_model->error());
    QCOMPARE(shownIDs(*m_model), shown);

    m_holding = false;
    m_model->setAppears(true);
    QTRY_VERIFY(!m_model->loading());
    QList<int> pages;
    // `before` counted the requests before the held one, so mid(before + 1) skips that cancelled
    // request and leaves only the reload's pages 1 and 2.
    for (const TestServer::Request &request : m_fx->requestsTo(QStringLiteral("anime")).mid(before + 1))
        pages.append(pageOf(request));
    QCOMPARE(pages, QList<int>({1, 2}));
    QCOMPARE(shownIDs(*m_model), shown);
    QCOMPARE(m_model->page(), 2);
    QCOMPARE(m_model->totalPages(), 3);

    // Changing the search while away makes the next return a new series: after the usual wait only
    // page 1 is shown.
    m_model->setAppears(false);
    m_model->setSearch(QStringLiteral("лис"));
    m_model->setAppears(true);
    m_clock.advance(300ms);
    QTRY_COMPARE(m_model->page(), 1);
    QTRY_VERIFY(!m_model->loading());
    QCOMPARE(m_model->items()->count(), 24);
}

// Rows cover a service message passed through, a blank message replaced by one carrying the
// status, and a body that is not JSON on page 3.
void tst_CatalogModel::errorAndRetry_data()
{
    QTest::addColumn<int>("goodPages"); // pages that load before the failure
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");

    QTest::newRow("first page, service text") << 0 << 503 << failure(QStringLiteral("Каталог обновляется")) << "Каталог обновляется";
    QTest::newRow("first page, blank text") << 0 << 500 << failure(QString()) << "Ошибка сервера (500)";
    QTest::newRow("page 3, not JSON") << 2 << 200 << QByteArray("<html>") << "Сервер вернул неожиданный ответ. Попробуйте ещё раз.";
}

void tst_CatalogModel::errorAndRetry()
{
    QFETCH(int, goodPages);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);

    // Shared through a pointer, so the route lambda, which copies its captures, sees the switch to
    // false before the retry.
    auto failing = std::make_shared<bool>(true);
    m_fx->server.route("GET", "/api/v1/anime", [=](const std::shared_ptr<TestServer::Exchange> &exchange) {
        const int page = pageOf(exchange->request());
        // Only page goodPages + 1 fails; any other page is served normally, out of 5 pages.
        if (*failing && page == goodPages + 1)
            TestServer::json(status, body)(exchange);
        else
            TestServer::json(200, pageBody(idsOfPage(page), 5))(exchange);
    });
    if (goodPages > 0)
        loadPages(goodPages);
    // Captured to tell whether the retry kept the series or started a new one.
    const QUuid generation = m_model->generation();
    m_model->loadMore();
    QTRY_VERIFY(!m_model->loading());
    QCOMPARE(m_model->error(), std::optional<QString>(message));
    QCOMPARE(m_model->page(), goodPages);
    QCOMPARE(m_model->items()->count(), 24 * goodPages);
    // After a failure neither the button nor the empty placeholder is shown; the error replaces
    // both.
    QVERIFY(!m_model->canLoadMore());
    QVERIFY(!m_model->showsEmpty());

    // Retry: the same page again when titles are shown, else a new series from page 1.
    *failing = false;
    m_model->retry();
    // retry() clears the error at once, before its load has finished.
    QVERIFY(!m_model->error());
    QTRY_VERIFY(!m_model->loading());
    QCOMPARE(pageOf(listRequests().last()), goodPages + 1);
    // A new generation appears only when no titles were shown (goodPages == 0); otherwise the
    // failed page is fetched again within the same series.
    QCOMPARE(m_model->generation() != generation, goodPages == 0);
    QCOMPARE(m_model->page(), goodPages + 1);
    QCOMPARE(m_model->items()->count(), 24 * (goodPages + 1));
}

void tst_CatalogModel::emptyResultsText_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("title");
    // The search is trimmed: spaces alone count as no search, and " Лиса " is quoted as «Лиса».
    QTest::newRow("no search") << "" << "Ничего не найдено";
    QTest::newRow("spaces only") << "   " << "Ничего не найдено";
    QTest::newRow("search text") << " Лиса " << "Ничего не найдено по запросу «Лиса»";
}

void tst_CatalogModel::emptyResultsText()
{
    QFETCH(QString, search);
    QFETCH(QString, title);
    // Every page is empty and reports 0 pages, so one page is assumed and no more are offered.
    servePages([](int) { return pageBody({}, 0); });
    m_model->setSearch(search);
    m_model->setAppears(true);
    m_clock.advance(300ms);
    // The placeholder stays hidden while the first load is still running.
    QVERIFY(!m_model->showsEmpty()); // loading
    QTRY_VERIFY(!m_model->loading());
    QVERIFY(m_model->showsEmpty());
    QVERIFY(!m_model->canLoadMore());
    QCOMPARE(m_model->emptyTitle(), title);
    QCOMPARE(m_model->emptyMessage(), QStringLiteral("Проверьте написание или попробуйте другой запрос."));
}

void tst_CatalogModel::genreList_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("labels");
    // Kept in the service's order: id 0 and the entry without an id are dropped, while the string
    // id "7" is accepted.
    QTest::newRow("in the service's order, bad ids dropped")
        << QByteArray(R"({"genres":[{"id":4,"name":"Драма","slug":"drama"},{"id":0,"name":"Нет","slug":"no"},)"
                      R"({"id":"7","name":"Меха","slug":"mecha"},{"name":"Без id"}]})")
        << QStringList{QStringLiteral("Все"), QStringLiteral("Драма"), QStringLiteral("Меха")};
    QTest::newRow("not a list") << QByteArray(R"({"genres":"drama"})") << QStringList{QStringLiteral("Все")};
    // The padding pushes the reply past the APIClient's one-at-a-time threshold, which the test
    // uses to choose the reading checks.
    QTest::newRow("a reply of megabytes, read where it is decoded")
        << QByteArray(R"({"genres":[{"id":4,"name":"Драма","slug":"drama"}],"more":[)" + LargeReplyReading::items(3000)
                      + "]}")
        << QStringList{QStringLiteral("Все"), QStringLiteral("Драма")};
}

void tst_CatalogModel::genreList()
{
    QFETCH(QByteArray, data);
    QFETCH(QStringList, labels);
    m_fx->server.route("GET", "/api/v1/genres", TestServer::json(200, envelope(data)));
    std::optional<LargeReplyReading> reading;
    QObject context;
    // For the large reply the list pages are held, so the genre reply is the only large one read;
    // the reading is marked shown when genresChanged fires.
    if (data.size() > APIClient::kOneAtATimeUnwrapBytes) {
        m_holding = true; // only the genres are read
        reading.emplace();
        connect(m_model.get(), &CatalogModel::genresChanged, &context, [&] { reading->shown(); });
    }
    QSignalSpy changed(m_model.get(), &CatalogModel::genresChanged);
    m_model->setAppears(true);
    QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("genres")).size(), 1);
    // The model's genres exclude the leading "Все" option, hence one fewer than the labels.
    QTRY_COMPARE(int(m_model->genres().size()), int(labels.size() - 1));
    if (reading)
        reading->verify();
    QCOMPARE(m_fx->requestsTo(QStringLiteral("genres"))[0].query, QString());
    QStringList shown;
    for (const QVariant &option : m_model->genreOptions())
        shown.append(option.toMap().value(QStringLiteral("label")).toString());
    QCOMPARE(shown, labels);
    // "Все" carries an empty value, which means no genre filter.
    QCOMPARE(m_model->genreOptions()[0].toMap().value(QStringLiteral("value")).toString(), QString());
    if (labels.size() > 2) {
        // The option's value is the slug and its id is a number, even though the service sent the
        // id as the string "7".
        QCOMPARE(m_model->genreOptions()[2].toMap().value(QStringLiteral("value")).toString(), QStringLiteral("mecha"));
        QCOMPARE(m_model->genreOptions()[2].toMap().value(QStringLiteral("id")).toLongLong(), 7);
    }
}

// Each appearance fetches the genre list again; a failed second fetch keeps the first list and
// shows no error.
void tst_CatalogModel::failedGenreListKeepsTheEarlierOne()
{
    m_model->setAppears(true);
    QTRY_COMPARE(m_model->genres().size(), 1);
    m_model->setAppears(false);
    m_fx->server.route("GET", "/api/v1/genres", TestServer::json(500, failure(QStringLiteral("нет"))));
    m_model->setAppears(true);
    QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("genres")).size(), 2);
    m_clock.advance(300ms);
    QTRY_VERIFY(!m_model->loading());
    QCOMPARE(m_model->genres().size(), 1);
    QCOMPARE(m_model->genres()[0].slug, QStringLiteral("drama"));
    QVERIFY(!m_model->error()); // the genre failure shows nowhere
}

// The wait restarts on every write: status at 0 ms, kind and genre at 100 ms, years at 100, 300,
// 500 and 700 ms; nothing is sent by 900 ms, and one request goes out at 1000 ms, 300 ms after the
// last write.
void tst_CatalogModel::filterSheetChoicesReachTheRequest()
{
    m_model->setAppears(true);
    m_model->setShowFilters(true);
    // The sheet's writes one after another, the year key by key: one reload, with the last values.
    m_model->setStatus(QStringLiteral("announced"));
    m_clock.advance(100ms);
    m_model->setKind(QStringLiteral("tv"));
    m_model->setGenre(QStringLiteral("drama"));
    for (const QString &year : {QStringLiteral("2"), QStringLiteral("20"), QStringLiteral("202"), QStringLiteral("2024")}) {
        m_model->setYear(year);
        m_clock.advance(200ms);
    }
    QCOMPARE(listRequests().size(), 0);
    m_clock.advance(100ms);
    QTRY_VERIFY(!m_model->loading());
    QCOMPARE(listRequests().size(), 1);
    QCOMPARE(listRequests()[0].query,
             QStringLiteral("genre=drama&limit=24&page=1&sort=rating&status=announced&type=tv&year=2024"));
    QVERIFY(m_model->showFilters()); // the sheet stays open meanwhile

    // "Все" takes the filter out of the request.
    m_model->setStatus(QString());
    m_clock.advance(300ms);
    QTRY_VERIFY(!m_model->loading());
    QCOMPARE(listRequests().size(), 2);
    QCOMPARE(listRequests()[1].query, QStringLiteral("genre=drama&limit=24&page=1&sort=rating&type=tv&year=2024"));
}

// resetFilters() puts the sort back to "rating", clears status, kind, year and genre, keeps the
// search, and still sends just one request after the wait.
void tst_CatalogModel::resetFiltersKeepsTheSearch()
{
    m_model->setSearch(QStringLiteral("море"));
    m_model->setSort(QStringLiteral("name"));
    m_model->setStatus(QStringLiteral("finished"));
    m_model->setKind(QStringLiteral("ova"));
    m_model->setYear(QStringLiteral("2019"));
    m_model->setGenre(QStringLiteral("drama"));
    m_model->setAppears(true);
    m_model->resetFilters();
    QCOMPARE(m_model->requestID(), QStringLiteral("море|rating||||"));
    m_clock.advance(300ms);
    QTRY_VERIFY(!m_model->loading());
    QCOMPARE(listRequests().size(), 1);
    QCOMPARE(listRequests()[0].query, QStringLiteral("limit=24&page=1&search=%D0%BC%D0%BE%D1%80%D0%B5&sort=rating"));
}

void tst_CatalogModel::openingTheSheetSendsNothing()
{
    m_model->setAppears(true);
    m_clock.advance(300ms);
    QTRY_VERIFY(!m_model->loading());
    QCOMPARE(listRequests().size(), 1);
    m_model->setShowFilters(true);
    // Writing the sort already in use is no change, so opening and closing the sheet starts no
    // wait and sends no request, even after 5 s.
    m_model->setSort(QStringLiteral("rating")); // the option already chosen
    m_model->setShowFilters(false);
    m_clock.advance(5s);
    QCoreApplication::processEvents();
    QCOMPARE(listRequests().size(), 1);
    QVERIFY(!m_model->loading());
}

// Setters that repeat the current value emit nothing: one searchChanged and one requestIDChanged
// for two identical searches and an unchanged sort.
void tst_CatalogModel::notifiesOnlyOnRealChanges()
{
    QSignalSpy search(m_model.get(), &CatalogModel::searchChanged);
    QSignalSpy requestID(m_model.get(), &CatalogModel::requestIDChanged);
    QSignalSpy loading(m_model.get(), &CatalogModel::loadingChanged);
    QSignalSpy page(m_model.get(), &CatalogModel::pageChanged);
    QSignalSpy more(m_model.get(), &CatalogModel::canLoadMoreChanged);
    m_model->setSearch(QStringLiteral("a"));
    m_model->setSearch(QStringLiteral("a"));
    m_model->setSort(QStringLiteral("rating"));
    QCOMPARE(search.size(), 1);
    QCOMPARE(requestID.size(), 1);
    loadPages(1);
    // The loading flag switches twice, on and then off, and the page changes once, from 0 to 1.
    QCOMPARE(loading.size(), 2);
    QCOMPARE(page.size(), 1);
    QCOMPARE(more.size(), 2); // off while loading, on again for page 2 of 3
}

// refresh() drops to page 0 and sets refreshing at once; once it finishes only page 1's titles
// remain, and page 2's are gone.
void tst_CatalogModel::pullToRefresh()
{
    loadPages(2);
    m_model->refresh();
    QVERIFY(m_model->refreshing());
    QCOMPARE(m_model->page(), 0);
    QTRY_VERIFY(!m_model->refreshing());
    QCOMPARE(m_model->page(), 1);
    QCOMPARE(shownIDs(*m_model), idsOfPage(1));
    QCOMPARE(pageOf(listRequests().last()), 1);
}

// Runs under a QCoreApplication with no GUI; the event loop still drives the network and the QTRY
// waits.
QTEST_GUILESS_MAIN(tst_CatalogModel)
#include "tst_CatalogModel.moc"
