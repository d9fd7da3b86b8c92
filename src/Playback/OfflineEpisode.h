#pragma once

// OfflineEpisode: one episode kept for offline viewing, downloading, finished or failed.
// Identified in lists by `id` ("<anime id>-<episode>", such as "42-3").
//
//   JSONValue stored = OfflineEpisode::listJSON(items);             // the settings form
//   std::optional<QList<OfflineEpisode>> read = OfflineEpisode::listFromJSON(stored);
//   if (std::optional<QString> file = item.filePath()) play(*file);  // only a file that is there
//
// The stored form is strict: one bad entry fails the whole list. "relativePath" and "error"
// are left out when absent.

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
    std::optional<QString> relativePath; // below the home folder, once finished
    std::optional<QString> error;        // the last failure's text

    static QString makeID(qint64 animeID, qint64 episode);

    // The finished file below the home folder, when the path is a plain relative one (no leading
    // "/", no ".." component) and something exists there.
    std::optional<QString> filePath() const;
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
