#pragma once

// The catalog's value types: Anime (a title), Genre and Episode.
//
// Titles from the service are read with Anime::from(json), which forgives missing and
// mistyped members and gives no value only when the object has no usable id. What the app
// keeps on the device goes through localJSON() / fromLocalJSON(), a strict form whose
// member names are the field names; reading it fails as a whole on any bad member.
// Equality and hashing cover every field: use them to tell whether a title really changed.

#include "Core/JSONValue.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

struct Genre
{
    Q_GADGET
    Q_PROPERTY(qint64 id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString slug MEMBER slug CONSTANT)

public:
    qint64 id = 0;
    QString name;
    QString slug;

    // The genres of a service array, in order: elements whose "id" (integer reading) is
    // above 0, repeats kept. Anything but an array gives none.
    static QList<Genre> list(const JSONValue &array);

    JSONValue localJSON() const;
    static std::optional<Genre> fromLocalJSON(const JSONValue &json);

    friend bool operator==(const Genre &, const Genre &) = default;
    friend size_t qHash(const Genre &genre, size_t seed = 0) { return qHashMulti(seed, genre.id, genre.name, genre.slug); }
};

struct Anime
{
    Q_GADGET
    Q_PROPERTY(qint64 id MEMBER id CONSTANT)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString originalTitle MEMBER originalTitle)
    Q_PROPERTY(QString synopsis MEMBER synopsis)
    Q_PROPERTY(QString poster MEMBER poster)
    Q_PROPERTY(QString banner MEMBER banner)
    Q_PROPERTY(QString slug MEMBER slug)
    Q_PROPERTY(qint64 year MEMBER year)
    Q_PROPERTY(double rating MEMBER rating)
    Q_PROPERTY(qint64 episodeCount MEMBER episodeCount)
    Q_PROPERTY(qint64 aired MEMBER aired)
    Q_PROPERTY(QString status MEMBER status)
    Q_PROPERTY(QString kind MEMBER kind)
    Q_PROPERTY(QList<Genre> genres MEMBER genres)
    Q_PROPERTY(bool subtitles MEMBER subtitles)
    Q_PROPERTY(QString statusTitle READ statusTitle)
    Q_PROPERTY(QString metadata READ metadata)

public:
    static constexpr qsizetype kMaxSynopsisLength = 20'000;

    qint64 id = 0;
    QString title;
    QString originalTitle;
    QString synopsis;   // plain display text, at most kMaxSynopsisLength and "…"
    QString poster;     // path or URL as sent
    QString banner;     // the poster's when the service sends none
    QString slug;
    qint64 year = 0;
    double rating = 0;  // always finite
    qint64 episodeCount = 0;
    qint64 aired = 0;
    QString status;
    QString kind;       // the service's "type"
    QList<Genre> genres;
    bool subtitles = false;

    // One anime object of the service; no value when its "id" is below 1.
    static std::optional<Anime> from(const JSONValue &json);

    // Russian label of the status ("ongoing" -> "Онгоинг"); an unknown status unchanged.
    QString statusTitle() const;
    // One line under titles: year, kind upper-cased and aired episodes, joined by " · ".
    QString metadata() const;

    JSONValue localJSON() const;
    static std::optional<Anime> fromLocalJSON(const JSONValue &json);

    friend bool operator==(const Anime &, const Anime &) = default;
    friend size_t qHash(const Anime &anime, size_t seed);
};

struct Episode
{
    Q_GADGET
    Q_PROPERTY(qint64 number MEMBER number CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString preview MEMBER preview)

public:
    qint64 number = 0;
    QString title;
    QString preview; // empty when there is none yet

    friend bool operator==(const Episode &, const Episode &) = default;
    friend size_t qHash(const Episode &episode, size_t seed = 0)
    {
        return qHashMulti(seed, episode.number, episode.title, episode.preview);
    }
};

size_t qHash(const Anime &anime, size_t seed = 0);

Q_DECLARE_METATYPE(Genre)
Q_DECLARE_METATYPE(Anime)
Q_DECLARE_METATYPE(Episode)
