/*
 * Talks to the service in two ways: JSON calls under api/v1 of the configured base, carrying the
 * API key and an optional bearer token, and plain site pages (a public anime page and the
 * registration form). JSON replies pass through unwrap, which reads the envelope and turns every
 * other outcome into an APIError. JSON calls share m_session. Registration builds a session of its
 * own from m_registrationLimits and the clock given to setRegistrationLimits, so its cookies never
 * mix with the service's.
 */
#include "Core/Service/APIClient.h"

#include "Core/OffThread.h"
#include "Core/Text.h"

#include <QRegularExpression>
#include <QStringList>

using namespace std::chrono_literals;

namespace {

// Query names and values: everything but unreserved characters and "+" is escaped.
QString queryEncoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("+")));
}

bool isASCIIFileNameCharacter(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'.'
        || c == U'_' || c == U'-';
}

// Form fields: everything but unreserved characters is escaped, "+" and a space included.
QByteArray formEncoded(const QList<std::pair<QString, QString>> &fields)
{
    // Each name and value is escaped on its own and the pairs are joined by "&": {"a b", "x+y"}
    // gives "a%20b=x%2By".
    QByteArrayList pairs;
    for (const auto &[name, value] : fields)
        pairs.append(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value));
    return pairs.join('&');
}

// A redirect back to the form is how the site shows a rejected form.
bool pointsToPage(const QUrl &target, const QUrl &page)
{
    const auto pathOf = [](const QUrl &url) {
        return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash).path();
    };
    return OriginRedirectGuard::sameOrigin(target, page) && pathOf(target) == pathOf(page);
}

// The site's answer to a post that did not create the account.
APIError registrationFailure(int status, const QByteArray &body)
{
    // A body that is not UTF-8 reads as empty and gets the general message. The match runs on
    // lowercased plain text, so the marker word is found in any case.
    const QString page = plainText(utf8Text(body).value_or(QString())).toLower();
    if (page.contains(QStringLiteral("уже")))
        return APIError::server(status, QStringLiteral("Email или имя пользователя уже заняты."));
    return APIError::server(status, QStringLiteral("Регистрация не удалась. Проверьте поля и попробуйте снова."));
}

} // namespace

APIClient::APIClient(APIConfiguration configuration, std::shared_ptr<ServiceSession> session)
    : m_configuration(std::move(configuration)),
      m_session(session ? std::move(session) : std::make_shared<ServiceSession>())
{
}

HTTPRequest APIClient::makeRequest(const QString &path, const QMap<QString, QString> &query, const QByteArray &method,
                                   const std::optional<QString> &token) const
{
    const QUrl &base = m_configuration.baseURL;
    // The base must be https and the key set, and the path must be relative, with no scheme and no
    // "..", so the request stays under api/v1 of the base.
    if (!isHTTPSAddress(base) || m_configuration.apiKey.isEmpty() || path.contains(u"://")
        || path.contains(u"..") || path.startsWith(u'/'))
        throw APIError::configuration();

    QUrl url = appendingPath(base, QStringLiteral("api/v1/") + path);
    if (!isHTTPSAddress(url))
        throw APIError::configuration();
    QStringList items;
    // QMap yields names in ascending order, and empty values are left out: {"page": "2", "q": ""}
    // gives "page=2".
    for (auto it = query.cbegin(); it != query.cend(); ++it) {
        if (!it.value().isEmpty())
            items.append(queryEncoded(it.key()) + u'=' + queryEncoded(it.value()));
    }
    url.setQuery(items.isEmpty() ? QString() : items.join(u'&'), QUrl::TolerantMode);

    HTTPRequest request;
    request.url = url;
    request.method = method;
    request.timeout = std::chrono::seconds(60);
    request.headers = {
        {"Accept", "application/json"},
        {"User-Agent", userAgent},
        {"X-API-Key", m_configuration.apiKey.toUtf8()},
    };
    // The same bearer value goes into both the standard header and the service's own authorization
    // header.
    if (token) {
        const QByteArray bearer = "Bearer " + token->toUtf8();
        request.headers.append({"Authorization", bearer});
        request.headers.append({"X-Mivora-Authorization", bearer});
    }
    return request;
}

