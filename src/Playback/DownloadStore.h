#pragma once

// DownloadStore: the episodes kept for offline viewing and their downloads. The list lives in
// the settings under "offline-episodes-v1" (UTF-8 JSON text), newest first; each finished entry
// remembers its file relative to the app's data folder (OfflineEpisode::dataFolder()). Only
// regular files inside the downloads folder are recorded, and only those are ever deleted. The
// app creates one store at start, with the real session, and keeps it for the whole process;
// tests hand in a scripted session.
//
//   DownloadStore downloads(std::make_unique<HLSDownloadSession>(options));
//   downloads.start(anime, 3, stream);        // throws APIError with a Russian text
//   downloads.items();                        // observed through itemsChanged
//   downloads.remove(item.id);                // cancels and deletes
//
// At construction the store asks the session for the tasks an earlier run left: an unfinished
// entry with no task left becomes failed ("Загрузка прервалась..."). Progress changes the list
// in memory only; it reaches the settings with the next save.

#include "Playback/DownloadSession.h"
#include "Playback/OfflineEpisode.h"

#include <QHash>
#include <QList>
#include <QObject>

#include <memory>

struct Anime;
class QSettings;
struct Stream;

class DownloadStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<OfflineEpisode> items READ items NOTIFY itemsChanged)
    Q_PROPERTY(bool restored READ restored NOTIFY restoredChanged)

public:
    static inline const QString kKey = QStringLiteral("offline-episodes-v1");
    // Where a stored list that could not be read goes when the list is first written again.
    static inline const QString kUnreadableKey = QStringLiteral("offline-episodes-v1-unreadable");

    // The app's own settings.
    explicit DownloadStore(std::unique_ptr<DownloadSession> session, QObject *parent = nullptr);
    // Tests: a settings file of their own.
    DownloadStore(std::unique_ptr<DownloadSession> session, const QString &settingsFile, QObject *parent = nullptr);
    ~DownloadStore() override;

    const QList<OfflineEpisode> &items() const { return m_items; }
    DownloadSession *session() const { return m_session.get(); }
    // Whether the launch-time look at the session's surviving tasks is over.
    bool restored() const { return m_restored; }

    // Starts downloading `episode` of `anime` from `stream` (an HLS playlist). Throws APIError
    // (server case, code 0) and changes nothing when the episode is already in the list (in
    // any state) or the stream is not HLS, or no task can be made.
    void start(const Anime &anime, qint64 episode, const Stream &stream);
    // Cancels the entry's download, deletes its file and drops it from the list. Never fails.
    // Goes by the id: the file deleted is the one of the entry as stored now.
    void remove(const QString &id);
    Q_INVOKABLE void remove(const OfflineEpisode &item);
    // Writes the list to the settings; nothing is written when it cannot be encoded.
    void save();

signals:
    void itemsChanged();
    void restoredChanged();

private:
    DownloadStore(std::unique_ptr<DownloadSession> session, std::unique_ptr<QSettings> settings, QObject *parent);
    QCoro::Task<void> restore();
    OfflineEpisode *entry(const QString &id);
    // True when `task` is not the one this process runs under `description` (an older one).
    bool isStale(DownloadSession::TaskId task, const QString &description) const;
    void setItems(QList<OfflineEpisode> items);

    void onFinished(DownloadSession::TaskId task, const QString &description, const QString &location);
    void onProgressed(DownloadSession::TaskId task, const QString &description, const QList<double> &loadedRanges,
                      double expectedSeconds);
    void onCompleted(DownloadSession::TaskId task, const QString &description, const std::optional<QString> &error);

    QList<OfflineEpisode> m_items;
    std::unique_ptr<DownloadSession> m_session;
    QHash<QString, DownloadSession::TaskId> m_tasks;
    std::unique_ptr<QSettings> m_settings;
    // The stored value did not decode: left as it is until the list really changes.
    bool m_unreadable = false;
    bool m_restored = false;
};
