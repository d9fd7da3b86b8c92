// The news card, the article and the release schedule over a real store and client, against the
// HTTPS test server: what the card and the article read from the service's objects, the
// article's load on every appearance, the schedule's rows by weekday and its empty rule, and an
// entry's title request.

#include "Data/AppStore.h"
#include "Features/Home/NewsCard.h"
#include "Features/Home/NewsDetailModel.h"
#include "Features/Home/ScheduleModel.h"

#include "Core/Service/APIClient.h"
#include "Support/Awaited.h"
#include "Support/ReplyReads.h"
#include "Support/Settled.h"
#include "Support/StoreFixture.h"

#include <QJSEngine>
#include <QSignalSpy>
#include <QTest>

namespace {

// Falls back to a default JSONValue when the text does not parse, so a bad table row reaches the
// model as an empty value instead of stopping the test here.
JSONValue json(const QByteArray &text)
{
    return JSONValue::decode(text).value_or(JSONValue());
}

// The rows as one "label: id=title | id=title" line per day, for comparing; a day's rows must
// follow one another from its first to its last.
QStringList lines(const QVariantList &rows)
{
    // list collects the finished day lines, entries holds the open day's "id=title" pieces, and
    // label is the day opened by the last row marked "first".
    QStringList list;
    QStringList entries;
    QString label;
    for (const QVariant &row : rows) {
        const QVariantMap map = row.toMap();
        // A "first" row starts a new day: it drops the earlier pieces, and its label becomes the
        // one every later row must carry until a "last" row.
        if (map.value(QStringLiteral("first")).toBool()) {
            entries.clear();
            label = map.value(QStringLiteral("label")).toString();
        }
        // A row whose label differs from the open day's means two days' rows are mixed. The single
        // marker line then fails the comparison with a readable message instead of quietly merging
        // the rows.
        if (map.value(QStringLiteral("label")).toString() != label)
            return {QStringLiteral("a day's rows are not together")};
        entries.append(map.value(QStringLiteral("id")).toString() + QLatin1Char('=') + map.value(QStringLiteral("title")).toString());
        // Only a "last" row closes a day, so a day that never reaches one is left out. For
        // example, rows {first, Пн, 1} and {Пн, 2, last} give "Пн: 1=… | 2=…".
        if (map.value(QStringLiteral("last")).toBool())
            list.append(label + QStringLiteral(": ") + entries.join(QStringLiteral(" | ")));
    }
    return list;
}

} // namespace

// init gives each test its own fixture and store, and cleanup drops them. No route, request log or
// store state carries over from one test to the next.
class tst_NewsAndSchedule : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newsCard_data();
    void newsCard();
    void newsCardNotifiesOnlyOnAChange();
    void article_data();
    void article();
    void articleLoadsOnEveryAppearance();
    void articleFailureKeepsTheShownArticle();
    void largeArticleIsReadAndFreedOffTheGUIThread();
    void scheduleSections_data();
    void scheduleSections();
    void scheduleLoadsOnEveryAppearance();
    void scheduleFailure();
    void largeScheduleIsReadAndFreedOffTheGUIThread_data();
    void largeScheduleIsReadAndFreedOffTheGUIThread();
    void entryTitle_data();
    void entryTitle();
    void openHandsTheTitleToTheScreen();

private:
    // The fixture owns the HTTPS test server and builds m_store, so it must outlive the store.
    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
};

void tst_NewsAndSchedule::init()
{
    m_fx = std::make_unique<StoreFixture>();
    m_store = m_fx->makeStore();
}

void tst_NewsAndSchedule::cleanup()
{
    // The store is released before the fixture that made it.
    m_store.reset();
    m_fx.reset();
}

