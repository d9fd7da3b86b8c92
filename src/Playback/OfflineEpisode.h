#pragma once

// OfflineEpisode: one episode kept for offline viewing, downloading, finished or failed.
// Identified in lists by `id` ("<anime id>-<episode>", such as "42-3").
//
//   JSONValue stored = OfflineEpisode::listJSON(items);             // the settings form
//   std::optional<QList<OfflineEpisode>> read = OfflineEpisode::listFromJSON(stored);
//   if (std::optional<QString> file = item.filePath()) play(*file);  // only a file that is there
//
// The stored form is strict: one bad entry fails the whole list. "relativePath" and "error"
// are left out when absent. A finished entry's "relativePath" is relative to the app's data
// folder (dataFolder()); entries written by earlier builds hold a path relative to the home
// folder, and are still read. Either way a path only ever resolves to a regular file inside the
// downloads folder (downloadsFolder()), never to a folder, never through a link out of it.

#include "Core/Anime.h"
#include "Core/JSONValue.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <optional>

struct OfflineEpisode
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(Anime anime MEMBER anime CONSTANT)
    Q_PROPERTY(qint64 episode MEMBER episode CONSTANT)
    Q_PROPERTY(double fraction MEMBER fraction CONSTANT)
    // Empty when absent.
    Q_PROPERTY(QString relativePath READ relativePathText CONSTANT)
    Q_PROPERTY(bool failed READ failed CONSTANT)
    Q_PROPERTY(QString error READ errorText CONSTANT)
    // Empty when the file is not there (read at each access).
    Q_PROPERTY(QUrl fileURL READ fileURLValue CONSTANT)

public:
    QString id;
    Anime anime;
    qint64 episode = 0;
    double fraction = 0;                 // 0...1; 1 once the file is recorded
    std::optional<QString> relativePath; // below the data folder, once finished
    std::optional<QString> error;        // the last failure's text

    static QString makeID(qint64 animeID, qint64 episode);

    // The finished file, when the path is a plain relative one (no leading "/", no ".."
    // component) that leads to a regular file inside the downloads folder.
    std::optional<QString> filePath() const;

    // The app's data folder, which stored paths are relative to.
    static QString dataFolder();
    // Where downloaded files live: "Offline" in the data folder.
    static QString downloadsFolder();
    // The stored form of `path`: relative to the data folder, when `path` is a regular file
    // inside the downloads folder.
    static std::optional<QString> relativePathFor(const QString &path);
    // Whether `path` is a regular file (not a link) inside the downloads folder.
    static bool isDownloadedFile(const QString &path);
    std::optional<QUrl> fileURL() const;

    QString relativePathText() const { return relativePath.value_or(QString()); }
    bool failed() const { return error.has_value(); }
    QString errorText() const { return error.value_or(QString()); }
    QUrl fileURLValue() const { return fileURL().value_or(QUrl()); }

    JSONValue localJSON() const;
    static std::optional<OfflineEpisode> fromLocalJSON(const JSONValue &json);
    static JSONValue listJSON(const QList<OfflineEpisode> &items);
    static std::optional<QList<OfflineEpisode>> listFromJSON(const JSONValue &json);

    friend bool operator==(const OfflineEpisode &, const OfflineEpisode &) = default;
};

size_t qHash(const OfflineEpisode &item, size_t seed = 0);

Q_DECLARE_METATYPE(OfflineEpisode)
