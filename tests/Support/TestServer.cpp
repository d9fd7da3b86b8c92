#include "Support/TestServer.h"

#include "Support/ChildProcess.h"
#include "Support/EventLimit.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QProcess>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTimer>

namespace {

struct Certificate
{
    // The folder holds the PEM files and is deleted when this struct goes.
    QTemporaryDir dir;
    QSslCertificate certificate;
    QSslKey key;
    QString certificatePath;
};

// Made once per test process and identity; the folder goes with the process.
std::unique_ptr<Certificate> makeCertificate()
{
    auto result = std::make_unique<Certificate>();
    const QString key = result->dir.filePath(QStringLiteral("key.pem"));
    result->certificatePath = result->dir.filePath(QStringLiteral("certificate.pem"));
    QProcess openssl;
    ChildProcess::endWithTest(openssl);
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key, "-out",
                   result->certificatePath});
    // A timeout or a non-zero exit ends the run, printing openssl's error output.
    if (!openssl.waitForFinished(TestTime::eventLimitMs()) || openssl.exitCode() != 0)
        qFatal("openssl could not make the test certificate: %s", openssl.readAllStandardError().constData());
    QFile keyFile(key);
    QFile certificateFile(result->certificatePath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly))
        qFatal("test certificate files are missing");
    result->key = QSslKey(keyFile.readAll(), QSsl::Ec);
    result->certificate = QSslCertificate(certificateFile.readAll());
    if (result->key.isNull() || result->certificate.isNull())
        qFatal("test certificate is unreadable");
    return result;
}

const Certificate &certificate()
{
    // A function-local static, made on first use and then reused for the rest of the process.
    static const auto made = makeCertificate();
    return *made;
}

// A second identity for the same address that no client of the tests trusts.
const Certificate &untrustedCertificate()
{
    // A separate static means a separate key pair under the same subject.
    static const auto made = makeCertificate();
    return *made;
}

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Connect: return "CONNECT";
    case QHttpServerRequest::Method::Trace: return "TRACE";
    default: return "UNKNOWN";
    }
}

} // namespace

QByteArray TestServer::Request::header(const QByteArray &name) const
{
    const qsizetype index = findHeader(headers, name);
    // Returns empty for an absent header; hasHeader is how to tell that apart from an empty value.
    return index < 0 ? QByteArray() : headers[index].second;
}

bool TestServer::Request::hasHeader(const QByteArray &name) const
{
    return findHeader(headers, name) >= 0;
}

TestServer::TestServer(Identity identity)
{
    // An Untrusted server presents a certificate that sslConfiguration() never adds, so its
    // clients' handshakes fail.
    const Certificate &own = identity == Identity::Trusted ? certificate() : untrustedCertificate();
    m_server.sslSetup(own.certificate, own.key);
    // No routes are registered with QHttpServer itself, so every request reaches dispatch through
    // the missing handler.
    m_server.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        dispatch(request, std::move(responder));
    });
    // Port 0 lets the system pick a free port; listen() returns 0 when it fails.
    m_port = m_server.listen(QHostAddress::LocalHost, 0);
    if (m_port == 0)
        qFatal("test server could not listen on 127.0.0.1");
}

TestServer::~TestServer()
{
    // Responders must go before the sockets they write to.
    for (const auto &exchange : m_exchanges)
        exchange->release();
}

QUrl TestServer::baseURL() const
{
    return url(QStringLiteral("/"));
}

QUrl TestServer::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery));
}

QSslConfiguration TestServer::sslConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Only the trusted certificate is added, whatever this server's own identity.
    configuration.addCaCertificate(certificate().certificate);
    return configuration;
}

std::shared_ptr<ServiceSession> TestServer::makeSession(SessionLimits limits, Clock &clock) const
{
    auto session = std::make_shared<ServiceSession>(limits, clock);
    session->setSslConfiguration(sslConfiguration());
    return session;
}

QString TestServer::certificatePath()
{
    return certificate().certificatePath;
}

void TestServer::route(const QByteArray &method, const QString &path, Handler handler)
{
    // dispatch scans from the front, so adding GET "/a" twice makes the second handler answer.
    m_routes.prepend({{method, path}, std::move(handler)}); // a later route wins
}

void TestServer::serveFolder(const QString &prefix, const QString &folder)
{
    const QDir root(folder);
    // Each readable file below the folder gets a route. Its bytes are read now, so later edits to
    // the file are not served.
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString relative = root.relativeFilePath(path);
        QByteArray type = "application/octet-stream";
        if (relative.endsWith(u".m3u8"))
            type = "application/vnd.apple.mpegurl";
        else if (relative.endsWith(u".ts"))
            type = "video/mp2t";
        else if (relative.endsWith(u".mp4"))
            type = "video/mp4";
        // The prefix is joined directly to the relative path, so "/media/" plus "a/b.ts" gives
        // "/media/a/b.ts". The prefix needs its trailing slash.
        route("GET", prefix + relative, reply(200, file.readAll(), type));
    }
}

QList<std::shared_ptr<TestServer::Exchange>> TestServer::waiting() const
{
    QList<std::shared_ptr<Exchange>> result;
    for (const auto &exchange : m_exchanges) {
        // Lists exchanges that are held unanswered while their client is still connected.
        if (!exchange->isAnswered() && exchange->isConnected())
            result.append(exchange);
    }
    return result;
}

