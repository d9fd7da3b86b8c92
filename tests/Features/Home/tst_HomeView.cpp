// The home tab in QML inside the root view, over a real store against the HTTPS test server:
// its states (loading, error without content, error under older content), the continue-watching
// row appearing with a saved resume point, and the screens it opens: the featured title, the
// notifications placeholder, the schedule with its entries, the catalog by rating and the news
// articles.

#include "App/RootViewHarness.h"

#include "Support/Settled.h"
#include "Support/StoreFixture.h"

#include <QPointer>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextDocument>
#include <QTest>
#include <QUrlQuery>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

namespace {

// Returns the scene point at the middle of the item, so synthetic clicks land on the item itself
// rather than on its top-left corner; a 100 by 40 item placed at scene (10, 20) gives (60, 40).
QPoint centre(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Returns the value of the "sort" query item, which picks the handler for an /anime request; a
// request with no such item gives a key that is not in the handler table, so it gets the default
// answer set where the route is registered.
QString sortOf(const TestServer::Request &request)
{
    return QUrlQuery(request.query).queryItemValue(QStringLiteral("sort"));
}

// Canned list bodies, each wrapped by envelope. The trending list has two titles, and only the
// first carries a rating. The recent list has one ongoing title with a banner, and the featured
// card shows that title.
const QByteArray kTrending = envelope(R"({"items":[{"id":1,"title_ru":"Первый","rating":9.1},{"id":2,"title_ru":"Второй"}]})");
const QByteArray kRecent = envelope(R"({"items":[{"id":7,"title_ru":"Свежий","status":"ongoing","banner":"banners/7.jpg"}]})");
// Two news items cover both card variants: the first has an image, HTML content with an entity and
// published_at, and the second has plain content, no image and only created_at, so its date line
// has to come from that field.
const QByteArray kNews = envelope(R"({"items":[{"id":10,"title":"С картинкой","image":"news/10.jpg","content":"<p>Раз &amp; два</p>",)"
                                  R"("published_at":"2025-06-02"},{"id":11,"title":"Без картинки","content":"Текст","created_at":"2025-05-01"}]})");

} // namespace

// Each test gets a new fixture and server from init, but the view starts only when the test calls
// start. A test can therefore change routes or handlers first. Tests drive the QML through object
// names, and screen changes are checked on the home tab's stack.
class tst_HomeView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstStartShowsTheFeed();
    void loadingThenErrorWithoutContent();
    void errorUnderOlderContent();
    void continueWatchingAppearsWithAResumePoint();
    void pullingTheFeedDownReloadsIt();
    void featuredCardOpensTheAnimePage();
    void notificationsPlaceholderForGuests();
    void ratingOpensTheCatalogByRating();
    void newsOpenTheirArticle();
    void scheduleEntriesOpenTheirTitle();
    void hostileTextsStayPlain();

private:
    // Makes the store from the fixture and starts the root view on it, reporting the harness error
    // text if the start fails; any route or handler a test wants in place for the first load must
    // be set before this call.
    void start();
    // Clicks the item with this object name through the harness and uses the name as the failure
    // message when the click cannot be made.
    void click(const QString &name);
    // Waits for the stack of the home tab to end its transition at `depth`.
    void settle(int depth);
    // Looks up an item by object name in the running view; the QTRY checks on this pointer show
    // that it can be null until a delegate has been made.
    QQuickItem *item(const QString &name) const { return m_view.item(name); }
    // The stack that belongs to the home tab; depth, busy, currentItem and zoomRects are read from
    // it.
    QQuickItem *stack() const { return item(QStringLiteral("stack-0")); }
    QQuickItem *current() const { return stack()->property("currentItem").value<QQuickItem *>(); }
    // Pops the top screen of the home stack and waits until the stack is one level shallower and
    // idle.
    void back();
    // Scrolls the feed to its end, where the news cards are made.
    void showNews();

