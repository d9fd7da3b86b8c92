#pragma once

// Catalog: the read-only content of the stand-in, loaded from the sample data file.
//
// It knows the titles, genres, news and schedule and builds their JSON the way the service
// sends it (snake_case members, media as paths under "uploads/"). Episodes, previews and
// characters are derived from the title so the sample file stays small; the same title
// always gets the same episodes and cast.

#include "Core/JSONValue.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

struct Title
{
    int id = 0;
    QString titleRu;
    QString titleOriginal;
    QString description;
    QString slug;
    QString status;
    QString kind;
    QString createdAt;
    QString updatedAt;
    int year = 0;
    JSONValue rating; // as written in the sample: a number or a numeric text
    int totalEpisodes = 0;
    int releasedEpisodes = 0;
    QList<int> genreIDs;
    bool subtitles = false;
    qint64 views = 0;

    double ratingValue() const;
};

struct Genre
{
    int id = 0;
    QString name;
    QString slug;
};

struct Character
{
    int id = 0;
    QString nameRu;
    QString name;
    QString image;
    QString role;
    QStringList voices;
};

// The catalog's list query, already read from the request.
struct CatalogQuery
{
    QString search;
    QString sort;
    QString status;
    QString kind;
    std::optional<int> year;
    QString genre;
};

class Catalog
{
public:
    // Empty on success, else what is wrong with the file.
    QString load(const QByteArray &json);

    const QList<Title> &titles() const { return m_titles; }
    const QList<Genre> &genres() const { return m_genres; }
    const Title *title(int id) const;
    const JSONValue &seed() const { return m_seed; }

    // Titles matching the query, in its order.
    QList<const Title *> query(const CatalogQuery &query) const;
    QList<const Title *> similar(const Title &title, int limit) const;

    JSONValue animeJSON(const Title &title) const;
    JSONValue genreJSON(const Genre &genre) const;
    JSONValue genresJSON() const;

    JSONValue episodesJSON(const Title &title) const;
    JSONValue previewsJSON(const Title &title) const;
    QList<Character> characters(const Title &title) const;
    JSONValue characterJSON(const Character &character) const;
    // The JSON interface lists the cast of only some titles; the web page has the others.
    static bool hasCharacterList(const Title &title) { return title.id % 3 == 0; }
    static bool hasCastOnPage(const Title &title) { return title.id % 5 != 0; }

    JSONValue newsJSON(const JSONValue &item) const;
    QList<JSONValue> news() const { return m_seed["news"].items(); }
    JSONValue scheduleJSON() const;

    QString episodeTitle(const Title &title, int number) const;
    // Number of generated episode previews, character portraits.
    static constexpr int kPreviewImages = 8;
    int portraitCount() const { return int(m_characterNames.size()); }

private:
    JSONValue m_seed;
    QList<Title> m_titles;
    QList<Genre> m_genres;
    QStringList m_episodeTitles;
    QStringList m_characterNames;
    QStringList m_characterOriginals;
    QStringList m_voiceActors;
};

// Lower-case text with "ё" folded into "е", for searching.
QString searchFolded(const QString &text);
