/*
 * Builds the catalog from the sample JSON and renders it in the JSON shapes the service sends.
 * load parses the seed once into Genre and Title records and into lists of episode titles,
 * character names and voice actors, and rejects data it cannot use. Searching, sorting, similar
 * titles and the JSON builders then only read those records. Episodes, previews and casts are not
 * stored. They are derived from a title's id and the lists by modular arithmetic, so the same
 * title gets the same episode names, cast and pictures on every run. Picture paths point into the
 * uploads folder.
 */
#include "Catalog.h"

#include <QCollator>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

// Lower-cases the text, turns every run of characters outside ASCII a–z and 0–9 into one hyphen,
// and trims hyphens at both ends. For example, "Hello, World!" becomes "hello-world-" and then
// "hello-world". A title with no Latin letters or digits gives an empty slug.
QString slugOf(const QString &text)
{
    QString slug = text.toLower();
    slug.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
    while (slug.startsWith(u'-'))
        slug.remove(0, 1);
    while (slug.endsWith(u'-'))
        slug.chop(1);
    return slug;
}

QStringList texts(const JSONValue &array)
{
    QStringList list;
    for (const JSONValue &item : array.items())
        list << item.string();
    return list;
}

} // namespace

// Folding both the query and the titles the same way makes "Ёлка" and "елка" match. Lower-casing
// first means a capital Ё is folded too.
QString searchFolded(const QString &text)
{
    QString folded = text.toLower();
    folded.replace(u'ё', u'е');
    return folded;
}

// The rating is kept as raw JSON, since the seed may hold a number or text. Text such as "8.5" is
// parsed to 8.5, and anything unparsable counts as 0.
double Title::ratingValue() const
{
    if (const auto number = rating.asNumber())
        return *number;
    bool ok = false;
    const double value = rating.string().toDouble(&ok);
    return ok ? value : 0;
}

// Returns empty on success, or else the first problem found. m_seed and the genre list are
// replaced before the title checks run.
QString Catalog::load(const QByteArray &json)
{
    const auto seed = JSONValue::decode(json);
    if (!seed || !seed->isObject())
        return QStringLiteral("the sample data is not a JSON object");
    m_seed = *seed;

    m_genres.clear();
    for (const JSONValue &item : m_seed["genres"].items())
        m_genres.append({int(item["id"].integer()), item["name"].string(), item["slug"].string()});

    m_titles.clear();
    QSet<int> ids;
    for (const JSONValue &item : m_seed["anime"].items()) {
        Title title;
        title.id = int(item["id"].integer());
        // Ids must be at least 1 and unique, because title() returns the first match and picture
        // file names are built from the id.
        if (title.id < 1 || ids.contains(title.id))
            return QStringLiteral("an anime entry has a missing or repeated id");
        ids.insert(title.id);
        title.titleRu = item["title_ru"].string();
        title.titleOriginal = item["title_original"].string();
        title.description = item["description"].string();
        // The slug is derived from the original title, not read from the seed.
        title.slug = slugOf(title.titleOriginal);
        title.status = item["status"].string();
        title.kind = item["type"].string();
        title.createdAt = item["created_at"].string();
        title.updatedAt = item["updated_at"].string();
        title.year = int(item["year"].integer());
        title.rating = item["rating"];
        title.totalEpisodes = int(item["total_episodes"].integer());
        title.releasedEpisodes = int(item["released_episodes"].integer());
        for (const JSONValue &genre : item["genres"].items())
            title.genreIDs.append(int(genre.integer()));
        title.subtitles = item["is_subtitles"].boolean();
        title.views = item["views"].integer();
        m_titles.append(title);
    }
    if (m_titles.isEmpty())
        return QStringLiteral("the sample data has no anime");

    m_episodeTitles = texts(m_seed["episode_titles"]);
    m_characterNames = texts(m_seed["character_names"]);
    m_characterOriginals = texts(m_seed["character_originals"]);
    m_voiceActors = texts(m_seed["voice_actors"]);
    // These three lists must not be empty, because episodeTitle and characters divide by their
    // sizes. Original names may be missing, since characters checks that index.
    if (m_episodeTitles.isEmpty() || m_characterNames.isEmpty() || m_voiceActors.isEmpty())
        return QStringLiteral("the sample data lacks episode titles, character names or voice actors");
    return {};
}

const Title *Catalog::title(int id) const
{
    for (const Title &title : m_titles)
        if (title.id == id)
            return &title;
    return nullptr;
}

