/*
 * Converts service JSON into Genre and Anime values and round-trips them through a strict
 * on-device JSON form. Anime::from fills in whatever is missing or mistyped and rejects a title
 * only for its id. Along the way it settles the title, synopsis, banner, rating and subtitles
 * flag. localJSON writes every field under its own name, and fromLocalJSON reads each one back
 * through StrictJSON; a single bad member or genre fails the whole title. qHash covers the same
 * fields as the defaulted equality.
 */
#include "Core/Anime.h"

#include "Core/StrictJSON.h"
#include "Core/Text.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// A release marked in its title, such as "… [Субтитры]" or "… [ SUBS ]".
bool titleMarksSubtitles(const QString &title)
{
    // Built once. The match ignores case and lets \s match Unicode spaces, so "[СУБТИТРЫ]" and
    // "[sub]" match as well as "[Subtitles]".
    static const QRegularExpression mark(QStringLiteral(u"\\[\\s*(субтитры|subs?|subtitles?)\\s*\\]"),
                                         QRegularExpression::CaseInsensitiveOption
                                             | QRegularExpression::UseUnicodePropertiesOption);
    return mark.match(title).hasMatch();
}

} // namespace

QList<Genre> Genre::list(const JSONValue &array)
{
    QList<Genre> genres;
    for (const JSONValue &element : array.items()) {
        const qint64 id = element["id"].integer();
        // Elements whose id reads as 0 or below are skipped rather than failing the list, and name
        // and slug may be empty.
        if (id > 0)
            genres.append(Genre{id, element["name"].string(), element["slug"].string()});
    }
    return genres;
}

JSONValue Genre::localJSON() const
{
    return JSONValue::object({{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("slug"), slug}});
}

std::optional<Genre> Genre::fromLocalJSON(const JSONValue &json)
{
    // Each member is read strictly, and any one that fails gives no genre.
    const auto id = StrictJSON::integer(json, "id");
    const auto name = StrictJSON::string(json, "name");
    const auto slug = StrictJSON::string(json, "slug");
    if (!id || !name || !slug)
        return std::nullopt;
    return Genre{*id, *name, *slug};
}

std::optional<Anime> Anime::from(const JSONValue &json)
{
    Anime anime;
    anime.id = json["id"].integer();
    // This is the only rejection; every other member falls back to a default.
    if (anime.id < 1)
        return std::nullopt;
    anime.originalTitle = json["title_original"].string();
    // The Russian title is used first, then the original, then a fixed placeholder: title_ru ""
    // with title_original "Frieren" gives "Frieren".
    anime.title = nonempty(json["title_ru"].string())
                      .value_or(nonempty(anime.originalTitle).value_or(QStringLiteral(u"Без названия")));
    // Any synopsis fits in far less; a longer text would only stall the page's layout.
    anime.synopsis = shortenedPlainText(json["description"].string(), kMaxSynopsisLength);
    anime.poster = json["poster"].string();
    // Without a banner the poster doubles as one, so views need no fallback of their own.
    anime.banner = nonempty(json["banner"].string()).value_or(anime.poster);
    anime.slug = json["slug"].string();
    anime.year = json["year"].integer();
    // A text such as "inf" or "nan" reads as a non-finite number, which would make the title
    // unequal to itself and the library file impossible to write.
    anime.rating = json["rating"].number();
    if (!std::isfinite(anime.rating))
        anime.rating = 0;
    // Each count has two member names and the larger wins: total_episodes 12 with episodes_count 0
    // gives 12.
    anime.episodeCount = std::max(json["total_episodes"].integer(), json["episodes_count"].integer());
    anime.aired = std::max(json["released_episodes"].integer(), json["episodes_aired"].integer());
    anime.status = json["status"].string();
    anime.kind = json["type"].string();
    anime.genres = Genre::list(json["genres"]);
    // The title mark is tested on the chosen display title, not on originalTitle.
    anime.subtitles = json["is_subtitles"].boolean() || titleMarksSubtitles(anime.title);
    return anime;
}

QString Anime::statusTitle() const
{
    if (status == u"ongoing")
        return QStringLiteral(u"Онгоинг");
    if (status == u"finished")
        return QStringLiteral(u"Завершён");
    if (status == u"announced")
        return QStringLiteral(u"Анонс");
    return status;
}