void tst_NewsAndSchedule::newsCard_data()
{
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("dateLine");

    // published_at is shown exactly as given. The following rows show that created_at takes its
    // place only when published_at is blank after trimming, and that created_at is then also shown
    // untrimmed.
    QTest::newRow("everything") << QByteArray(R"({"id":1,"image":"news/1.jpg","title":"Заголовок","content":"Текст",)"
                                              R"("published_at":"2025-06-02 12:00","created_at":"2025-06-01"})")
                                << "news/1.jpg" << "Заголовок" << "Текст" << "2025-06-02 12:00";
    // The title keeps its markup, but the text does not. The expected text implies that each tag
    // becomes a space, so "Новый <b>плеер</b> &amp;" gives two spaces on each side of "плеер".
    // Entities are decoded, the image tag leaves nothing, and the outer whitespace is trimmed.
    QTest::newRow("markup and entities become plain text")
        << QByteArray(R"({"title":"<b>Как есть</b>","content":" <p>Новый <b>плеер</b> &amp; загрузки&#33;</p>\n<img src=\"http://x/y.png\"> "})")
        << "" << "<b>Как есть</b>" << QString::fromUtf8("Новый  плеер  & загрузки!") << "";
    QTest::newRow("no image key: no picture") << QByteArray(R"({"title":"Т"})") << "" << "Т" << "" << "";
    QTest::newRow("blank published date: the created date") << QByteArray(R"({"published_at":" \n\t ","created_at":" 2025-05-28 "})")
                                                            << "" << "" << "" << " 2025-05-28 ";
    QTest::newRow("a published date is shown untrimmed") << QByteArray(R"({"published_at":" вчера ","created_at":"2025"})")
                                                         << "" << "" << "" << " вчера ";
    QTest::newRow("both blank") << QByteArray(R"({"published_at":"","created_at":"  "})") << "" << "" << "" << "  ";
    // Numeric members come out as their decimal text: 12 gives "12", and 2025 gives "2025".
    QTest::newRow("numbers read as text") << QByteArray(R"({"title":12,"published_at":2025})") << "" << "12" << "" << "2025";
}

void tst_NewsAndSchedule::newsCard()
{
    QFETCH(QByteArray, item);
    QFETCH(QString, image);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, dateLine);

    // The card reads everything from setItem alone and needs no store or server.
    NewsCard card;
    card.setItem(json(item).toVariant());
    QCOMPARE(card.image(), image);
    QCOMPARE(card.title(), title);
    QCOMPARE(card.text(), text);
    QCOMPARE(card.dateLine(), dateLine);
}

void tst_NewsAndSchedule::newsCardNotifiesOnlyOnAChange()
{
    NewsCard card;
    QSignalSpy changed(&card, &NewsCard::itemChanged);
    // Setting the same item twice must emit itemChanged only once. A different id is a change and
    // emits again.
    const QVariant item = json(R"({"id":4,"title":"Т"})").toVariant();
    card.setItem(item);
    card.setItem(item);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(card.newsID(), qint64(4));
    card.setItem(json(R"({"id":5})").toVariant());
    QCOMPARE(changed.size(), 2);
}

void tst_NewsAndSchedule::article_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    // The paragraph markup shows the tag-to-space rule. "</p><p>" puts two spaces between "Раз"
    // and "Два", and &lt; and &gt; decode to angle brackets.
    QTest::newRow("the whole text as plain text")
        << QByteArray(R"({"id":3,"image":"news/3.jpg","title":"Статья","content":"<p>Раз</p><p>Два &lt;три&gt;</p>",)"
                      R"("published_at":"2025","created_at":"2024"})")
        << "news/3.jpg" << "Статья" << "Раз  Два <три>";
    // Data that is null, or that is not an object, still loads without error and gives an article
    // whose fields are all empty.
    QTest::newRow("no data: an empty article") << QByteArray("null") << "" << "" << "";
    QTest::newRow("data that is no object") << QByteArray(R"(["a","b"])") << "" << "" << "";
    QTest::newRow("an empty image: no picture") << QByteArray(R"({"image":"","title":"Т"})") << "" << "Т" << "";
}

void tst_NewsAndSchedule::article()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, image);
    QFETCH(QString, title);
    QFETCH(QString, text);

    // The envelope is written out by hand here, so that null or a list can stand as the data
    // member verbatim.
    m_fx->server.route("GET", QStringLiteral("/api/v1/news/3"),
                       TestServer::json(200, R"({"success":true,"data":)" + data + "}"));
    NewsDetailModel model;
    model.setStore(m_store.get());
    model.setNewsID(3);
    awaited(model.load());
    // Even a missing article counts as a value: the article column shows, not the loading view.
    QVERIFY(model.content()->hasValue());
    QVERIFY(!model.content()->error());
    QCOMPARE(model.image(), image);
    QCOMPARE(model.title(), title);
    QCOMPARE(model.text(), text);
}

