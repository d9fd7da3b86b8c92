/*
 * Checks the service client against a local test server: how it joins a base URL and path and
 * builds a sorted, escaped query, which headers it sends with and without a token, which
 * configurations and paths it refuses, how a reply's envelope unwraps into data or a typed error,
 * and on which thread large replies are decoded and read. Each request goes through the fixture's
 * send, which blocks until the session gives a reply. The server records every request it
 * receives, so a test inspects the last one after its own send.
 */
#include "Core/Service/APIClient.h"

#include "Core/OffThread.h"
#include "Support/Awaited.h"
#include "Support/Running.h"
#include "Support/TestServer.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QTest>
#include <QThread>

namespace {

// Only the names are used, as a filter; they are matched without regard to case, and the empty
// values are never read.
const HeaderList kServiceHeaders = {{"Accept", ""}, {"User-Agent", ""}, {"X-API-Key", ""},
                                    {"Authorization", ""}, {"X-Mivora-Authorization", ""}};

// Our headers among everything on the wire, in the order sent.
HeaderList serviceHeaders(const TestServer::Request &request)
{
    // The outer loop walks the wire headers, so the result keeps the order sent; the known names
    // all differ, so each wire header is appended at most once, though a name repeated on the wire
    // appears each time.
    HeaderList result;
    for (const auto &header : request.headers) {
        for (const auto &known : kServiceHeaders) {
            if (header.first.compare(known.first, Qt::CaseInsensitive) == 0)
                result.append(header);
        }
    }
    return result;
}

} // namespace

class TestAPIClient : public QObject
{
    Q_OBJECT
private slots:
    void requestURL_data();
    void requestURL();
    void headers_data();
    void headers();
    void refusals_data();
    void refusals();
    void envelope_data();
    void envelope();
    void notHTTPIsInvalid();
    void largeRepliesAreDecodedOffTheGUIThread_data();
    void largeRepliesAreDecodedOffTheGUIThread();
    void readingALargeReplyDoesNotHoldBackTheNextDecode();

private:
    // Blocks until the session's send ends; a send that never ends aborts the whole run, since no
    // later check could be made.
    HTTPReply send(const HTTPRequest &request)
    {
        Running run(m_client.session().send(request));
        if (!run.wait())
            qFatal("send did not end");
        return run.value();
    }

    TestServer m_server;
    // Members are built in declaration order, so the server exists before its session and base URL
    // are taken here and below.
    std::shared_ptr<ServiceSession> m_session = m_server.makeSession();
    APIClient m_client{APIConfiguration{m_server.baseURL(), "test-key"}, m_session};
};

void TestAPIClient::requestURL_data()
{
    QTest::addColumn<QString>("basePath");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariantMap>("query");
    QTest::addColumn<QString>("sentPath");
    // The sentinel "-" means the request must have no "?" at all, which differs from an empty
    // query.
    QTest::addColumn<QString>("sentQuery"); // "-": no "?" at all

    // The empty q is dropped and the remaining pairs are sorted by key, so limit=24 comes before
    // page=2.
    QTest::newRow("empty value dropped, sorted") << "/" << "anime" << QVariantMap{{"q", ""}, {"page", "2"}, {"limit", "24"}}
                                                << "/api/v1/anime" << "limit=24&page=2";
    QTest::newRow("base without final slash") << "" << "anime" << QVariantMap{{"page", "2"}} << "/api/v1/anime" << "page=2";
    QTest::newRow("base with its own path") << "/root" << "anime" << QVariantMap{} << "/root/api/v1/anime" << "-";
    QTest::newRow("base with its own path and slash") << "/root/" << "anime" << QVariantMap{} << "/root/api/v1/anime" << "-";
    QTest::newRow("no pair left, no query") << "/" << "anime" << QVariantMap{{"q", ""}} << "/api/v1/anime" << "-";
    QTest::newRow("nested path") << "/" << "anime/5/episodes" << QVariantMap{} << "/api/v1/anime/5/episodes" << "-";
    // Space, "?", "#" and "%" are escaped, so the path can never end early or start a query or
    // fragment.
    QTest::newRow("path never carries a query") << "/" << "a b?c#d%" << QVariantMap{} << "/api/v1/a%20b%3Fc%23d%25" << "-";
    // Inside a value, "&", "#" and "=" are escaped and a space becomes %20, while "+" is left as
    // it is.
    QTest::newRow("escaping") << "/" << "search" << QVariantMap{{"q", "a b&c#d+e=f"}} << "/api/v1/search"
                              << "q=a%20b%26c%23d+e%3Df";
    QTest::newRow("spaces stay") << "/" << "search" << QVariantMap{{"q", "  "}} << "/api/v1/search" << "q=%20%20";
    // Sorting is by character code: "B" (0x42) comes before "a" (0x61) and "b".
    QTest::newRow("plain character order") << "/" << "x" << QVariantMap{{"b", "1"}, {"a", "2"}, {"B", "3"}} << "/api/v1/x"
                                           << "B=3&a=2&b=1";
    QTest::newRow("UTF-8") << "/" << "search" << QVariantMap{{"q", "Ёж"}} << "/api/v1/search" << "q=%D0%81%D0%B6";
}