    // Owns the HTTPS test server and makes the store; it is reset last in cleanup.
    std::unique_ptr<StoreFixture> m_fx;
    // Maps a sort key to the /anime response. The table is shared with the route lambda, so
    // inserts made later in a test, even after start, change what the next request gets.
    std::shared_ptr<QHash<QString, TestServer::Handler>> m_handlers;
    // Made only by start, so it is empty in tests that fail before the view runs.
    std::unique_ptr<ExposedStore> m_store;
    RootViewHarness m_view;
};

// Registers the default routes for every test: the /anime list picks its answer by sort key, and
// the news list and the two news articles and title 7 each have a fixed answer.
void tst_HomeView::init()
{
    m_fx = std::make_unique<StoreFixture>();
    m_handlers = std::make_shared<QHash<QString, TestServer::Handler>>();
    m_handlers->insert(QStringLiteral("rating"), TestServer::json(200, kTrending));
    m_handlers->insert(QStringLiteral("updated"), TestServer::json(200, kRecent));
    // The lambda captures the shared table by value, so it keeps the table alive for as long as
    // the route exists and sees every later insert.
    m_fx->server.route("GET", QStringLiteral("/api/v1/anime"), [handlers = m_handlers](const std::shared_ptr<TestServer::Exchange> &exchange) {
        // A sort key that is not in the table falls back to the trending body.
        handlers->value(sortOf(exchange->request()), TestServer::json(200, kTrending))(exchange);
    });
    m_fx->server.route("GET", QStringLiteral("/api/v1/news"), TestServer::json(200, kNews));
    m_fx->server.route("GET", QStringLiteral("/api/v1/news/10"),
                       TestServer::json(200, envelope(R"({"id":10,"title":"Статья","image":"news/10.jpg","content":"<p>Полный &lt;текст&gt;</p>"})")));
    m_fx->server.route("GET", QStringLiteral("/api/v1/news/11"),
                       TestServer::json(200, envelope(R"({"id":11,"title":"Без картинки","content":"Текст"})")));
    m_fx->server.route("GET", QStringLiteral("/api/v1/anime/7"), TestServer::json(200, envelope(R"({"id":7,"title_ru":"Свежий"})")));
}

// Stops the view first, while its store still exists, and then drops the store before the fixture
// that made it, which is the reverse of the creation order.
void tst_HomeView::cleanup()
{
    m_view.stop();
    m_store.reset();
    m_fx.reset();
}

void tst_HomeView::start()
{
    m_store = m_fx->makeStore();
    QVERIFY2(m_view.start(*m_store), qPrintable(m_view.error));
}

void tst_HomeView::click(const QString &name)
{
    QVERIFY2(m_view.click(item(name)), qPrintable(name));
}

// Waits for the expected depth first and then for busy to clear, so both the push or pop and its
// transition have finished before a test reads currentItem.
void tst_HomeView::settle(int depth)
{
    QTRY_COMPARE(stack()->property("depth").toInt(), depth);
    QTRY_VERIFY(!stack()->property("busy").toBool());
}

void tst_HomeView::back()
{
    // The depth is read before the pop so the target is one less; at depth 2 it waits for 1.
    const int depth = stack()->property("depth").toInt();
    QMetaObject::invokeMethod(stack(), "popScreen");
    settle(depth - 1);
}

void tst_HomeView::showNews()
{
    // The news section must be visible before the scroll; positionViewAtEnd then brings the news
    // into view so their delegates are made, and the wait ends once the first card exists.
    QTRY_VERIFY(item(QStringLiteral("home-news"))->isVisible());
    QMetaObject::invokeMethod(item(QStringLiteral("home-scroll")), "positionViewAtEnd");
    QTRY_VERIFY(item(QStringLiteral("home.news.10")));
}

