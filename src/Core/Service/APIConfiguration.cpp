/*
 * Builds the service configuration from a JSON info file beside the executable, and turns the
 * service's media paths into absolute https URLs. bundled() finds the file, readInfoFile decodes
 * it into an object, and fromInfo takes the key and base URL from it. fromInfo falls back to the
 * default base when the base URL is missing. mediaURL resolves each accepted form of path against
 * baseURL and passes every result through httpsOnly, so it returns only an https address with a
 * host.
 */
#include "Core/Service/APIConfiguration.h"

#include "Core/Text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace {

std::optional<QString> infoText(const JSONValue &info, const char *key)
{
    // A value that is not text gives no string, so it counts as missing, the same as a
    // placeholder.
    auto text = info[key].asString();
    // A value the build did not fill in is still the raw "$(NAME)" placeholder.
    if (!text || text->contains(u"$("))
        return std::nullopt;
    return text;
}

std::optional<QUrl> httpsOnly(const QUrl &url)
{
    if (!isHTTPSAddress(url))
        return std::nullopt;
    return url;
}

} // namespace

QUrl APIConfiguration::defaultBaseURL()
{
    return QUrl(QStringLiteral("https://mivora.example/"));
}

QString APIConfiguration::infoFilePath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Info.json"));
}

JSONValue APIConfiguration::readInfoFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty object, so fromInfo returns the default base URL
    // and an empty key.
    if (!file.open(QIODevice::ReadOnly))
        return JSONValue::object({});
    auto info = JSONValue::decode(file.readAll());
    if (!info || !info->isObject())
        return JSONValue::object({});
    return *info;
}

APIConfiguration APIConfiguration::fromInfo(const JSONValue &info)
{
    APIConfiguration configuration;
    configuration.apiKey = infoText(info, "MivoraAPIKey").value_or(QString());
    const auto base = infoText(info, "MivoraBaseURL");
    // A base URL text that is present is taken as it stands, with no https check; only a missing
    // one gets the default.
    configuration.baseURL = base ? QUrl(*base) : defaultBaseURL();
    return configuration;
}

APIConfiguration APIConfiguration::bundled()
{
    return fromInfo(readInfoFile(infoFilePath()));
}

bool isHTTPSAddress(const QUrl &url)
{
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

QUrl appendingPath(const QUrl &base, const QString &path)
{
    // Everything a path segment may hold (RFC 3986 pchar) plus the separator stays as it is.
    static const QByteArray kept = QByteArrayLiteral("/!$&'()*+,;=:@");
    QString basePath = base.path(QUrl::FullyEncoded);
    // The two are joined as plain text, so a base path "/v1" and the path "uploads/a b.jpg" give
    // "/v1/uploads/a%20b.jpg", not "/v1uploads/...".
    if (!basePath.endsWith(u'/'))
        basePath += u'/';
    QUrl url = base;
    url.setPath(basePath + QString::fromLatin1(QUrl::toPercentEncoding(path, kept)), QUrl::TolerantMode);
    return url;
}

std::optional<QUrl> APIConfiguration::mediaURL(const QString &text) const
{
    if (!nonempty(text))
        return std::nullopt;
    const QString https = QStringLiteral("https://");
    const QString http = QStringLiteral("http://");
    // A protocol-relative "//host/x" is given the https scheme.
    if (text.startsWith(u"//"))
        return httpsOnly(QUrl(QStringLiteral("https:") + text));
    // A root path such as "/x" takes the base's scheme and host; an absolute https URL resolves to
    // itself.
    if (text.startsWith(u'/') || text.startsWith(https))
        return httpsOnly(baseURL.resolved(QUrl(text)));
    // An http address is upgraded to https rather than refused.
    if (text.startsWith(http))
        return httpsOnly(QUrl(QString(text).replace(http, https)));
    // Any other text is a relative media path under "uploads/": "a.jpg" and "uploads/a.jpg" both
    // give the base plus "uploads/a.jpg".
    const QString path = text.startsWith(u"uploads/") ? text : QStringLiteral("uploads/") + text;
    return httpsOnly(appendingPath(baseURL, path));
}
