#pragma once

// ServiceSession: the HTTP session every service request goes through, and its one send step.
//
//   ServiceSession session;                                  // or one with test limits/clock
//   HTTPRequest request = client.makeRequest("anime", {{"page", "2"}});
//   request.setBody(json, "application/json; charset=utf-8"); // optional
//   HTTPReply reply = co_await session.send(request, token);  // then APIClient::unwrap(reply)
//
// send() throws Cancelled when the token is cancelled (the reply is aborted, the connection
// closed) and TransportError for everything that kept an HTTP reply from arriving, time-outs
// and bodies over SessionLimits::maxReplyBytes included; an HTTP reply of any status is returned, never thrown. By default no cookies are
// stored or sent and nothing is cached (setCache() gives a cache). Redirects are followed only
// while they stay on the origin of the first request (OriginRedirectGuard) unless the limits
// say otherwise; a refused redirect is returned as the 3xx reply itself.
//
// A short-lived session of another kind (the sign-up form) sets SessionLimits::followRedirects
// to false and keepCookiesInMemory(): its cookies live and die with the session object.

#include "Core/Async.h"
#include "Core/Service/ByteBudget.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

class QAbstractNetworkCache;
class QNetworkAccessManager;

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// Index of the first header of that name (case-insensitive), or -1.
qsizetype findHeader(const HeaderList &headers, const QByteArray &name);

struct HTTPRequest
{
    QUrl url;
    QByteArray method = "GET";
    HeaderList headers; // sent in this order
    // Longest wait for more data; the session may be stricter.
    std::chrono::milliseconds timeout{60'000};
    QByteArray body;

    // Replaces a header of that name (case-insensitive) in place, or appends it.
    void setHeader(const QByteArray &name, const QByteArray &value);
    void removeHeader(const QByteArray &name);
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    void setBody(const QByteArray &bytes, const QByteArray &contentType);
};

struct HTTPResponse
{
    std::optional<int> statusCode; // absent: the reply was not HTTP
    QUrl url;                      // the URL that answered, after followed redirects
    HeaderList headers;

    QByteArray header(const QByteArray &name) const;
};

struct HTTPReply
{
    QByteArray body;
    HTTPResponse response;
    // The body's share of the session's body budget, given back when the last copy goes.
    std::shared_ptr<ByteBudget::Claim> bodyClaim;
};

// A request that got no HTTP reply: Qt's code and its own (translated) text. A time-out is
// code TimeoutError; it is a real failure and is shown, unlike Cancelled.
class TransportError : public std::exception
{
public:
    TransportError(QNetworkReply::NetworkError code, const QString &text);

    QNetworkReply::NetworkError code() const { return m_code; }
    QString text() const { return m_text; }
    bool isTimeout() const { return m_code == QNetworkReply::TimeoutError; }
    // The reply's body was over the session's limit.
    static TransportError tooLarge();
    bool isTooLarge() const { return m_tooLarge; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QNetworkReply::NetworkError m_code;
    QString m_text;
    QByteArray m_what;
    bool m_tooLarge = false;
};

struct OriginRedirectGuard
{
    // Same scheme, host and port (no explicit port counts as 443); an empty URL never matches.
    static bool sameOrigin(const QUrl &a, const QUrl &b);
};

// Which redirects a session follows; a refused one is returned as the 3xx reply itself.
enum class RedirectRule {
    SameOrigin, // same scheme, host and port as the first request
    AnyHTTPS,   // any https address (media hosts hand off to their CDNs)
};

struct SessionLimits
{
    std::chrono::milliseconds inactivity{20'000}; // longest wait for more data
    std::chrono::milliseconds wholeLoad{40'000};  // longest time for a whole load, redirects included
    int maxRedirects = 16;
    bool followRedirects = true; // false: every 3xx is returned as it came
    RedirectRule redirects = RedirectRule::SameOrigin; // which ones, when followed
    // Largest body taken from one reply; a longer one is aborted while it arrives and fails
    // as a TransportError (isTooLarge()), keeping nothing of it.
    qint64 maxReplyBytes = 16 * 1024 * 1024;
};

class ServiceSession : public QObject
{
    Q_OBJECT
public:
    // The whole-load limit runs on `clock` (tests pass a ManualClock); `clock` must outlive us.
    explicit ServiceSession(SessionLimits limits = {}, Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~ServiceSession() override;

    // TLS settings for every request of this session; tests trust their own certificate here.
    void setSslConfiguration(const QSslConfiguration &configuration);
    const std::optional<QSslConfiguration> &sslConfiguration() const { return m_ssl; }
    // Cookies set by replies are kept in memory for this session's later requests. Call
    // before the first send; nothing is ever written to disk.
    void keepCookiesInMemory();
    // An HTTP cache for every request (the session takes ownership); none by default.
    void setCache(QAbstractNetworkCache *cache);
    // Bodies of this session's replies hold their bytes within `budget`, which others may
    // share: a body that would pass it waits, unread, until bytes are given back. None by
    // default.
    void setBodyBudget(std::shared_ptr<ByteBudget> budget);
    const std::shared_ptr<ByteBudget> &bodyBudget() const { return m_budget; }
    const SessionLimits &limits() const { return m_limits; }
    QNetworkAccessManager *manager() const { return m_manager; }

    QCoro::Task<HTTPReply> send(HTTPRequest request, CancellationToken token = {});

private:
    SessionLimits m_limits;
    Clock &m_clock;
    std::optional<QSslConfiguration> m_ssl;
    bool m_keepsCookies = false;
    std::shared_ptr<ByteBudget> m_budget;
    QNetworkAccessManager *m_manager;
};
