/*
 * Parses the bodies of submitted forms. parseMultipart splits a multipart/form-data body at its
 * boundary into parts keyed by field name, and reads each part's disposition and type headers with
 * the parameter helper. parseURLEncoded decodes an urlencoded body into name-value pairs. A
 * multipart body that breaks the expected layout gives no result, not the parts read so far.
 */
#include "Multipart.h"

#include <QByteArrayView>
#include <QUrl>

namespace {

// The value of `name` in a header such as `form-data; name="a"; filename="b.jpg"`.
QByteArray parameter(const QByteArray &header, const QByteArray &name)
{
    for (QByteArray piece : header.split(';')) {
        piece = piece.trimmed();
        const qsizetype equals = piece.indexOf('=');
        // Parameter names match case-insensitively, so callers pass them in lower case: "Name=x"
        // matches "name".
        if (equals < 0 || piece.left(equals).trimmed().toLower() != name)
            continue;
        QByteArray value = piece.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    // An absent parameter gives an empty array, which callers treat as missing.
    return {};
}

} // namespace

std::optional<QHash<QString, FormPart>> parseMultipart(const QByteArray &contentType, const QByteArray &body)
{
    if (!contentType.trimmed().toLower().startsWith("multipart/form-data"))
        return std::nullopt;
    const QByteArray boundary = parameter(contentType, "boundary");
    if (boundary.isEmpty() || boundary.size() > 200)
        return std::nullopt;

    const QByteArray delimiter = "--" + boundary;
    QHash<QString, FormPart> parts;
    qsizetype position = body.indexOf(delimiter);
    if (position < 0)
        return std::nullopt;
    while (true) {
        position += delimiter.size();
        // After each delimiter, "--" ends the body, "\r\n" starts another part, and anything else
        // rejects it.
        if (QByteArrayView(body).sliced(position).startsWith("--"))
            return parts; // the closing delimiter
        if (!QByteArrayView(body).sliced(position).startsWith("\r\n"))
            return std::nullopt;
        position += 2;
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", position);
        if (headerEnd < 0)
            return std::nullopt;
        // The CRLF before the next delimiter belongs to that delimiter, so it is left out of the
        // part's data.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headerEnd + 4);
        if (next < 0)
            return std::nullopt;

        FormPart part;
        // Splitting on '\n' leaves a '\r' at the end of each header line, which trimmed() removes.
        for (const QByteArray &line : body.mid(position, headerEnd - position).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-disposition") {
                part.name = QString::fromUtf8(parameter(value, "name"));
                part.fileName = QString::fromUtf8(parameter(value, "filename"));
            } else if (name == "content-type") {
                part.contentType = value;
            }
        }
        part.data = body.mid(headerEnd + 4, next - headerEnd - 4);
        if (part.name.isEmpty())
            return std::nullopt;
        // A repeated field name replaces the earlier part.
        parts.insert(part.name, part);
        // Stepping past the CRLF leaves position on the delimiter, which the top of the loop then
        // skips.
        position = next + 2;
    }
}

QHash<QString, QString> parseURLEncoded(const QByteArray &body)
{
    QHash<QString, QString> fields;
    for (const QByteArray &pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        // A pair without '=' gets an empty value. '+' becomes a space before percent-decoding, so
        // "%2B" still yields a plus.
        QByteArray name = equals < 0 ? pair : pair.left(equals);
        QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        name.replace('+', ' ');
        value.replace('+', ' ');
        // A repeated name keeps its last value.
        fields.insert(QUrl::fromPercentEncoding(name), QUrl::fromPercentEncoding(value));
    }
    return fields;
}
