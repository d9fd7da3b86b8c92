#pragma once

// LibraryFile: one account's favorites and resume points on disk, in
// <application support>/Mivora/library-<user id>.json (the guest is user 0); the application
// support folder is the user's data folder (~/.local/share), so the files sit in
// ~/.local/share/Mivora/.
//
//   LibraryFile file(LibraryFile::defaultSupportFolder());
//   file.adoptFilesOf(LibraryFile::earlierFolder());   // once at start-up: older versions' files
//   Library library = file.load(42);            // empty when missing or unreadable
//   if (auto failure = file.save(42, library))  // atomic; the reason when it failed
//       show(*failure);
//
// A save holds "library-<id>.json.lock" while it writes; what a save killed midway left (its
// temporary file and the lock) is removed when a LibraryFile is made for the folder, as the
// settings' are (see WriteLeftovers.h), and the user's own files beside them stay.
//
// A file that exists but cannot be read or decoded loads as an empty library; before the
// first save over it, it is moved aside to library-<id>.json.unreadable (replacing an older
// one), so a damaged file is never overwritten and lost.

#include "Core/PlaybackBookmark.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

struct Library
{
    QSet<qint64> favorites;
    QList<PlaybackBookmark> bookmarks; // newest first

    // {"favorites": [ids], "bookmarks": [stored bookmarks]}, favorites in ascending order.
    JSONValue json() const;
    // Strict: both members, every favorite an integral number, every bookmark valid.
    static std::optional<Library> fromJSON(const JSONValue &json);

    friend bool operator==(const Library &, const Library &) = default;
};

class LibraryFile
{
public:
    static constexpr char kUnreadableSuffix[] = ".unreadable";

    explicit LibraryFile(QString supportFolder);

    // The user's data folder (QStandardPaths::GenericDataLocation), where "Mivora" is added.
    static QString defaultSupportFolder();
    // Where earlier versions kept the files: the per-application data folder (which already ends
    // in "Mivora/Mivora") plus another "Mivora".
    static QString earlierFolder();
    // Moves every library file of `folder` that has no namesake here into this one's folder,
    // then removes `folder` if it is left empty. A file that cannot be moved stays where it is.
    void adoptFilesOf(const QString &folder);

    // The file of `userID`. Creates the "Mivora" folder when it is missing (failures ignored).
    QString path(qint64 userID) const;

    Library load(qint64 userID);
    // No value on success, else the reason (for "Не удалось сохранить данные на устройстве: ").
    std::optional<QString> save(qint64 userID, const Library &library);

    // What saves killed midway left in the folder, as of `now` (the constructor calls it).
    void removeSaveLeftovers(const QDateTime &now) const;

private:
    QString m_folder;
    // Files that existed but failed to load, to move aside before they are overwritten.
    QSet<QString> m_unreadable;
};