void tst_NewsAndSchedule::articleLoadsOnEveryAppearance()
{
    m_fx->server.route("GET", QStringLiteral("/api/v1/news/7"),
                       TestServer::json(200, envelope(R"({"id":7,"title":"Семь"})")));
    NewsDetailModel model;
    model.setStore(m_store.get());
    // Once the API session has settled, an empty request log shows that setStore and setNewsID
    // sent nothing by themselves, rather than that a request was still on its way.
    model.setNewsID(7);
    QVERIFY(settled(m_store->api().session()));
    QVERIFY(m_fx->server.requests().isEmpty());

    // Each change of appears to true loads again, so the false-then-true pair must give a second
    // request. Both requests must be plain GETs with no query and no body.
    model.setAppears(true);
    QTRY_COMPARE(model.title(), QStringLiteral("Семь"));
    QTRY_VERIFY(!model.content()->loading());
    model.setAppears(false);
    model.setAppears(true);
    QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("news/7")).size(), 2);
    QTRY_VERIFY(!model.content()->loading());
    for (const TestServer::Request &request : m_fx->requestsTo(QStringLiteral("news/7"))) {
        QCOMPARE(request.method, QByteArray("GET"));
        QVERIFY(!request.hasQuery);
        QVERIFY(request.body.isEmpty());
    }
}

void tst_NewsAndSchedule::articleFailureKeepsTheShownArticle()
{
    m_fx->server.route("GET", QStringLiteral("/api/v1/news/7"),
                       TestServer::json(200, envelope(R"({"id":7,"title":"Семь"})")));
    // failure with an empty message leaves only the status, so the expected error is the generic
    // server text carrying 404.
    m_fx->server.route("GET", QStringLiteral("/api/v1/news/8"), TestServer::json(404, failure(QString())));
    NewsDetailModel model;
    model.setStore(m_store.get());
    model.setNewsID(8);
    awaited(model.load());
    QCOMPARE(model.content()->error(), std::optional<QString>(QStringLiteral("Ошибка сервера (404)")));
    QVERIFY(!model.content()->hasValue());

    // After article 7 loads, its route is swapped to a 404 that carries a message. That message
    // becomes the error, while the title from the earlier load stays on screen.
    model.setNewsID(7);
    awaited(model.load());
    QVERIFY(!model.content()->error());
    m_fx->server.route("GET", QStringLiteral("/api/v1/news/7"),
                       TestServer::json(404, failure(QStringLiteral("Новость не найдена."))));
    awaited(model.load());
    QCOMPARE(model.content()->error(), std::optional<QString>(QStringLiteral("Новость не найдена.")));
    QCOMPARE(model.title(), QStringLiteral("Семь"));
}

void tst_NewsAndSchedule::largeArticleIsReadAndFreedOffTheGUIThread()
{
    // 3000 paragraphs plus 3000 related items push the body past kOneAtATimeUnwrapBytes. The
    // QVERIFY below guards that premise, so the test cannot quietly run the small-reply path.
    QByteArray content;
    for (int paragraph = 1; paragraph <= 3000; ++paragraph)
        content += "<p>Абзац " + QByteArray::number(paragraph) + "</p>";
    const QByteArray body = envelope(R"({"id":3,"image":"news/3.jpg","title":"Статья","content":")" + content
                                     + R"(","related":[)" + LargeReplyReading::items(3000) + "]}");
    QVERIFY(body.size() > APIClient::kOneAtATimeUnwrapBytes);
    m_fx->server.route("GET", QStringLiteral("/api/v1/news/3"), TestServer::json(200, body));
    NewsDetailModel model;
    model.setStore(m_store.get());
    model.setNewsID(3);

    LargeReplyReading reading;
    QObject context;
    // reading.shown() marks the moment the text reaches the model. reading.verify() at the end
    // checks the reading against that point.
    connect(&model, &NewsDetailModel::textChanged, &context, [&] { reading.shown(); });
    awaited(model.load());
    QCOMPARE(model.title(), QStringLiteral("Статья"));
    QVERIFY(model.text().startsWith(QStringLiteral("Абзац 1  Абзац 2")));
    QVERIFY(model.text().endsWith(QStringLiteral("Абзац 3000")));
    // QML gets what the screen shows, read where the reply was read.
    const QVariantMap shown = model.content()->property("value").toMap();
    // The value handed to QML holds exactly image, text and title. Its text shares its data with
    // model.text(), which is how the test checks that the string was not rebuilt on the GUI
    // thread.
    QCOMPARE(shown.keys(), (QStringList{"image", "text", "title"}));
    QCOMPARE(shown.value("image").toString(), QStringLiteral("news/3.jpg"));
    QVERIFY(shown.value("text").toString().isSharedWith(model.text()));
    reading.verify();
}

