// The comments of a title over a real store and client against the HTTPS test server: the
// rows and their rules, paging by fifty with repeats dropped, the counter kept by overtaken
// replies, writing (body, clearing, failures, text typed meanwhile), likes, deletion, guests,
// and the draft kept by title for the session.

#include "Features/Comments/CommentsModel.h"

#include "Data/AppStore.h"
#include "Core/Service/APIClient.h"
#include "Support/Awaited.h"
#include "Support/ReplyReads.h"
#include "Support/Settled.h"
#include "Support/StoreFixture.h"

#include <QTest>
#include <QUrlQuery>

// init only routes the server; each slot fills m_pages and then calls signIn, which creates the
// store and model, so the first load already sees that slot's pages.
class tst_CommentsModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstPageRequest();
    void rows_data();
    void rows();
    void moreOffered_data();
    void moreOffered();
    void nextPageDropsRepeats();
    void largePageIsReadAndFreedOffTheGUIThread_data();
    void largePageIsReadAndFreedOffTheGUIThread();
    void emptyFirstPageWithMorePages();
    void overtakenNextPageKeepsTheCounter();
    void failedNextPageKeepsThePage();
    void failedReloadKeepsTheList();
    void canSend_data();
    void canSend();
    void sendBody_data();
    void sendBody();
    void textTypedDuringASendStays();
    void failedSendKeepsTheComposer();
    void likeReloadsOnlyPage1();
    void deletion();
    void guestReplyAndLike();
    void revealedStaysRevealed();
    void draftOutlivesTheScreen();

private:
    void signIn(bool signedIn = true);
    // Every GET for this title's comments, whatever its page, in the order the server received
    // them.
    QList<TestServer::Request> pages() const { return m_fx->requestsTo(QStringLiteral("comments/anime/7")); }
    static QString pageOf(const TestServer::Request &request)
    {
        return QUrlQuery(request.query).queryItemValue(QStringLiteral("page"));
    }
    // Items are joined as raw JSON, so an empty string gives an empty list; total_pages is written
    // unquoted and defaults to one page.
    static QByteArray page(const QByteArray &items, const QByteArray &totalPages = "1")
    {
        return envelope("{\"items\":[" + items + "],\"pagination\":{\"total_pages\":" + totalPages + "}}");
    }
    void loaded(bool more);

    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
    std::unique_ptr<CommentsModel> m_model;
    QMap<QString, QByteArray> m_pages; // by page number; missing pages are held
    int m_status = 200;
    // When set, create, like and delete requests get no answer and wait in server.waiting() until
    // the test responds to them.
    bool m_holdPost = false;
    int m_postStatus = 200;
};

void tst_CommentsModel::init()
{
    m_fx = std::make_unique<StoreFixture>();
    m_pages = {{QStringLiteral("1"), page(R"({"id":1,"content":"первый"})")}};
    m_status = 200;
    m_holdPost = false;
    m_postStatus = 200;
    // A non-200 m_status fails every page. Otherwise a page present in m_pages is answered, and
    // any other page is left unanswered in server.waiting().
    m_fx->server.route("GET", "/api/v1/comments/anime/7", [this](const std::shared_ptr<TestServer::Exchange> &exchange) {
        const QString number = pageOf(exchange->request());
        if (m_status != 200)
            TestServer::json(m_status, failure("Сервис недоступен"))(exchange);
        else if (m_pages.contains(number))
            TestServer::json(200, m_pages.value(number))(exchange);
    });
    // One handler serves all three routes; the "*" method lets both the POST and the DELETE reach
    // it, and a 200 answers with an empty envelope.
    const auto answer = [this](const std::shared_ptr<TestServer::Exchange> &exchange) {
        if (!m_holdPost)
            TestServer::json(m_postStatus, m_postStatus == 200 ? envelope("{}") : failure("Не удалось"))(exchange);
    };
    // The like and delete paths are fixed to comment id 3, so only that id is served.
    for (const char *path : {"/api/v1/comments", "/api/v1/comments/3/like", "/api/v1/comments/3"})
        m_fx->server.route("*", QString::fromLatin1(path), answer);
}

