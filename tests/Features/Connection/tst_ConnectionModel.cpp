// The connection checks over a real store and client: against the HTTPS test server (every
// outcome of each check, with durations on a manual clock) and against a port nobody listens
// on; the report and the failure texts.

#include "Core/Service/APIError.h"
#include "Core/Service/ServiceSession.h"
#include "Features/Connection/ConnectionModel.h"
#include "UI/Artwork/ArtworkLoader.h"

#include "Support/Awaited.h"
#include "Support/ManualClock.h"
#include "Support/ReplyReads.h"
#include "Support/StoreFixture.h"
#include "Support/TestImages.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <clocale>

using Check = ConnectionModel::Check;
// Registers std::exception_ptr with Qt's meta-type system so failureText_data can add it as a
// column and failureText can QFETCH it.
Q_DECLARE_METATYPE(std::exception_ptr)

namespace {

// Expected text for a reply the model cannot use; failureText shows APIError::invalidResponse()
// turning into exactly this string.
const QString kInvalid = QStringLiteral("Сервер вернул неожиданный ответ. Попробуйте ещё раз.");
// Expected text of the "Изображения" row whenever the poster cannot be loaded, whether the poster
// path is empty or nothing serves it.
const QString kNoImage = QStringLiteral("Изображение не загрузилось через текущее подключение.");
const QString kNoStream = QStringLiteral("Сервер пока не предоставил доступный поток для первой серии.");

// Catalog page whose first item has no id, so the check has to skip it and pick the second item,
// id 5; every later route in serveAll is built on that id.
QByteArray catalogReply(const QString &poster)
{
    return envelope(*JSONValue::object({{"items", JSONValue::array({JSONValue::object({{"title_ru", "Без номера"}}),
                                                                    JSONValue::object({{"id", 5}, {"title_ru", "Сказ"}, {"poster", poster}})})}})
                         .encode());
}

// Stream list with one source, served for episode 1 of title 5; imageAndStreamFailures swaps it
// for an empty list.
const QByteArray kStreams = envelope(R"({"sources":[{"url":"https://a.example/1.m3u8","quality":"720p","translation":"Mivora"}]})");

// The four rows a guest gets when serveAll answers everything. The catalog takes 400 ms, giving
// 0.4 s. Title and episodes together take 500 + 700 = 1200 ms, giving 1.2 s. Poster and streams
// are not wrapped in after(), so no clock time passes and they show 0.0 s.
QList<Check> guestRows()
{
    return {{"Каталог", "Данные получены · 0.4 с", true},
            {"Описание и серии", "Серий: 2 · 1.2 с", true},
            {"Изображения", "Постер загружен и открыт · 0.0 с", true},
            {"Видеопотоки", "Ссылки на видео получены · 0.0 с", true}};
}

} // namespace

class tst_ConnectionModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void guestWithAWorkingConnection();
    void signedInGetsMessagesAndAccount();
    void catalogWithoutATitle_data();
    void catalogWithoutATitle();
    void episodesNotAList();
    void largeRepliesAreReadAndFreedOffTheGUIThread();
    void imageAndStreamFailures_data();
    void imageAndStreamFailures();
    void serviceErrorShowsItsText();
    void closedPort_data();
    void closedPort();
    void runningAgainReplacesTheRows();
    void reportText_data();
    void reportText();
    void failureText_data();
    void failureText();
    void durationsUseAPointWhateverTheLocale();

private:
    // Serves the catalog, the title, its episodes, its poster and its streams; each answer
    // takes `delays` (ms) of the manual clock, in that order.
    void serveAll(const QString &poster = QStringLiteral("/media/poster.png"));
    // Wraps a handler so that the manual clock moves on by `ms` before the answer is written; the
    // durations in the rows therefore come out fixed rather than depending on real time.
    TestServer::Handler after(int ms, TestServer::Handler then);
    void makeModel(bool signedIn);
    QList<Check> run();

    // Created anew for each test in init; the store and model are built on it, and cleanup tears
    // them down in reverse order.
    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
    std::unique_ptr<ConnectionModel> m_model;
    // The model's only time source, handed over with setClock; only the handlers made by after()
    // move it.
    ManualClock m_clock;
};

void tst_ConnectionModel::initTestCase()
{
    // Russian is the default locale for every test, so any duration that followed QLocale would
    // show a comma; durationsUseAPointWhateverTheLocale checks that it does not.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    std::setlocale(LC_ALL, "ru_RU.UTF-8"); // where available: the durations must not follow it
}

