#include "Core/Text.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

std::optional<QString> nonempty(const QString &text)
{
    // QString::trimmed() trims exactly the QChar::isSpace() set.
    for (QChar c : text) {
        if (!c.isSpace())
            return text;
    }
    return std::nullopt;
}

qint64 asInt(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return 0;
    // Accumulate toward the sign so that the most negative value fits.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return 0;
        const int digit = c - u'0';
        if (negative) {
            if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
                return 0;
            value = value * 10 - digit;
        } else {
            if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
                return 0;
            value = value * 10 + digit;
        }
    }
    return value;
}

QString plainText(const QString &html)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    QString text = html;
    text.replace(tag, QStringLiteral(" "));
    return htmlDecoded(text).trimmed();
}

QString htmlDecoded(const QString &text)
{
    static const QRegularExpression reference(QStringLiteral("&#(x[0-9a-fA-F]+|[0-9]+);"));
    QString result = text;

    QList<QRegularExpressionMatch> matches;
    for (auto it = reference.globalMatch(text); it.hasNext();)
        matches.append(it.next());

    // Last to first, so earlier positions stay valid.
    for (auto it = matches.crbegin(); it != matches.crend(); ++it) {
        const QStringView digits = it->capturedView(1);
        const bool hex = digits.startsWith(u'x');
        bool ok = false;
        const uint value = (hex ? digits.mid(1) : digits).toUInt(&ok, hex ? 16 : 10);
        if (!ok)
            continue; // over 32 bits
        if (value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF))
            continue;
        const char32_t scalar = value;
        result.replace(it->capturedStart(0), it->capturedLength(0), QString::fromUcs4(&scalar, 1));
    }

    result.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    result.replace(QLatin1String("&quot;"), QLatin1String("\""));
    result.replace(QLatin1String("&apos;"), QLatin1String("'"));
    result.replace(QLatin1String("&lt;"), QLatin1String("<"));
    result.replace(QLatin1String("&gt;"), QLatin1String(">"));
    result.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return result;
}

std::optional<QString> utf8Text(const QByteArray &bytes)
{
    // Stateless: a sequence cut off at the end is an error, not something kept for later.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

qsizetype characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString firstCharacters(const QString &text, qsizetype count)
{
    if (count <= 0)
        return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    qsizetype end = 0;
    while (taken < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
        ++taken;
    }
    return text.left(end);
}

QString trimmedSpacesAndTabs(const QString &text)
{
    const auto trimmable = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && trimmable(text[begin]))
        ++begin;
    while (end > begin && trimmable(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}
