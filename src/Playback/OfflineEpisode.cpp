/*
 * Converts offline-episode records to and from their strict stored JSON form and turns a stored
 * relative path back into a file on disk. Every path that leaves this code passes isDownloadedFile
 * first, whether through filePath, fileURL or relativePathFor. That check compares canonical paths
 * against the downloads folder, which sits inside the app's writable data location. The list
 * reader fails the whole list when any element fails. qHash folds every field into the seed,
 * including whether each optional is present.
 */
#include "Playback/OfflineEpisode.h"

#include "Core/StrictJSON.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// Presence is hashed as well as the text, so an absent value and an empty string hash differently:
// qHashMulti(seed, true, text) against qHash(false, seed).
size_t hashOptional(const std::optional<QString> &text, size_t seed)
{
    return text ? qHashMulti(seed, true, *text) : qHash(false, seed);
}

// A member that may be left out; when present it must be text. Fails (outer nullopt) otherwise.
std::optional<std::optional<QString>> optionalString(const JSONValue &object, const char *key)
{
    // A missing key is success with an empty inner optional. A present key that StrictJSON::string
    // does not accept empties the outer result, so the caller rejects the whole record.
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
    // Anime 42, episode 3 gives "42-3", with no padding on either number.
    return QStringLiteral("%1-%2").arg(animeID).arg(episode);
}

QString OfflineEpisode::dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString OfflineEpisode::downloadsFolder()
{
    return dataFolder() + QStringLiteral("/Offline");
}

bool OfflineEpisode::isDownloadedFile(const QString &path)
{
    const QFileInfo info(path);
    // These checks run before any canonical path is taken. A path that is itself a link is refused
    // even if it points inside the folder, and folders and missing paths fail here.
    if (path.isEmpty() || info.isSymLink() || !info.isFile())
        return false;
    // Through the real paths, so that a linked folder on the way cannot lead out.
    const QString folder = QFileInfo(downloadsFolder()).canonicalFilePath();
    const QString file = info.canonicalFilePath();
    // An empty canonical folder means the downloads folder does not exist, and then nothing
    // counts. The added '/' stops a sibling such as "Offline2/x" from matching the prefix
    // "Offline".
    return !folder.isEmpty() && file.startsWith(folder + u'/');
}

std::optional<QString> OfflineEpisode::relativePathFor(const QString &path)
{
    if (!isDownloadedFile(path))
        return std::nullopt;
    // The result is taken relative to the data folder's own canonical path, so the file is tested
    // against that prefix too.
    const QString base = QFileInfo(dataFolder()).canonicalFilePath();
    const QString file = QFileInfo(path).canonicalFilePath();
    if (base.isEmpty() || !file.startsWith(base + u'/'))
        return std::nullopt;
    // A data folder /d and the file /d/Offline/42-3.mp4 give "Offline/42-3.mp4".
    return file.mid(base.size() + 1);
}

std::optional<QString> OfflineEpisode::filePath() const
{
    // An absent path means the download is not finished. An absolute path is refused outright
    // instead of being joined onto a base.
    if (!relativePath || relativePath->startsWith(u'/'))
        return std::nullopt;
    // SkipEmptyParts folds repeated and trailing slashes, so "a//b/" becomes the two parts a and
    // b.
    QStringList components = relativePath->split(u'/', Qt::SkipEmptyParts);
    // A ".." part rejects the whole path rather than being resolved, so a stored value cannot
    // climb out of its base folder.
    if (components.contains(QStringLiteral("..")))
        return std::nullopt;
    components.removeAll(QStringLiteral("."));
    // "", "." and the like name a folder, never a download.
    if (components.isEmpty())
        return std::nullopt;
    const QString relative = components.join(u'/');
    // The data folder first; earlier builds stored paths relative to the home folder.
    for (const QString &base : {dataFolder(), QDir::homePath()}) {
        if (base.isEmpty())
            continue;
        const QString path = base + u'/' + relative;
        if (isDownloadedFile(path))
            return path;
    }
    return std::nullopt;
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
    // Absent optionals are left out rather than written as null, which matches optionalString
    // reading a missing key as absent.
    if (relativePath)
        members.append({QStringLiteral("relativePath"), *relativePath});
    if (error)
        members.append({QStringLiteral("error"), *error});
    return JSONValue(members);
}

std::optional<OfflineEpisode> OfflineEpisode::fromLocalJSON(const JSONValue &json)
{
    const auto id = StrictJSON::string(json, "id");
    // Every field is read before any check, so one combined test below decides whether the record
    // is valid.
    auto anime = Anime::fromLocalJSON(json["anime"]);
    const auto episode = StrictJSON::integer(json, "episode");
    const auto fraction = StrictJSON::number(json, "fraction");
    const auto relativePath = optionalString(json, "relativePath");
    const auto error = optionalString(json, "error");
    if (!id || !anime || !episode || !fraction || !relativePath || !error)
        return std::nullopt;
    // Aggregate initialisation is positional and follows the struct's declaration order: id,
    // anime, episode, fraction, relativePath, error.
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
        // One unreadable element fails the whole list, not just that entry.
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