void tst_ConnectionModel::init()
{
    m_fx = std::make_unique<StoreFixture>();
}

void tst_ConnectionModel::cleanup()
{
    // Model first, since setStore gave it a raw pointer to the store; the store in turn was made
    // from the fixture's server and folder, so the fixture goes last.
    m_model.reset();
    m_store.reset();
    m_fx.reset();
}

TestServer::Handler tst_ConnectionModel::after(int ms, TestServer::Handler then)
{
    // Captures `this` to reach m_clock; the clock advances when the request arrives and before the
    // reply is sent, so the model measures the full delay.
    return [this, ms, then](const std::shared_ptr<TestServer::Exchange> &exchange) {
        m_clock.advance(std::chrono::milliseconds(ms));
        then(exchange);
    };
}

void tst_ConnectionModel::serveAll(const QString &poster)
{
    auto &server = m_fx->server;
    // 400 ms gives the catalog row its "0.4 с".
    server.route("GET", "/api/v1/anime", after(400, TestServer::json(200, catalogReply(poster))));
    // The title (500 ms) and its episodes (700 ms) are timed as a single row: 1200 ms, shown as
    // "1.2 с".
    server.route("GET", "/api/v1/anime/5", after(500, TestServer::json(200, envelope(R"({"id":5})"))));
    server.route("GET", "/api/v1/anime/5/episodes",
                 after(700, TestServer::json(200, envelope(R"({"episodes":[{"number":1},{"number":2}]})"))));
    // The default poster path is served as a small PNG, so the image check can decode a real
    // picture.
    server.route("GET", "/media/poster.png",
                 TestServer::reply(200, TestImages::png({40, 60}, Qt::green), "image/png"));
    // Title 5, episode 1: the first episode of the catalog's first item that has an id.
    server.route("GET", "/api/v1/mobile/player/5/1/streams", TestServer::json(200, kStreams));
    // Only a signed-in run asks for messages and profile. 50 ms shows as "0.1 с", and 1260 ms
    // rounds to "1.3 с".
    server.route("GET", "/api/v1/mobile/messages", after(50, TestServer::json(200, envelope(R"({"items":[]})"))));
    server.route("GET", "/api/v1/mobile/profile", after(1260, TestServer::json(200, envelope(R"({"user":{"id":42}})"))));
}

void tst_ConnectionModel::makeModel(bool signedIn)
{
    // A signed-in store holds a session with token "tok" and user 42; a guest store holds none.
    m_store = m_fx->makeStore(signedIn ? std::optional(sessionItem("tok", 42)) : std::nullopt);
    m_model = std::make_unique<ConnectionModel>();
    m_model->setStore(m_store.get());
    m_model->setClock(m_clock);
    m_model->setVersion(QStringLiteral("1.0"));
    m_model->setSystemName(QStringLiteral("Linux Test"));
    // The artwork context gets its own session on the test server, using ArtworkContext's limits,
    // together with the store's API configuration.
    m_model->setArtworkContext(std::make_shared<ArtworkContext>(m_fx->server.makeSession(ArtworkContext::sessionLimits()),
                                                                m_store->api().configuration()));
}

QList<Check> tst_ConnectionModel::run()
{
    // Blocks until the model's running task is done; the rows are read only after that.
    awaited(m_model->running());
    // QVERIFY returns from the function that contains it, and run() returns a list, so the check
    // sits inside a void lambda.
    [&] { QVERIFY(!m_model->isRunning()); }();
    return m_model->rows();
}

void tst_ConnectionModel::guestWithAWorkingConnection()
{
    serveAll();
    makeModel(false);
    QCOMPARE(run(), guestRows());
    const auto catalog = m_fx->requestsTo("anime");
    QCOMPARE(catalog.size(), 1);
    // One catalog request, asking only for the newest item, and with no credentials for a guest.
    QCOMPARE(catalog[0].query, QStringLiteral("limit=1&sort=updated"));
    QVERIFY(!catalog[0].hasHeader("Authorization"));
    // A guest run never asks for messages or the profile.
    QCOMPARE(m_fx->requestsTo("mobile/messages").size(), 0);
    QCOMPARE(m_fx->requestsTo("mobile/profile").size(), 0);
}