void tst_CommentsModel::cleanup()
{
    m_model.reset();
    m_store.reset();
    m_fx.reset();
}

void tst_CommentsModel::signIn(bool signedIn)
{
    // Signing in gives account 7, so rows with user_id 7 are the user's own. Calling signIn again
    // replaces both store and model, as rows does to switch to a guest.
    m_store = signedIn ? m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7)) : m_fx->makeStore();
    m_model = std::make_unique<CommentsModel>();
    m_model->setStore(m_store.get());
    Anime anime;
    anime.id = 7;
    anime.title = QStringLiteral("Звёздный почтальон");
    // Id 7 matches the comments/anime/7 route, and the title is what title() reports.
    m_model->setAnime(anime);
}

void tst_CommentsModel::loaded(bool more)
{
    // false loads page 1 again, and true asks for the page after the current one; both are awaited
    // until done.
    awaited(m_model->load(more));
}

void tst_CommentsModel::firstPageRequest()
{
    // A guest can still read: page 1 is requested with a limit of 50.
    signIn(false);
    m_model->setAppears(true);
    QTRY_VERIFY(m_model->content()->hasValue());
    QCOMPARE(pages().size(), 1);
    const QUrlQuery query(pages().first().query);
    QCOMPARE(query.queryItemValue("page"), QStringLiteral("1"));
    QCOMPARE(query.queryItemValue("limit"), QStringLiteral("50"));
    QCOMPARE(m_model->title(), QStringLiteral("Звёздный почтальон"));
    // Each appearance loads page 1 again.
    m_model->setAppears(false);
    m_model->setAppears(true);
    QTRY_COMPARE(pages().size(), 2);
}

void tst_CommentsModel::rows_data()
{
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("reply");
    QTest::addColumn<bool>("own");
    QTest::addColumn<QString>("likes");
    QTest::addColumn<bool>("liked");

    QTest::newRow("plain") << QByteArray(R"({"id":3,"user_id":8})") << false << false << false << "0" << false;
    // Truthy spoiler values hide the row: true, 1, "1", "TRUE" and "Yes". false, 0 and "no" do
    // not.
    QTest::newRow("spoiler true") << QByteArray(R"({"id":3,"is_spoiler":true})") << true << false << false << "0" << false;
    QTest::newRow("spoiler 1") << QByteArray(R"({"id":3,"is_spoiler":1})") << true << false << false << "0" << false;
    QTest::newRow("spoiler text 1") << QByteArray(R"({"id":3,"is_spoiler":"1"})") << true << false << false << "0" << false;
    QTest::newRow("spoiler TRUE") << QByteArray(R"({"id":3,"is_spoiler":"TRUE"})") << true << false << false << "0" << false;
    QTest::newRow("spoiler Yes") << QByteArray(R"({"id":3,"is_spoiler":"Yes"})") << true << false << false << "0" << false;
    QTest::newRow("spoiler false") << QByteArray(R"({"id":3,"is_spoiler":false})") << false << false << false << "0" << false;
    QTest::newRow("spoiler 0") << QByteArray(R"({"id":3,"is_spoiler":0})") << false << false << false << "0" << false;
    QTest::newRow("spoiler no") << QByteArray(R"({"id":3,"is_spoiler":"no"})") << false << false << false << "0" << false;
    // Only a positive parent_id makes a reply; 0 and -2 leave the row a top-level comment.
    QTest::newRow("reply") << QByteArray(R"({"id":3,"parent_id":99})") << false << true << false << "0" << false;
    QTest::newRow("parent 0") << QByteArray(R"({"id":3,"parent_id":0})") << false << false << false << "0" << false;
    QTest::newRow("parent negative") << QByteArray(R"({"id":3,"parent_id":-2})") << false << false << false << "0" << false;
    // user_id 7 matches the signed-in account, and likes_count comes back as the string "12".
    QTest::newRow("own") << QByteArray(R"({"id":3,"user_id":7,"likes_count":12,"liked_by_me":true})") << false << false
                         << true << "12" << true;
}