void tst_HomeView::firstStartShowsTheFeed()
{
    start();
    QQuickItem *home = item(QStringLiteral("home-root"));
    // Nothing else is checked until the home root reports that it has settled.
    QTRY_VERIFY(home->property("settled").toBool());
    QVERIFY(item(QStringLiteral("home-brand"))->isVisible());
    // The feed that grew under the first frame still shows its top: the greeting is on screen.
    QTRY_VERIFY(!item(QStringLiteral("home-scroll"))->property("moving").toBool());
    // The brand's top edge in scene coordinates is at or below zero's line, meaning the feed was
    // not left scrolled past its greeting.
    QVERIFY(item(QStringLiteral("home-brand"))->mapToScene(QPointF(0, 0)).y() >= 0);
    QVERIFY(item(QStringLiteral("home.notifications"))->isVisible());
    QVERIFY(item(QStringLiteral("home.featured"))->isVisible());
    QCOMPARE(item(QStringLiteral("home-featured-title"))->property("text").toString(), QStringLiteral("Свежий"));
    QVERIFY(item(QStringLiteral("home-recent"))->isVisible());
    QVERIFY(item(QStringLiteral("home-trending"))->isVisible());
    QVERIFY(item(QStringLiteral("home-links"))->isVisible());
    QVERIFY(item(QStringLiteral("home-news"))->isVisible());
    QVERIFY(!item(QStringLiteral("home-continue"))->isVisible());
    QVERIFY(!item(QStringLiteral("home-error"))->isVisible());
    QVERIFY(!item(QStringLiteral("home-loading"))->isVisible());

    // The news cards: plain text, a picture only where the item has one, the date line.
    showNews();
    QTRY_VERIFY(item(QStringLiteral("home.news.11")));
    QQuickItem *withPicture = item(QStringLiteral("home.news.10"));
    QQuickItem *without = item(QStringLiteral("home.news.11"));
    QVERIFY(withPicture && without);
    QVERIFY(findItem(withPicture, QStringLiteral("news-image"))->isVisible());
    QVERIFY(!findItem(without, QStringLiteral("news-image"))->isVisible());
    // The card shows the content as plain text: the paragraph tags are gone and &amp; is decoded
    // to &.
    QCOMPARE(findItem(withPicture, QStringLiteral("news-text"))->property("text").toString(), QStringLiteral("Раз & два"));
    QCOMPARE(findItem(withPicture, QStringLiteral("news-date"))->property("text").toString(), QStringLiteral("2025-06-02"));
    QCOMPARE(findItem(without, QStringLiteral("news-date"))->property("text").toString(), QStringLiteral("2025-05-01"));

    // Another tab and back: nothing is requested again.
    const qsizetype requests = m_fx->server.requests().size();
    // Three requests: the two /anime lists (rating and updated sorts) plus the news list.
    QCOMPARE(requests, 3);
    // Switches to another tab and then back by clicking the middle of the tab buttons, then waits
    // until the home root is hidden and shown again.
    QTest::mouseClick(m_view.window.get(), Qt::LeftButton, {}, centre(item(QStringLiteral("tab-3"))));
    QTRY_VERIFY(!home->isVisible());
    QTest::mouseClick(m_view.window.get(), Qt::LeftButton, {}, centre(item(QStringLiteral("tab-0"))));
    QTRY_VERIFY(home->isVisible());
    // The store's API session is waited on to settle before the count is compared, so a request
    // still in flight cannot slip past the check.
    QVERIFY(settled(m_store->api().session()));
    QCOMPARE(m_fx->server.requests().size(), requests);
}

