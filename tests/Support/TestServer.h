#pragma once

// TestServer: an HTTPS server on 127.0.0.1 (port picked by the system) for tests. Its
// certificate is made with openssl once per test process and is trusted only by sessions
// built from sslConfiguration()/makeSession(), never process-wide.
//
//   TestServer server;
//   server.route("GET", "/api/v1/anime", TestServer::json(200, R"({"success":true,"data":[]})"));
//   server.route("GET", "/slow", TestServer::hold());      // answered later, or never
//   APIClient client(APIConfiguration{server.baseURL(), "key"}, server.makeSession());
//   ... send ...
//   QCOMPARE(server.requests().size(), 1);                 // every request, as it came:
//   server.requests()[0].header("X-API-Key");              // method, path, query, headers, body
//   server.waiting()[0]->respond(200, "{}");               // answer a held request
//
// Handlers: json/reply (at once), serveFolder (files of a folder), redirect, hold (never answers unless the test does),
// delayed, trickle (head at once, body in pieces), closeConnection (abrupt close, no reply).
// Unrouted requests get 404. Routes match the exact path; method "*" matches any method.

#include "Core/Service/ServiceSession.h"

#include <QHttpServer>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class TestServer : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QString path;   // percent-encoded, as sent
        QString query;  // percent-encoded, as sent; empty without "?"
        bool hasQuery = false;
        HeaderList headers; // in the order sent
        QByteArray body;
        bool connectionClosed = false; // the client's connection has gone since

        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
    };

    class Exchange;
    using Handler = std::function<void(const std::shared_ptr<Exchange> &)>;

    // Untrusted: a certificate of its own that no client of the tests trusts (a second host
    // whose certificate must fail).
    enum class Identity { Trusted, Untrusted };

    explicit TestServer(Identity identity = Identity::Trusted);
    ~TestServer() override;

    quint16 port() const { return m_port; }
    QUrl baseURL() const; // https://127.0.0.1:<port>/
    QUrl url(const QString &pathAndQuery) const;

    QSslConfiguration sslConfiguration() const;
    std::shared_ptr<ServiceSession> makeSession(SessionLimits limits = {}, Clock &clock = Clock::system()) const;
    // The PEM certificate, for clients configured by file (libmpv, libavformat).
    static QString certificatePath();

    void route(const QByteArray &method, const QString &path, Handler handler);
    // GET routes for every file under `folder` (read now), at `prefix` + its relative path:
    // HLS playlists and segments, mp4 files. serveFolder("/media/", mediaDir) serves
    // "/media/hls/master.m3u8".
    void serveFolder(const QString &prefix, const QString &folder);
    QList<Request> requests() const { return m_requests; }
    // Requests not answered yet, oldest first.
    QList<std::shared_ptr<Exchange>> waiting() const;

    static Handler json(int status, const QByteArray &body, HeaderList headers = {});
    static Handler reply(int status, const QByteArray &body, const QByteArray &contentType, HeaderList headers = {});
    static Handler redirect(int status, const QString &location);
    static Handler hold();
    static Handler closeConnection();
    static Handler delayed(std::chrono::milliseconds delay, Handler then);
    static Handler trickle(int status, const QByteArray &body, int pieces, std::chrono::milliseconds interval);

private:
    void dispatch(const QHttpServerRequest &request, QHttpServerResponder &&responder);

    quint16 m_port = 0;
    QList<std::pair<std::pair<QByteArray, QString>, Handler>> m_routes;
    QList<Request> m_requests;
    QList<std::shared_ptr<Exchange>> m_exchanges; // kept: a held request stays open
    QHttpServer m_server; // last: its sockets report their closing into the members above
};

// One request and its reply.
class TestServer::Exchange
{
public:
    Exchange(TestServer *server, int index, QHttpServerResponder &&responder);

    TestServer::Request request() const;
    bool isConnected() const;
    bool isAnswered() const { return m_answered; }

    void respond(int status, const QByteArray &body, HeaderList headers = {});
    // A reply in steps: the head now (give Content-Length yourself), then body pieces.
    void writeHead(int status, HeaderList headers);
    void writeBody(const QByteArray &bytes);
    void closeConnection();
    QObject *context() const { return m_server; }
    void release() { m_responder.reset(); }

private:
    QPointer<TestServer> m_server;
    int m_index;
    QPointer<QTcpSocket> m_socket;
    std::optional<QHttpServerResponder> m_responder;
    bool m_answered = false;
};