void TestAPIClient::requestURL()
{
    QFETCH(QString, basePath);
    QFETCH(QString, path);
    QFETCH(QVariantMap, query);
    QFETCH(QString, sentPath);
    QFETCH(QString, sentQuery);

    APIClient client(APIConfiguration{m_server.url(basePath), "k"}, m_session);
    // makeRequest takes string pairs, so the row's variants are turned into text first.
    QMap<QString, QString> pairs;
    for (auto it = query.cbegin(); it != query.cend(); ++it)
        pairs.insert(it.key(), it.value().toString());
    // Counting first proves that this send made exactly one request.
    const int before = int(m_server.requests().size());
    send(client.makeRequest(path, pairs));

    QCOMPARE(m_server.requests().size(), before + 1);
    const auto sent = m_server.requests().last();
    QCOMPARE(sent.path, sentPath);
    QCOMPARE(sent.hasQuery, sentQuery != "-");
    if (sentQuery != "-")
        QCOMPARE(sent.query, sentQuery);
}

void TestAPIClient::headers_data()
{
    QTest::addColumn<QByteArray>("method");
    // An invalid QVariant means no token is passed; an empty string is a token and still sends
    // both authorization headers.
    QTest::addColumn<QVariant>("token"); // invalid: no token
    QTest::addColumn<QList<QByteArray>>("expected");

    const QList<QByteArray> base = {"Accept: application/json", "User-Agent: Mivora-iOS/1.0", "X-API-Key: test-key"};
    QTest::newRow("guest") << QByteArray("GET") << QVariant() << base;
    QTest::newRow("token") << QByteArray("DELETE") << QVariant("t0k")
                           << base + QList<QByteArray>{"Authorization: Bearer t0k", "X-Mivora-Authorization: Bearer t0k"};
    QTest::newRow("empty token") << QByteArray("POST") << QVariant("")
                                 << base + QList<QByteArray>{"Authorization: Bearer", "X-Mivora-Authorization: Bearer"};
}

