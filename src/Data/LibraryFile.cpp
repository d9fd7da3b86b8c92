/*
 * Loads and saves one account's library as JSON files under the support folder's "Mivora" folder,
 * and moves in older versions' files. Library turns favorites and bookmarks into JSON and back.
 * LibraryFile::load marks files that exist but fail to load. A later save moves a marked file
 * aside before it writes the new one, so its bytes survive. Saves go through a temporary file
 * under a lock file, and the constructor removes what killed saves left behind.
 */
#include "Data/LibraryFile.h"

#include "Data/WriteLeftovers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

namespace {

// A JSON number as qint64, only when it is whole and within range; otherwise no value.
std::optional<qint64> integral(const JSONValue &value)
{
    const auto number = value.asNumber();
    // The bounds are -2^63 (allowed) and 2^63 (not allowed), both exact as doubles; 2^63 itself
    // would overflow qint64. For example, 3.5 fails the trunc test and 1e19 fails the upper bound.
    if (!number || *number != std::trunc(*number) || *number < -9223372036854775808.0
        || *number >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(*number);
}

} // namespace

JSONValue Library::json() const
{
    // The set has no order, so sorting the ids keeps the file's bytes the same for the same
    // favorites.
    QList<qint64> ids(favorites.begin(), favorites.end());
    std::sort(ids.begin(), ids.end());
    JSONValue::Array favoriteItems;
    favoriteItems.reserve(ids.size());
    for (qint64 id : ids)
        favoriteItems.append(JSONValue(id));
    JSONValue::Array bookmarkItems;
    bookmarkItems.reserve(bookmarks.size());
    for (const PlaybackBookmark &bookmark : bookmarks)
        bookmarkItems.append(bookmark.localJSON());
    return JSONValue::object({{QStringLiteral("favorites"), favoriteItems},
                              {QStringLiteral("bookmarks"), bookmarkItems}});
}

std::optional<Library> Library::fromJSON(const JSONValue &json)
{
    const JSONValue &favorites = json["favorites"];
    const JSONValue &bookmarks = json["bookmarks"];
    // A missing member reads as a non-array value here, so both members must be present.
    if (!favorites.isArray() || !bookmarks.isArray())
        return std::nullopt;
    Library library;
    for (const JSONValue &item : favorites.items()) {
        const auto id = integral(item);
        // One bad item rejects the whole library rather than loading part of it.
        if (!id)
            return std::nullopt;
        library.favorites.insert(*id);
    }
    library.bookmarks.reserve(bookmarks.size());
    for (const JSONValue &item : bookmarks.items()) {
        auto bookmark = PlaybackBookmark::fromLocalJSON(item);
        if (!bookmark)
            return std::nullopt;
        library.bookmarks.append(*std::move(bookmark));
    }
    return library;
}

LibraryFile::LibraryFile(QString supportFolder) : m_folder(std::move(supportFolder))
{
    // Runs on every construction, so leftovers from an earlier run's killed save go before any new
    // save starts.
    removeSaveLeftovers(QDateTime::currentDateTimeUtc());
}

void LibraryFile::removeSaveLeftovers(const QDateTime &now) const
{
    const QDir folder(QDir(m_folder).filePath(QStringLiteral("Mivora")));
    // An empty support folder would resolve against the current directory, so cleanup is skipped
    // for it.
    if (m_folder.isEmpty() || !folder.exists())
        return;
    const QString lock = QStringLiteral(".lock");
    // Each leftover lock names its file: "library-42.json.lock" minus ".lock" gives
    // "library-42.json", whose write leftovers are then removed.
    for (const QString &name : folder.entryList({QStringLiteral("library-*.json") + lock}, QDir::Files | QDir::Hidden))
        removeWriteLeftovers(folder.filePath(name.chopped(lock.size())), now);
}

QString LibraryFile::defaultSupportFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString LibraryFile::earlierFolder()
{
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return appData.isEmpty() ? QString() : QDir(appData).filePath(QStringLiteral("Mivora"));
}

void LibraryFile::adoptFilesOf(const QString &folder)
{
    if (folder.isEmpty())
        return;
    const QDir from(folder);
    const QString to = QDir(m_folder).filePath(QStringLiteral("Mivora"));
    // Adopting the destination folder itself would be a no-op followed by an rmdir of live data,
    // so it returns.
    if (!from.exists() || QDir::cleanPath(from.absolutePath()) == QDir::cleanPath(QDir(to).absolutePath()))
        return;
    QDir().mkpath(to);
    const QStringList names =
        from.entryList({QStringLiteral("library-*.json"), QStringLiteral("library-*.json") + QLatin1String(kUnreadableSuffix)},
                       QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        const QString target = QDir(to).filePath(name);
        // An existing file here wins; the older one stays in place, which also keeps rmdir from
        // removing its folder.
        if (!QFileInfo::exists(target))
            QFile::rename(from.filePath(name), target); // the same file system: an atomic move
    }
    // Only an empty folder goes (rmdir refuses any other).
    QDir().rmdir(folder);
}

QString LibraryFile::path(qint64 userID) const
{
    const QString folder = QDir(m_folder).filePath(QStringLiteral("Mivora"));
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("library-%1.json").arg(userID));
}

Library LibraryFile::load(qint64 userID)
{
    const QString file = path(userID);
    // Each load clears the mark first, so a file repaired since then is no longer moved aside.
    m_unreadable.remove(file);
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) {
        // A missing file is not marked: the first save simply creates it. An existing file that
        // will not open is marked.
        if (QFileInfo::exists(file))
            m_unreadable.insert(file);
        return {};
    }
    const QByteArray data = input.readAll();
    // A read error counts as damage, the same as bad JSON, rather than decoding a partial buffer.
    const bool complete = input.error() == QFileDevice::NoError;
    const auto json = complete ? JSONValue::decode(data) : std::nullopt;
    auto library = json ? Library::fromJSON(*json) : std::nullopt;
    if (!library) {
        m_unreadable.insert(file);
        return {};
    }
    return *std::move(library);
}

std::optional<QString> LibraryFile::save(qint64 userID, const Library &library)
{
    const QString file = path(userID);
    const auto data = library.json().encode();
    if (!data)
        return QStringLiteral("данные не удалось записать в формате JSON");

    // Only a file this object failed to load is moved aside; files it never loaded are overwritten
    // as usual.
    if (m_unreadable.contains(file)) {
        const QString aside = file + QLatin1String(kUnreadableSuffix);
        if (QFileInfo::exists(file)) {
            // rename fails when the target exists, so an older ".unreadable" copy is removed
            // first.
            QFile::remove(aside);
            QFile damaged(file);
            if (!damaged.rename(aside))
                return damaged.errorString();
        }
        // The mark also goes when the file has vanished meanwhile, since there is nothing left to
        // keep.
        m_unreadable.remove(file);
    }

    // Held while the temporary file exists, so the one a killed save leaves is told from the
    // user's own files; another instance saving meanwhile does not hold this one up.
    QLockFile saving(file + QStringLiteral(".lock"));
    saving.tryLock(0);
    QSaveFile output(file);
    if (!output.open(QIODevice::WriteOnly))
        return output.errorString();
    // Favorites and history are the viewer's own: not readable by other local users.
    output.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write or a failed commit returns the reason; without a commit the temporary file is
    // discarded and the old file stays whole.
    if (output.write(*data) != data->size() || !output.commit())
        return output.errorString();
    return std::nullopt;
}
