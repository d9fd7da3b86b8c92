#pragma once

// APIClient: builds the service's JSON requests and reads its reply envelope.
//
//   APIClient client(APIConfiguration::bundled());           // owns a default ServiceSession
//   HTTPRequest request = client.makeRequest("anime", {{"page", "2"}}, "GET", token);
//   HTTPReply reply = co_await client.session().send(request, cancellation);
//   JSONValue data = APIClient::unwrap(reply.body, reply.response);  // or throws APIError
//
// makeRequest throws APIError::configuration; unwrap throws APIError::server/invalidResponse.
// Both are pure and keep no state between requests.
//
// The client's own round trips (each takes an optional CancellationToken; a transport failure
// comes through as TransportError, a cancel as Cancelled):
//   JSONValue data = co_await client.multipart("mobile/profile/update", token, {{"username", "ann"}},
//                                              UploadFile{"avatar", "me.jpg", "image/jpeg", bytes});
//   QString html = co_await client.publicAnimePage(42);      // then CharacterPage::characters(html)
//   co_await client.registerAccount(username, email, password);   // the site's web form
// Each copies what it needs before its first await, so the client may go away meanwhile.

#include "Core/JSONValue.h"
#include "Core/OffThread.h"
#include "Core/Service/APIConfiguration.h"
#include "Core/Service/APIError.h"
#include "Core/Service/ServiceSession.h"

#include <QMap>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

// The one file part of a multipart request.
struct UploadFile
{
    QString field; // form field name of the part
    QString name;  // the user's file name; sanitised before sending
    QString mime;  // sent as the part's content type
    QByteArray data;
};

class APIClient
{
public:
    // Without a session the client builds the default service session.
    explicit APIClient(APIConfiguration configuration, std::shared_ptr<ServiceSession> session = nullptr);

    const APIConfiguration &configuration() const { return m_configuration; }
    ServiceSession &session() const { return *m_session; }

    // base URL + "api/v1/" + path, the non-empty query values sorted by name, the key headers
    // and, with a token, the bearer headers. No body, no content type.
    HTTPRequest makeRequest(const QString &path, const QMap<QString, QString> &query = {},
                            const QByteArray &method = "GET", const std::optional<QString> &token = std::nullopt) const;

    // The envelope's "data" (null when missing) of a 2xx reply whose "success" is true.
    static JSONValue unwrap(const QByteArray &body, const HTTPResponse &response);
    // unwrap() for a reply that has arrived, with the decoding of a large body on a worker
    // thread (offThread()), so that it never blocks the GUI thread; a small one is read in place.
    // Resumes from the event loop; a cancelled token resumes at once with Cancelled.
    static QCoro::Task<JSONValue> unwrapped(HTTPReply reply, CancellationToken cancel = {});
    // unwrapped() with the data read by `read` where it is decoded: for a large body on the
    // worker, which frees the tree there too, so the caller gets only what `read` made (a
    // screen's rows). `read` sees the data alone and touches nothing of the GUI thread.
    template<typename T>
    static QCoro::Task<T> unwrapped(HTTPReply reply, std::function<T(const JSONValue &)> read,
                                    CancellationToken cancel = {});
    // Bodies up to this size decode faster than a trip to a worker and back.
    static constexpr qsizetype kInPlaceUnwrapBytes = 64 * 1024;
    // Larger replies are decoded on largeWorkPool(), within its budget: each holds several times
    // its size while it decodes. What the decode gave is read on another worker.
    static constexpr qsizetype kOneAtATimeUnwrapBytes = 1024 * 1024;

    // POST of text fields (sorted by name) and at most one file as multipart/form-data on the
    // service session, read back through unwrap. Boundary: "Mivora-" and an upper-case UUID.
    QCoro::Task<JSONValue> multipart(QString path, QString token, QMap<QString, QString> fields,
                                     std::optional<UploadFile> file = std::nullopt,
                                     CancellationToken cancel = {}) const;
    static QByteArray multipartBody(const QByteArray &boundary, const QMap<QString, QString> &fields,
                                    const std::optional<UploadFile> &file);
    // Every character but ASCII letters, digits, ".", "_" and "-" becomes one "_" (per code point).
    static QString sanitizedFileName(const QString &name);
    // Where multipart boundaries come from; tests make them predictable.
    void setUUIDSource(std::function<QUuid()> source);

    // The site's public HTML page of a title (no key, no token): status 200 and valid UTF-8
    // only, anything else is APIError::invalidResponse.
    QCoro::Task<QString> publicAnimePage(qint64 id, CancellationToken cancel = {}) const;

    // Creates an account through the site's registration form, on a session of its own (its
    // cookies carry the form from the GET to the POST and die with the call; no redirect is
    // followed). Needs an https base URL, since the form carries the password.
    QCoro::Task<void> registerAccount(QString username, QString email, QString password,
                                      CancellationToken cancel = {}) const;
    // 30 s for more data, 60 s for a whole load, no redirects followed.
    static SessionLimits registrationLimits();
    // Tests shorten the limits or run them on a ManualClock; redirects are never followed.
    void setRegistrationLimits(SessionLimits limits, Clock &clock = Clock::system());

    static constexpr const char *userAgent = "Mivora-iOS/1.0";

private:
    APIConfiguration m_configuration;
    std::shared_ptr<ServiceSession> m_session;
    std::function<QUuid()> m_uuidSource = [] { return QUuid::createUuid(); };
    SessionLimits m_registrationLimits = registrationLimits();
    Clock *m_registrationClock = &Clock::system();
};

template<typename T>
QCoro::Task<T> APIClient::unwrapped(HTTPReply reply, std::function<T(const JSONValue &)> read, CancellationToken cancel)
{
    if (reply.body.size() <= kInPlaceUnwrapBytes)
        co_return read(unwrap(reply.body, reply.response));
    if (reply.body.size() <= kOneAtATimeUnwrapBytes) {
        QCoro::Task<T> reading = offThread<T>(
            [reply = std::move(reply), read = std::move(read)] { return read(unwrap(reply.body, reply.response)); },
            cancel);
        co_return co_await reading;
    }
    // Only the decode holds several times the body, so only the decode waits its turn; reading
    // the data (and freeing it) goes to the other workers and never holds back the next decode.
    const qsizetype bytes = reply.body.size();
    QCoro::Task<JSONValue> decoding = offThread<JSONValue>(
        [reply = std::move(reply)] { return unwrap(reply.body, reply.response); }, cancel, largeWorkPool(), bytes);
    JSONValue data = co_await decoding;
    QCoro::Task<T> reading = offThread<T>([data = std::move(data), read = std::move(read)] { return read(data); },
                                          cancel);
    co_return co_await reading;
}
