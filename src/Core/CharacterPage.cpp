/*
 * Scrapes character cards out of an HTML page with regular expressions and returns them as
 * Records. Only the first kMaxScannedLength characters are scanned, and the page must carry its
 * cast section marker. Each card with a positive id and a non-empty Russian name becomes a JSON
 * object, with its voices numbered from 1. The array is then handed to Record::list. A page whose
 * cards all fail to parse is an invalid response rather than an empty cast.
 */
#include "Core/CharacterPage.h"

#include "Core/Service/APIError.h"
#include "Core/Text.h"

#include <QRegularExpression>

namespace {

// Cards and values may span lines.
QRegularExpression pattern(const char *text)
{
    return QRegularExpression(QString::fromUtf8(text), QRegularExpression::DotMatchesEverythingOption);
}

// The first capture of the earliest match, or the empty text.
QString firstGroup(const QRegularExpression &expression, QStringView text)
{
    const QRegularExpressionMatch match = expression.match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

QList<Record> CharacterPage::characters(const QString &html)
{
    // The lazy capture ends each card at the first closing article tag after its start.
    static const QRegularExpression card = pattern(R"re(<article\b[^>]*class="cast-card"[^>]*>(.*?)</article>)re");
    static const QRegularExpression id = pattern(R"re(data-cast-open="cast-character-(\d+)")re");
    static const QRegularExpression nameRu = pattern(R"re(class="cast-card__name"[^>]*>(.*?)</div>)re");
    static const QRegularExpression voice = pattern(R"re(<strong\b[^>]*>(.*?)</strong>)re");
    static const QRegularExpression original = pattern(R"re(class="cast-card__original"[^>]*>(.*?)</div>)re");
    static const QRegularExpression image = pattern(R"re(<img\b[^>]*\bsrc="([^"]+)")re");
    static const QRegularExpression role = pattern(R"re(class="cast-card__role"[^>]*>(.*?)</span>)re");

    // The cap bounds regex work on a huge page, and a marker or card past it is not seen.
    const QStringView page = QStringView(html).left(kMaxScannedLength);
    // A page with no cast section is reported as a server error with status 0 and a message meant
    // for the user.
    if (!page.contains(u"anime-cast"))
        throw APIError::server(0, QStringLiteral("На сайте пока нет списка персонажей для этого аниме."));

    int cards = 0;
    JSONValue::Array characters;
    for (auto it = card.globalMatch(page); it.hasNext();) {
        ++cards;
        const QString text = it.next().captured(0);

        // Cards without a numeric id or a name are skipped but still counted.
        const qint64 characterID = asInt(firstGroup(id, text));
        const QString name = plainText(firstGroup(nameRu, text));
        if (characterID <= 0 || name.isEmpty())
            continue;

        JSONValue::Array voices;
        for (auto v = voice.globalMatch(text); v.hasNext();) {
            // The whole match, tags included, goes through plainText. Each actor's id is its
            // position within the card: 1, 2, and so on.
            const QString actor = plainText(v.next().captured(0));
            voices.append(JSONValue::object({{"id", qint64(voices.size() + 1)}, {"name", actor}}));
        }
        characters.append(JSONValue::object({
            {"id", characterID},
            {"name_ru", name},
            {"name", plainText(firstGroup(original, text))},
            {"image", htmlDecoded(firstGroup(image, text))},
            {"role", plainText(firstGroup(role, text))},
            {"voices", JSONValue(voices)},
        }));
    }
    // With 5 cards and 0 characters this throws, while 0 cards returns an empty list.
    if (cards > 0 && characters.isEmpty())
        throw APIError::invalidResponse();
    return Record::list(JSONValue(characters));
}