void tst_HomeView::loadingThenErrorWithoutContent()
{
    // The rating list request is held unanswered, so only it waits on the server while the view
    // shows its loading state.
    m_handlers->insert(QStringLiteral("rating"), TestServer::hold());
    start();
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    QTRY_VERIFY(item(QStringLiteral("home-loading"))->isVisible());
    QVERIFY(!item(QStringLiteral("home.featured"))->isVisible());
    QVERIFY(!item(QStringLiteral("home-error"))->isVisible());
    QVERIFY(!item(QStringLiteral("home-root"))->property("settled").toBool());

    // The held request gets a 500 with a message, and the error card shows that message as given.
    m_fx->server.waiting().constFirst()->respond(500, failure(QStringLiteral("Рейтинг недоступен")));
    QTRY_VERIFY(item(QStringLiteral("home-error"))->isVisible());
    // Only the header and the error card.
    QVERIFY(!item(QStringLiteral("home-loading"))->isVisible());
    QVERIFY(!item(QStringLiteral("home.featured"))->isVisible());
    QVERIFY(!item(QStringLiteral("home-links"))->isVisible());
    QVERIFY(!item(QStringLiteral("home-recent"))->isVisible());
    QVERIFY(item(QStringLiteral("home-brand"))->isVisible());
    QCOMPARE(item(QStringLiteral("home-error"))->property("message").toString(), QStringLiteral("Рейтинг недоступен"));
    QTRY_VERIFY(item(QStringLiteral("home-root"))->property("settled").toBool());

    // The retry loads the whole feed again.
    m_handlers->insert(QStringLiteral("rating"), TestServer::json(200, kTrending));
    QQuickItem *retry = findItem(item(QStringLiteral("home-error")), QStringLiteral("retry"));
    QVERIFY(retry && retry->isVisible());
    QTest::mouseClick(m_view.window.get(), Qt::LeftButton, {}, centre(retry));
    QTRY_VERIFY(item(QStringLiteral("home.featured"))->isVisible());
    QTRY_VERIFY(!item(QStringLiteral("home-error"))->isVisible());
    QTRY_VERIFY(item(QStringLiteral("home-news"))->isVisible());
}

void tst_HomeView::errorUnderOlderContent()
{
    start();
    QTRY_VERIFY(item(QStringLiteral("home-news"))->isVisible());
    // From now on the updated sort fails with 503 and no message of its own, so the card text
    // comes from the status, as the next check expects.
    m_handlers->insert(QStringLiteral("updated"), TestServer::json(503, failure(QString())));
    // The model's retry is called directly, because the error card is not on screen yet to offer
    // its button.
    QObject *model = item(QStringLiteral("home-root"))->property("model").value<QObject *>();
    QMetaObject::invokeMethod(model, "retry");
    QTRY_VERIFY(item(QStringLiteral("home-error"))->isVisible());
    QCOMPARE(item(QStringLiteral("home-error"))->property("message").toString(), QStringLiteral("Ошибка сервера (503)"));
    // The older content stays above it; the news come again.
    QVERIFY(item(QStringLiteral("home.featured"))->isVisible());
    QVERIFY(item(QStringLiteral("home-links"))->isVisible());
    // Two news requests: the first load and the one sent by the retry.
    QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("news")).size(), 2);
    QTRY_VERIFY(item(QStringLiteral("home-news"))->isVisible());
    QVERIFY(!item(QStringLiteral("home-loading"))->isVisible());
}

void tst_HomeView::continueWatchingAppearsWithAResumePoint()
{
    start();
    QTRY_VERIFY(item(QStringLiteral("home-root"))->property("settled").toBool());
    QVERIFY(!item(QStringLiteral("home-continue"))->isVisible());

    // A resume point of 300 out of 1200 for episode 2 of title 5 gives 300 / 1200 = 0.25, which
    // the card shows as "25%" and as a progress value of 0.25.
    Anime seen;
    seen.id = 5;
    seen.title = QStringLiteral("Начатое");
    m_store->saveProgress(seen, 2, 300, 1200, false);
    QTRY_VERIFY(item(QStringLiteral("home-continue"))->isVisible());
    QTRY_VERIFY(item(QStringLiteral("home.continue.5")));
    QQuickItem *card = item(QStringLiteral("home.continue.5"));
    QCOMPARE(findItem(card, QStringLiteral("continue-episode"))->property("text").toString(), QStringLiteral("Серия 2"));
    QCOMPARE(findItem(card, QStringLiteral("continue-percent"))->property("text").toString(), QStringLiteral("25%"));
    QCOMPARE(findItem(card, QStringLiteral("continue-progress"))->property("value").toReal(), 0.25);

    // Tapping the card sets the store's player route to that title and episode without starting
    // over.
    click(QStringLiteral("home.continue.5"));
    QVERIFY(m_store->playerRoute());
    QCOMPARE(m_store->playerRoute()->anime.id, qint64(5));
    QCOMPARE(m_store->playerRoute()->episode, qint64(2));
    QVERIFY(!m_store->playerRoute()->startOver);
}