JSONValue APIClient::unwrap(const QByteArray &body, const HTTPResponse &response)
{
    if (!response.statusCode)
        throw APIError::invalidResponse();
    const int status = *response.statusCode;
    const std::optional<JSONValue> envelope = body.isEmpty() ? std::nullopt : JSONValue::decode(body);

    QString failure;
    if (envelope) {
        // The message comes from "error", or from "message" when nonempty rejects the "error"
        // text; either server error below carries it.
        failure = (*envelope)["error"].string();
        if (!nonempty(failure))
            failure = (*envelope)["message"].string();
    }
    // Status is judged first, so a non-2xx reply throws a server error even when its body is not
    // JSON.
    if (status < 200 || status > 299)
        throw APIError::server(status, failure);
    // A 2xx reply needs a non-empty JSON object. Only a true "success" then yields "data", so a
    // 200 with {"success": false, "error": "x"} throws server(200, "x").
    if (!envelope || !envelope->isObject() || envelope->size() == 0)
        throw APIError::invalidResponse();
    if ((*envelope)["success"].boolean())
        return (*envelope)["data"];
    throw APIError::server(status, failure);
}

QCoro::Task<JSONValue> APIClient::unwrapped(HTTPReply reply, CancellationToken cancel)
{
    return unwrapped<JSONValue>(std::move(reply), [](const JSONValue &data) { return data; }, std::move(cancel));
}

// --- multipart upload

QByteArray APIClient::multipartBody(const QByteArray &boundary, const QMap<QString, QString> &fields,
                                    const std::optional<UploadFile> &file)
{
    // The estimate counts the file's bytes, plus, for each field, its name, three bytes per UTF-16
    // unit of its value and 128 more. A field "title" = "abc" counts 5 + 9 + 128 = 142.
    const QByteArray delimiter = "--" + boundary + "\r\n";
    qsizetype size = file ? file->data.size() : 0;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        size += it.key().size() + it.value().size() * 3 + 128;
    QByteArray body;
    body.reserve(size + 512); // the file is copied once

    // QMap iterates in ascending order of the names.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        body += delimiter;
        body += "Content-Disposition: form-data; name=\"" + it.key().toUtf8() + "\"\r\n\r\n";
        body += it.value().toUtf8() + "\r\n";
    }
    // The file part comes after every field. Its filename is reduced to ASCII letters, digits,
    // ".", "_" and "-", so no quote or line break reaches the header.
    if (file) {
        body += delimiter;
        body += "Content-Disposition: form-data; name=\"" + file->field.toUtf8() + "\"; filename=\""
            + sanitizedFileName(file->name).toUtf8() + "\"\r\n";
        body += "Content-Type: " + file->mime.toUtf8() + "\r\n\r\n";
        body += file->data;
        body += "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return body;
}

QString APIClient::sanitizedFileName(const QString &name)
{
    QString result;
    // Code points are read, so a character beyond U+FFFF becomes one "_" rather than two. "фото
    // 1.jpg" gives "_____1.jpg", with the space replaced too.
    for (const char32_t c : name.toUcs4())
        result += isASCIIFileNameCharacter(c) ? QChar(char16_t(c)) : QChar(u'_');
    return result;
}

void APIClient::setUUIDSource(std::function<QUuid()> source)
{
    m_uuidSource = std::move(source);
}

QCoro::Task<JSONValue> APIClient::multipart(QString path, QString token, QMap<QString, QString> fields,
                                            std::optional<UploadFile> file, CancellationToken cancel) const
{
    // The boundary is the UUID in uppercase without braces, behind a fixed prefix, so it changes
    // per call as long as the source's UUIDs do.
    const QByteArray boundary = "Mivora-" + m_uuidSource().toByteArray(QUuid::WithoutBraces).toUpper();
    HTTPRequest request = makeRequest(path, {}, "POST", token);
    request.setBody(multipartBody(boundary, fields, file), "multipart/form-data; boundary=" + boundary);
    // A copy of the shared session lives in the coroutine frame, which keeps the session alive
    // while the send is awaited.
    const std::shared_ptr<ServiceSession> session = m_session;
    HTTPReply reply = co_await session->send(std::move(request), cancel);
    QCoro::Task<JSONValue> unwrapping = unwrapped(std::move(reply), cancel);
    co_return co_await unwrapping;
}

// --- public anime page