void tst_CommentsModel::rows()
{
    QFETCH(QByteArray, item);
    QFETCH(bool, hidden);
    QFETCH(bool, reply);
    QFETCH(bool, own);
    QFETCH(QString, likes);
    QFETCH(bool, liked);
    // The id 0 item and the id-less item are dropped, and the later id 3 is dropped as a repeat;
    // since every checked field comes from the tested item, the first copy is the one kept.
    m_pages[QStringLiteral("1")] = page(R"({"id":0},{"content":"без id"},)" + item
                                        + R"(,{"id":3,"content":"повтор"})");
    signIn();
    loaded(false);
    QCOMPARE(m_model->rows().size(), 1);
    const QVariantMap row = m_model->rows().first().toMap();
    QCOMPARE(m_model->isHidden(row), hidden);
    QCOMPARE(row.value("reply").toBool(), reply);
    QCOMPARE(row.value("own").toBool(), own);
    QCOMPARE(row.value("likes").toString(), likes);
    QCOMPARE(row.value("liked").toBool(), liked);

    // A guest never owns a comment.
    signIn(false);
    loaded(false);
    QVERIFY(!m_model->rows().first().toMap().value("own").toBool());
}

void tst_CommentsModel::moreOffered_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("more");
    // hasMore is true only when total_pages exceeds the current page 1, so a missing count, 0 or 1
    // all give false.
    QTest::newRow("missing") << envelope(R"({"items":[{"id":1}]})") << false;
    QTest::newRow("0") << page(R"({"id":1})", "0") << false;
    QTest::newRow("1") << page(R"({"id":1})", "1") << false;
    QTest::newRow("3") << page(R"({"id":1})", "3") << true;
}

void tst_CommentsModel::moreOffered()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, more);
    m_pages[QStringLiteral("1")] = body;
    signIn();
    loaded(false);
    QCOMPARE(m_model->page(), 1);
    QCOMPARE(m_model->hasMore(), more);
}

void tst_CommentsModel::nextPageDropsRepeats()
{
    m_pages[QStringLiteral("1")] = page(R"({"id":1,"created_at":"вчера, 12:00 <b>"},{"id":2})", "3");
    // Page 2 repeats ids 2 and 1, so the merged list gains only id 3 and keeps the first-seen
    // order 1, 2, 3.
    m_pages[QStringLiteral("2")] = page(R"({"id":2},{"id":3},{"id":1})", "3");
    signIn();
    loaded(false);
    loaded(true);
    QCOMPARE(pageOf(pages().last()), QStringLiteral("2"));
    QCOMPARE(m_model->page(), 2);
    QCOMPARE(m_model->totalPages(), 3);
    QStringList ids;
    for (const QVariant &row : m_model->rows())
        ids << row.toMap().value("id").toString();
    QCOMPARE(ids, QStringList({"1", "2", "3"}));
    // The date as the service wrote it.
    QCOMPARE(m_model->rows().first().toMap().value("createdAt").toString(), QStringLiteral("вчера, 12:00 <b>"));
}

void tst_CommentsModel::largePageIsReadAndFreedOffTheGUIThread_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("shown");
    // Each page is far beyond what is read in place; the second repeats half of the first.
    QTest::newRow("first page") << 1 << 3000;
    QTest::newRow("next page merged, repeats dropped") << 2 << 4500;
}

