/*
 * Tests ServiceSession against a local TLS TestServer. They cover redirects, which are followed
 * only within the first URL's origin and with method rules that depend on the status, and the cap
 * on redirect hops. They check that no cookies or cache are used, and test the inactivity and
 * whole-load timeouts, the latter on a manual clock. Cancellation and the destruction of an owner
 * or a session must end a send. Reply size limits are tested for declared-length, chunked and gzip
 * bodies. Every test adds routes to one shared server and records request counts before acting, so
 * each test counts only its own requests.
 */
#include "Core/Service/APIClient.h"

#include "Support/ManualClock.h"
#include "Support/Running.h"
#include "Support/SessionReplies.h"
#include "Support/TestServer.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// The success envelope that APIClient::unwrap turns into the string "ok".
const QByteArray kOK = R"({"success":true,"data":"ok"})";

// A screen-like owner whose keyed load is in flight when it is destroyed.
class Owner : public QObject
{
public:
    // Destroying the owner destroys this task, which is what cancels the load in flight.
    KeyedTask load;
    int applied = 0;
};

// A body in HTTP/1.1 chunks, so that the reply declares no length.
QByteArray chunked(const QByteArray &body)
{
    // A single chunk whose size is in hex, then the zero-length chunk that ends the body: 4096
    // bytes becomes "1000\r\n", the data, "\r\n0\r\n\r\n".
    return QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n";
}

// `body` as a gzip file, as a server compresses a reply.
QByteArray gzipped(const QByteArray &body)
{
    // qCompress writes the length, a zlib header, the deflate stream and its checksum.
    const QByteArray zlib = qCompress(body, 9);
    // Cuts the 6 leading and 4 trailing bytes to keep only the raw deflate stream: a 100-byte
    // output keeps bytes 6 through 95.
    const QByteArray deflated = zlib.mid(4 + 2, zlib.size() - 4 - 2 - 4);
    // The gzip trailer needs a CRC-32 of the uncompressed body, computed here bit by bit.
    quint32 crc = 0xffffffff;
    for (const char byte : body) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320 & (0u - (crc & 1)));
    }
    crc = ~crc;
    const auto littleEndian = [](quint32 value) {
        QByteArray bytes(4, Qt::Uninitialized);
        for (int i = 0; i < 4; ++i)
            bytes[i] = char(value >> (8 * i));
        return bytes;
    };
    // A fixed ten-byte header, the raw deflate stream, then the checksum and the body length as a
    // little-endian trailer.
    return QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10) + deflated + littleEndian(crc)
        + littleEndian(quint32(body.size()));
}

} // namespace

class TestServiceSession : public QObject
{
    Q_OBJECT
private slots:
    void sameOrigin_data();
    void sameOrigin();
    void redirects_data();
    void redirects();
    void redirectMethods_data();
    void redirectMethods();
    void redirectHopsAreCapped();
    void bodyAndContentTypeAreSent();
    void noCookiesNoCache();
    void inactivityTimesOut();
    void wholeLoadLimitOnTheClock();
    void trickledAndDelayedRepliesArrive();
    void cancellingAbortsTheRequest();
    void cancelledBeforeSending();
    void cancellingWhileConnectingSparesTheOthers_data();
    void cancellingWhileConnectingSparesTheOthers();
    void abruptCloseIsATransportError();
    void untrustedCertificateFails();
    void destroyedOwnerIsNotTouched();
    void destroyedSessionEndsWaitingSends();
    void repliesOverTheLimitFail_data();
    void repliesOverTheLimitFail();
    void limitHoldsWhileTheBodyArrives();
    void bodyIsCollectedWithoutGrowing_data();
    void bodyIsCollectedWithoutGrowing();
    void compressedRepliesPastTheGuardAreTooLarge_data();
    void compressedRepliesPastTheGuardAreTooLarge();

private:
    // A request for a path on the test server, with every other field left at its default.
    HTTPRequest request(const QString &path) const
    {
        HTTPRequest request;
        request.url = m_server.url(path);
        return request;
    }