void tst_ConnectionModel::signedInGetsMessagesAndAccount()
{
    serveAll();
    makeModel(true);
    QList<Check> expected = guestRows();
    // A signed-in run adds two rows after the guest's four, timed from the 50 ms and 1260 ms
    // handlers in serveAll.
    expected << Check{"Сообщения", "Список диалогов получен · 0.1 с", true}
             << Check{"Аккаунт", "Профиль доступен · 1.3 с", true};
    QCOMPARE(run(), expected);
    // Signed-in requests carry the stored token as a bearer header.
    QCOMPARE(m_fx->requestsTo("mobile/messages")[0].header("Authorization"), QByteArray("Bearer tok"));
}

// Three catalog replies, none of which yields a title with a usable id: no items, items as an
// object, and items whose ids are 0 or missing.
void tst_ConnectionModel::catalogWithoutATitle_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("empty items") << envelope(R"({"items":[]})");
    QTest::newRow("items not a list") << envelope(R"({"items":{"id":5}})");
    QTest::newRow("no element with an id") << envelope(R"({"items":[{"id":0},{"title_ru":"x"}]})");
}

void tst_ConnectionModel::catalogWithoutATitle()
{
    QFETCH(QByteArray, reply);
    serveAll();
    // Routing the catalog again after serveAll replaces its answer for this test.
    m_fx->server.route("GET", "/api/v1/anime", TestServer::json(200, reply));
    makeModel(false);
    QCOMPARE(run(), (QList<Check>{{"Каталог", kInvalid, false}}));
    QCOMPARE(m_fx->requestsTo("anime/5").size(), 0);
    QCOMPARE(m_fx->requestsTo("mobile/player/5/1/streams").size(), 0);
}

void tst_ConnectionModel::largeRepliesAreReadAndFreedOffTheGUIThread()
{
    serveAll();
    const QByteArray more = R"("more":[)" + LargeReplyReading::items(3000, 6) + "]";
    QVERIFY(more.size() > APIClient::kOneAtATimeUnwrapBytes);
    auto &server = m_fx->server;
    // None of these routes use after(), so only the pass state is checked here, not the durations.
    server.route("GET", "/api/v1/anime",
                 TestServer::json(200, envelope(R"({"items":[{"id":5,"title_ru":"Сказ","poster":"/media/poster.png"}],)"
                                                + more + "}")));
    server.route("GET", "/api/v1/anime/5", TestServer::json(200, envelope(LargeReplyReading::title(5))));
    server.route("GET", "/api/v1/anime/5/episodes",
                 TestServer::json(200, envelope(R"({"episodes":[{"number":1},{"number":2}],)" + more + "}")));
    server.route("GET", "/api/v1/mobile/player/5/1/streams",
                 TestServer::json(200, envelope(R"({"sources":[{"url":"https://a.example/1.m3u8","translation":"Mivora"}],)"
                                                + more + "}")));
    for (const char *path : {"/api/v1/mobile/messages", "/api/v1/mobile/profile"})
        server.route("GET", path, TestServer::json(200, envelope("{" + more + "}")));
    // Signed in, so all six checks run and every reply is a large one.
    makeModel(true);

    LargeReplyReading reading;
    QObject context;
    // Every time the rows change, the shown rows are recorded for reading.verify() at the end.
    connect(m_model.get(), &ConnectionModel::rowsChanged, &context, [&] { reading.shown(); });
    const QList<Check> rows = run();
    QCOMPARE(rows.size(), 6);
    for (const Check &row : rows)
        QVERIFY2(row.passed, qPrintable(row.name + u' ' + row.message));
    // The extra "more" key leaves the episode count at 2; only the prefix is compared.
    QVERIFY(rows[1].message.startsWith(QStringLiteral("Серий: 2 ")));
    reading.verify();
}

void tst_ConnectionModel::episodesNotAList()
{
    serveAll();
    // A string in place of the episode list counts as zero episodes and still passes. The row's
    // 0.5 s comes only from the title's after(500), because the replacement route has no delay.
    m_fx->server.route("GET", "/api/v1/anime/5/episodes", TestServer::json(200, envelope(R"({"episodes":"много"})")));
    makeModel(false);
    const QList<Check> rows = run();
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[1], (Check{"Описание и серии", "Серий: 0 · 0.5 с", true}));
}