void tst_HomeView::pullingTheFeedDownReloadsIt()
{
    start();
    QTRY_VERIFY(item(QStringLiteral("home-root"))->property("settled").toBool());
    // Two /anime requests after the first load; the pull must add two more.
    QCOMPARE(m_fx->requestsTo(QStringLiteral("anime")).size(), 2);
    // Rendering one frame first means the scene is laid out before the synthetic drag arrives.
    m_view.window->grabWindow();

    // A drag down well past the top.
    QQuickWindow *window = m_view.window.get();
    // Twenty moves of 15 px drag the pointer 300 px down from (195, 300), with 16 ms between
    // events, and release at (195, 600).
    const QPoint from(195, 300);
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 20; ++step)
        QTest::mouseMove(window, from + QPoint(0, step * 15), 16);
    QTest::mouseRelease(window, Qt::LeftButton, {}, from + QPoint(0, 300), 16);
    // The reload sends both /anime lists and the news list again: 4 and 2 requests in total.
    QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("anime")).size(), 4);
    QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("news")).size(), 2);
    QTRY_VERIFY(!item(QStringLiteral("home-root"))->property("model").value<QObject *>()->property("refreshing").toBool());
    // The content stayed on screen throughout.
    QVERIFY(item(QStringLiteral("home.featured"))->isVisible());
}

void tst_HomeView::featuredCardOpensTheAnimePage()
{
    start();
    QTRY_VERIFY(item(QStringLiteral("home.featured"))->isVisible());
    click(QStringLiteral("home.featured"));
    settle(2);
    QQuickItem *page = current();
    QCOMPARE(page->objectName(), QStringLiteral("anime-detail"));
    // The detail page gets title 7, the featured one, and the same store as the home tab.
    QCOMPARE(page->property("anime").value<Anime>().id, qint64(7));
    QCOMPARE(page->property("store").value<QObject *>(), m_store.get());
    // It zoomed out of the card.
    QVERIFY(stack()->property("zoomRects").toList().constLast().isValid());
}

void tst_HomeView::notificationsPlaceholderForGuests()
{
    start();
    // No session means a guest, so the placeholder opens instead of asking for sign-in.
    QVERIFY(!m_store->session());
    click(QStringLiteral("home.notifications"));
    settle(2);
    QCOMPARE(current()->property("title").toString(), QStringLiteral("Уведомления"));
    QVERIFY(!m_store->showAuthentication());
}

void tst_HomeView::ratingOpensTheCatalogByRating()
{
    start();
    QTRY_VERIFY(item(QStringLiteral("home-links"))->isVisible());
    click(QStringLiteral("home.rating"));
    settle(2);
    // The catalog starts sorted by rating with no genre filter, on the same store.
    QCOMPARE(current()->property("initialSort").toString(), QStringLiteral("rating"));
    QCOMPARE(current()->property("initialGenre").toString(), QString());
    QCOMPARE(current()->property("store").value<QObject *>(), m_store.get());
}