    TestServer m_server;
    // Declared after m_server because the initializer calls m_server.makeSession; members are
    // built in declaration order.
    std::shared_ptr<ServiceSession> m_session = m_server.makeSession();
};

void TestServiceSession::sameOrigin_data()
{
    QTest::addColumn<QUrl>("a");
    QTest::addColumn<QUrl>("b");
    QTest::addColumn<bool>("same");

    QTest::newRow("same") << QUrl("https://h.example/a") << QUrl("https://h.example/b?x") << true;
    QTest::newRow("explicit 443") << QUrl("https://h.example/") << QUrl("https://h.example:443/x") << true;
    // An explicit 443 counts the same as an absent port whatever the scheme, so http with :443
    // matches plain http.
    QTest::newRow("443 for any scheme") << QUrl("http://h.example/") << QUrl("http://h.example:443/") << true;
    QTest::newRow("other port") << QUrl("https://h.example/") << QUrl("https://h.example:8443/") << false;
    QTest::newRow("http scheme") << QUrl("https://h.example/") << QUrl("http://h.example/") << false;
    QTest::newRow("other host") << QUrl("https://h.example/") << QUrl("https://cdn.h.example/") << false;
    // An empty URL never shares an origin, even with a valid one.
    QTest::newRow("absent") << QUrl() << QUrl("https://h.example/") << false;
}

void TestServiceSession::sameOrigin()
{
    QFETCH(QUrl, a);
    QFETCH(QUrl, b);
    QFETCH(bool, same);
    QCOMPARE(OriginRedirectGuard::sameOrigin(a, b), same);
    // Checked in both orders, so the relation must be symmetric.
    QCOMPARE(OriginRedirectGuard::sameOrigin(b, a), same);
}

void TestServiceSession::redirects_data()
{
    QTest::addColumn<QString>("location"); // %1: this server's port, %2: another server's port
    QTest::addColumn<bool>("followed");
    QTest::addColumn<int>("served"); // requests this server saw

    // A followed redirect costs this server two requests: /start and /target.
    QTest::newRow("same origin") << "https://127.0.0.1:%1/target" << true << 2;
    QTest::newRow("relative") << "/target" << true << 2;
    QTest::newRow("another host") << "https://localhost:%1/target" << false << 1;
    QTest::newRow("http scheme") << "http://127.0.0.1:%1/target" << false << 1;
    QTest::newRow("another port") << "https://127.0.0.1:%2/target" << false << 1;
    // A → A → B: the first hop stays home, the second leaves it and is refused.
    QTest::newRow("second hop elsewhere") << "/hop" << false << 2;
}

void TestServiceSession::redirects()
{
    QFETCH(QString, location);
    QFETCH(bool, followed);
    QFETCH(int, served);

    TestServer other;
    other.route("*", "/target", TestServer::json(200, kOK));
    m_server.route("*", "/target", TestServer::json(200, kOK));
    m_server.route("GET", "/hop", TestServer::redirect(302, QStringLiteral("https://127.0.0.1:%1/target").arg(other.port())));
    // Each hop is judged against the first URL: a second hop back to the first origin never helps.
    m_server.route("GET", "/start", TestServer::redirect(302, QString(location).replace("%1", QString::number(m_server.port())).replace("%2", QString::number(other.port()))));
    const int before = int(m_server.requests().size());

    Running run(m_session->send(request("/start")));
    QVERIFY(run.wait());
    const HTTPReply reply = run.value();
    if (followed) {
        QCOMPARE(APIClient::unwrap(reply.body, reply.response).string(), QStringLiteral("ok"));
        QCOMPARE(reply.response.url.path(), QStringLiteral("/target"));
        QCOMPARE(m_server.requests().size(), before + served);
    } else {
        try {
            APIClient::unwrap(reply.body, reply.response);
            QFAIL("a refused redirect was unwrapped");
        } catch (const APIError &error) {
            // A refused redirect comes back as the 302 reply itself, and unwrap turns that into a
            // server error with status 302 and no message.
            QCOMPARE(error, APIError::server(302, ""));
        }
        QCOMPARE(reply.body, QByteArray("moved"));
        QCOMPARE(m_server.requests().size(), before + served);
        QCOMPARE(other.requests().size(), 0);
    }
}