// All non-empty filters must match. Search is a folded substring match against either the Russian
// or the original title. An empty sort or an unknown one orders by rating.
QList<const Title *> Catalog::query(const CatalogQuery &query) const
{
    const QString needle = searchFolded(query.search.trimmed());
    // An unknown slug leaves genreID at -1. If several genres share a slug, the last one wins.
    int genreID = -1;
    if (!query.genre.isEmpty()) {
        for (const Genre &genre : m_genres)
            if (genre.slug == query.genre)
                genreID = genre.id;
    }

    QList<const Title *> found;
    for (const Title &title : m_titles) {
        if (!needle.isEmpty() && !searchFolded(title.titleRu).contains(needle)
            && !searchFolded(title.titleOriginal).contains(needle))
            continue;
        if (!query.status.isEmpty() && title.status != query.status)
            continue;
        if (!query.kind.isEmpty() && title.kind != query.kind)
            continue;
        if (query.year && title.year != *query.year)
            continue;
        if (!query.genre.isEmpty() && !title.genreIDs.contains(genreID))
            continue;
        found.append(&title);
    }

    // "name" uses case-insensitive Russian collation, and the other orders are descending. Dates
    // are compared as text, which follows time order only for fixed-width timestamps. stable_sort
    // keeps seed order among ties.
    QCollator collator{QLocale(QLocale::Russian)};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const QString sort = query.sort;
    std::stable_sort(found.begin(), found.end(), [&](const Title *a, const Title *b) {
        if (sort == QLatin1String("name"))
            return collator.compare(a->titleRu, b->titleRu) < 0;
        if (sort == QLatin1String("views"))
            return a->views > b->views;
        if (sort == QLatin1String("updated"))
            return a->updatedAt > b->updatedAt;
        if (sort == QLatin1String("date"))
            return a->createdAt > b->createdAt;
        return a->ratingValue() > b->ratingValue();
    });
    return found;
}

// Scores each other title by the number of genres it shares. For example, {1,2,3} against {2,3,5}
// scores 2. Titles sharing none are left out, ties go to the higher rating, and the first `limit`
// are returned.
QList<const Title *> Catalog::similar(const Title &title, int limit) const
{
    QList<QPair<int, const Title *>> scored;
    for (const Title &other : m_titles) {
        if (other.id == title.id)
            continue;
        int shared = 0;
        for (int genre : other.genreIDs)
            shared += title.genreIDs.contains(genre) ? 1 : 0;
        if (shared > 0)
            scored.append({shared, &other});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first > b.first;
        return a.second->ratingValue() > b.second->ratingValue();
    });
    QList<const Title *> result;
    for (const auto &entry : scored.mid(0, limit))
        result.append(entry.second);
    return result;
}

JSONValue Catalog::genreJSON(const Genre &genre) const
{
    return JSONValue::object({{QStringLiteral("id"), genre.id},
                              {QStringLiteral("name"), genre.name},
                              {QStringLiteral("slug"), genre.slug}});
}

JSONValue Catalog::genresJSON() const
{
    JSONValue::Array list;
    for (const Genre &genre : m_genres)
        list.append(genreJSON(genre));
    return JSONValue(list);
}

// Genres keep the title's order. An id with no matching genre is dropped.
JSONValue Catalog::animeJSON(const Title &title) const
{
    JSONValue::Array genres;
    for (int id : title.genreIDs)
        for (const Genre &genre : m_genres)
            if (genre.id == id)
                genres.append(genreJSON(genre));
    const QString number = QString::number(title.id);
    // Posters come as site paths, banners as bare upload paths: the service sends both forms.
    return JSONValue::object({
        {QStringLiteral("id"), title.id},
        {QStringLiteral("title_ru"), title.titleRu},
        {QStringLiteral("title_original"), title.titleOriginal},
        {QStringLiteral("description"), title.description},
        {QStringLiteral("poster"), QStringLiteral("/uploads/posters/") + number + QStringLiteral(".jpg")},
        {QStringLiteral("banner"), QStringLiteral("banners/") + number + QStringLiteral(".jpg")},
        {QStringLiteral("slug"), title.slug},
        {QStringLiteral("year"), title.year},
        {QStringLiteral("rating"), title.rating},
        {QStringLiteral("total_episodes"), title.totalEpisodes},
        {QStringLiteral("released_episodes"), title.releasedEpisodes},
        {QStringLiteral("status"), title.status},
        {QStringLiteral("type"), title.kind},
        {QStringLiteral("genres"), JSONValue(genres)},
        {QStringLiteral("is_subtitles"), title.subtitles},
        {QStringLiteral("views"), qint64(title.views)},
        {QStringLiteral("created_at"), title.createdAt},
        {QStringLiteral("updated_at"), title.updatedAt},
    });
}

// For example, title 2, episode 1 with 10 titles gives (6+1) % 10 = 7.
QString Catalog::episodeTitle(const Title &title, int number) const
{
    return m_episodeTitles.at((title.id * 3 + number) % m_episodeTitles.size());
}

// Gives an image number from 1 to kPreviewImages: title 5, episode 3 gives (8 % kPreviewImages) +
// 1.
static QString previewPath(const Title &title, int number)
{
    return QStringLiteral("previews/%1.jpg").arg((title.id + number) % Catalog::kPreviewImages + 1);
}

