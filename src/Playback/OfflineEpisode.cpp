#include "Playback/OfflineEpisode.h"

#include "Core/StrictJSON.h"

#include <QDir>
#include <QFileInfo>

namespace {

size_t hashOptional(const std::optional<QString> &text, size_t seed)
{
    return text ? qHashMulti(seed, true, *text) : qHash(false, seed);
}

// A member that may be left out; when present it must be text. Fails (outer nullopt) otherwise.
std::optional<std::optional<QString>> optionalString(const JSONValue &object, const char *key)
{
    if (!object.contains(QString::fromUtf8(key)))
        return std::optional<QString>();
    const auto text = StrictJSON::string(object, key);
    if (!text)
        return std::nullopt;
    return std::optional<QString>(*text);
}

} // namespace

QString OfflineEpisode::makeID(qint64 animeID, qint64 episode)
{
    return QStringLiteral("%1-%2").arg(animeID).arg(episode);
}

std::optional<QString> OfflineEpisode::filePath() const
{
    if (!relativePath || relativePath->startsWith(u'/'))
        return std::nullopt;
    const QStringList components = relativePath->split(u'/', Qt::SkipEmptyParts);
    if (components.contains(QStringLiteral("..")))
        return std::nullopt;
    const QString path = QDir::homePath() + u'/' + *relativePath;
    if (!QFileInfo::exists(path))
        return std::nullopt;
    return path;
}

std::optional<QUrl> OfflineEpisode::fileURL() const
{
    if (const auto path = filePath())
        return QUrl::fromLocalFile(*path);
    return std::nullopt;
}

JSONValue OfflineEpisode::localJSON() const
{
    JSONValue::Members members{
        {QStringLiteral("id"), id},
        {QStringLiteral("anime"), anime.localJSON()},
        {QStringLiteral("episode"), episode},
        {QStringLiteral("fraction"), fraction},
    };
    if (relativePath)
        members.append({QStringLiteral("relativePath"), *relativePath});
    if (error)
        members.append({QStringLiteral("error"), *error});
    return JSONValue(members);
}

std::optional<OfflineEpisode> OfflineEpisode::fromLocalJSON(const JSONValue &json)
{
    const auto id = StrictJSON::string(json, "id");
    auto anime = Anime::fromLocalJSON(json["anime"]);
    const auto episode = StrictJSON::integer(json, "episode");
    const auto fraction = StrictJSON::number(json, "fraction");
    const auto relativePath = optionalString(json, "relativePath");
    const auto error = optionalString(json, "error");
    if (!id || !anime || !episode || !fraction || !relativePath || !error)
        return std::nullopt;
    return OfflineEpisode{*id, *std::move(anime), *episode, *fraction, *relativePath, *error};
}

JSONValue OfflineEpisode::listJSON(const QList<OfflineEpisode> &items)
{
    JSONValue::Array array;
    array.reserve(items.size());
    for (const OfflineEpisode &item : items)
        array.append(item.localJSON());
    return JSONValue(array);
}

std::optional<QList<OfflineEpisode>> OfflineEpisode::listFromJSON(const JSONValue &json)
{
    if (!json.isArray())
        return std::nullopt;
    QList<OfflineEpisode> items;
    for (const JSONValue &element : json.items()) {
        auto item = fromLocalJSON(element);
        if (!item)
            return std::nullopt;
        items.append(*std::move(item));
    }
    return items;
}

size_t qHash(const OfflineEpisode &item, size_t seed)
{
    seed = qHashMulti(seed, item.id, item.anime, item.episode, item.fraction);
    seed = hashOptional(item.relativePath, seed);
    return hashOptional(item.error, seed);
}