void TestAPIClient::headers()
{
    QFETCH(QByteArray, method);
    QFETCH(QVariant, token);
    QFETCH(QList<QByteArray>, expected);

    const auto request = m_client.makeRequest("me", {}, method, token.isValid() ? std::optional(token.toString()) : std::nullopt);
    // Every built request carries a 60-second timeout, whatever the method.
    QCOMPARE(request.timeout, std::chrono::milliseconds(60'000));
    send(request);

    const auto sent = m_server.requests().last();
    QCOMPARE(sent.method, method);
    QList<QByteArray> lines;
    for (const auto &[name, value] : serviceHeaders(sent))
        lines.append((name + ": " + value).trimmed());
    QCOMPARE(lines, expected);
    QVERIFY(!sent.hasHeader("Content-Type"));
    QVERIFY(!sent.hasHeader("Cookie"));
    QVERIFY(sent.body.isEmpty());
    // A missing Content-Length also reads as 0 here, so this passes whether the header is absent
    // or zero.
    QVERIFY(sent.header("Content-Length").toInt() == 0);
}

void TestAPIClient::refusals_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("path");

    // Each row breaks one rule: the path must be relative with no ".." anywhere and no scheme, the
    // key must not be empty, and the base must be https with a host.
    QTest::newRow("leading slash") << "https://h.example/" << "k" << "/anime";
    QTest::newRow("dots at start") << "https://h.example/" << "k" << "../admin";
    QTest::newRow("dots between names") << "https://h.example/" << "k" << "anime/../admin";
    QTest::newRow("dots anywhere") << "https://h.example/" << "k" << "anime..x";
    QTest::newRow("full URL") << "https://h.example/" << "k" << "https://evil.example/x";
    QTest::newRow("empty key") << "https://h.example/" << "" << "anime";
    QTest::newRow("http base") << "http://h.example/" << "k" << "anime";
    QTest::newRow("no scheme") << "h.example/" << "k" << "anime";
    QTest::newRow("https base without a host") << "https:/h.example/" << "k" << "anime";
}

void TestAPIClient::refusals()
{
    QFETCH(QString, base);
    QFETCH(QString, key);
    QFETCH(QString, path);
    const APIClient client(APIConfiguration{QUrl(base), key}, m_session);
    try {
        client.makeRequest(path);
        QFAIL("a request was built");
    } catch (const APIError &error) {
        // Every refused input throws the same configuration error, and no request is built.
        QCOMPARE(error, APIError::configuration());
    }
    // A key of spaces is a key.
    QVERIFY(APIClient(APIConfiguration{QUrl("https://h.example/"), " "}).makeRequest("anime").url.isValid());
}

void TestAPIClient::envelope_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    // The outcome encodes what unwrap gave, so data and both kinds of error can be compared as one
    // string.
    QTest::addColumn<QString>("outcome"); // data:<json> | server:<code>:<text> | invalid

    const QByteArray json = "application/json";
    // Taken together, the rows require a 2xx status and a success of "1", "YES", 1 or true; a
    // non-JSON 2xx body is invalid; every other case is a server error whose text is the non-blank
    // error, else the message, else empty.
    QTest::newRow("204 empty") << 204 << QByteArray() << QByteArray() << "invalid";
    QTest::newRow("200 empty object") << 200 << QByteArray("{}") << json << "invalid";
    QTest::newRow("200 array") << 200 << QByteArray("[]") << json << "invalid";
    QTest::newRow("200 not JSON") << 200 << QByteArray("<html>") << QByteArray("text/html") << "invalid";
    QTest::newRow("success text 1") << 200 << QByteArray(R"({"success":"1","data":[1,2]})") << json << "data:[1,2]";
    QTest::newRow("success YES, no data") << 200 << QByteArray(R"({"success":"YES"})") << json << "data:null";
    QTest::newRow("success number 1") << 200 << QByteArray(R"({"success":1,"data":{"a":1}})") << json << R"(data:{"a":1})";
    QTest::newRow("201 success true") << 201 << QByteArray(R"({"success":true,"data":"x"})") << json << R"(data:"x")";
    QTest::newRow("success number 2") << 200 << QByteArray(R"({"success":2,"data":1})") << json << "server:200:";
    QTest::newRow("success text ok") << 200 << QByteArray(R"({"success":"ok"})") << json << "server:200:";
    QTest::newRow("no success") << 200 << QByteArray(R"({"data":1})") << json << "server:200:";
    QTest::newRow("blank error, message") << 200 << QByteArray(R"({"success":false,"error":"   ","message":"Нет"})") << json
                                          << "server:200:Нет";
    QTest::newRow("error preferred") << 200 << QByteArray(R"({"success":false,"error":"Bad","message":"Нет"})") << json
                                     << "server:200:Bad";
    QTest::newRow("422 error text") << 422 << QByteArray(R"({"error":"Неверно"})") << json << "server:422:Неверно";
    QTest::newRow("502 HTML") << 502 << QByteArray("<html>bad gateway</html>") << QByteArray("text/html")
                              << "server:502:";
    QTest::newRow("404 message") << 404 << QByteArray(R"({"message":"gone"})") << json << "server:404:gone";
    QTest::newRow("500 empty") << 500 << QByteArray() << QByteArray() << "server:500:";
    QTest::newRow("200 data a malformed number") << 200 << QByteArray(R"({"success":true,"data":1.})") << json << "invalid";
    QTest::newRow("400 success true") << 400 << QByteArray(R"({"success":true,"data":1})") << json << "server:400:";
}