void TestServiceSession::redirectMethods_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("followedMethod");
    QTest::addColumn<bool>("keepsBody");

    QTest::newRow("307 keeps POST") << 307 << QByteArray("POST") << QByteArray("POST") << true;
    QTest::newRow("308 keeps PUT") << 308 << QByteArray("PUT") << QByteArray("PUT") << true;
    // 302 and 303 turn a POST into a GET and drop both the body and its Content-Type. 307 and 308
    // keep the method and the body.
    QTest::newRow("303 turns POST into GET") << 303 << QByteArray("POST") << QByteArray("GET") << false;
    QTest::newRow("302 turns POST into GET") << 302 << QByteArray("POST") << QByteArray("GET") << false;
    QTest::newRow("301 keeps DELETE") << 301 << QByteArray("DELETE") << QByteArray("DELETE") << false;
}

void TestServiceSession::redirectMethods()
{
    QFETCH(int, status);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, followedMethod);
    QFETCH(bool, keepsBody);

    m_server.route("*", "/moved", TestServer::redirect(status, "/landing"));
    m_server.route("*", "/landing", TestServer::json(200, kOK));
    HTTPRequest sent = request("/moved");
    sent.method = method;
    // DELETE is sent without a body, so its false keepsBody says only that nothing was added along
    // the way.
    if (method != "DELETE")
        sent.setBody(R"({"a":1})", "application/json; charset=utf-8");
    Running run(m_session->send(sent));
    QVERIFY(run.wait());
    QCOMPARE(run.value().response.statusCode, std::optional(200));

    const auto landed = m_server.requests().last();
    QCOMPARE(landed.path, QStringLiteral("/landing"));
    QCOMPARE(landed.method, followedMethod);
    QCOMPARE(landed.body.isEmpty(), !keepsBody);
    QCOMPARE(landed.hasHeader("Content-Type"), keepsBody);
}

void TestServiceSession::redirectHopsAreCapped()
{
    // With a cap of 3, the original request plus three followed hops reach the server (four in
    // all) before the send fails with TooManyRedirectsError.
    auto session = m_server.makeSession(SessionLimits{.maxRedirects = 3});
    m_server.route("GET", "/loop", TestServer::redirect(302, "/loop"));
    const int before = int(m_server.requests().size());
    Running run(session->send(request("/loop")));
    QVERIFY(run.wait());
    const auto error = run.errorAs<TransportError>();
    QVERIFY(error);
    QCOMPARE(error->code(), QNetworkReply::TooManyRedirectsError);
    QCOMPARE(m_server.requests().size(), before + 4);
}