void tst_HomeView::newsOpenTheirArticle()
{
    start();
    showNews();
    click(QStringLiteral("home.news.10"));
    settle(2);
    QCOMPARE(current()->objectName(), QStringLiteral("news-detail"));
    QTRY_COMPARE(item(QStringLiteral("news-headline"))->property("text").toString(), QStringLiteral("Статья"));
    // The article body is plain text with its tags removed and &lt; and &gt; decoded.
    QCOMPARE(item(QStringLiteral("news-body"))->property("text").toString(), QStringLiteral("Полный <текст>"));
    // Six pixels between the lines of the text.
    auto *document = item(QStringLiteral("news-body"))->property("textDocument").value<QQuickTextDocument *>();
    QVERIFY(document);
    const QTextBlockFormat format = document->textDocument()->begin().blockFormat();
    // LineDistanceHeight adds the lineHeight value as space between lines, so 6.0 here means 6
    // pixels.
    QCOMPARE(format.lineHeightType(), int(QTextBlockFormat::LineDistanceHeight));
    QCOMPARE(format.lineHeight(), 6.0);
    QVERIFY(item(QStringLiteral("news-picture"))->isVisible());
    back();

    // Opened again, the article is fetched again.
    click(QStringLiteral("home.news.10"));
    settle(2);
    // The article is requested again when it is opened again: two requests to news/10 in total.
    QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("news/10")).size(), 2);
    back();

    click(QStringLiteral("home.news.11"));
    settle(2);
    QTRY_COMPARE(item(QStringLiteral("news-headline"))->property("text").toString(), QStringLiteral("Без картинки"));
    // Item 11 has no image, so the article's picture stays hidden.
    QVERIFY(!item(QStringLiteral("news-picture"))->isVisible());
}

void tst_HomeView::scheduleEntriesOpenTheirTitle()
{
    // The schedule route exists only in this test: Friday is listed first with title 7, and Monday
    // second with title 8, whose detail request is held.
    m_fx->server.route("GET", QStringLiteral("/api/v1/schedule"),
                       TestServer::json(200, envelope(R"({"schedule":{"friday":[{"id":7,"schedule_time":"22:00","title_ru":"Свежий"}],)"
                                                      R"("monday":[{"id":8,"schedule_time":"18:00","title_ru":"Пн"}]}})")));
    m_fx->server.route("GET", QStringLiteral("/api/v1/anime/8"), TestServer::hold());
    start();
    QTRY_VERIFY(item(QStringLiteral("home-links"))->isVisible());
    click(QStringLiteral("home.schedule"));
    settle(2);
    QCOMPARE(current()->objectName(), QStringLiteral("schedule-view"));
    QTRY_VERIFY(item(QStringLiteral("schedule-entry-friday-7")));
    // Monday is placed above Friday although the response lists Friday first, so the days follow
    // the week and not the order of the response.
    QVERIFY(item(QStringLiteral("schedule-day-monday"))->mapToScene(QPointF()).y() <
            item(QStringLiteral("schedule-day-friday"))->mapToScene(QPointF()).y());
    QVERIFY(!item(QStringLiteral("schedule-empty"))->isVisible());
    // The entry title joins the time and the title with two spaces.
    QCOMPARE(item(QStringLiteral("schedule-entry-monday-8"))->property("title").toString(), QStringLiteral("18:00  Пн"));

    // A second tap while the title request runs sends nothing.
    click(QStringLiteral("schedule-entry-monday-8"));
    QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("anime/8")).size(), 1);
    QVERIFY(item(QStringLiteral("schedule-entry-monday-8"))->property("busy").toBool());
    click(QStringLiteral("schedule-entry-monday-8"));
    QVERIFY(settled(m_store->api().session(), 1)); // the first one is still held
    QCOMPARE(m_fx->requestsTo(QStringLiteral("anime/8")).size(), 1);
    // Answering the held request clears busy; the body holds no usable title, so no page is
    // pushed.
    m_fx->server.waiting().constFirst()->respond(200, envelope(R"({"id":0})"));
    QTRY_VERIFY(!item(QStringLiteral("schedule-entry-monday-8"))->property("busy").toBool());
    QCOMPARE(stack()->property("depth").toInt(), 2); // no title, no page, no alert
    QVERIFY(!m_store->alert());

    // A title opens its page.
    click(QStringLiteral("schedule-entry-friday-7"));
    settle(3);
    QCOMPARE(current()->objectName(), QStringLiteral("anime-detail"));
    QCOMPARE(current()->property("anime").value<Anime>().id, qint64(7));
}

