#pragma once

// Readings on the service's loosely formatted text. Pure functions, safe on any thread.
//
// White space here is QChar::isSpace(): the Unicode space, line and paragraph separators,
// tab, line feed, vertical tab, form feed, carriage return and next line (U+0085).

#include <QByteArray>
#include <QString>

#include <optional>

// Absent when the text is blank; otherwise the text itself, untrimmed.
std::optional<QString> nonempty(const QString &text);

// The value of a plain decimal integer ("-5", "+7", "007"); 0 for anything else,
// spaces and overflow included.
qint64 asInt(const QString &text);

// Display text of an HTML fragment: every tag becomes one space, references are resolved,
// the ends are trimmed.
QString plainText(const QString &html);

// shortenedText(plainText(html), limit), reading only as much of the html as that needs: a
// description of megabytes costs about what its first `limit` characters cost.
QString shortenedPlainText(const QString &html, qsizetype limit);

// Resolves numeric character references (&#65; &#x42;) and, after them, every HTML named
// reference that ends in ";" (&laquo; &mdash; &amp; ...), case-sensitively, in one pass whose
// output is never read again ("&amp;lt;" gives "&lt;"). &nbsp; gives an ordinary space.
QString htmlDecoded(const QString &text);

// The text of strictly valid UTF-8 bytes (a leading byte-order mark is dropped); absent for
// anything else, where QString::fromUtf8 would quietly substitute replacement characters.
std::optional<QString> utf8Text(const QByteArray &bytes);

// At most `limit` UTF-16 units of `text`, cut at a character (grapheme) boundary with "…"
// after it; the text itself when it fits.
QString shortenedText(const QString &text, qsizetype limit);

// Text as a person reads it, for the rules typed input is checked by.
// The number of user-perceived characters (grapheme clusters): "é" written as e + U+0301 and
// a flag emoji count as one each.
qsizetype characterCount(const QString &text);
// The first `count` user-perceived characters of the text (all of it when it is shorter).
QString firstCharacters(const QString &text, qsizetype count);
// The text without spaces and tabs at either end; line breaks stay. Spaces are the Unicode
// space separators (U+0020, U+00A0, U+3000...).
QString trimmedSpacesAndTabs(const QString &text);
