#include "Core/Text.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

namespace {
#include "HTMLEntityTable.inc"
} // namespace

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
    // A tag is "<", at least one character other than ">", then ">". One scan: after a "<"
    // with no ">" anywhere behind it, nothing more can be a tag.
    QString text;
    text.reserve(html.size());
    qsizetype i = 0;
    while (i < html.size()) {
        const qsizetype open = html.indexOf(u'<', i);
        if (open < 0)
            break;
        const qsizetype close = html.indexOf(u'>', open + 1);
        if (close < 0)
            break;
        if (close == open + 1) { // "<>" is no tag; the ">" may still close nothing
            text.append(QStringView(html).mid(i, close - i));
            i = close;
            continue;
        }
        text.append(QStringView(html).mid(i, open - i));
        text.append(u' ');
        i = close + 1;
    }
    text.append(QStringView(html).mid(i));
    return htmlDecoded(text).trimmed();
}

namespace {

// The scalar of a numeric reference "&#...;" starting at `at`, and the reference's length.
std::optional<std::pair<char32_t, qsizetype>> numericReference(QStringView text, qsizetype at)
{
    if (at + 3 >= text.size() || text[at + 1] != u'#')
        return std::nullopt;
    const bool hex = text[at + 2] == u'x';
    const qsizetype first = at + (hex ? 3 : 2);
    qsizetype end = first;
    const auto isDigit = [hex](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (hex && ((u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')));
    };
    while (end < text.size() && isDigit(text[end]))
        ++end;
    if (end == first || end == text.size() || text[end] != u';')
        return std::nullopt;
    bool ok = false;
    const uint value = text.mid(first, end - first).toUInt(&ok, hex ? 16 : 10);
    if (!ok || value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt; // over 32 bits, or no scalar value: left as written
    return std::pair{char32_t(value), end + 1 - at};
}

// The code points of a named reference "&name;" starting at `at`, and the reference's length.
// "&nbsp;" is an ordinary space here: descriptions use it for spacing, not to bind words.
std::optional<std::pair<std::array<char32_t, 2>, qsizetype>> namedReference(QStringView text, qsizetype at)
{
    char name[kLongestNamedReference + 1];
    qsizetype length = 0;
    for (qsizetype j = at + 1; j < text.size(); ++j) {
        const char16_t c = text[j].unicode();
        if (c == u';') {
            if (length == 0)
                return std::nullopt;
            name[length] = 0;
            const auto *end = std::end(kNamedReferences);
            const auto *found = std::lower_bound(std::begin(kNamedReferences), end, name,
                                                 [](const NamedReference &entry, const char *key) {
                                                     return std::strcmp(entry.name, key) < 0;
                                                 });
            if (found == end || std::strcmp(found->name, name) != 0)
                return std::nullopt;
            if (std::strcmp(found->name, "nbsp") == 0)
                return std::pair{std::array<char32_t, 2>{U' ', 0}, length + 2};
            return std::pair{std::array<char32_t, 2>{found->text[0], found->text[1]}, length + 2};
        }
        const bool letterOrDigit = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        if (!letterOrDigit || length == qsizetype(kLongestNamedReference))
            return std::nullopt;
        name[length++] = char(c);
    }
    return std::nullopt;
}

// Appends one or two code points (a second of 0 is none).
void appendScalars(QString &to, std::array<char32_t, 2> scalars)
{
    for (std::size_t k = 0; k < scalars.size(); ++k) {
        const char32_t scalar = scalars[k];
        if (k > 0 && scalar == 0)
            break;
        if (QChar::requiresSurrogates(scalar)) {
            to.append(QChar(QChar::highSurrogate(scalar)));
            to.append(QChar(QChar::lowSurrogate(scalar)));
        } else {
            to.append(QChar(char16_t(scalar)));
        }
    }
}

} // namespace

QString htmlDecoded(const QString &text)
{
    // Two passes, each appending to a fresh string, so the work grows with the text and not
    // with its square. Numeric references first: what they produce ("&#38;lt;") takes part in
    // the named pass. The named pass never reads what it wrote, so "&amp;lt;" stays "&lt;".
    QString numeric;
    numeric.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype amp = text.indexOf(u'&', i);
        if (amp < 0)
            break;
        numeric.append(QStringView(text).mid(i, amp - i));
        if (const auto reference = numericReference(text, amp)) {
            appendScalars(numeric, {reference->first, 0});
            i = amp + reference->second;
        } else {
            numeric.append(u'&');
            i = amp + 1;
        }
    }
    numeric.append(QStringView(text).mid(i));

    QString result;
    result.reserve(numeric.size());
    i = 0;
    while (i < numeric.size()) {
        const qsizetype amp = numeric.indexOf(u'&', i);
        if (amp < 0)
            break;
        result.append(QStringView(numeric).mid(i, amp - i));
        if (const auto reference = namedReference(numeric, amp)) {
            appendScalars(result, reference->first);
            i = amp + reference->second;
        } else {
            result.append(u'&');
            i = amp + 1;
        }
    }
    result.append(QStringView(numeric).mid(i));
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

QString shortenedText(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(limit);
    if (!finder.isAtBoundary())
        finder.toPreviousBoundary();
    return text.left(std::max<qsizetype>(finder.position(), 0)) + u'…';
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