void tst_CommentsModel::largePageIsReadAndFreedOffTheGUIThread()
{
    QFETCH(int, pages);
    QFETCH(int, shown);
    m_pages[QStringLiteral("1")] = page(LargeReplyReading::items(3000), "2");
    m_pages[QStringLiteral("2")] = page(LargeReplyReading::items(3000, 1501), "2");
    QVERIFY(m_pages.value(QStringLiteral("1")).size() > APIClient::kOneAtATimeUnwrapBytes);
    signIn();
    // Earlier pages are loaded before the connection is made, so reading only observes the load
    // being measured; for two pages this loads page 1 first.
    for (int before = 1; before < pages; ++before)
        loaded(before > 1);

    LargeReplyReading reading;
    QObject context;
    connect(m_model.get(), &CommentsModel::rowsChanged, &context, [&] { reading.shown(); });
    loaded(pages > 1);
    QCOMPARE(m_model->rows().size(), shown);
    QCOMPARE(m_model->rows().last().toMap().value("id").toLongLong(), qint64(pages == 1 ? 3000 : 4500));
    QCOMPARE(m_model->page(), pages);
    // The rows were made where the reply was read, not again on the GUI thread.
    QVERIFY(m_model->rows().isSharedWith(m_model->comments().value()->comments.rows));
    reading.verify();
}

void tst_CommentsModel::emptyFirstPageWithMorePages()
{
    // An empty first page that reports two pages shows the empty state and still offers more.
    m_pages[QStringLiteral("1")] = page("", "2");
    signIn();
    loaded(false);
    QVERIFY(m_model->showsEmpty());
    QVERIFY(m_model->hasMore());
}

void tst_CommentsModel::overtakenNextPageKeepsTheCounter()
{
    m_pages[QStringLiteral("1")] = page(R"({"id":1})", "3");
    signIn();
    loaded(false);
    // "Ещё комментарии" (page 2, held), then a pull to refresh (page 1, held too).
    m_pages.remove(QStringLiteral("1"));
    m_model->loadMore();
    m_model->refresh();
    QTRY_COMPARE(m_fx->server.waiting().size(), 2);
    // The refresh answers first; the next page's reply, overtaken, comes after.
    m_fx->server.waiting().constLast()->respond(200, page(R"({"id":1})", "3"));
    QTRY_VERIFY(!m_model->refreshing());
    m_fx->server.waiting().constFirst()->respond(200, page(R"({"id":2})", "3"));
    QTRY_VERIFY(m_fx->server.waiting().isEmpty());
    QVERIFY(settled(m_store->api().session()));
    QCOMPARE(m_model->rows().size(), 1);
    QCOMPARE(m_model->page(), 1);
    // So the next "Ещё комментарии" asks for page 2, not 3.
    m_pages[QStringLiteral("2")] = page(R"({"id":2})", "3");
    const qsizetype before = pages().size();
    m_model->loadMore();
    QTRY_COMPARE(pages().size(), before + 1);
    QCOMPARE(pageOf(pages().last()), QStringLiteral("2"));
}

void tst_CommentsModel::failedNextPageKeepsThePage()
{
    m_pages[QStringLiteral("1")] = page(R"({"id":1})", "2");
    signIn();
    loaded(false);
    // A failed next page leaves the page number, hasMore and rows as they were, and reports the
    // message from the failure body.
    m_status = 500;
    loaded(true);
    QCOMPARE(m_model->page(), 1);
    QVERIFY(m_model->hasMore());
    QCOMPARE(m_model->rows().size(), 1);
    QCOMPARE(m_model->comments().error(), std::optional<QString>(QStringLiteral("Сервис недоступен")));
}

void tst_CommentsModel::failedReloadKeepsTheList()
{
    m_pages[QStringLiteral("1")] = page(R"({"id":1},{"id":2})", "2");
    m_pages[QStringLiteral("2")] = page(R"({"id":3})", "2");
    signIn();
    loaded(false);
    loaded(true);
    m_status = 500;
    // After pages 1 and 2 (three rows), a failed reload keeps all three and sets the error; the
    // retry then reloads only page 1, leaving two rows on page 1.
    loaded(false);
    QCOMPARE(m_model->rows().size(), 3);
    QVERIFY(m_model->comments().error());
    // The retry loads page 1.
    m_status = 200;
    m_model->retry();
    QTRY_VERIFY(!m_model->comments().loading());
    QVERIFY(!m_model->comments().error());
    QCOMPARE(pageOf(pages().last()), QStringLiteral("1"));
    QCOMPARE(m_model->rows().size(), 2);
    QCOMPARE(m_model->page(), 1);
}