// Each row lists the checks expected to fail, with their texts; every other check must still pass.
void tst_ConnectionModel::imageAndStreamFailures_data()
{
    QTest::addColumn<QString>("poster");
    QTest::addColumn<QByteArray>("streams");
    QTest::addColumn<QList<Check>>("failed");
    // An empty poster path goes into catalogReply as it is.
    QTest::newRow("empty poster") << QString() << kStreams << QList<Check>{{"Изображения", kNoImage, false}};
    // No route serves this path, so the poster load fails.
    QTest::newRow("poster not found") << QStringLiteral("/media/missing.png") << kStreams
                                      << QList<Check>{{"Изображения", kNoImage, false}};
    QTest::newRow("no playable stream") << QStringLiteral("/media/poster.png") << envelope(R"({"sources":[]})")
                                        << QList<Check>{{"Видеопотоки", kNoStream, false}};
}

void tst_ConnectionModel::imageAndStreamFailures()
{
    QFETCH(QString, poster);
    QFETCH(QByteArray, streams);
    QFETCH(QList<Check>, failed);
    serveAll(poster);
    m_fx->server.route("GET", "/api/v1/mobile/player/5/1/streams", TestServer::json(200, streams));
    makeModel(false);
    const QList<Check> rows = run();
    QCOMPARE(rows.size(), 4);
    for (const Check &row : rows) {
        // Matches each row to an expected failure by name; a row with no match must have passed.
        const auto found = std::find_if(failed.begin(), failed.end(), [&](const Check &c) { return c.name == row.name; });
        if (found != failed.end())
            QCOMPARE(row, *found);
        else
            QVERIFY2(row.passed, qPrintable(row.name));
    }
}

void tst_ConnectionModel::serviceErrorShowsItsText()
{
    serveAll();
    // A 500 reply whose body carries a message: the row shows that message as it is.
    m_fx->server.route("GET", "/api/v1/anime/5", TestServer::json(500, failure(QStringLiteral("Сервис отдыхает"))));
    makeModel(false);
    const QList<Check> rows = run();
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[1], (Check{"Описание и серии", "Сервис отдыхает", false}));
    // A failed check never stops the run.
    QVERIFY(rows[2].passed && rows[3].passed);
}

void tst_ConnectionModel::closedPort_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QStringList>("names");
    // Without a catalog only the catalog row appears for a guest; a signed-in user also gets the
    // messages and account rows, which do not depend on the catalog.
    QTest::newRow("guest") << false << QStringList{"Каталог"};
    QTest::newRow("signed in") << true << QStringList{"Каталог", "Сообщения", "Аккаунт"};
}

void tst_ConnectionModel::closedPort()
{
    QFETCH(bool, signedIn);
    QFETCH(QStringList, names);
    // A port that was just free: nobody listens there.
    quint16 port = 0;
    {
        // Listening on port 0 takes any free local port; the probe closes it again when it goes
        // out of scope at the end of the block.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    // The store is built by hand so its API points at the closed port; the keychain holds a
    // session only in the signed-in case.
    auto keychain = std::make_shared<MemoryKeychain>();
    if (signedIn)
        keychain->item = sessionItem("tok", 42);
    // Same scheme and host as the test server, but the port nobody is listening on.
    QUrl base = m_fx->server.baseURL();
    base.setPort(port);
    m_store = std::make_unique<ExposedStore>(APIClient(APIConfiguration{base, "key"}, m_fx->server.makeSession()),
                                             keychain, m_fx->dir.path());
    m_model = std::make_unique<ConnectionModel>();
    m_model->setStore(m_store.get());
    // Version, system name and artwork context are left unset; no row here needs them.
    m_model->setClock(m_clock);
    const QList<Check> rows = run();
    QStringList shown;
    for (const Check &row : rows) {
        shown << row.name;
        QVERIFY(!row.passed);
        // A transport failure shows the enum name and its number; ConnectionRefusedError is 1.
        QCOMPARE(row.message, QStringLiteral("QNetworkReply::ConnectionRefusedError (1)"));
    }
    QCOMPARE(shown, names);
}

void tst_ConnectionModel::runningAgainReplacesTheRows()
{
    serveAll();
    makeModel(false);
    QCOMPARE(run().size(), 4);
    // The second run gets an empty catalog.
    m_fx->server.route("GET", "/api/v1/anime", TestServer::json(200, envelope(R"({"items":[]})")));
    // Created after the first run, so it counts only the second run's changes.
    QSignalSpy rows(m_model.get(), &ConnectionModel::rowsChanged);
    QCOMPARE(run(), (QList<Check>{{"Каталог", kInvalid, false}}));
    // Cleared first, then one row.
    QCOMPARE(rows.size(), 2);
    // The report is a header of "Mivora <version> · <system>" followed by one "name: Ошибка —
    // message" line per row.
    QCOMPARE(m_model->report(), QStringLiteral("Mivora 1.0 · Linux Test\nКаталог: Ошибка — ") + kInvalid);
    // The "rows" property, read through the meta-object, holds only the new row.
    QCOMPARE(m_model->property("rows").toList().size(), 1);
}

void tst_ConnectionModel::reportText_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QList<Check>>("rows");
    QTest::addColumn<QString>("report");
    // With no rows the report is only the header; an empty version leaves two spaces between
    // "Mivora" and the separator.
    QTest::newRow("no rows") << "1.0" << QList<Check>{} << "Mivora 1.0 · Linux";
    QTest::newRow("no version") << "" << QList<Check>{} << "Mivora  · Linux";
    // A passed row is marked "OK" and a failed row "Ошибка", each followed by the row's message.
    QTest::newRow("passed and failed")
        << "2.1" << QList<Check>{{"Каталог", "Данные получены · 0.4 с", true}, {"Аккаунт", "Нет сети", false}}
        << "Mivora 2.1 · Linux\nКаталог: OK — Данные получены · 0.4 с\nАккаунт: Ошибка — Нет сети";
}