namespace {

// Texts below `root` that hold markup but would be read as rich text.
QStringList richTexts(QQuickItem *root)
{
    // Walks the item tree depth first and keeps the text of every Text or TextEdit that contains
    // '<' and whose textFormat is not PlainText. An empty result means no markup-bearing text can
    // be read as rich text; text without '<' is ignored whatever its format.
    QStringList found;
    if ((root->inherits("QQuickText") || root->inherits("QQuickTextEdit")) &&
        root->property("text").toString().contains(u'<') && root->property("textFormat").toInt() != Qt::PlainText)
        found.append(root->property("text").toString());
    for (QQuickItem *child : root->childItems())
        found += richTexts(child);
    return found;
}

} // namespace

void tst_HomeView::hostileTextsStayPlain()
{
    // As JSON text: the quotes of the attribute escaped.
    const QByteArray markup = "<b>Жирный</b><img src=\\\"http://127.0.0.1:9/x.png\\\">";
    // The updated sort now returns a featured title and status that both carry markup, while the
    // news, the article and the schedule routes are replaced with bodies that do the same.
    m_handlers->insert(QStringLiteral("updated"),
                       TestServer::json(200, envelope(R"({"items":[{"id":7,"title_ru":")" + markup + R"(","status":"<i>x</i>"}]})")));
    m_fx->server.route("GET", QStringLiteral("/api/v1/news"),
                       TestServer::json(200, envelope(R"({"items":[{"id":10,"title":")" + markup + R"(","content":")" + markup +
                                                      R"(","published_at":")" + markup + R"("}]})")));
    m_fx->server.route("GET", QStringLiteral("/api/v1/news/10"),
                       TestServer::json(200, envelope(R"({"id":10,"title":")" + markup + R"(","content":"&lt;img src=x&gt;"})")));
    m_fx->server.route("GET", QStringLiteral("/api/v1/schedule"),
                       TestServer::json(200, envelope(R"({"schedule":{"monday":[{"id":7,"schedule_time":"<u>1</u>","title_ru":")" +
                                                      markup + R"("}]}})")));
    start();
    QTRY_VERIFY(item(QStringLiteral("home-root"))->property("settled").toBool());
    showNews();
    // The featured title shows the markup literally, with the JSON escapes turned back into plain
    // quotes.
    QCOMPARE(item(QStringLiteral("home-featured-title"))->property("text").toString(),
             QStringLiteral("<b>Жирный</b><img src=\"http://127.0.0.1:9/x.png\">"));
    // The news card strips the tags from the content and keeps only the word inside them.
    QCOMPARE(findItem(item(QStringLiteral("home.news.10")), QStringLiteral("news-text"))->property("text").toString(),
             QStringLiteral("Жирный"));
    // The whole window is scanned, so every home text is checked at once.
    QCOMPARE(richTexts(m_view.window->contentItem()), QStringList());

    click(QStringLiteral("home.news.10"));
    settle(2);
    // The entity-escaped tag in the article body is shown as literal text and never loaded as an
    // image.
    QTRY_COMPARE(item(QStringLiteral("news-body"))->property("text").toString(), QStringLiteral("<img src=x>"));
    QCOMPARE(richTexts(current()), QStringList());
    back();

    m_view.window->grabWindow();
    // showNews left the feed at its end; scrolling back to the top brings the schedule link into
    // reach before it is clicked.
    QMetaObject::invokeMethod(item(QStringLiteral("home-scroll")), "positionViewAtBeginning");
    click(QStringLiteral("home.schedule"));
    settle(2);
    // The Monday entry carries markup in both its time and its title.
    QTRY_VERIFY(item(QStringLiteral("schedule-entry-monday-7")));
    QCOMPARE(richTexts(current()), QStringList());
}

// QTEST_MAIN creates the application and runs every private slot as a test, calling init before
// each test and cleanup after it.
QTEST_MAIN(tst_HomeView)
#include "tst_HomeView.moc"
