/*
 * Builds the watch-history lists from the store. rebuild turns each bookmark into a local row, and
 * each profile history record whose anime id has no bookmark into a remote row. It runs when the
 * store is replaced and on every bookmarksChanged or profileChanged signal. Rows go both into the
 * QVariantList properties and into the RowsModel copies, and each list notifies only when the
 * rebuilt rows differ. openLocal and openRemote end by setting a player route on the store;
 * openRemote first fetches the title by id, while refresh only awaits the store's account refresh.
 */
#include "Features/Library/HistoryModel.h"

#include "Core/Anime.h"
#include "Core/Observable.h"
#include "Core/Service/APIError.h"
#include "Data/AppStore.h"
#include "Data/PlayerRoute.h"

#include <QSet>
#include <QVariantMap>

#include <algorithm>

// Both row models key rows by "animeID", which every local and remote row carries; they are child
// objects of the model.
HistoryModel::HistoryModel(QObject *parent)
    : ScreenModel(parent), m_localList(new RowsModel(QStringLiteral("animeID"), this)),
      m_remoteList(new RowsModel(QStringLiteral("animeID"), this))
{
}

HistoryModel::~HistoryModel() = default;

// The lists follow the store's bookmarks and profile; nothing waits for the screen to show.
void HistoryModel::storeReplaced(AppStore *previous)
{
    // The old store's signals are cut first, so a store that was replaced can no longer trigger
    // rebuild.
    if (previous)
        disconnect(previous, nullptr, this, nullptr);
    if (m_store) {
        connect(m_store, &AppStore::bookmarksChanged, this, &HistoryModel::rebuild);
        connect(m_store, &AppStore::profileChanged, this, &HistoryModel::rebuild);
    }
    // Called unconditionally, so a null store clears both lists and sets empty to true.
    rebuild();
}

QList<Record> HistoryModel::remoteEntries(const JSONValue &profile, const QList<PlaybackBookmark> &bookmarks)
{
    // Example: bookmarks for ids 5 and 9 and a history of 5, 7, 9 leave only 7, in the history's
    // order; the set keeps each lookup constant-time.
    QSet<qint64> local;
    local.reserve(bookmarks.size());
    for (const PlaybackBookmark &bookmark : bookmarks)
        local.insert(bookmark.anime.id);
    // Each history record gets its id from "anime_id", the value compared with the bookmark ids
    // below.
    QList<Record> entries = Record::list(profile["history"], QStringLiteral("anime_id"));
    entries.removeIf([&local](const Record &entry) { return local.contains(entry.id); });
    return entries;
}

qint64 HistoryModel::openedEpisode(qint64 episodeNumber)
{
    // Example: 0 and -2 both open episode 1; 3 stays 3.
    return episodeNumber >= 1 ? episodeNumber : 1;
}

void HistoryModel::rebuild()
{
    // Both lists start empty, so without a store everything is cleared.
    QVariantList local;
    QVariantList remote;
    if (m_store) {
        for (const PlaybackBookmark &bookmark : m_store->bookmarks()) {
            local.append(QVariantMap{
                {QStringLiteral("anime"), QVariant::fromValue(bookmark.anime)},
                {QStringLiteral("animeID"), bookmark.anime.id},
                {QStringLiteral("title"), bookmark.anime.title},
                {QStringLiteral("poster"), bookmark.anime.poster},
                {QStringLiteral("line"), QStringLiteral("Серия %1 · %2%").arg(bookmark.episode).arg(bookmark.watchedPercent())},
                {QStringLiteral("fraction"), bookmark.watchedShare()},
            });
        }
        // remoteEntries receives the same bookmarks used for the local rows, so a title never
        // appears in both lists.
        for (const Record &entry : remoteEntries(m_store->profile(), m_store->bookmarks())) {
            // The episode is kept unclamped in the row; openedEpisode clamps it only when
            // openRemote runs.
            const qint64 episode = entry["episode_number"].integer();
            remote.append(QVariantMap{
                {QStringLiteral("animeID"), entry.id},
                {QStringLiteral("episode"), episode},
                {QStringLiteral("label"), QStringLiteral("%1 · Серия %2").arg(entry["title_ru"].string(), QString::number(episode))},
            });
        }
    }
    // Rows are compared with the last list, so a store change that builds equal rows leaves the
    // views and their scroll untouched.
    if (assignIfChanged(m_localRows, local)) {
        m_localList->replace(m_localRows);
        emit localRowsChanged();
    }
    if (assignIfChanged(m_remoteRows, remote)) {
        m_remoteList->replace(m_remoteRows);
        emit remoteRowsChanged();
    }
    // Computed from the stored rows after both updates, so empty reflects the final state of both
    // lists.
    if (assignIfChanged(m_empty, m_localRows.isEmpty() && m_remoteRows.isEmpty()))
        emit emptyChanged();
}

void HistoryModel::openLocal(int index)
{
    // Local rows are built one per bookmark in the store's order, so the row index is a bookmark
    // index; an index past the end is ignored.
    if (!m_store || index < 0 || index >= m_store->bookmarks().size())
        return;
    const PlaybackBookmark &bookmark = m_store->bookmarks()[index];
    m_store->setPlayerRoute(PlayerRoute(bookmark.anime, bookmark.episode, false));
}

QCoro::Task<void> HistoryModel::openRemote(qint64 animeID, qint64 episodeNumber)
{
    // The store is held through a QPointer across the await; after the reply it is taken again
    // through alive, and the catch reports only if the store still exists.
    const QPointer<AppStore> store = m_store;
    if (!store)
        co_return;
    try {
        QCoro::Task<std::optional<Anime>> request =
            store->requestRead<std::optional<Anime>>(&Anime::from, QStringLiteral("anime/%1").arg(animeID));
        const std::optional<Anime> anime = co_await request;
        AppStore *me = alive(store);
        // A reply that decodes to no Anime becomes an invalidResponse error, so it reaches the
        // same report path as other failures.
        if (!anime)
            throw APIError::invalidResponse();
        me->setPlayerRoute(PlayerRoute(*anime, openedEpisode(episodeNumber), false));
    } catch (...) {
        if (store)
            store->report(std::current_exception());
    }
}

void HistoryModel::openRemote(qint64 animeID, qint64 episodeNumber, const QJSValue &done)
{
    // Not tied to the screen: the player opens even if the list went away meanwhile.
    detach([self = QPointer(this), animeID, episodeNumber, done]() -> QCoro::Task<void> {
        // If the model is gone before the task runs, no fetch is made.
        if (HistoryModel *me = self.data()) {
            QCoro::Task<void> opening = me->openRemote(animeID, episodeNumber);
            co_await opening;
        }
        // The awaited openRemote catches its own errors, so done runs after success and failure
        // alike; it is skipped when the model was destroyed meanwhile.
        if (done.isCallable() && self)
            QJSValue(done).call();
    });
}

void HistoryModel::refresh()
{
    // m_pull tracks refreshing and emits refreshingChanged; the lambda captures the store as it is
    // now, so replacing the store later does not redirect this refresh.
    m_pull.start(this, &HistoryModel::refreshingChanged, [store = m_store]() -> QCoro::Task<void> {
        if (store) {
            QCoro::Task<void> account = store->refreshAccount();
            co_await account;
        }
    });
}

