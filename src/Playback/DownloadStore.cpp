/*
 * Keeps the list of offline episodes in QSettings as JSON and ties each unfinished entry to a
 * session task through m_tasks, keyed by the entry id that is also the task's description. The
 * constructor decodes the stored list and connects the session's finished, progressed and
 * completed signals. It then runs restore() detached, which records the tasks that survived and
 * marks orphaned unfinished entries failed. start() and remove() change the list, and so do the
 * three handlers. Every change goes through setItems(), which signals only on a real difference,
 * and most are followed by save(). isStale() drops events from a task other than the one recorded
 * for that id.
 */
#include "Playback/DownloadStore.h"

#include "Core/Service/APIError.h"
#include "Core/Async.h"
#include "Core/Anime.h"
#include "Core/Stream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {

const QString kUserAgent = QStringLiteral("Mivora-iOS/1.0");

APIError refusal(const char16_t *message)
{
    return APIError::server(0, QString::fromUtf16(message));
}

// Only ever a regular file of our downloads folder: never a folder, never through a link.
void deleteDownload(const QString &path)
{
    // A path that isDownloadedFile rejects is left untouched, and a failed removal is ignored.
    if (OfflineEpisode::isDownloadedFile(path))
        QFile::remove(path);
}

} // namespace

DownloadStore::DownloadStore(std::unique_ptr<DownloadSession> session, QObject *parent)
    : DownloadStore(std::move(session), std::make_unique<QSettings>(), parent)
{
}

DownloadStore::DownloadStore(std::unique_ptr<DownloadSession> session, const QString &settingsFile, QObject *parent)
    : DownloadStore(std::move(session), std::make_unique<QSettings>(settingsFile, QSettings::IniFormat), parent)
{
}

DownloadStore::DownloadStore(std::unique_ptr<DownloadSession> session, std::unique_ptr<QSettings> settings,
                             QObject *parent)
    : QObject(parent), m_session(std::move(session)), m_settings(std::move(settings))
{
    // Registered before any property or signal carries the type.
    qRegisterMetaType<OfflineEpisode>();
    // A missing key leaves the list empty and readable. A value that fails to decode, or that is
    // not a list, sets m_unreadable and also starts with an empty list.
    const QVariant stored = m_settings->value(kKey);
    if (stored.isValid()) {
        const auto json = JSONValue::decode(stored.toByteArray());
        const auto items = json ? OfflineEpisode::listFromJSON(*json) : std::nullopt;
        if (items)
            m_items = *items;
        else
            m_unreadable = true;
    }
    // With no session nothing is connected, restore() records no tasks, and start() always
    // refuses.
    if (m_session) {
        connect(m_session.get(), &DownloadSession::finished, this, &DownloadStore::onFinished);
        connect(m_session.get(), &DownloadSession::progressed, this, &DownloadStore::onProgressed);
        connect(m_session.get(), &DownloadSession::completed, this, &DownloadStore::onCompleted);
    }
    // Runs after the connections are made, so events that arrive while the tasks are being listed
    // are still handled. The constructor returns before restore() ends; restored() reports when it
    // has.
    detach([this] { return restore(); });
}

DownloadStore::~DownloadStore()
{
    // The session goes first, so that none of its events reaches a half-destroyed store.
    if (m_session)
        m_session->disconnect(this);
    m_session.reset();
}

QCoro::Task<void> DownloadStore::restore()
{
    // The store may be destroyed while allTasks() is awaited, so it is checked before any member
    // is touched.
    QPointer<DownloadStore> self(this);
    if (m_session) {
        QCoro::Task<QList<DownloadSession::TaskInfo>> listing = m_session->allTasks();
        const QList<DownloadSession::TaskInfo> tasks = co_await listing;
        if (!self)
            co_return;
        // A later task with the same description replaces an earlier one; none is resumed or cancelled.
        for (const DownloadSession::TaskInfo &task : tasks) {
            // A task without a description cannot be matched to any entry.
            if (!task.description.isEmpty())
                m_tasks.insert(task.description, task.id);
        }
    }
    QList<OfflineEpisode> items = m_items;
    for (OfflineEpisode &item : items) {
        // Entries that have a file, a surviving task or an earlier error keep their state. Only an
        // entry with none of these becomes failed.
        if (item.relativePath || m_tasks.contains(item.id) || item.error)
            continue;
        item.error = QStringLiteral("Загрузка прервалась. Удалите запись и повторите загрузку из плеера.");
    }
    setItems(std::move(items));
    // An unreadable stored list stays as it is until the list really changes.
    if (!m_unreadable)
        save();
    m_restored = true;
    emit restoredChanged();
}

void DownloadStore::start(const Anime &anime, qint64 episode, const Stream &stream)
{
    // The duplicate check goes by id whatever the entry's state, so a failed entry must be removed
    // before the episode can be started again.
    const QString id = OfflineEpisode::makeID(anime.id, episode);
    if (std::any_of(m_items.cbegin(), m_items.cend(), [&](const OfflineEpisode &item) { return item.id == id; }))
        throw refusal(u"Эта серия уже есть в загрузках.");
    // The test is a substring of the lower-cased, decoded path: "/v/Index.M3U8" passes, but a
    // playlist named only in the query does not.
    if (!stream.url.path(QUrl::FullyDecoded).toLower().contains(u"m3u8"))
        throw refusal(u"Офлайн-загрузка доступна для HLS-потоков.");
    // Downloads send our own User-Agent only, never the stream's request headers.
    DownloadRequest request{stream.url, kUserAgent, anime.title + QStringLiteral(" · ") + QString::number(episode)};
    const DownloadSession::TaskId task = m_session ? m_session->createTask(request, id) : 0;
    if (task == 0)
        throw refusal(u"Не удалось создать загрузку.");
    // The task and the saved entry both exist before resume(), so the first event from the session
    // finds them. The entry starts at fraction 0, with no file and no error.
    m_tasks.insert(id, task);
    QList<OfflineEpisode> items = m_items;
    items.prepend(OfflineEpisode{id, anime, episode, 0, std::nullopt, std::nullopt});
    setItems(std::move(items));
    save();
    m_session->resume(task);
}