QCoro::Task<QString> APIClient::publicAnimePage(qint64 id, CancellationToken cancel) const
{
    if (id < 1)
        throw APIError::invalidResponse();
    HTTPRequest request;
    // A page of the site itself, not of the JSON interface: no "api/v1/", no key, no token.
    request.url = appendingPath(m_configuration.baseURL, QStringLiteral("anime/%1").arg(id));
    request.timeout = 60s;
    request.headers = {{"Accept", "text/html"}, {"User-Agent", userAgent}};
    const std::shared_ptr<ServiceSession> session = m_session;
    const HTTPReply reply = co_await session->send(std::move(request), cancel);
    // Only exactly 200 is accepted. A reply without a status compares unequal and fails too, as
    // does a body that is not UTF-8.
    if (reply.response.statusCode != 200)
        throw APIError::invalidResponse();
    const std::optional<QString> html = utf8Text(reply.body);
    if (!html)
        throw APIError::invalidResponse();
    co_return *html;
}

// --- registration through the web form

SessionLimits APIClient::registrationLimits()
{
    SessionLimits limits;
    limits.inactivity = 30s;
    limits.wholeLoad = 60s;
    limits.followRedirects = false;
    return limits;
}

void APIClient::setRegistrationLimits(SessionLimits limits, Clock &clock)
{
    m_registrationLimits = limits;
    // Only a pointer to the clock is kept, so the clock must outlive every registerAccount started
    // afterwards.
    m_registrationClock = &clock;
}

QCoro::Task<void> APIClient::registerAccount(QString username, QString email, QString password,
                                             CancellationToken cancel) const
{
    const QUrl base = m_configuration.baseURL;
    // The form carries the password: never over anything but https.
    if (!isHTTPSAddress(base))
        throw APIError::configuration();
    const QUrl form = appendingPath(base, QStringLiteral("register"));
    if (!isHTTPSAddress(form))
        throw APIError::configuration();

    // Its own session, so the form's cookies never reach the service session; they are
    // discarded with it on every way out.
    SessionLimits limits = m_registrationLimits;
    // Forced off whatever the stored limits say, because the redirect after the post is what tells
    // success from failure.
    limits.followRedirects = false;
    const auto session = std::make_unique<ServiceSession>(limits, *m_registrationClock);
    if (const auto &ssl = m_session->sslConfiguration())
        session->setSslConfiguration(*ssl);
    session->keepCookiesInMemory();

    HTTPRequest formRequest;
    formRequest.url = form;
    const HTTPReply page = co_await session->send(formRequest, cancel);
    if (page.response.statusCode != 200)
        throw APIError::invalidResponse();
    const std::optional<QString> html = utf8Text(page.body);
    if (!html)
        throw APIError::invalidResponse();

    // Finds the field named "_csrf_token", with either quote style, and captures its value, which
    // must come after the name within the same tag. It is compiled once and matched
    // case-insensitively.
    static const QRegularExpression tokenPattern(QStringLiteral(R"(name=["']_csrf_token["'][^>]*value=["']([^"']+))"),
                                                 QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = tokenPattern.match(*html);
    if (!match.hasMatch())
        throw APIError::server(0, QStringLiteral("Не удалось получить форму регистрации. Попробуйте позже."));

    HTTPRequest post;
    post.url = form;
    post.method = "POST";
    post.timeout = 60s;
    QString origin = base.toString(QUrl::FullyEncoded);
    while (origin.startsWith(u'/'))
        origin.remove(0, 1);
    while (origin.endsWith(u'/'))
        origin.chop(1);
    post.headers = {
        {"Content-Type", "application/x-www-form-urlencoded"},
        {"Origin", origin.toUtf8()},
        {"Referer", form.toString(QUrl::FullyEncoded).toUtf8()},
    };
    post.body = formEncoded({
        {QStringLiteral("_csrf_token"), match.captured(1)},
        {QStringLiteral("username"), username},
        {QStringLiteral("email"), email},
        {QStringLiteral("password"), password},
        {QStringLiteral("password_confirmation"), password},
    });
    const HTTPReply answer = co_await session->send(std::move(post), cancel);
    if (!answer.response.statusCode)
        throw APIError::invalidResponse();
    const int status = *answer.response.statusCode;
    // Success is a 301, 302 or 303 whose Location, resolved against the form, leads anywhere but
    // the form. "/login" returns, "/register?e=1" does not, and an empty Location also returns.
    if (status == 301 || status == 302 || status == 303) {
        const QByteArray location = answer.response.header("Location");
        if (location.isEmpty() || !pointsToPage(form.resolved(QUrl::fromEncoded(location)), form))
            co_return;
    }
    // Any other reply, such as a 200 that shows the form again, becomes an error built from the
    // page's text.
    throw registrationFailure(status, answer.body);
}
