#include "Core/Service/ServiceSession.h"

#include "Core/Service/APIConfiguration.h"
#include "Core/Service/BodyParts.h"

#include <QAbstractNetworkCache>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkRequest>

#include <algorithm>

// --- request and response values

qsizetype findHeader(const HeaderList &headers, const QByteArray &name)
{
    for (qsizetype i = 0; i < headers.size(); ++i) {
        if (headers[i].first.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void HTTPRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    const qsizetype index = findHeader(headers, name);
    if (index < 0)
        headers.append({name, value});
    else
        headers[index].second = value;
}

void HTTPRequest::removeHeader(const QByteArray &name)
{
    headers.removeIf([&](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
}

QByteArray HTTPRequest::header(const QByteArray &name) const
{
    const qsizetype index = findHeader(headers, name);
    return index < 0 ? QByteArray() : headers[index].second;
}

bool HTTPRequest::hasHeader(const QByteArray &name) const
{
    return findHeader(headers, name) >= 0;
}

void HTTPRequest::setBody(const QByteArray &bytes, const QByteArray &contentType)
{
    body = bytes;
    if (contentType.isEmpty())
        removeHeader("Content-Type");
    else
        setHeader("Content-Type", contentType);
}

QByteArray HTTPResponse::header(const QByteArray &name) const
{
    const qsizetype index = findHeader(headers, name);
    return index < 0 ? QByteArray() : headers[index].second;
}

TransportError::TransportError(QNetworkReply::NetworkError code, const QString &text)
    : m_code(code), m_text(text), m_what(text.toUtf8())
{
}

TransportError TransportError::tooLarge()
{
    TransportError error(QNetworkReply::UnknownContentError, QStringLiteral("Сервер прислал слишком большой ответ."));
    error.m_tooLarge = true;
    return error;
}

bool OriginRedirectGuard::sameOrigin(const QUrl &a, const QUrl &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(443) == b.port(443);
}

// --- the session

namespace {

// Stores nothing and sends nothing.
class NoCookieJar final : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// Resumes from the event loop once the reply has finished.
struct ReplyFinished
{
    QNetworkReply *reply;

    bool await_ready() const noexcept { return reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QObject::connect(
            reply, &QNetworkReply::finished, QCoreApplication::instance(), [handle] { handle.resume(); },
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    void await_resume() const noexcept {}
};

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

// What can abort the reply in flight, and why it was aborted.
struct LoadState : std::enable_shared_from_this<LoadState>
{
    QPointer<QNetworkReply> reply;
    bool cancelled = false;
    bool timedOut = false;
    bool tooLarge = false;
    qint64 maxBytes = 0;
    BodyParts body; // of the reply in flight
    // Its share of the session's body budget, if it has one, and the wait for bytes given back.
    std::shared_ptr<ByteBudget> budget;
    ByteBudget::Claim claim;
    std::shared_ptr<void> waitingForRoom;

    void abort()
    {
        if (reply && !reply->isFinished())
            reply->abort();
    }

    // For the next reply of a redirect, or none.
    void restart(QNetworkReply *next)
    {
        reply = next;
        waitingForRoom.reset();
        body.clear();
        claim = budget ? budget->claim(maxBytes) : ByteBudget::Claim();
    }

    void overLimit()
    {
        tooLarge = true;
        waitingForRoom.reset();
        body.clear();
        claim = ByteBudget::Claim();
        abort();
    }

    // Reads what has arrived, as far as the budget lets the body grow; what it does not is
    // left unread (the reply's read buffer holds the socket back) until bytes are given back.
    // `ended`: the reply is over, and what is left is here already.
    void read(bool ended = false)
    {
        if (tooLarge || !reply)
            return;
        QNetworkReply &from = *reply;
        const qint64 available = from.bytesAvailable();
        if (body.size() + available > maxBytes)
            return overLimit();
        qint64 declared = BodyParts::declaredLength(from);
        if (declared > maxBytes)
            declared = -1; // the load is ending anyway
        if (claim) {
            claim.limitTo(declared);
            const qint64 more = body.growthFor(available, declared);
            if (ended) {
                claim.force(more);
            } else if (!claim.grow(more)) {
                if (!waitingForRoom) {
                    waitingForRoom = budget->onFreed([weak = weak_from_this()] {
                        if (const std::shared_ptr<LoadState> state = weak.lock())
                            state->read();
                    });
                }
                return;
            }
        }
        waitingForRoom.reset();
        body.read(from, declared);
    }
};

// Errors Qt derives from an HTTP status: the reply itself arrived.
bool isStatusError(QNetworkReply::NetworkError code)
{
    return (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError)
        || (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError)
        || code == QNetworkReply::ProtocolInvalidOperationError; // status 400
}

TransportError timeoutError()
{
    // Qt reports its own time-outs as a plain abort; name them for what they are.
    return TransportError(QNetworkReply::TimeoutError,
                          QCoreApplication::translate("QAbstractSocket", "Socket operation timed out"));
}

// What Qt keeps unread of a reply that waits for the body budget.
constexpr qint64 kBudgetedReadBufferBytes = 256 * 1024;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

ServiceSession::ServiceSession(SessionLimits limits, Clock &clock, QObject *parent)
    : QObject(parent), m_limits(limits), m_clock(clock), m_manager(new QNetworkAccessManager(this))
{
    m_manager->setCookieJar(new NoCookieJar(m_manager));
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_manager->setCache(nullptr);
}

ServiceSession::~ServiceSession()
{
    // Waiting sends resume (from the event loop) and end with Cancelled.
    for (auto *reply : m_manager->findChildren<QNetworkReply *>()) {
        if (!reply->isFinished())
            reply->abort();
    }
}

void ServiceSession::setSslConfiguration(const QSslConfiguration &configuration)
{
    m_ssl = configuration;
}

void ServiceSession::keepCookiesInMemory()
{
    m_manager->setCookieJar(new QNetworkCookieJar(m_manager)); // the jar it replaces is deleted
    m_keepsCookies = true;
}

void ServiceSession::setBodyBudget(std::shared_ptr<ByteBudget> budget)
{
    m_budget = std::move(budget);
}

void ServiceSession::setCache(QAbstractNetworkCache *cache)
{
    m_manager->setCache(cache);
}

QCoro::Task<HTTPReply> ServiceSession::send(HTTPRequest request, CancellationToken token)
{
    token.throwIfCancelled();
    // `this` may be gone after any await: keep copies and guards.
    const QPointer<QNetworkAccessManager> manager = m_manager;
    const SessionLimits limits = m_limits;
    const std::optional<QSslConfiguration> ssl = m_ssl;
    const bool keepsCookies = m_keepsCookies;
    const QUrl origin = request.url;

    auto state = std::make_shared<LoadState>();
    state->maxBytes = limits.maxReplyBytes;
    state->budget = m_budget;
    const std::shared_ptr<ByteBudget> budget = m_budget;
    const Clock::Alarm deadline = m_clock.schedule(limits.wholeLoad, [state] {
        state->timedOut = true;
        state->abort();
    });
    const CancellationToken::Subscription subscription = token.onCancel([state] {
        state->cancelled = true;
        state->abort();
    });

    for (int hops = 0;; ++hops) {
        QNetworkRequest networkRequest(request.url);
        for (const auto &[name, value] : request.headers)
            networkRequest.setRawHeader(name, value);
        networkRequest.setTransferTimeout(int(std::min(request.timeout, limits.inactivity).count()));
        networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // HTTP/1.1 only. With HTTP/2 allowed, the first requests to a host share one connection
        // until its protocol is known, and cancelling the request that opened it (a screen that
        // went away) leaves the others waiting until they time out.
        networkRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        // A compressed body is judged by the size it inflates to, as any other: Qt's guard against
        // highly compressed bodies holds off until the body passes the reply limit.
        networkRequest.setDecompressedSafetyCheckThreshold(limits.maxReplyBytes);
        if (!keepsCookies) {
            networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
            networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        }
        if (ssl)
            networkRequest.setSslConfiguration(*ssl);

        if (!manager)
            throw Cancelled();
        // Without a body nothing is uploaded, so no Content-Length: 0 is sent either. A plain
        // GET goes as one: Qt consults and fills an HTTP cache for GET requests only.
        QNetworkReply *sent = request.body.isEmpty()
            ? (request.method == "GET" ? manager->get(networkRequest) : manager->sendCustomRequest(networkRequest, request.method))
            : manager->sendCustomRequest(networkRequest, request.method, request.body);
        if (budget)
            sent->setReadBufferSize(kBudgetedReadBufferBytes);
        state->restart(sent);
        // The limit holds while the body arrives, so an endless reply never fills memory; a
        // declared length over it ends the load before the body starts.
        const qint64 maxBytes = limits.maxReplyBytes;
        QObject::connect(sent, &QNetworkReply::metaDataChanged, sent, [state, sent, maxBytes] {
            const QVariant length = sent->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > maxBytes)
                state->overLimit();
        });
        QObject::connect(sent, &QNetworkReply::readyRead, sent, [state] { state->read(); });
        co_await ReplyFinished{sent};
        if (!state->reply)
            throw Cancelled(); // the session went away with its replies
        std::unique_ptr<QNetworkReply, DeleteLater> reply(sent);
        if (state->cancelled)
            throw Cancelled();
        if (state->timedOut)
            throw timeoutError();
        if (state->tooLarge)
            throw TransportError::tooLarge();

        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QNetworkReply::NetworkError error = reply->error();
        // On a success status, the one content error Qt raises is its guard stopping the inflation
        // of a compressed body, which sits at the limit.
        if (error == QNetworkReply::UnknownContentError && status.isValid() && status.toInt() < 300)
            throw TransportError::tooLarge();
        if (error != QNetworkReply::NoError && !(status.isValid() && isStatusError(error))) {
            if (error == QNetworkReply::OperationCanceledError)
                throw timeoutError(); // only Qt's inactivity timer aborts without our flags
            throw TransportError(error, reply->errorString());
        }

        if (state->body.size() + reply->bytesAvailable() > maxBytes)
            throw TransportError::tooLarge();
        state->read(true);
        HTTPReply result;
        if (status.isValid())
            result.response.statusCode = status.toInt();
        result.response.url = reply->url();
        result.response.headers = reply->rawHeaderPairs();

        const int code = result.response.statusCode.value_or(0);
        const QByteArray location = reply->rawHeader("Location");
        const QUrl target = reply->url().resolved(QUrl::fromEncoded(location));
        const bool follows = limits.followRedirects && isRedirect(code) && !location.isEmpty();
        const bool allowed = limits.redirects == RedirectRule::AnyHTTPS
            ? isHTTPSAddress(target)
            : OriginRedirectGuard::sameOrigin(origin, target);
        // Not followed, or refused: the caller sees the reply itself (a 3xx one included).
        if (!follows || !allowed) {
            reply.reset(); // the session may go while a long body is joined
            QCoro::Task<QByteArray> body = wholeBody(std::move(state->body), token);
            result.body = co_await body;
            if (state->claim) {
                state->claim.finish(result.body.size());
                result.bodyClaim = std::make_shared<ByteBudget::Claim>(std::move(state->claim));
            }
            co_return result;
        }
        if (hops >= limits.maxRedirects)
            throw TransportError(QNetworkReply::TooManyRedirectsError,
                                 QCoreApplication::translate("QHttp", "Too many redirects"));

        request.url = target;
        const bool keepsMethod = code == 307 || code == 308;
        const bool toGet = !keepsMethod && (code == 303 ? request.method != "HEAD" : request.method == "POST");
        if (toGet) {
            request.method = "GET";
            request.setBody({}, {});
        }
    }
}