void tst_CommentsModel::canSend_data()
{
    QTest::addColumn<QString>("draft");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("empty") << "" << false;
    // Blank drafts, including newlines and tabs, cannot be sent; text with spaces around it can.
    QTest::newRow("blanks and newlines") << "  \n\t \n" << false;
    QTest::newRow("text") << " ну и финал " << true;
}

void tst_CommentsModel::canSend()
{
    QFETCH(QString, draft);
    QFETCH(bool, enabled);
    signIn();
    m_model->setDraft(draft);
    QCOMPARE(m_model->canSend(), enabled);
}

void tst_CommentsModel::sendBody_data()
{
    QTest::addColumn<bool>("spoiler");
    QTest::addColumn<bool>("replying");
    QTest::newRow("comment") << false << false;
    QTest::newRow("spoiler reply") << true << true;
}

void tst_CommentsModel::sendBody()
{
    QFETCH(bool, spoiler);
    QFETCH(bool, replying);
    // Two pages are loaded so rows are ids 1, 3 and 4; the reply target at index 1 is id 3.
    m_pages[QStringLiteral("1")] = page(R"({"id":1},{"id":3,"username":"lisenok"})", "2");
    m_pages[QStringLiteral("2")] = page(R"({"id":4})", "2");
    signIn();
    loaded(false);
    loaded(true);
    m_model->setDraft(QStringLiteral("  финал!  "));
    m_model->setSpoiler(spoiler);
    if (replying)
        m_model->reply(m_model->rows().at(1));
    if (replying)
        QCOMPARE(m_model->replying()->id, qint64(3));
    awaited(m_model->send());

    const auto posts = m_fx->requestsTo(QStringLiteral("comments"));
    QCOMPARE(posts.size(), 1);
    QCOMPARE(posts.first().method, QByteArray("POST"));
    // The POST carries authorization because the store is signed in.
    QVERIFY(!posts.first().header("Authorization").isEmpty());
    const JSONValue body = *JSONValue::decode(posts.first().body);
    QCOMPARE(body["anime_id"].asNumber(), std::optional<double>(7));
    // The content is sent untrimmed, even though canSend ignores the surrounding blanks.
    QCOMPARE(body["content"].string(), QStringLiteral("  финал!  "));
    QCOMPARE(body["is_spoiler"].asBool(), std::optional<bool>(spoiler));
    // parent_id is in the body only when a reply target is set.
    QCOMPARE(body.contains(QStringLiteral("parent_id")), replying);
    if (replying)
        QCOMPARE(body["parent_id"].asNumber(), std::optional<double>(3));

    // A successful send clears the draft, the spoiler mark and the reply target, then reloads only
    // page 1: page 1 with its two rows, id 4 gone.
    QCOMPARE(m_model->draft(), QString());
    QVERIFY(!m_model->spoiler());
    QVERIFY(!m_model->replying());
    QVERIFY(!m_model->sending());
    // Only page 1 again.
    QCOMPARE(pageOf(pages().last()), QStringLiteral("1"));
    QCOMPARE(m_model->page(), 1);
    QCOMPARE(m_model->rows().size(), 2);
}

void tst_CommentsModel::textTypedDuringASendStays()
{
    signIn();
    loaded(false);
    // The POST is held so the test can type while it is pending; meanwhile canSend is false, and
    // the text typed during the send survives when the send completes.
    m_holdPost = true;
    m_model->setDraft(QStringLiteral("первая мысль"));
    m_model->sendDraft();
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    QVERIFY(m_model->sending());
    QVERIFY(!m_model->canSend());
    m_model->setDraft(QStringLiteral("первая мысль и вторая"));
    m_fx->server.waiting().first()->respond(200, envelope("{}"));
    QTRY_VERIFY(!m_model->sending());
    QCOMPARE(m_model->draft(), QStringLiteral("первая мысль и вторая"));
}