void DownloadStore::remove(const OfflineEpisode &item)
{
    remove(item.id);
}

void DownloadStore::remove(const QString &id)
{
    // The task is forgotten before it is cancelled. A later finished event for it therefore finds
    // no entry and deletes its file, and its completed event changes no entry.
    if (const auto task = m_tasks.constFind(id); task != m_tasks.constEnd()) {
        const DownloadSession::TaskId running = *task;
        m_tasks.erase(task);
        // m_tasks gets entries only when a session exists, so m_session is set here.
        m_session->cancel(running);
    }
    // The entry as stored now: a caller's copy may predate its finish and know no file.
    if (const OfflineEpisode *stored = entry(id)) {
        if (const auto path = stored->filePath())
            deleteDownload(*path);
    }
    QList<OfflineEpisode> items = m_items;
    items.removeIf([&](const OfflineEpisode &entry) { return entry.id == id; });
    setItems(std::move(items));
    save();
}

void DownloadStore::save()
{
    // When encoding fails, the settings and m_unreadable both stay as they were.
    const std::optional<QByteArray> json = OfflineEpisode::listJSON(m_items).encode();
    if (!json)
        return;
    // The unreadable value is copied aside once, just before it is overwritten.
    if (m_unreadable) {
        // Kept aside rather than lost: a later version may read it.
        m_settings->setValue(kUnreadableKey, m_settings->value(kKey));
        m_unreadable = false;
    }
    m_settings->setValue(kKey, *json);
    m_settings->sync();
}

OfflineEpisode *DownloadStore::entry(const QString &id)
{
    // The pointer goes into m_items and is no longer valid once setItems() replaces the list.
    const auto found = std::find_if(m_items.begin(), m_items.end(), [&](const OfflineEpisode &item) { return item.id == id; });
    return found == m_items.end() ? nullptr : &*found;
}

bool DownloadStore::isStale(DownloadSession::TaskId task, const QString &description) const
{
    const auto recorded = m_tasks.constFind(description);
    // If task 7 is recorded for "x", an event from task 5 for "x" is stale. An id with no recorded
    // task is never stale.
    return recorded != m_tasks.constEnd() && *recorded != task;
}

void DownloadStore::setItems(QList<OfflineEpisode> items)
{
    // An unchanged list emits nothing, so a progress report that leaves the fraction as it was
    // causes no signal.
    if (items == m_items)
        return;
    m_items = std::move(items);
    emit itemsChanged();
}

void DownloadStore::onFinished(DownloadSession::TaskId task, const QString &description, const QString &location)
{
    if (description.isEmpty() || isStale(task, description))
        return;
    QList<OfflineEpisode> items = m_items;
    const auto item = std::find_if(items.begin(), items.end(), [&](const OfflineEpisode &entry) { return entry.id == description; });
    // There is no relative path for a location outside the downloads folder.
    const std::optional<QString> relative = OfflineEpisode::relativePathFor(location);
    if (item == items.end() || !relative) {
        // The file is ours now, and nothing would ever point at it; anything outside the
        // downloads folder is left alone.
        deleteDownload(location);
        return;
    }
    item->relativePath = *relative;
    item->fraction = 1;
    setItems(std::move(items));
    save();
}

void DownloadStore::onProgressed(DownloadSession::TaskId task, const QString &description,
                                 const QList<double> &loadedRanges, double expectedSeconds)
{
    // An expected length that is zero, negative, NaN or infinite cannot give a fraction.
    if (!std::isfinite(expectedSeconds) || !(expectedSeconds > 0))
        return;
    if (description.isEmpty() || isStale(task, description))
        return;
    const OfflineEpisode *current = entry(description);
    // A recorded file keeps its 1.
    if (!current || current->relativePath)
        return;
    double loaded = 0;
    for (double range : loadedRanges)
        loaded += range;
    // Ranges {30, 12} with 84 expected seconds give 42 / 84 = 0.5. Any value above 1 is clamped to
    // 1.
    double fraction = loaded / expectedSeconds;
    fraction = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    QList<OfflineEpisode> items = m_items;
    for (OfflineEpisode &item : items) {
        if (item.id == description) {
            item.fraction = fraction;
            break;
        }
    }
    setItems(std::move(items));
}

void DownloadStore::onCompleted(DownloadSession::TaskId task, const QString &description,
                                const std::optional<QString> &error)
{
    if (description.isEmpty())
        return;
    // An older task of a removed and restarted entry: its end belongs to no entry.
    if (isStale(task, description)) {
        // Nothing changes, but the list is still written, so progress held in memory reaches the
        // settings.
        save();
        return;
    }
    // With the record gone, any later event under this id counts as current.
    m_tasks.remove(description);
    QList<OfflineEpisode> items = m_items;
    for (OfflineEpisode &item : items) {
        if (item.id != description)
            continue;
        // An error from the session wins. A task that completed with no error but never reported a
        // file still fails, and its fraction is kept.
        if (error)
            item.error = *error;
        else if (!item.relativePath)
            item.error = QStringLiteral("Не удалось сохранить серию.");
        break;
    }
    setItems(std::move(items));
    save();
}