void tst_NewsAndSchedule::scheduleSections_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("sections");
    QTest::addColumn<bool>("empty");

    // Days follow table order, Monday first, whatever order the JSON object lists them in.
    // Wednesday has no entries and so gives no rows. Each row title is the time, two spaces, then
    // title_ru.
    QTest::newRow("table order, Monday first, whatever the answer's order")
        << QByteArray(R"({"schedule":{"sunday":[{"id":5,"schedule_time":"19:00","title_ru":"Вс"}],)"
                      R"("monday":[{"id":1,"schedule_time":"18:00","title_ru":"Пн"},{"id":2,"schedule_time":"20:30","title_ru":"Пн2"}],)"
                      R"("wednesday":[]}})")
        << QStringList{"Понедельник: 1=18:00  Пн | 2=20:30  Пн2", "Воскресенье: 5=19:00  Вс"} << false;
    QTest::newRow("no schedule member") << QByteArray(R"({"other":1})") << QStringList{} << true;
    QTest::newRow("schedule null") << QByteArray(R"({"schedule":null})") << QStringList{} << true;
    QTest::newRow("schedule a list") << QByteArray(R"({"schedule":[{"id":1}]})") << QStringList{} << true;
    QTest::newRow("no data at all") << QByteArray("null") << QStringList{} << true;
    // Empty day arrays, and a day given as an object, count as no entries, so the placeholder
    // shows.
    QTest::newRow("only days without entries") << QByteArray(R"({"schedule":{"monday":[],"friday":{}}})") << QStringList{} << true;
    // Entries under an unknown key make no rows, yet isEmpty stays false. The placeholder
    // therefore depends on entries being present, not on rows being made.
    QTest::newRow("entries under a key outside the table keep the placeholder away")
        << QByteArray(R"({"schedule":{"holiday":[{"id":3,"title_ru":"Праздник"}]}})") << QStringList{} << false;
    // None of these entries has a usable id, so no rows are made. The day still had entries,
    // though, so no placeholder shows either.
    QTest::newRow("a day whose entries all lack an id")
        << QByteArray(R"({"schedule":{"tuesday":[{"title_ru":"Без id"},{"id":0},"x"]}})") << QStringList{} << false;
    QTest::newRow("an empty time gives a title that begins with two spaces")
        << QByteArray(R"({"schedule":{"friday":[{"id":4,"schedule_time":"","title_ru":"Пт"}]}})")
        << QStringList{"Пятница: 4=  Пт"} << false;
    // The repeated id 9 on Thursday keeps only its first entry. The same id on Saturday still
    // shows. The string id "8" is read as a number, and its missing time leaves the leading two
    // spaces.
    QTest::newRow("one title on two days; twice on one day shows once")
        << QByteArray(R"({"schedule":{"thursday":[{"id":9,"schedule_time":"1","title_ru":"А"},{"id":9,"schedule_time":"2","title_ru":"Б"}],)"
                      R"("saturday":[{"id":9,"schedule_time":"3","title_ru":"А"}],"tuesday":[{"id":"8","title_ru":"Вт"}]}})")
        << QStringList{"Вторник: 8=  Вт", "Четверг: 9=1  А", "Суббота: 9=3  А"} << false;
}