void tst_ConnectionModel::reportText()
{
    QFETCH(QString, version);
    QFETCH(QList<Check>, rows);
    QFETCH(QString, report);
    // reportText is static and needs no model.
    QCOMPARE(ConnectionModel::reportText(version, QStringLiteral("Linux"), rows), report);
}

// Service errors show their own text, even when the status is 0. An invalid response shows
// kInvalid. Transport errors show "QNetworkReply::<name> (<code>)", and a code Qt has no name for
// falls back to "NetworkError (77)". A cancellation, or an aborted load, gives no text at all.
void tst_ConnectionModel::failureText_data()
{
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<QVariant>("text");
    QTest::newRow("service error") << std::make_exception_ptr(APIError::server(422, "Нельзя")) << QVariant("Нельзя");
    QTest::newRow("own error") << std::make_exception_ptr(APIError::server(0, kNoImage)) << QVariant(kNoImage);
    QTest::newRow("invalid response") << std::make_exception_ptr(APIError::invalidResponse()) << QVariant(kInvalid);
    QTest::newRow("host not found") << std::make_exception_ptr(TransportError(QNetworkReply::HostNotFoundError, "x"))
                                    << QVariant("QNetworkReply::HostNotFoundError (3)");
    QTest::newRow("time-out") << std::make_exception_ptr(TransportError(QNetworkReply::TimeoutError, "x"))
                              << QVariant("QNetworkReply::TimeoutError (4)");
    QTest::newRow("TLS") << std::make_exception_ptr(TransportError(QNetworkReply::SslHandshakeFailedError, "x"))
                         << QVariant("QNetworkReply::SslHandshakeFailedError (6)");
    QTest::newRow("not in Qt's list") << std::make_exception_ptr(TransportError(QNetworkReply::NetworkError(77), "x"))
                                      << QVariant("QNetworkReply::NetworkError (77)");
    QTest::newRow("cancelled") << std::make_exception_ptr(Cancelled()) << QVariant();
    QTest::newRow("aborted load") << std::make_exception_ptr(TransportError(QNetworkReply::OperationCanceledError, "x"))
                                  << QVariant();
}

void tst_ConnectionModel::failureText()
{
    QFETCH(std::exception_ptr, error);
    QFETCH(QVariant, text);
    // An invalid QVariant in the data stands for std::nullopt, meaning no text.
    QCOMPARE(ConnectionModel::failureText(error), text.isValid() ? std::optional(text.toString()) : std::nullopt);
}

void tst_ConnectionModel::durationsUseAPointWhateverTheLocale()
{
    // Durations have one decimal and always use a point: 1260 ms gives 1.3 and 12345 ms gives
    // 12.3, even under the Russian locale set in initTestCase.
    QCOMPARE(ConnectionModel::passedMessage("Готово", std::chrono::milliseconds(0)), QStringLiteral("Готово · 0.0 с"));
    QCOMPARE(ConnectionModel::passedMessage("Готово", std::chrono::milliseconds(1260)), QStringLiteral("Готово · 1.3 с"));
    QCOMPARE(ConnectionModel::passedMessage("Готово", std::chrono::milliseconds(12345)), QStringLiteral("Готово · 12.3 с"));
}

QTEST_MAIN(tst_ConnectionModel)
#include "tst_ConnectionModel.moc"