JSONValue Catalog::episodesJSON(const Title &title) const
{
    JSONValue::Array episodes;
    for (int number = 1; number <= title.releasedEpisodes; ++number) {
        // Every other episode leaves its preview to the previews list, as the service does.
        const QString preview = number % 2 == 0 ? previewPath(title, number) : QString();
        episodes.append(JSONValue::object({{QStringLiteral("number"), number},
                                           {QStringLiteral("title"), episodeTitle(title, number)},
                                           {QStringLiteral("preview_url"), preview},
                                           {QStringLiteral("duration"), 20}}));
    }
    return JSONValue::object({{QStringLiteral("anime_id"), title.id}, {QStringLiteral("episodes"), JSONValue(episodes)}});
}

JSONValue Catalog::previewsJSON(const Title &title) const
{
    JSONValue::Array items;
    for (int number = 1; number <= title.releasedEpisodes; ++number)
        items.append(JSONValue::object({{QStringLiteral("number"), number},
                                        {QStringLiteral("preview_url"), previewPath(title, number)}}));
    return JSONValue::object({{QStringLiteral("items"), JSONValue(items)}});
}

// A title gets 3 + id % 3 characters, so title 4 gets four, with character ids 41 to 44. The name
// index is (id·5 + k·7) modulo the name list. The portrait file is that index + 1. Roles cycle
// through the five entries. The first character has two voice actors and the others one each,
// chosen at (id + k + 3v) modulo the actor list.
QList<Character> Catalog::characters(const Title &title) const
{
    static const QStringList roles = {QStringLiteral("Главная роль"), QStringLiteral("Главная роль"),
                                      QStringLiteral("Второстепенная роль"), QStringLiteral("Второстепенная роль"),
                                      QStringLiteral("Эпизодическая роль")};
    QList<Character> cast;
    const int count = 3 + title.id % 3;
    for (int k = 0; k < count; ++k) {
        const int index = (title.id * 5 + k * 7) % int(m_characterNames.size());
        Character character;
        character.id = title.id * 10 + k + 1;
        character.nameRu = m_characterNames.at(index);
        character.name = index < m_characterOriginals.size() ? m_characterOriginals.at(index) : QString();
        character.image = QStringLiteral("/uploads/characters/%1.png?size=m&v=1").arg(index + 1);
        character.role = roles.at(k % roles.size());
        const int voiceCount = k == 0 ? 2 : 1;
        for (int v = 0; v < voiceCount; ++v)
            character.voices << m_voiceActors.at((title.id + k + v * 3) % m_voiceActors.size());
        cast.append(character);
    }
    return cast;
}

// Voice ids are 1-based positions within this character, not ids shared across characters.
JSONValue Catalog::characterJSON(const Character &character) const
{
    JSONValue::Array voices;
    for (int i = 0; i < character.voices.size(); ++i)
        voices.append(JSONValue::object({{QStringLiteral("id"), i + 1}, {QStringLiteral("name"), character.voices.at(i)}}));
    return JSONValue::object({{QStringLiteral("id"), character.id},
                              {QStringLiteral("name_ru"), character.nameRu},
                              {QStringLiteral("name"), character.name},
                              {QStringLiteral("image"), character.image},
                              {QStringLiteral("role"), character.role},
                              {QStringLiteral("voices"), JSONValue(voices)}});
}

JSONValue Catalog::newsJSON(const JSONValue &item) const
{
    // A seed item's own "image" stays as written: the empty text is a news item without picture.
    if (item.contains(QStringLiteral("image")))
        return item;
    // Without its own image, an item gets "news/<id>.jpg", the name the news pictures are painted
    // under.
    return item.inserting(QStringLiteral("image"), QStringLiteral("news/%1.jpg").arg(item["id"].integer()));
}

// Keeps the seed's day keys and their order, and skips entries whose anime id is not in the
// catalog. episode_number is the next unreleased episode. The poster is taken from animeJSON, so
// it has the same path form as in the anime listings.
JSONValue Catalog::scheduleJSON() const
{
    JSONValue::Members days;
    for (const JSONValue::Member &day : m_seed["schedule"].members()) {
        JSONValue::Array entries;
        for (const JSONValue &entry : day.value.items()) {
            const Title *title = this->title(int(entry["anime_id"].integer()));
            if (!title)
                continue;
            entries.append(JSONValue::object({{QStringLiteral("id"), title->id},
                                              {QStringLiteral("title_ru"), title->titleRu},
                                              {QStringLiteral("schedule_time"), entry["schedule_time"].string()},
                                              {QStringLiteral("poster"), animeJSON(*title)["poster"]},
                                              {QStringLiteral("episode_number"), title->releasedEpisodes + 1}}));
        }
        days.append({day.key, JSONValue(entries)});
    }
    return JSONValue::object({{QStringLiteral("schedule"), JSONValue(days)}});
}