void tst_CommentsModel::failedSendKeepsTheComposer()
{
    m_pages[QStringLiteral("1")] = page(R"({"id":3,"username":"lisenok"})");
    signIn();
    loaded(false);
    // 422 is a failure: its message goes to the store's alert, the draft, spoiler and reply target
    // stay, and no page is requested.
    m_postStatus = 422;
    m_model->setDraft(QStringLiteral("текст"));
    m_model->setSpoiler(true);
    m_model->reply(m_model->rows().first());
    const qsizetype before = pages().size();
    awaited(m_model->send());
    QCOMPARE(m_store->alert(), std::optional<QString>(QStringLiteral("Не удалось")));
    QCOMPARE(m_model->draft(), QStringLiteral("текст"));
    QVERIFY(m_model->spoiler());
    QVERIFY(m_model->replying());
    QVERIFY(!m_model->sending());
    QVERIFY(m_model->canSend());
    QCOMPARE(pages().size(), before);
}

void tst_CommentsModel::likeReloadsOnlyPage1()
{
    m_pages[QStringLiteral("1")] = page(R"({"id":3,"likes_count":1})", "2");
    m_pages[QStringLiteral("2")] = page(R"({"id":5})", "2");
    signIn();
    loaded(false);
    loaded(true);
    QCOMPARE(m_model->rows().size(), 2);
    // Page 1 now reports four pages and the liked row. After the like only page 1 is reloaded, so
    // id 5 from page 2 is gone and totalPages is 4.
    m_pages[QStringLiteral("1")] = page(R"({"id":3,"likes_count":2,"liked_by_me":true})", "4");
    awaited(m_model->like(3));
    const auto likes = m_fx->requestsTo(QStringLiteral("comments/3/like"));
    QCOMPARE(likes.size(), 1);
    QCOMPARE(likes.first().method, QByteArray("POST"));
    // The like is sent as a POST whose body is exactly an empty JSON object.
    QCOMPARE(likes.first().body, QByteArray("{}"));
    QCOMPARE(m_model->rows().size(), 1);
    QCOMPARE(m_model->rows().first().toMap().value("likes").toString(), QStringLiteral("2"));
    QCOMPARE(m_model->page(), 1);
    QCOMPARE(m_model->totalPages(), 4);
    // A failed like goes to the alert and reloads nothing.
    m_postStatus = 500;
    const qsizetype before = pages().size();
    awaited(m_model->like(3));
    QCOMPARE(m_store->alert(), std::optional<QString>(QStringLiteral("Не удалось")));
    QCOMPARE(pages().size(), before);
}

void tst_CommentsModel::deletion()
{
    m_pages[QStringLiteral("1")] = page(R"({"id":3,"user_id":7})");
    signIn();
    loaded(false);
    QVERIFY(m_model->rows().first().toMap().value("own").toBool());
    // Asking and then cancelling leaves nothing pending, so the following confirm sends no DELETE.
    m_model->askDeletion(m_model->rows().first());
    QCOMPARE(m_model->deleting()->id, qint64(3));
    m_model->cancelDeletion();
    QVERIFY(!m_model->deleting());
    m_model->confirmDeletion(); // nothing to confirm any more
    QVERIFY(settled(m_store->api().session()));
    QVERIFY(m_fx->requestsTo(QStringLiteral("comments/3")).isEmpty());

    // Page 1 is empty from here on, so the reload after the deletion shows the empty state.
    m_pages[QStringLiteral("1")] = page("");
    m_model->askDeletion(m_model->rows().first());
    m_model->confirmDeletion();
    // deleting is cleared as soon as the deletion is confirmed, before the DELETE has been
    // answered.
    QVERIFY(!m_model->deleting());
    QTRY_VERIFY(m_model->showsEmpty());
    const auto deletes = m_fx->requestsTo(QStringLiteral("comments/3"));
    QCOMPARE(deletes.size(), 1);
    QCOMPARE(deletes.first().method, QByteArray("DELETE"));
    QVERIFY(deletes.first().body.isEmpty());
}