void TestServiceSession::bodyAndContentTypeAreSent()
{
    m_server.route("POST", "/api/v1/echo", TestServer::json(200, kOK));
    APIClient client(APIConfiguration{m_server.baseURL(), "k"}, m_session);
    // The endpoint "echo" resolves to /api/v1/echo under the server's base, and the token becomes
    // a Bearer header.
    HTTPRequest sent = client.makeRequest("echo", {}, "POST", QStringLiteral("tok"));
    sent.setBody(R"({"name":"Ёж"})", "application/json; charset=utf-8");
    Running run(client.session().send(sent));
    QVERIFY(run.wait());
    QCOMPARE(APIClient::unwrap(run.value().body, run.value().response).string(), QStringLiteral("ok"));

    const auto captured = m_server.requests().last();
    // The non-ASCII body arrives byte for byte, and the Content-Type set with it is sent
    // unchanged.
    QCOMPARE(captured.body, QByteArray(R"({"name":"Ёж"})"));
    QCOMPARE(captured.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    QCOMPARE(captured.header("Authorization"), QByteArray("Bearer tok"));
}

void TestServiceSession::noCookiesNoCache()
{
    // The reply both sets a cookie and allows caching for ten minutes. The checks below show that
    // the session uses neither.
    m_server.route("GET", "/cookie", TestServer::json(200, kOK, {{"Set-Cookie", "sid=abc; Path=/"},
                                                                 {"Cache-Control", "public, max-age=600"}}));
    const int before = int(m_server.requests().size());
    for (int i = 0; i < 2; ++i) {
        Running run(m_session->send(request("/cookie")));
        QVERIFY(run.wait());
        QCOMPARE(run.value().response.statusCode, std::optional(200));
    }
    QCOMPARE(m_server.requests().size(), before + 2); // nothing answered from a cache
    // The second request carries no Cookie header, so the cookie from the first reply was never
    // stored.
    QVERIFY(!m_server.requests().last().hasHeader("Cookie"));
}

void TestServiceSession::inactivityTimesOut()
{
    // The server holds /silent without answering, so only the 150 ms inactivity limit can end the
    // send.
    auto session = m_server.makeSession(SessionLimits{.inactivity = 150ms});
    m_server.route("GET", "/silent", TestServer::hold());
    Running run(session->send(request("/silent")));
    QVERIFY(run.wait());
    const auto error = run.errorAs<TransportError>();
    QVERIFY(error);
    QVERIFY(error->isTimeout());
    // A timeout is a TransportError with a message for the user. A cancellation is neither.
    QVERIFY(!run.errorAs<Cancelled>());
    QVERIFY(errorMessage(run.error()).value_or(QString()).size() > 0); // shown, unlike a cancellation
}

void TestServiceSession::wholeLoadLimitOnTheClock()
{
    ManualClock clock;
    // The whole-load limit is measured on this manual clock, so only advance() moves it toward
    // expiry.
    auto session = m_server.makeSession(SessionLimits{}, clock);
    m_server.route("GET", "/slow", TestServer::hold());
    const int before = int(m_server.requests().size());
    Running run(session->send(request("/slow")));
    QTRY_COMPARE(m_server.requests().size(), before + 1);

    // One millisecond short of 40 seconds the reply is still open. The next millisecond reaches
    // the limit and fails the send with a timeout.
    clock.advance(39'999ms);
    QCOMPARE(SessionReplies::open(*session), 1); // the limit has not aborted it
    QVERIFY(!run.isFinished());
    clock.advance(1ms);
    QVERIFY(run.wait());
    const auto error = run.errorAs<TransportError>();
    QVERIFY(error);
    QVERIFY(error->isTimeout());
    // Aborting the reply also closes its connection on the server's side.
    QTRY_VERIFY(m_server.requests()[before].connectionClosed);
}

void TestServiceSession::trickledAndDelayedRepliesArrive()
{
    const QByteArray body = R"({"success":true,"data":"a fairly long payload in pieces"})";
    m_server.route("GET", "/trickle", TestServer::trickle(200, body, 4, 10ms));
    m_server.route("GET", "/later", TestServer::delayed(20ms, TestServer::json(200, kOK)));
    Running trickled(m_session->send(request("/trickle")));
    // Both requests are in flight on the same session at once, and each must get its own full
    // body.
    Running later(m_session->send(request("/later")));
    QVERIFY(trickled.wait());
    QVERIFY(later.wait());
    QCOMPARE(trickled.value().body, body);
    QCOMPARE(later.value().body, kOK);

    // A held request answered by the test.
    m_server.route("GET", "/held", TestServer::hold());
    Running held(m_session->send(request("/held")));
    // Waits until the server is holding the request, then the test answers it with 201.
    QTRY_COMPARE(m_server.waiting().size(), 1);
    m_server.waiting()[0]->respond(201, kOK);
    QVERIFY(held.wait());
    QCOMPARE(held.value().response.statusCode, std::optional(201));
}

void TestServiceSession::cancellingAbortsTheRequest()
{
    m_server.route("GET", "/forever", TestServer::hold());
    const int before = int(m_server.requests().size());
    CancellationToken token;
    Running run(m_session->send(request("/forever"), token));
    QTRY_COMPARE(m_server.requests().size(), before + 1);
    // Cancelled after the server has received the request, so the abort must close a live
    // connection.
    token.cancel();
    QVERIFY(run.wait());
    QVERIFY(run.errorAs<Cancelled>());
    // A cancellation has no message, so nothing is shown to the user.
    QVERIFY(!errorMessage(run.error()));
    QTRY_VERIFY(m_server.requests()[before].connectionClosed);
}

void TestServiceSession::cancelledBeforeSending()
{
    const int before = int(m_server.requests().size());
    CancellationToken token;
    // The token is already cancelled, so the request never reaches the server and whatever the
    // session made for it must end.
    token.cancel();
    Running run(m_session->send(request("/anything"), token));
    QVERIFY(run.wait());
    QVERIFY(run.errorAs<Cancelled>());
    QTRY_COMPARE(SessionReplies::held(*m_session), 0); // whatever was made has ended
    QCOMPARE(m_server.requests().size(), before);
}

void TestServiceSession::cancellingWhileConnectingSparesTheOthers_data()
{
    QTest::addColumn<int>("turns");
    QTest::addColumn<int>("others");
    // Six rows: the number of event-loop turns lets the cancellation land at different stages of
    // opening the connections, with one or three other sends sharing them.
    for (int turns : {0, 1, 4})
        for (int others : {1, 3})
            QTest::addRow("after %d turns, %d others", turns, others) << turns << others;
}

void TestServiceSession::cancellingWhileConnectingSparesTheOthers()
{
    QFETCH(int, turns);
    QFETCH(int, others);
    // A fresh session: its first requests open its connections.
    auto session = m_server.makeSession(SessionLimits{.inactivity = 15s});
    m_server.route("GET", "/quick", TestServer::json(200, kOK));
    CancellationToken token;
    Running first(session->send(request("/quick"), token));
    std::vector<std::unique_ptr<Running<HTTPReply>>> rest;
    for (int i = 0; i < others; ++i)
        rest.push_back(std::make_unique<Running<HTTPReply>>(session->send(request("/quick"))));
    for (int i = 0; i < turns; ++i)
        QCoreApplication::processEvents();
    token.cancel();
    for (const auto &run : rest) {
        // Only the other sends are checked: each must still finish with 200, so cancelling the
        // first one must not tear down the connections they rely on.
        QVERIFY(run->wait(60s));
        QVERIFY2(!run->error(), qPrintable(errorMessage(run->error()).value_or(QString())));
        QCOMPARE(run->value().response.statusCode, std::optional(200));
    }
}

void TestServiceSession::abruptCloseIsATransportError()
{
    m_server.route("GET", "/drop", TestServer::closeConnection());
    Running run(m_session->send(request("/drop")));
    QVERIFY(run.wait());
    const auto error = run.errorAs<TransportError>();
    QVERIFY(error);
    QVERIFY(!error->isTimeout());
    QVERIFY(!error->text().isEmpty());
}

void TestServiceSession::untrustedCertificateFails()
{
    // This session does not trust the test server's certificate, so the TLS handshake fails before
    // any request is sent.
    ServiceSession plain; // trusts only the system's authorities
    Running run(plain.send(request("/target")));
    QVERIFY(run.wait());
    const auto error = run.errorAs<TransportError>();
    QVERIFY(error);
    QCOMPARE(error->code(), QNetworkReply::SslHandshakeFailedError);
}

void TestServiceSession::destroyedOwnerIsNotTouched()
{
    m_server.route("GET", "/pending", TestServer::hold());
    const int before = int(m_server.requests().size());
    auto ended = std::make_shared<bool>(false);
    auto *owner = new Owner;
    // The task captures only a QPointer to the owner, so the owner's deletion is visible to the
    // task. The session and the request are held by value.
    owner->load.start(1, [self = QPointer(owner), session = m_session, ended,
                          sent = request("/pending")](CancellationToken token) -> QCoro::Task<void> {
        struct Mark
        {
            std::shared_ptr<bool> flag;
            // Set when the coroutine frame is destroyed, whether the task finished or was
            // cancelled.
            ~Mark() { *flag = true; }
        } mark{ended};
        co_await session->send(sent, token);
        alive(self)->applied += 1;
    });
    QTRY_COMPARE(m_server.requests().size(), before + 1);
    delete owner; // cancels its keyed load
    // The deleted owner's load must end, destroying its frame, and the held request's connection
    // must close.
    QTRY_VERIFY(*ended);
    QTRY_VERIFY(m_server.requests()[before].connectionClosed);
}

void TestServiceSession::destroyedSessionEndsWaitingSends()
{
    m_server.route("GET", "/orphan", TestServer::hold());
    auto session = m_server.makeSession();
    Running run(session->send(request("/orphan")));
    QTRY_COMPARE(m_server.waiting().size(), 1);
    // Destroying the session while a send still waits ends that send as a cancellation, not as a
    // transport error.
    session.reset();
    QVERIFY(run.wait());
    QVERIFY(run.errorAs<Cancelled>());
}

void TestServiceSession::repliesOverTheLimitFail_data()
{
    QTest::addColumn<bool>("declared");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("taken");
    // The session's limit is 4096 bytes. Exactly 4096 is taken and 4097 fails, whether the length
    // is declared or the body is chunked.
    QTest::newRow("declared, at the limit") << true << 4096 << true;
    QTest::newRow("declared, one byte over") << true << 4097 << false;
    QTest::newRow("chunked, at the limit") << false << 4096 << true;
    QTest::newRow("chunked, one byte over") << false << 4097 << false;
    QTest::newRow("chunked, far over") << false << 1024 * 1024 << false;
}

void TestServiceSession::repliesOverTheLimitFail()
{
    QFETCH(bool, declared);
    QFETCH(int, size);
    QFETCH(bool, taken);
    const QByteArray body(size, 'x');
    m_server.route("GET", "/sized", [=](const std::shared_ptr<TestServer::Exchange> &exchange) {
        if (declared) {
            exchange->respond(200, body);
        } else {
            exchange->writeHead(200, {{"Transfer-Encoding", "chunked"}});
            exchange->writeBody(chunked(body));
        }
    });
    auto session = m_server.makeSession(SessionLimits{.maxReplyBytes = 4096});
    Running run(session->send(request("/sized")));
    QVERIFY(run.wait());
    if (taken) {
        QCOMPARE(run.value().body, body);
        return;
    }
    const auto error = run.errorAs<TransportError>();
    QVERIFY(error);
    // Too large is its own kind of transport error, not a timeout, with a fixed message for the
    // user.
    QVERIFY(error->isTooLarge());
    QVERIFY(!error->isTimeout());
    QCOMPARE(error->text(), QStringLiteral("Сервер прислал слишком большой ответ."));
}

void TestServiceSession::limitHoldsWhileTheBodyArrives()
{
    // More than the limit arrives and the reply never ends: the load fails at once instead of
    // buffering on, and the connection is closed.
    m_server.route("GET", "/endless", [](const std::shared_ptr<TestServer::Exchange> &exchange) {
        exchange->writeHead(200, {{"Transfer-Encoding", "chunked"}});
        // Eight 256 KiB chunks make 2 MiB with no final chunk. That is twice the 1 MiB limit, so
        // the load must fail before the reply ends.
        const QByteArray piece(256 * 1024, 'x');
        for (int i = 0; i < 8; ++i)
            exchange->writeBody(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
    });
    auto session = m_server.makeSession(SessionLimits{.maxReplyBytes = 1024 * 1024});
    const int before = int(m_server.requests().size());
    Running run(session->send(request("/endless")));
    QVERIFY(run.wait());
    const auto error = run.errorAs<TransportError>();
    QVERIFY(error);
    QVERIFY(error->isTooLarge());
    QTRY_VERIFY(m_server.requests()[before].connectionClosed);
}

void TestServiceSession::bodyIsCollectedWithoutGrowing_data()
{
    QTest::addColumn<bool>("declared");
    QTest::addColumn<int>("size");
    // The declared body is 2 MiB, and the chunked bodies are 512 KiB and 3 MiB.
    QTest::newRow("declared length: written into one buffer") << true << 2 * 1024 * 1024;
    QTest::newRow("chunked: joined once where it is") << false << 512 * 1024;
    QTest::newRow("chunked, megabytes: joined once on a worker") << false << 3 * 1024 * 1024;
}

void TestServiceSession::bodyIsCollectedWithoutGrowing()
{
    // A body that arrives in many pieces is never grown piece by piece: it ends in a buffer of
    // exactly its size.
    QFETCH(bool, declared);
    QFETCH(int, size);
    QByteArray body(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        body[i] = char('a' + i % 26);
    m_server.route("GET", "/pieces", [=](const std::shared_ptr<TestServer::Exchange> &exchange) {
        constexpr int kPieces = 64;
        // Each size divides evenly into 64 pieces: 512 KiB gives 8192-byte pieces and 3 MiB gives
        // 49152.
        const int piece = size / kPieces;
        if (declared)
            exchange->writeHead(200, {{"Content-Length", QByteArray::number(size)}});
        else
            exchange->writeHead(200, {{"Transfer-Encoding", "chunked"}});
        for (int offset = 0; offset < size; offset += piece) {
            const QByteArray part = body.mid(offset, piece);
            // Chunked pieces are framed with their hex size; declared pieces are sent raw under
            // the Content-Length header.
            exchange->writeBody(declared ? part : QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n");
        }
        if (!declared)
            exchange->writeBody("0\r\n\r\n");
    });
    Running run(m_session->send(request("/pieces")));
    QVERIFY(run.wait());
    const QByteArray got = run.value().body;
    QCOMPARE(got.size(), body.size());
    QVERIFY(got == body);
    // A capacity equal to the size shows that the body was never grown with spare room as pieces
    // arrived.
    QCOMPARE(got.capacity(), got.size());
}

void TestServiceSession::compressedRepliesPastTheGuardAreTooLarge_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("taken");
    QTest::newRow("inflates to a megabyte") << 1024 * 1024 << true;
    // Qt's own guard would stop a body this compressed at 10 MiB.
    QTest::newRow("inflates to 12 MiB, within the limit") << 12 * 1024 * 1024 << true;
    // The default session takes 12 MiB but not 20 MiB, so its reply limit lies between the two.
    QTest::newRow("inflates past the limit") << 20 * 1024 * 1024 << false;
}

void TestServiceSession::compressedRepliesPastTheGuardAreTooLarge()
{
    // A valid compressed reply is held to the reply limit as it inflates, and one that passes it
    // reads as any reply over the limit does, not as a failure of the service.
    QFETCH(int, size);
    QFETCH(bool, taken);
    const QByteArray head = R"({"success":true,"data":")";
    const QByteArray tail = R"("})";
    // Pads the envelope so the JSON is exactly `size` bytes. The head is 24 bytes and the tail 2,
    // so 1 MiB holds 1048550 'a's.
    const QByteArray json = head + QByteArray(size - head.size() - tail.size(), 'a') + tail;
    m_server.route("GET", "/compressed",
                   TestServer::reply(200, gzipped(json), "application/json", {{"Content-Encoding", "gzip"}}));
    Running run(m_session->send(request("/compressed")));
    QVERIFY(run.wait());
    if (taken) {
        QVERIFY(run.value().body == json);
        return;
    }
    const auto error = run.errorAs<TransportError>();
    QVERIFY(error);
    // An inflated body past the limit fails the same way a plain oversized reply does.
    QVERIFY(error->isTooLarge());
    QCOMPARE(error->text(), QStringLiteral("Сервер прислал слишком большой ответ."));
}

QTEST_GUILESS_MAIN(TestServiceSession)
#include "tst_ServiceSession.moc"
