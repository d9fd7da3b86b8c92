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

namespace {

bool isReferenceDigit(QChar c, bool hex)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (hex && ((u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')));
}

// The scalar of a numeric reference "&#...;" starting at `at`, and the reference's length.
std::optional<std::pair<char32_t, qsizetype>> numericReference(QStringView text, qsizetype at)
{
    if (at + 3 >= text.size() || text[at + 1] != u'#')
        return std::nullopt;
    const bool hex = text[at + 2] == u'x';
    const qsizetype first = at + (hex ? 3 : 2);
    qsizetype end = first;
    while (end < text.size() && isReferenceDigit(text[end], hex))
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

// The first pass of htmlDecoded: numeric references.
void appendNumericDecoded(QStringView text, QString &out)
{
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype amp = text.indexOf(u'&', i);
        if (amp < 0)
            break;
        out.append(text.mid(i, amp - i));
        if (const auto reference = numericReference(text, amp)) {
            appendScalars(out, {reference->first, 0});
            i = amp + reference->second;
        } else {
            out.append(u'&');
            i = amp + 1;
        }
    }
    out.append(text.mid(i));
}

// The second pass: named references. It never reads what it wrote, so "&amp;lt;" gives "&lt;".
void appendNamedDecoded(QStringView text, QString &out)
{
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype amp = text.indexOf(u'&', i);
        if (amp < 0)
            break;
        out.append(text.mid(i, amp - i));
        if (const auto reference = namedReference(text, amp)) {
            appendScalars(out, reference->first);
            i = amp + reference->second;
        } else {
            out.append(u'&');
            i = amp + 1;
        }
    }
    out.append(text.mid(i));
}

// How much of a text that may still grow each pass can decode now: all of it, or up to its
// last "&" when what follows could still become a reference of that pass.
qsizetype numericDecidedEnd(QStringView text, qsizetype from)
{
    const qsizetype amp = text.lastIndexOf(u'&');
    if (amp < from)
        return text.size();
    QStringView rest = text.mid(amp + 1);
    if (rest.isEmpty())
        return amp;
    if (rest.front() != u'#')
        return text.size();
    rest = rest.mid(1);
    const bool hex = !rest.isEmpty() && rest.front() == u'x';
    if (hex)
        rest = rest.mid(1);
    for (const QChar c : rest) {
        if (!isReferenceDigit(c, hex))
            return text.size();
    }
    return amp;
}

qsizetype namedDecidedEnd(QStringView text, qsizetype from)
{
    const qsizetype amp = text.lastIndexOf(u'&');
    if (amp < from)
        return text.size();
    // A name still being read (letters and digits, no ";" yet, not longer than the longest name)
    // may yet become a reference.
    const QStringView rest = text.mid(amp + 1);
    if (rest.size() > qsizetype(kLongestNamedReference))
        return text.size();
    for (const QChar c : rest) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')))
            return text.size();
    }
    return amp;
}

// The tag pass of plainText, in pieces: every tag becomes one space, as far as asked for.
class TagStripper
{
public:
    explicit TagStripper(const QString &html) : m_html(html) {}

    bool atEnd() const { return m_pos >= m_html.size(); }

    // Appends what the html gives next until `out` holds `size` units or the html ends.
    void appendUpTo(QString &out, qsizetype size)
    {
        const qsizetype end = m_html.size();
        while (m_pos < end && out.size() < size) {
            if (!m_tagsAhead) {
                appendText(out, end, size);
                continue;
            }
            if (m_open < m_pos) {
                m_open = m_html.indexOf(u'<', m_pos);
                if (m_open < 0) {
                    m_tagsAhead = false;
                    continue;
                }
            }
            if (m_open > m_pos) {
                appendText(out, m_open, size);
                continue;
            }
            const qsizetype close = m_html.indexOf(u'>', m_pos + 1);
            if (close < 0) { // after a "<" with no ">" anywhere behind it, nothing more can be a tag
                m_tagsAhead = false;
            } else if (close == m_pos + 1) { // "<>" is no tag; the ">" may still close nothing
                out.append(u'<');
                m_pos = close;
            } else {
                out.append(u' ');
                m_pos = close + 1;
            }
        }
    }

private:
    void appendText(QString &out, qsizetype until, qsizetype size)
    {
        const qsizetype take = std::min(until - m_pos, size - out.size());
        out.append(QStringView(m_html).mid(m_pos, take));
        m_pos += take;
    }

    const QString &m_html;
    qsizetype m_pos = 0;
    qsizetype m_open = -1; // the next "<" at or after m_pos, once searched
    bool m_tagsAhead = true;
};

} // namespace

QString plainText(const QString &html)
{
    // The tag pass never lengthens the text.
    QString text;
    text.reserve(html.size());
    TagStripper(html).appendUpTo(text, html.size());
    return htmlDecoded(text).trimmed();
}

QString htmlDecoded(const QString &text)
{
    // Two passes, each appending to a fresh string, so the work grows with the text and not
    // with its square. Numeric references first: what they produce ("&#38;lt;") takes part in
    // the named pass. The named pass never reads what it wrote, so "&amp;lt;" stays "&lt;".
    QString numeric;
    numeric.reserve(text.size());
    appendNumericDecoded(text, numeric);
    QString result;
    result.reserve(numeric.size());
    appendNamedDecoded(numeric, result);
    return result;
}

QString shortenedPlainText(const QString &html, qsizetype limit)
{
    // Every pass only shortens the text, so a short html cannot need the cut.
    if (html.size() <= limit)
        return shortenedText(plainText(html), limit);

    // The passes run over a growing beginning of the html. Each pass keeps back the end that a
    // later piece could still turn into something else (an unfinished tag or reference), so what
    // they have given is always the beginning of what the whole html gives.
    TagStripper tags(html);
    QString stripped;
    QString numeric;
    QString named;
    qsizetype numericFrom = 0;
    qsizetype namedFrom = 0;
    qsizetype lead = 0; // white space at the start, which the trim drops
    // The code point after the cut decides where a character ends; two units hold it.
    constexpr qsizetype kLookahead = 2;
    qsizetype wanted = limit + 64;
    for (;;) {
        tags.appendUpTo(stripped, wanted);
        const bool whole = tags.atEnd();
        qsizetype end = whole ? stripped.size() : numericDecidedEnd(stripped, numericFrom);
        appendNumericDecoded(QStringView(stripped).mid(numericFrom, end - numericFrom), numeric);
        numericFrom = end;
        end = whole ? numeric.size() : namedDecidedEnd(numeric, namedFrom);
        appendNamedDecoded(QStringView(numeric).mid(namedFrom, end - namedFrom), named);
        namedFrom = end;
        if (whole)
            return shortenedText(named.trimmed(), limit);

        while (lead < named.size() && named[lead].isSpace())
            ++lead;
        // Something to show at or after the cut: the trimmed whole is longer than the limit,
        // and its cut falls where it falls in this beginning.
        const QStringView shown = QStringView(named).mid(lead);
        if (shown.size() >= limit + kLookahead
            && std::any_of(shown.begin() + limit, shown.end(), [](QChar c) { return !c.isSpace(); }))
            return shortenedText(shown.toString(), limit);
        wanted *= 2;
    }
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