QString Anime::metadata() const
{
    QStringList parts;
    // A zero year or aired count leaves that part out: year 2023, kind "tv", aired 12 gives "2023
    // · TV · 12 сер.".
    if (year >= 1)
        parts.append(QString::number(year));
    const QString upperKind = kind.toUpper();
    // Tested after upper-casing, so an empty kind adds no empty part between the separators.
    if (nonempty(upperKind))
        parts.append(upperKind);
    if (aired >= 1)
        parts.append(QString::number(aired) + QStringLiteral(u" сер."));
    return parts.join(QStringLiteral(u" · "));
}

JSONValue Anime::localJSON() const
{
    JSONValue::Array genreValues;
    genreValues.reserve(genres.size());
    for (const Genre &genre : genres)
        genreValues.append(genre.localJSON());
    // These keys must match the names fromLocalJSON reads; renaming one makes every stored title
    // unreadable.
    return JSONValue::object({
        {QStringLiteral("id"), id},
        {QStringLiteral("title"), title},
        {QStringLiteral("originalTitle"), originalTitle},
        {QStringLiteral("synopsis"), synopsis},
        {QStringLiteral("poster"), poster},
        {QStringLiteral("banner"), banner},
        {QStringLiteral("slug"), slug},
        {QStringLiteral("year"), year},
        {QStringLiteral("rating"), rating},
        {QStringLiteral("episodeCount"), episodeCount},
        {QStringLiteral("aired"), aired},
        {QStringLiteral("status"), status},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("genres"), JSONValue(genreValues)},
        {QStringLiteral("subtitles"), subtitles},
    });
}

std::optional<Anime> Anime::fromLocalJSON(const JSONValue &json)
{
    const auto id = StrictJSON::integer(json, "id");
    const auto title = StrictJSON::string(json, "title");
    const auto originalTitle = StrictJSON::string(json, "originalTitle");
    const auto synopsis = StrictJSON::string(json, "synopsis");
    const auto poster = StrictJSON::string(json, "poster");
    const auto banner = StrictJSON::string(json, "banner");
    const auto slug = StrictJSON::string(json, "slug");
    const auto year = StrictJSON::integer(json, "year");
    const auto rating = StrictJSON::number(json, "rating");
    const auto episodeCount = StrictJSON::integer(json, "episodeCount");
    const auto aired = StrictJSON::integer(json, "aired");
    const auto status = StrictJSON::string(json, "status");
    const auto kind = StrictJSON::string(json, "kind");
    const auto subtitles = StrictJSON::boolean(json, "subtitles");
    // genres is checked here only for being an array; each element is checked below.
    const JSONValue &genreValues = json["genres"];
    if (!id || !title || !originalTitle || !synopsis || !poster || !banner || !slug || !year || !rating
        || !episodeCount || !aired || !status || !kind || !subtitles || !genreValues.isArray())
        return std::nullopt;

    QList<Genre> genres;
    genres.reserve(genreValues.size());
    for (const JSONValue &value : genreValues.items()) {
        std::optional<Genre> genre = Genre::fromLocalJSON(value);
        // One bad genre fails the whole title rather than being dropped.
        if (!genre)
            return std::nullopt;
        genres.append(*std::move(genre));
    }
    // Aggregate initialisation, so the order here must follow the field order declared in Anime.
    return Anime{*id, *title, *originalTitle, *synopsis, *poster, *banner, *slug, *year, *rating,
                 *episodeCount, *aired, *status, *kind, std::move(genres), *subtitles};
}

size_t qHash(const Anime &anime, size_t seed)
{
    // Equal ratings hash equally: 0 and -0 are one value.
    const double rating = anime.rating == 0 ? 0.0 : anime.rating;
    // The seed is folded through two calls so that every field compared by equality is hashed,
    // with the normalised rating in place of the raw one.
    seed = qHashMulti(seed, anime.id, anime.title, anime.originalTitle, anime.synopsis, anime.poster, anime.banner,
                      anime.slug, anime.year);
    return qHashMulti(seed, rating, anime.episodeCount, anime.aired, anime.status, anime.kind, anime.genres,
                      anime.subtitles);
}