void tst_NewsAndSchedule::scheduleSections()
{
    QFETCH(QByteArray, data);
    QFETCH(QStringList, sections);
    QFETCH(bool, empty);

    m_fx->server.route("GET", QStringLiteral("/api/v1/schedule"),
                       TestServer::json(200, R"({"success":true,"data":)" + data + "}"));
    ScheduleModel model;
    model.setStore(m_store.get());
    // Before any load, isEmpty is false, so the placeholder does not flash while the first answer
    // is awaited.
    QVERIFY(!model.isEmpty()); // nothing loaded: no placeholder either
    awaited(model.load());
    QVERIFY(model.content()->hasValue());
    QCOMPARE(lines(model.rows()), sections);
    QCOMPARE(model.isEmpty(), empty);
}

void tst_NewsAndSchedule::scheduleLoadsOnEveryAppearance()
{
    m_fx->server.route("GET", QStringLiteral("/api/v1/schedule"),
                       TestServer::json(200, envelope(R"({"schedule":{"monday":[{"id":1,"title_ru":"Пн"}]}})")));
    ScheduleModel model;
    model.setStore(m_store.get());
    // Appearing loads the schedule, just as it loads the article.
    model.setAppears(true);
    QTRY_COMPARE(model.rows().size(), 1);
    QTRY_VERIFY(!model.content()->loading());
    model.setAppears(false);
    model.setAppears(true);
    QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("schedule")).size(), 2);
    QTRY_VERIFY(!model.content()->loading());
    const TestServer::Request request = m_fx->requestsTo(QStringLiteral("schedule")).constFirst();
    QVERIFY(!request.hasQuery);
    // The store from init has no session, and the schedule request is expected to carry no
    // Authorization header.
    QVERIFY(!request.hasHeader("Authorization"));

    // Pull to refresh: one more load, one at a time.
    model.refresh();
    QVERIFY(model.refreshing());
    model.refresh();
    QTRY_VERIFY(!model.refreshing());
    QCOMPARE(m_fx->requestsTo(QStringLiteral("schedule")).size(), 3);
}

void tst_NewsAndSchedule::scheduleFailure()
{
    m_fx->server.route("GET", QStringLiteral("/api/v1/schedule"),
                       TestServer::json(200, envelope(R"({"schedule":{"monday":[{"id":1,"title_ru":"Пн"}]}})")));
    ScheduleModel model;
    model.setStore(m_store.get());
    awaited(model.load());
    // The same model now meets a 502 without a message, so the generic status text becomes the
    // error.
    m_fx->server.route("GET", QStringLiteral("/api/v1/schedule"), TestServer::json(502, failure(QString())));
    awaited(model.load());
    // The older schedule stays above the error.
    QCOMPARE(model.content()->error(), std::optional<QString>(QStringLiteral("Ошибка сервера (502)")));
    QCOMPARE(model.rows().size(), 1);
    QVERIFY(!model.isEmpty());
}

void tst_NewsAndSchedule::largeScheduleIsReadAndFreedOffTheGUIThread_data()
{
    QTest::addColumn<bool>("again");
    QTest::newRow("a schedule") << false;
    QTest::newRow("the same schedule again: the rows stay, without a change") << true;
}

void tst_NewsAndSchedule::largeScheduleIsReadAndFreedOffTheGUIThread()
{
    QFETCH(bool, again);
    // 3000 Monday items push the body past the threshold checked on the next line.
    const QByteArray body = envelope(R"({"schedule":{"monday":[)" + LargeReplyReading::items(3000) + "]}}");
    QVERIFY(body.size() > APIClient::kOneAtATimeUnwrapBytes);
    m_fx->server.route("GET", QStringLiteral("/api/v1/schedule"), TestServer::json(200, body));
    ScheduleModel model;
    model.setStore(m_store.get());
    // In the "again" row the same body is loaded once before the spy is attached. The measured
    // load then yields equal rows, and rowsChanged must stay silent.
    if (again)
        awaited(model.load());

    LargeReplyReading reading;
    QObject context;
    connect(model.content(), &ResourceBase::valueChanged, &context, [&] { reading.shown(); });
    QSignalSpy rowsChanged(&model, &ScheduleModel::rowsChanged);
    awaited(model.load());
    QCOMPARE(rowsChanged.size(), again ? 0 : 1);
    QCOMPARE(model.rows().size(), 3000);
    // The two leading spaces in the expected title are the empty-time form seen in the table rows
    // above.
    QCOMPARE(model.rows().last().toMap().value("title").toString(), QStringLiteral("  Хроники ветра"));
    QVERIFY(!model.isEmpty());
    // The rows were made where the reply was read, not again on the GUI thread.
    QVERIFY(model.rows().isSharedWith(model.content()->value()->rows));
    reading.verify();
}