void TestAPIClient::envelope()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, outcome);

    m_server.route("GET", "/api/v1/envelope", TestServer::reply(status, body, contentType));
    const HTTPReply reply = send(m_client.makeRequest("envelope"));
    QCOMPARE(reply.response.statusCode, std::optional(status));
    QCOMPARE(reply.body, body);

    QString got;
    try {
        // The data is encoded back to JSON text to compare it, so missing data shows as "null".
        got = "data:" + QString::fromUtf8(APIClient::unwrap(reply.body, reply.response).encode().value());
    } catch (const APIError &error) {
        if (error.kind() == APIError::Kind::Server)
            got = QStringLiteral("server:%1:%2").arg(error.statusCode()).arg(error.serverMessage());
        else
            got = error == APIError::invalidResponse() ? "invalid" : "other";
    }
    QCOMPARE(got, outcome);
}

void TestAPIClient::notHTTPIsInvalid()
{
    // A default response has no status code, and unwrap rejects it even with a successful body.
    HTTPResponse response; // no status: not an HTTP reply
    try {
        APIClient::unwrap(R"({"success":true})", response);
        QFAIL("unwrapped");
    } catch (const APIError &error) {
        QCOMPARE(error, APIError::invalidResponse());
    }
}

namespace {

// The body is exactly bodyBytes long: the 24-byte head, padding, then the 2-byte tail; for 1000
// bytes that is 974 "a"s, so bodyBytes must be at least 26.
HTTPReply replyOfText(qsizetype bodyBytes)
{
    const QByteArray head = R"({"success":true,"data":")";
    const QByteArray tail = R"("})";
    HTTPReply reply;
    reply.body = head + QByteArray(bodyBytes - head.size() - tail.size(), 'a') + tail;
    reply.response.statusCode = 200;
    return reply;
}

} // namespace

void TestAPIClient::largeRepliesAreDecodedOffTheGUIThread_data()
{
    QTest::addColumn<qsizetype>("bodyBytes");
    QTest::addColumn<QString>("where");
    QTest::newRow("small: in place") << qsizetype(1000) << "gui";
    // Twice the in-place limit is past the size decoded on the calling thread.
    QTest::newRow("over the in-place size: any worker") << APIClient::kInPlaceUnwrapBytes * 2 << "worker";
    // Its decode took its turn on the large-work pool; what it gave is read on another worker.
    QTest::newRow("megabytes: read on a worker") << APIClient::kOneAtATimeUnwrapBytes + 1024 << "worker";
}

void TestAPIClient::largeRepliesAreDecodedOffTheGUIThread()
{
    // Each large decode holds several times its reply, so several huge replies arriving together
    // are decoded within the large-work budget (tst_Async); the reading is done elsewhere.
    QFETCH(qsizetype, bodyBytes);
    QFETCH(QString, where);

    // Names the thread the read runs on: "gui", "large" when it is the lone active task on the
    // large-work pool, else "worker", with "1" added when the decoded text is non-empty.
    const auto read = [](const JSONValue &data) -> QString {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            return QStringLiteral("gui");
        // The pool this runs on counts it as active.
        if (largeWorkPool().activeThreadCount() == 1 && workerPool().activeThreadCount() == 0)
            return QStringLiteral("large") + QString::number(data.string().size() > 0);
        return QStringLiteral("worker") + QString::number(data.string().size() > 0);
    };
    const QString got = awaited(APIClient::unwrapped<QString>(replyOfText(bodyBytes), read));
    // The gui row expects no suffix; both large rows expect "worker1", so neither read may run as
    // the large pool's lone active task.
    QCOMPARE(got, where == u"gui" ? where : where + u'1');
}

void TestAPIClient::readingALargeReplyDoesNotHoldBackTheNextDecode()
{
    // The first reply's reading goes on until the second reply has been decoded and read.
    QSemaphore secondRead;
    const qsizetype bytes = APIClient::kOneAtATimeUnwrapBytes + 1024;
    // The first read waits for the second read to release the semaphore; if reading the first
    // reply held back the second decode, tryAcquire would time out after the event limit and
    // return false.
    Running<bool> first(APIClient::unwrapped<bool>(replyOfText(bytes), [&](const JSONValue &) {
        return secondRead.tryAcquire(1, TestTime::eventLimitMs());
    }));
    Running<bool> second(APIClient::unwrapped<bool>(replyOfText(bytes), [&](const JSONValue &) {
        secondRead.release();
        return true;
    }));
    // The second is awaited first, since the first cannot end true until the second has been read.
    QVERIFY(second.wait());
    QVERIFY(first.wait());
    QVERIFY(second.value());
    QVERIFY(first.value());
}

QTEST_GUILESS_MAIN(TestAPIClient)
#include "tst_APIClient.moc"
