/*
 * Turns the service's episode stream reply into the Stream values the player may use. `eligible`
 * walks each source, keeps those that fit the subtitle mode, resolves its URL against the base,
 * and drops sources that are not https or whose URL came earlier. Headers come through
 * `headersFrom`, which keeps only entries that are safe to write as request header lines. The
 * result is stable-sorted by `qualityNumber`. `qHash` folds in every field the defaulted equality
 * compares.
 */
#include "Core/Stream.h"

#include "Core/Service/APIConfiguration.h"
#include "Core/Text.h"

#include <QSet>
#include <QStringView>

#include <algorithm>

namespace {

// `lowered` must already be lower case; "sub" and "subs" match only as the whole text, the other
// words anywhere in it.
bool isSubtitled(const QString &lowered)
{
    return lowered.contains(u"субтитр") || lowered.contains(u"subtitle") || lowered == u"sub" || lowered == u"subs";
}

// RFC 9110 token: one or more of ALPHA, DIGIT and !#$%&'*+-.^_`|~
bool isToken(const QString &name)
{
    static constexpr QStringView extra = u"!#$%&'*+-.^_`|~";
    // `all_of` is true on an empty range, so an empty name has to be refused here.
    if (name.isEmpty())
        return false;
    return std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || extra.contains(c);
    });
}

// CR, LF or any other C0, DEL or C1 control would let a value end or split a header line;
// a tab is ordinary field content.
bool isSafeValue(const QString &value)
{
    return std::none_of(value.cbegin(), value.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u < 0x20 && u != u'\t') || (u >= 0x7F && u <= 0x9F);
    });
}

StreamHeaders headersFrom(const JSONValue &object)
{
    StreamHeaders headers;
    // A member that fails either check is dropped on its own; a later member with the same key
    // replaces the earlier one in the map.
    for (const JSONValue::Member &member : object.members()) {
        const QString value = member.value.string();
        // Service text reaches the media libraries' request lines: it must not add or split one.
        if (isToken(member.key) && isSafeValue(value))
            headers.insert(member.key, value);
    }
    return headers;
}

} // namespace

QVariantMap Stream::headerMap() const
{
    QVariantMap map;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

qint64 Stream::qualityNumber(const QString &quality)
{
    QString digits;
    // Every digit in the label is joined, so "1080p60" reads as 108060.
    for (const char32_t codePoint : quality.toUcs4()) {
        if (QChar::isNumber(codePoint))
            digits.append(QString::fromUcs4(&codePoint, 1));
    }
    return asInt(digits);
}

QList<Stream> Stream::eligible(const JSONValue &reply, bool subtitles, const QUrl &baseURL)
{
    const bool subtitleRelease = reply["subtitle_release"].boolean();
    // A release marked subtitled makes every one of its sources count as subtitled.
    const bool subtitleMode = subtitles || subtitleRelease;
    const JSONValue &replyHeaders = reply["headers"];

    QList<Stream> streams;
    QSet<QString> taken;
    for (const JSONValue &source : reply["sources"].items()) {
        const QString translation = source["translation"].string().trimmed();
        const QString loweredTranslation = translation.toLower();
        const bool subtitled = subtitleRelease || isSubtitled(source["translation_type"].string().toLower())
                               || isSubtitled(loweredTranslation);
        // Outside subtitle mode, only the one named translation is kept, compared lower-cased
        // after trimming.
        if (subtitleMode ? !subtitled : loweredTranslation != u"mivora")
            continue;

        const QString text = source["url"].string();
        // StrictMode refuses malformed text instead of repairing it; a path-only reference takes
        // the base's scheme and host.
        const QUrl reference(text, QUrl::StrictMode);
        if (text.isEmpty() || !reference.isValid())
            continue;
        const QUrl url = baseURL.resolved(reference);
        if (!isHTTPSAddress(url))
            continue;
        // Same text as `Stream::id`, so the first source for a URL wins.
        const QString id = url.toString(QUrl::FullyEncoded);
        if (taken.contains(id))
            continue;
        taken.insert(id);

        const JSONValue &ownHeaders = source["headers"];
        // A source's own non-empty header object replaces the reply's headers whole; the two are
        // never merged.
        const StreamHeaders headers = ownHeaders.isObject() && ownHeaders.size() > 0 ? headersFrom(ownHeaders)
                                                                                      : headersFrom(replyHeaders);
        const QString quality = nonempty(source["quality"].string()).value_or(QStringLiteral(u"Авто"));
        streams.append(Stream{url, quality, translation, headers});
    }

    // Higher numbers first; equal ones keep the reply's order.
    std::stable_sort(streams.begin(), streams.end(), [](const Stream &a, const Stream &b) {
        return qualityNumber(a.quality) > qualityNumber(b.quality);
    });
    return streams;
}

size_t qHash(const Stream &stream, size_t seed)
{
    seed = qHashMulti(seed, stream.url, stream.quality, stream.translation);
    // QMap iterates in key order, so equal header maps hash the same.
    for (auto it = stream.headers.cbegin(); it != stream.headers.cend(); ++it)
        seed = qHashMulti(seed, it.key(), it.value());
    return seed;
}