void tst_NewsAndSchedule::entryTitle_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("opened");
    QTest::addColumn<QString>("alert");

    // A valid id gives the Anime. An id of 0, or null data, gives nothing and raises no alert. A
    // failure gives nothing and puts its message in the store's alert.
    QTest::newRow("a title") << 200 << envelope(R"({"id":6,"title_ru":"Шесть"})") << qint64(6) << QString();
    QTest::newRow("a large title, read where it is decoded") << 200 << envelope(LargeReplyReading::title(6)) << qint64(6)
                                                             << QString();
    QTest::newRow("an answer without a valid id opens nothing, quietly")
        << 200 << envelope(R"({"id":0,"title_ru":"Ноль"})") << qint64(0) << QString();
    QTest::newRow("no data") << 200 << envelope("null") << qint64(0) << QString();
    QTest::newRow("a failure goes to the alert") << 404 << failure(QStringLiteral("Аниме не найдено.")) << qint64(0)
                                                 << QStringLiteral("Аниме не найдено.");
}

void tst_NewsAndSchedule::entryTitle()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(qint64, opened);
    QFETCH(QString, alert);

    m_fx->server.route("GET", QStringLiteral("/api/v1/anime/6"), TestServer::json(status, body));
    ScheduleModel model;
    model.setStore(m_store.get());
    std::optional<LargeReplyReading> reading;
    // A LargeReplyReading is set up only for bodies above the threshold, which here is the row
    // built from LargeReplyReading::title(6).
    if (body.size() > APIClient::kOneAtATimeUnwrapBytes)
        reading.emplace();
    const std::optional<Anime> anime = awaited(model.fetchTitle(6));
    if (reading) {
        reading->shown();
        reading->verify();
    }
    // An empty result counts as 0, so rows that open nothing compare against 0.
    QCOMPARE(anime ? anime->id : 0, opened);
    QCOMPARE(m_store->alert().value_or(QString()), alert);
    const QList<TestServer::Request> requests = m_fx->requestsTo(QStringLiteral("anime/6"));
    // Each case must send exactly one request, with no query string.
    QCOMPARE(requests.size(), 1);
    QVERIFY(!requests[0].hasQuery);
}

void tst_NewsAndSchedule::openHandsTheTitleToTheScreen()
{
    m_fx->server.route("GET", QStringLiteral("/api/v1/anime/6"), TestServer::json(200, envelope(R"({"id":6,"title_ru":"Шесть"})")));
    m_fx->server.route("GET", QStringLiteral("/api/v1/anime/7"), TestServer::json(200, envelope(R"({"id":0})")));
    QJSEngine engine;
    auto *model = new ScheduleModel;
    QJSValue wrapped = engine.newQObject(model); // the engine owns it
    engine.globalObject().setProperty(QStringLiteral("schedule"), wrapped);
    // done records the title of the anime it receives, or null when it receives nothing.
    engine.evaluate(QStringLiteral("var got = []; function done(anime) { got.push(anime ? anime.title : null) }"));
    model->setStore(m_store.get());
    // The reply for 7 carries id 0, so done is called with nothing. The two replies may finish in
    // either order, so got is sorted before the comparison.
    engine.evaluate(QStringLiteral("schedule.open(6, done); schedule.open(7, done)"));
    QTRY_COMPARE(engine.evaluate(QStringLiteral("got.length")).toInt(), 2);
    QStringList got = engine.evaluate(QStringLiteral("got.map(String)")).toVariant().toStringList();
    got.sort();
    QCOMPARE(got, (QStringList{QStringLiteral("null"), QStringLiteral("Шесть")}));
}

QTEST_MAIN(tst_NewsAndSchedule)
#include "tst_NewsAndSchedule.moc"