void TestServer::dispatch(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    Request captured;
    captured.method = methodName(request.method());
    // The path stays percent-encoded as sent, so route paths must use the same form.
    captured.path = request.url().path(QUrl::FullyEncoded);
    captured.hasQuery = request.url().hasQuery();
    captured.query = request.url().query(QUrl::FullyEncoded);
    for (const auto &[name, value] : request.headers())
        captured.headers.append({name, value});
    captured.body = request.body();
    // The index is taken before the append. Because m_requests only grows, the index stays valid
    // for the exchange and for the disconnect handler.
    const int index = int(m_requests.size());
    m_requests.append(captured);

    if (QTcpSocket *socket = responder.socket()) {
        // With this as the context, the handler is dropped when the server is destroyed.
        connect(socket, &QAbstractSocket::disconnected, this, [this, index] {
            m_requests[index].connectionClosed = true;
        });
    }
    auto exchange = std::make_shared<Exchange>(this, index, std::move(responder));
    m_exchanges.append(exchange);

    for (const auto &[key, handler] : m_routes) {
        // "*" matches any method. The path must match exactly, and the query plays no part.
        if ((key.first == "*" || key.first == captured.method) && key.second == captured.path) {
            handler(exchange);
            return;
        }
    }
    exchange->respond(404, R"({"success":false,"error":"no route"})", {{"Content-Type", "application/json"}});
}

// --- canned handlers

TestServer::Handler TestServer::json(int status, const QByteArray &body, HeaderList headers)
{
    return reply(status, body, "application/json", std::move(headers));
}

TestServer::Handler TestServer::reply(int status, const QByteArray &body, const QByteArray &contentType,
                                      HeaderList headers)
{
    // An empty contentType adds no Content-Type header. Otherwise it is placed first.
    if (!contentType.isEmpty())
        headers.prepend({"Content-Type", contentType});
    // Everything is captured by copy, so one handler can answer every request on its route.
    return [=](const std::shared_ptr<Exchange> &exchange) { exchange->respond(status, body, headers); };
}

TestServer::Handler TestServer::redirect(int status, const QString &location)
{
    return reply(status, "moved", "text/plain", {{"Location", location.toUtf8()}});
}

TestServer::Handler TestServer::hold()
{
    // The exchange stays unanswered in m_exchanges until the test answers it from waiting().
    return [](const std::shared_ptr<Exchange> &) {};
}

TestServer::Handler TestServer::closeConnection()
{
    return [](const std::shared_ptr<Exchange> &exchange) { exchange->closeConnection(); };
}

TestServer::Handler TestServer::delayed(std::chrono::milliseconds delay, Handler then)
{
    return [=](const std::shared_ptr<Exchange> &exchange) {
        // The lambda holds a copy of the exchange's shared pointer, so the exchange lives until
        // the timer fires.
        QTimer::singleShot(delay, exchange->context(), [exchange, then] { then(exchange); });
    };
}

TestServer::Handler TestServer::trickle(int status, const QByteArray &body, int pieces,
                                        std::chrono::milliseconds interval)
{
    return [=](const std::shared_ptr<Exchange> &exchange) {
        exchange->writeHead(status, {{"Content-Type", "application/json"},
                                     {"Content-Length", QByteArray::number(body.size())}});
        // Rounds up so the pieces cover the whole body. For example, a 10-byte body in 3 pieces
        // gives size 4, written as 4, 4 and then 2 bytes.
        const qsizetype size = (body.size() + pieces - 1) / std::max(pieces, 1);
        auto *timer = new QTimer(exchange->context());
        // The offset is shared through a pointer because the lambda's captures are const copies,
        // yet the offset must advance on each tick.
        auto offset = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, timer, [=] {
            // The timer deletes itself once the body is sent or the client has gone.
            if (!exchange->isConnected() || *offset >= body.size()) {
                timer->deleteLater();
                return;
            }
            exchange->writeBody(body.mid(*offset, size));
            *offset += size;
        });
        timer->start(interval);
    };
}

// --- Exchange

TestServer::Exchange::Exchange(TestServer *server, int index, QHttpServerResponder &&responder)
    : m_server(server), m_index(index), m_socket(responder.socket())
{
    // The socket is read in the initialiser list before the responder is moved from.
    m_responder.emplace(std::move(responder));
}

TestServer::Request TestServer::Exchange::request() const
{
    // value() gives a default Request for an index out of range.
    return m_server ? m_server->m_requests.value(m_index) : Request();
}

bool TestServer::Exchange::isConnected() const
{
    return m_responder && m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void TestServer::Exchange::respond(int status, const QByteArray &body, HeaderList headers)
{
    // Adds Content-Length only when the caller did not give one.
    if (findHeader(headers, "Content-Length") < 0)
        headers.append({"Content-Length", QByteArray::number(body.size())});
    writeHead(status, headers);
    writeBody(body);
}

void TestServer::Exchange::writeHead(int status, HeaderList headers)
{
    // The exchange is marked answered even if the client has gone, so waiting() stops listing it.
    m_answered = true;
    if (!isConnected())
        return; // answering a client that hung up would crash the server
    m_responder->writeStatusLine(QHttpServerResponder::StatusCode(status));
    for (const auto &[name, value] : headers)
        m_responder->writeHeader(name, value);
}

void TestServer::Exchange::writeBody(const QByteArray &bytes)
{
    if (isConnected())
        m_responder->writeBody(bytes);
}

void TestServer::Exchange::closeConnection()
{
    m_answered = true;
    // The exchange is marked answered first; abort() drops the connection without sending anything
    // more.
    if (m_socket)
        m_socket->abort();
}
