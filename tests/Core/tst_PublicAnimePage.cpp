/*
 * Checks the client's fetch of a public anime page against a local test server. The tests cover
 * the request that goes out, the ids, statuses and bodies the fetch refuses, and how redirects and
 * dropped connections end. Each test routes a handler on the served client's server and calls
 * publicAnimePage. It then inspects the returned text or the error, along with the requests the
 * server recorded. init starts a fresh served client before every test and cleanup stops it, so
 * routes and recorded requests never carry from one test to the next.
 */
#include "Core/Service/APIClient.h"

#include "Support/Awaited.h"
#include "Support/ServedClient.h"

#include <QTest>

namespace {

// The heading is Cyrillic, so decoding the page as anything but UTF-8 would no longer match
// QString::fromUtf8(kPage).
const QByteArray kPage = "<html><body><h1>Стальной алхимик</h1><section class=\"anime-cast\"></section></body></html>";

// What Qt's HTTP stack puts on every request by itself.
const QList<QByteArray> kTransportHeaders = {"host", "connection", "accept-encoding", "accept-language"};

} // namespace

class TestPublicAnimePage : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void pageWithTwoHeadersOnly();
    void underASubFolder();
    void badIDIsRefusedUnsent_data();
    void badIDIsRefusedUnsent();
    void onlyStatus200_data();
    void onlyStatus200();
    void onlyValidUTF8_data();
    void onlyValidUTF8();
    void redirects();
    void transportFailurePassesThrough();

private:
    // Waits for the fetch and hands back the page text, for tests where the fetch must succeed.
    QString fetch(qint64 id) { return awaited(m_served.client->publicAnimePage(id)); }
    // For tests where the fetch must fail: qFatal stops the whole run if the fetch never ends, so
    // a hang cannot pass as an outcome, and the error comes back as an APIError for comparison.
    std::optional<APIError> failure(qint64 id)
    {
        Running run(m_served.client->publicAnimePage(id));
        if (!run.wait())
            qFatal("the page fetch did not end");
        return run.errorAs<APIError>();
    }

    ServedClient m_served;
};

void TestPublicAnimePage::init()
{
    // No API key: the page does not need one.
    m_served.start("");
}

void TestPublicAnimePage::cleanup()
{
    m_served.stop();
}

// Besides the body, the one recorded request must be a GET on the exact path with no query and no
// body, sending Accept: text/html and the app's User-Agent.
void TestPublicAnimePage::pageWithTwoHeadersOnly()
{
    m_served.server->route("GET", "/anime/42", TestServer::reply(200, kPage, "text/html; charset=utf-8"));
    QCOMPARE(fetch(42), QString::fromUtf8(kPage));

    QCOMPARE(m_served.server->requests().size(), 1);
    const TestServer::Request sent = m_served.server->requests().first();
    QCOMPARE(sent.method, QByteArray("GET"));
    QCOMPARE(sent.path, QStringLiteral("/anime/42"));
    QVERIFY(!sent.hasQuery);
    QCOMPARE(sent.header("Accept"), QByteArray("text/html"));
    QCOMPARE(sent.header("User-Agent"), QByteArray("Mivora-iOS/1.0"));
    // Names are lowered before the check, so a header in any letter case is judged the same; any
    // name outside Accept, User-Agent and the transport's own set fails with that name as the
    // message.
    for (const auto &[name, value] : sent.headers) {
        const QByteArray lower = name.toLower();
        QVERIFY2(lower == "accept" || lower == "user-agent" || kTransportHeaders.contains(lower), name.constData());
    }
    QVERIFY(sent.body.isEmpty());
}

// The base has a /site path and an API key, yet the page request must land under /site and still
// carry no X-API-Key header.
void TestPublicAnimePage::underASubFolder()
{
    m_served.useBase(m_served.server->url("/site"), "key");
    m_served.server->route("GET", "/site/anime/7", TestServer::reply(200, "ok", "text/html"));
    QCOMPARE(fetch(7), QStringLiteral("ok"));
    QVERIFY(!m_served.server->requests().first().hasHeader("X-API-Key"));
}

