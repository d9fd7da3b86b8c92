/*
 * Turns a relative API path, a query map and an optional token into an HTTPRequest against the
 * configured HTTPS base URL. It also turns a reply body and status into the envelope's data or an
 * APIError. makeRequest rejects a bad configuration or path before it builds anything. unwrap
 * gathers the error text first, so a non-2xx reply still carries the server's message.
 */
#include "Core/APIClient.h"

#include "Core/Text.h"

#include <QStringList>

namespace {

// Query names and values: everything but unreserved characters and "+" is escaped.
QString queryEncoded(const QString &text)
{
    // Keeping "+" literal lets a value such as "a+b" go out as is, while "&", "=" and spaces
    // inside a key or value are escaped and cannot split a pair.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("+")));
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
    // A path that carries a scheme, starts with "/" or contains ".." is refused, so every request
    // stays under the "api/v1/" prefix of an HTTPS base with a key.
    if (base.scheme() != u"https" || m_configuration.apiKey.isEmpty() || path.contains(u"://")
        || path.contains(u"..") || path.startsWith(u'/'))
        throw APIError::configuration();

    QUrl url = appendingPath(base, QStringLiteral("api/v1/") + path);
    if (!url.isValid() || url.host().isEmpty())
        throw APIError::configuration();
    QStringList items;
    // QMap iterates in key order, so the query comes out sorted by name, and empty values are
    // dropped: {page:"2", q:""} gives "page=2".
    for (auto it = query.cbegin(); it != query.cend(); ++it) {
        if (!it.value().isEmpty())
            items.append(queryEncoded(it.key()) + u'=' + queryEncoded(it.value()));
    }
    // With no items a null string is set, so the URL carries no query instead of a bare "?".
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
    // The same bearer value goes out in two headers, the standard Authorization header and a
    // service-specific one.
    if (token) {
        const QByteArray bearer = "Bearer " + token->toUtf8();
        request.headers.append({"Authorization", bearer});
        request.headers.append({"X-Mivora-Authorization", bearer});
    }
    return request;
}

JSONValue APIClient::unwrap(const QByteArray &body, const HTTPResponse &response)
{
    // A reply without a status code cannot be judged, so it is invalid before the body is looked
    // at.
    if (!response.statusCode)
        throw APIError::invalidResponse();
    const int status = *response.statusCode;
    const std::optional<JSONValue> envelope = body.isEmpty() ? std::nullopt : JSONValue::decode(body);

    // "error" wins over "message". Both stay empty when the body is empty or does not decode, and
    // the server error then has no text.
    QString failure;
    if (envelope) {
        failure = (*envelope)["error"].string();
        if (!nonempty(failure))
            failure = (*envelope)["message"].string();
    }
    // The status is checked only after the text is gathered, so a 404 with {"error":"not found"}
    // throws server(404, "not found").
    if (status < 200 || status > 299)
        throw APIError::server(status, failure);
    if (!envelope || !envelope->isObject() || envelope->size() == 0)
        throw APIError::invalidResponse();
    // A 2xx envelope whose "success" is not true still throws a server error, with the 2xx status.
    if ((*envelope)["success"].boolean())
        return (*envelope)["data"];
    throw APIError::server(status, failure);
}