void tst_CommentsModel::guestReplyAndLike()
{
    m_pages[QStringLiteral("1")] = page(R"({"id":3})");
    signIn(false);
    loaded(false);
    // A guest gets the sign-in prompt instead of a reply target; a like shows the prompt again,
    // sets the alert and sends nothing.
    m_model->reply(m_model->rows().first());
    QVERIFY(!m_model->replying());
    QVERIFY(m_store->showAuthentication());
    m_store->setShowAuthentication(false);
    awaited(m_model->like(3));
    QVERIFY(m_store->showAuthentication());
    QCOMPARE(m_store->alert(), std::optional<QString>(QStringLiteral("Войдите в аккаунт Mivora.")));
    QVERIFY(m_fx->requestsTo(QStringLiteral("comments/3/like")).isEmpty());
}

void tst_CommentsModel::revealedStaysRevealed()
{
    m_pages[QStringLiteral("1")] = page(R"({"id":3,"is_spoiler":true,"content":"<i>тайна</i>"})");
    signIn(false);
    loaded(false);
    QVERIFY(m_model->isHidden(m_model->rows().first()));
    m_model->reveal(m_model->rows().first());
    QVERIFY(!m_model->isHidden(m_model->rows().first()));
    // The revealed content comes back without its markup tags.
    QCOMPARE(m_model->rows().first().toMap().value("content").toString(), QStringLiteral("тайна"));
    // The reload keeps the row revealed.
    loaded(false);
    QVERIFY(!m_model->isHidden(m_model->rows().first()));
}

// Runs every private slot with init before and cleanup after each one.
QTEST_MAIN(tst_CommentsModel)
#include "tst_CommentsModel.moc"

void tst_CommentsModel::draftOutlivesTheScreen()
{
    // A screen left with a draft hands it to the next screen for the same title, spoiler mark
    // and reply target included; another title starts empty; a send, and a change of account,
    // leave nothing behind.
    m_pages[QStringLiteral("1")] = page(R"({"id":3,"username":"lisenok"})");
    signIn();
    loaded(false);
    m_model->setDraft(QStringLiteral("полмысли"));
    m_model->setSpoiler(true);
    m_model->reply(m_model->rows().first());
    const Anime anime = m_model->anime();
    // Each call replaces the model with a fresh one for the given title on the same store, as a
    // newly opened screen would be.
    const auto again = [this](const Anime &title) {
        m_model = std::make_unique<CommentsModel>();
        m_model->setStore(m_store.get());
        m_model->setAnime(title);
    };
    again(anime);
    QCOMPARE(m_model->draft(), QStringLiteral("полмысли"));
    QVERIFY(m_model->spoiler());
    QVERIFY(m_model->replying());
    QCOMPARE(m_model->replying()->id, qint64(3));
    QVERIFY(m_model->canSend());

    Anime other = anime;
    other.id = 8;
    // Id 8 is a different title, so its draft and reply target start empty.
    again(other);
    QCOMPARE(m_model->draft(), QString());
    QVERIFY(!m_model->replying());

    again(anime);
    awaited(m_model->send());
    QCOMPARE(m_model->draft(), QString());
    again(anime);
    QCOMPARE(m_model->draft(), QString());
    QVERIFY(!m_model->spoiler());
    QVERIFY(!m_model->replying());

    m_model->setDraft(QStringLiteral("чужое"));
    // Bumping the account revision discards the draft just typed, so the next screen for the same
    // title starts empty.
    m_store->setAccountRevision(m_store->accountRevision() + 1);
    again(anime);
    QCOMPARE(m_model->draft(), QString());
}