void TestPublicAnimePage::badIDIsRefusedUnsent_data()
{
    QTest::addColumn<qint64>("id");
    QTest::newRow("zero") << qint64(0);
    QTest::newRow("negative") << qint64(-3);
}

void TestPublicAnimePage::badIDIsRefusedUnsent()
{
    QFETCH(qint64, id);
    // Ids of zero or below end as invalidResponse before anything is sent, which the empty request
    // log proves.
    QCOMPARE(failure(id), std::optional(APIError::invalidResponse()));
    QVERIFY(m_served.server->requests().isEmpty());
}

// Statuses chosen around 200: 203 is another 2xx, 204 and 304 are bodiless, and 404 and 500 are
// errors; all must fail.
void TestPublicAnimePage::onlyStatus200_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("203") << 203;
    QTest::newRow("204") << 204;
    QTest::newRow("304") << 304;
    QTest::newRow("404") << 404;
    QTest::newRow("500") << 500;
}

void TestPublicAnimePage::onlyStatus200()
{
    QFETCH(int, status);
    // 204 and 304 get an empty body, since those statuses carry none, while the others send the
    // full page, so only the status can cause the failure.
    m_served.server->route("GET", "/anime/42", TestServer::reply(status, status == 204 || status == 304 ? "" : kPage, "text/html"));
    QCOMPARE(failure(42), std::optional(APIError::invalidResponse()));
}

void TestPublicAnimePage::onlyValidUTF8_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");

    QTest::newRow("Cyrillic") << QByteArray("<p>Привет</p>") << true;
    QTest::newRow("empty page") << QByteArray() << true;
    QTest::newRow("Latin-1 byte") << QByteArray("<p>caf\xe9</p>") << false;
    QTest::newRow("sequence cut at the end") << QByteArray("<p>\xd0") << false;
    QTest::newRow("overlong slash") << QByteArray("<p>\xc0\xaf</p>") << false;
    QTest::newRow("encoded surrogate") << QByteArray("<p>\xed\xa0\x80</p>") << false;
}

void TestPublicAnimePage::onlyValidUTF8()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, valid);
    m_served.server->route("GET", "/anime/42", TestServer::reply(200, body, "text/html"));
    // Valid rows must return exactly the decoded bytes, with the empty page giving an empty
    // string; any invalid byte sequence fails the whole fetch as invalidResponse instead of
    // returning text.
    if (valid)
        QCOMPARE(fetch(42), QString::fromUtf8(body));
    else
        QCOMPARE(failure(42), std::optional(APIError::invalidResponse()));
}

void TestPublicAnimePage::redirects()
{
    // On the same origin the session follows; to another host it refuses, and the 3xx fails.
    m_served.server->route("GET", "/anime/1", TestServer::redirect(302, "/anime/2"));
    // The relative Location keeps the same origin, so the client follows it and returns the second
    // route's body.
    m_served.server->route("GET", "/anime/2", TestServer::reply(200, "moved here", "text/html"));
    QCOMPARE(fetch(1), QStringLiteral("moved here"));

    // The absolute target names localhost rather than the address the client was given, so it
    // counts as another host and is not followed.
    m_served.server->route("GET", "/anime/3", TestServer::redirect(301, QStringLiteral("https://localhost:%1/anime/2").arg(m_served.server->port())));
    const qsizetype before = m_served.server->requests().size();
    QCOMPARE(failure(3), std::optional(APIError::invalidResponse()));
    // Exactly one more request proves the 301 itself arrived but its target was never fetched.
    QCOMPARE(m_served.server->requests().size(), before + 1);
}

void TestPublicAnimePage::transportFailurePassesThrough()
{
    // A connection closed without a reply must surface as a TransportError rather than being
    // turned into an APIError.
    m_served.server->route("GET", "/anime/42", TestServer::closeConnection());
    Running run(m_served.client->publicAnimePage(42));
    QVERIFY(run.wait());
    QVERIFY(run.errorAs<TransportError>());
}

QTEST_GUILESS_MAIN(TestPublicAnimePage)
#include "tst_PublicAnimePage.moc"
