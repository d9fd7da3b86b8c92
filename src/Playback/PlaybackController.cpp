/*
 * Drives one PlayerEngine for a player screen. It fetches an anime's episode list and an episode's
 * streams through AppStore, puts the first eligible stream or a local file up as the engine's
 * single item, and suspends until the engine reports that item ready or failed. Every operation
 * takes a fresh generation stamp, and results, errors and ends carrying an older stamp are
 * ignored, so a newer load, select or stop quietly supersedes an older one. A repeating clock tick
 * reads the engine's position, applies a pending resume fraction once the duration is known, and
 * saves progress each time the position moves by kSaveThreshold. When the current item ends, the
 * controller saves and, with autoNext on, loads the next-numbered episode.
 */
#include "Playback/PlaybackController.h"

#include "Core/Observable.h"
#include "Core/PlaybackBookmark.h"
#include "Core/Service/APIError.h"
#include "Core/Text.h"
#include "Data/AppStore.h"
#include "Data/PlayerRoute.h"
#include "Data/Resource.h"
#include "Playback/OfflineEpisode.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString noStreamMessage = QStringLiteral("Для этой серии пока нет доступного потока Mivora. Попробуйте позже.");
const QString missingFileMessage = QStringLiteral("Файл серии больше недоступен. Загрузите его повторно.");

// A history entry's "progress": a number as sent, any other value by its text (0 unless the
// whole text is a number).
double progressValue(const JSONValue &progress)
{
    if (const auto number = progress.asNumber())
        return *number;
    return JSONValue(progress.string()).number();
}

} // namespace

// `replace` waits here until the engine tells what became of the item it put up.
struct PlaybackController::ItemWait
{
    ItemId item = 0;
    // Set only by settleWait. await_ready reads it, so a wait that settled before the co_await
    // never suspends.
    bool done = false;
    bool dropped = false; // another item took its place, or the controller went away
    std::optional<PlayerFailure> failure;
    // Empty until the replace frame suspends. settleWait resumes it through resumeLater rather
    // than inline.
    std::coroutine_handle<> handle;

    // The awaiter only points at the state the waiting frame holds: the coroutine machinery may
    // copy awaiters, and GCC 12 mishandles the destruction of owning temporaries in co_await.
    struct Awaiter
    {
        ItemWait *wait;
        bool await_ready() const noexcept { return wait->done; }
        void await_suspend(std::coroutine_handle<> waiting) const noexcept { wait->handle = waiting; }
        void await_resume() const noexcept {}
    };
};

PlaybackController::PlaybackController(PlayerEngine *engine, Clock &clock, QObject *parent)
    : QObject(parent), m_engine(engine), m_clock(clock)
{
    qRegisterMetaType<PlayerFailure>();
    connect(m_engine, &PlayerEngine::itemReady, this, &PlaybackController::handleReady);
    connect(m_engine, &PlayerEngine::failed, this, &PlaybackController::handleFailure);
    // The end is handled as a job of its own, never inside the engine's own event handling.
    connect(m_engine, &PlayerEngine::ended, this, &PlaybackController::handleEnd, Qt::QueuedConnection);
}

PlaybackController::~PlaybackController()
{
    // A replace still waiting is released as dropped. When it resumes later its QPointer is null,
    // so it throws Cancelled instead of staying suspended forever.
    settleWait(std::nullopt, true);
}

// --- Opening and loading

QCoro::Task<void> PlaybackController::open(PlayerRoute route, AppStore &store)
{
    m_store = &store;
    setAnime(route.anime);
    // The account this playback belongs to. persist compares it with the store's current user.
    m_ownerID = store.userID();
    observeClock();
    // The task is keyed by the anime id. The lambda holds only a QPointer, so a controller that is
    // gone loads nothing.
    m_episodesTask.start(QVariant(route.anime.id),
                         [self = QPointer(this), id = route.anime.id](CancellationToken token) -> QCoro::Task<void> {
                             if (self)
                                 co_await self->loadEpisodes(id, token);
                         });
    co_await load(route.episode, route.startOver);
}

QCoro::Task<void> PlaybackController::loadEpisodes(qint64 animeID, CancellationToken token)
{
    QPointer self(this);
    QPointer store(m_store);
    if (!store)
        co_return;
    QList<Episode> episodes;
    try {
        QCoro::Task<QList<Episode>> reading = store->requestRead<QList<Episode>>(
            &PlaybackController::episodesFrom, QStringLiteral("anime/%1/episodes").arg(animeID), {}, "GET",
            std::nullopt, false, token);
        episodes = co_await reading;
    } catch (...) {
        co_return; // the list fails silently and keeps what it had
    }
    // A cancelled load drops its result even when the request itself succeeded.
    if (!self || token.isCancelled())
        co_return;
    setEpisodes(episodes);
}

QList<Episode> PlaybackController::episodesFrom(const JSONValue &reply)
{
    QList<Episode> episodes;
    for (const JSONValue &element : reply["episodes"].items()) {
        Episode episode;
        episode.number = element["number"].integer();
        // Entries numbered 0 or below are skipped.
        if (episode.number <= 0)
            continue;
        // An empty title falls back to a default title that carries the episode number.
        episode.title = nonempty(element["title"].string()).value_or(QStringLiteral("Серия %1").arg(episode.number));
        // The preview falls back from preview_url to preview to thumbnail, and the last may be
        // empty.
        episode.preview = nonempty(element["preview_url"].string())
                              .value_or(nonempty(element["preview"].string()).value_or(element["thumbnail"].string()));
        episodes << episode;
    }
    // stable_sort keeps the server's order among entries with equal numbers.
    std::stable_sort(episodes.begin(), episodes.end(),
                     [](const Episode &a, const Episode &b) { return a.number < b.number; });
    return episodes;
}

QCoro::Task<void> PlaybackController::load(qint64 episode, bool startOver)
{
    // The outgoing episode's progress is saved before the state below is reset for the new one.
    persist();
    if (!m_store || !m_anime)
        co_return;
    // Every step after an await compares this stamp, so a later load, select or stop makes this
    // one end without touching state.
    const quint64 stamp = newGeneration();
    m_engine->pause();
    removeItem();
    setEpisode(episode);
    setLoading(true);
    setError(std::nullopt);
    setPosition(0);
    setDuration(0);
    // Reset so that tick measures the save distance of the new item from zero.
    m_lastSaved = 0;
    setStreams({});
    m_pendingResumeFraction.reset();

    // Only the newest load's request runs; stop() cancels it too.
    m_streamsToken.cancel();
    m_streamsToken = CancellationToken();
    const CancellationToken token = m_streamsToken;

    QPointer self(this);
    QPointer store(m_store);
    // A copy, because m_anime may change while the request is in flight.
    const Anime anime = *m_anime;
    std::exception_ptr failure;
    try {
        const QUrl baseURL = store->api().configuration().baseURL;
        QCoro::Task<QList<Stream>> reading = store->requestRead<QList<Stream>>(
            [subtitles = anime.subtitles, baseURL](const JSONValue &reply) {
                return Stream::eligible(reply, subtitles, baseURL);
            },
            QStringLiteral("mobile/player/%1/%2/streams").arg(anime.id).arg(episode), {}, "GET", std::nullopt, false,
            token);
        const QList<Stream> streams = co_await reading;
        if (!self || !store)
            co_return;
        if (m_generation != stamp)
            co_return;
        setStreams(streams);
        // A list left empty after filtering is raised like a server error and caught below.
        if (m_streams.isEmpty())
            throw APIError::server(0, noStreamMessage);
        const Stream stream = m_streams.first();
        const double start = startPosition(episode, startOver, true);
        // Suspends until the engine reports the item ready or failed. A failure arrives here as an
        // exception.
        co_await replace(stream, start, true, stamp);
    } catch (...) {
        failure = std::current_exception();
    }
    // finish itself ignores a stale stamp, so only the controller's existence needs checking here.
    if (self)
        finish(stamp, failure);
}

double PlaybackController::startPosition(qint64 episode, bool startOver, bool useHistory)
{
    if (startOver)
        return 0;
    const qint64 animeID = m_anime->id;
    const auto &bookmarks = m_store->bookmarks();
    const auto bookmark = std::find_if(bookmarks.begin(), bookmarks.end(), [&](const PlaybackBookmark &mark) {
        return mark.anime.id == animeID && mark.episode == episode;
    });
    // A bookmark wins over history, and a watched bookmark restarts from 0.
    if (bookmark != bookmarks.end())
        return bookmark->isWatched() ? 0 : bookmark->position;
    if (!useHistory)
        return 0;
    for (const JSONValue &entry : m_store->profile()["history"].items()) {
        if (entry["anime_id"].integer() != animeID || entry["episode_number"].integer() != episode)
            continue;
        // History progress is a percentage, so 37 gives 0.37. Only a fraction strictly between 0
        // and kWatchedShare is kept. tick applies it once the duration is known, because no start
        // in seconds can be derived yet.
        const double fraction = progressValue(entry["progress"]) / 100;
        if (fraction > 0 && fraction < PlaybackBookmark::kWatchedShare)
            m_pendingResumeFraction = fraction;
        // Only the first matching history entry counts.
        break;
    }
    // History never gives a start in seconds: the item opens at 0 and may later be moved by the
    // pending fraction.
    return 0;
}

QCoro::Task<void> PlaybackController::openOffline(Anime anime, qint64 episode, QUrl file, AppStore &store)
{
    m_store = &store;
    setAnime(anime);
    setEpisode(episode);
    m_ownerID = store.userID();
    // Offline playback never moves on to another episode by itself.
    setAutoNext(false);
    observeClock();
    const quint64 stamp = newGeneration();
    setLoading(true);
    setError(std::nullopt);

    QPointer self(this);
    std::exception_ptr failure;
    try {
        // Only a file that is there: an offline episode never reaches out to the network.
        if (!file.isLocalFile() || !QFileInfo(file.toLocalFile()).isFile()) {
            // The previous item is taken down before the missing-file error is raised.
            removeItem();
            throw APIError::server(0, missingFileMessage);
        }
        Stream offline;
        offline.url = file;
        offline.quality = QStringLiteral("Офлайн");
        offline.translation = QStringLiteral("Mivora");
        // useHistory is false, so only a bookmark can set the start here.
        co_await replace(offline, startPosition(episode, false, false), true, stamp);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        finish(stamp, failure);
}

QCoro::Task<void> PlaybackController::openOffline(OfflineEpisode item, AppStore &store)
{
    // A path that filePath refuses becomes an empty URL. That fails the local-file check and shows
    // the missing-file message.
    QCoro::Task<void> opening = openOffline(item.anime, item.episode, item.fileURL().value_or(QUrl()), store);
    co_await opening;
}

void PlaybackController::finish(quint64 stamp, const std::exception_ptr &failure)
{
    // A newer operation owns loading and error by now.
    if (m_generation != stamp)
        return;
    // The error is set only when shownError gives a message; loading ends either way.
    if (failure) {
        if (const auto message = shownError(failure))
            setError(*message);
    }
    setLoading(false);
}

// --- The item

QString PlaybackController::userAgent(const Stream &stream)
{
    // A stream's own non-empty User-Agent header wins; otherwise kDefaultUserAgent is used.
    const auto own = stream.headers.constFind(QStringLiteral("User-Agent"));
    if (own != stream.headers.constEnd() && nonempty(*own))
        return *own;
    return kDefaultUserAgent;
}

PlayerEngine::ItemId PlaybackController::install(const PlayerItemRequest &request, quint64 stamp)
{
    // A replace still waiting on the previous item is released as dropped before the engine takes
    // the new one.
    settleWait(std::nullopt, true);
    m_itemStamp = stamp;
    m_itemRequest = request;
    // The engine's id for the item is what handleReady, handleFailure and handleEnd compare
    // against.
    m_item = m_engine->load(request);
    return m_item;
}

void PlaybackController::removeItem()
{
    settleWait(std::nullopt, true);
    m_item = 0;
    m_itemStamp = 0;
    m_engine->unload();
}

QCoro::Task<void> PlaybackController::replace(Stream stream, double position, bool autoplay, quint64 stamp)
{
    PlayerItemRequest request;
    request.url = stream.url;
    // Negative positions clamp to 0, and so does NaN, because the comparison fails for it.
    request.start = position > 0 ? position : 0;
    request.userAgent = userAgent(stream);
    request.paused = !autoplay;
    // The rate is set before loading, so the new item plays at the controller's rate.
    m_engine->setRate(m_rate);
    const ItemId item = install(request, stamp);
    // The stream is the selected one from the moment its item is installed: a download started
    // meanwhile takes this quality. An item that cannot be opened gives the selection back.
    const QString previousStream = m_selectedStream;
    setSelectedStream(stream.id());
    // Shared ownership keeps the state alive for this frame even after settleWait clears m_wait.
    auto wait = std::make_shared<ItemWait>();
    wait->item = item;
    m_wait = wait;

    QPointer self(this);
    // settleWait resumes this when the engine reports this item, or when another item or the
    // destructor drops it.
    co_await ItemWait::Awaiter{wait.get()};
    if (!self)
        throw Cancelled();
    // A dropped or superseded wait ends quietly, since the newer operation owns loading and error.
    if (wait->dropped || m_generation != stamp)
        co_return;
    if (wait->failure) {
        // The failed item is taken down and the previous selection restored before the failure
        // becomes an exception.
        removeItem();
        setSelectedStream(previousStream);
        throw APIError::server(0, wait->failure->message);
    }
}

void PlaybackController::settleWait(std::optional<PlayerFailure> failure, bool dropped)
{
    if (!m_wait)
        return;
    // m_wait is cleared first, so each wait settles once and later engine signals for its item are
    // ignored.
    const auto wait = std::move(m_wait);
    m_wait.reset();
    wait->done = true;
    wait->dropped = dropped;
    wait->failure = std::move(failure);
    if (wait->handle)
        resumeLater(wait->handle);
}

void PlaybackController::handleReady(ItemId item)
{
    // Only the awaited item settles the wait; a ready signal for any other item is ignored.
    if (m_wait && m_wait->item == item)
        settleWait(std::nullopt, false);
}

void PlaybackController::handleFailure(ItemId item, const PlayerFailure &failure)
{
    if (m_wait && m_wait->item == item) {
        settleWait(failure, false);
        return;
    }
    // Outside a wait, a failure of the current item shows as an error only if no newer operation
    // has started since it was installed.
    if (item != 0 && item == m_item && m_itemStamp == m_generation)
        setError(failure.message);
}

QCoro::Task<void> PlaybackController::select(Stream stream)
{
    const quint64 stamp = newGeneration();
    // Read before anything changes: the new stream autoplays only if the old one was playing.
    const bool wasPlaying = m_engine->timeControl() == PlayerEngine::TimeControl::Playing;
    const std::optional<PlayerItemRequest> previous = m_item ? std::optional(m_itemRequest) : std::nullopt;
    setLoading(true);
    setError(std::nullopt);

    QPointer self(this);
    std::exception_ptr failure;
    try {
        co_await replace(stream, m_position, wasPlaying, stamp);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A stale select restores nothing, because the newer operation owns the engine.
    if (failure && previous && m_generation == stamp) {
        // The engine holds one item at a time: the quality that played before comes back
        // where it was, as it was, and stays the selected one.
        PlayerItemRequest back = *previous;
        back.start = m_position;
        back.paused = !wasPlaying;
        // The restored item is not awaited. A later failure still reaches handleFailure, since its
        // stamp matches the generation.
        install(back, stamp);
    }
    finish(stamp, failure);
}

// --- Controls

void PlaybackController::setRate(float rate)
{
    // Zero, negatives, NaN and infinity are ignored; NaN fails the rate > 0 test.
    if (!(rate > 0) || !std::isfinite(rate))
        return;
    if (assignIfChanged(m_rate, rate))
        emit rateChanged();
    m_engine->setRate(rate);
}

void PlaybackController::skip(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    // An unknown duration (0) leaves no upper bound. From 30 s, skip(-45) seeks to 0 and skip(45)
    // seeks to 75 s.
    const double upper = m_duration > 0 ? m_duration : std::numeric_limits<double>::max();
    const double target = std::max(std::min(m_position + seconds, upper), 0.0);
    m_engine->seek(target, PlayerEngine::SeekMode::Default);
}

void PlaybackController::stop()
{
    m_episodesTask.cancel();
    m_streamsToken.cancel();
    // A fresh generation makes any load or select still awaiting end without touching state.
    newGeneration();
    m_engine->pause();
    m_clockRunning = false;
    // Cleared together with m_clockRunning, so a later observeClock starts a new chain of ticks.
    m_tickAlarm.reset();
    removeItem();
}

void PlaybackController::persist()
{
    if (!m_store || !m_anime)
        return;
    // Progress made under one account never lands in another's library.
    if (m_store->userID() != m_ownerID)
        return;
    m_store->saveProgress(*m_anime, m_episode, m_position, m_duration, true);
}

// --- Clock, saving and the next episode

void PlaybackController::observeClock()
{
    // Stops repeated opens from starting a second chain of ticks.
    if (m_clockRunning)
        return;
    m_clockRunning = true;
    scheduleTick();
}

void PlaybackController::scheduleTick()
{
    // The next tick is scheduled before this one runs, so the chain continues even when tick
    // returns early.
    m_tickAlarm = m_clock.schedule(kClockInterval, [this] {
        scheduleTick();
        tick(m_engine->position());
    });
}

void PlaybackController::readClock(double seconds)
{
    setPosition(std::max(seconds, 0.0));
    // The duration is 0 with no engine item; a non-finite duration keeps the previous value.
    const double length = m_engine->currentItem() ? m_engine->duration() : 0;
    if (std::isfinite(length))
        setDuration(std::max(length, 0.0));
}

void PlaybackController::tick(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    readClock(seconds);
    // Runs on the first tick with a known duration, and that tick skips saving. For example, 0.37
    // of 1440 s seeks to 532.8 s.
    if (m_duration > 0 && m_pendingResumeFraction) {
        const double fraction = *m_pendingResumeFraction;
        m_pendingResumeFraction.reset();
        m_engine->seek(fraction * m_duration, PlayerEngine::SeekMode::Default);
        return;
    }
    // Progress is saved whenever the position has moved by kSaveThreshold in either direction
    // since the last save, so seeking back also saves.
    if (std::abs(m_position - m_lastSaved) >= kSaveThreshold) {
        m_lastSaved = m_position;
        persist();
    }
}

void PlaybackController::handleEnd(ItemId item)
{
    // Only the end of the item this controller has up now counts: an older item's end that
    // arrives late neither saves nor moves to another episode.
    if (item == 0 || item != m_item || m_itemStamp != m_generation || m_wait)
        return;
    // The end position itself, not the last tick's, so the episode counts as watched.
    const double end = m_engine->position();
    if (std::isfinite(end))
        readClock(end);
    persist();
    if (!m_autoNext)
        return;
    // m_episodes is sorted by number, so this finds the lowest number above the current one,
    // skipping over gaps.
    const auto next = std::find_if(m_episodes.begin(), m_episodes.end(),
                                   [this](const Episode &episode) { return episode.number > m_episode; });
    if (next == m_episodes.end())
        return;
    // handleEnd runs as a plain slot and cannot await, so the load is detached. The QPointer skips
    // it if the controller has gone.
    detach([self = QPointer(this), number = next->number]() -> QCoro::Task<void> {
        if (self)
            co_await self->load(number, false);
    });
}

// --- State

void PlaybackController::setAutoNext(bool autoNext)
{
    if (assignIfChanged(m_autoNext, autoNext))
        emit autoNextChanged();
}

void PlaybackController::setStreams(const QList<Stream> &streams)
{
    // This setter and the ones below emit their signal only when the value actually changes.
    if (assignIfChanged(m_streams, streams))
        emit streamsChanged();
}

void PlaybackController::setEpisodes(const QList<Episode> &episodes)
{
    if (assignIfChanged(m_episodes, episodes))
        emit episodesChanged();
}

void PlaybackController::setEpisode(qint64 episode)
{
    if (assignIfChanged(m_episode, episode))
        emit episodeChanged();
}

void PlaybackController::setSelectedStream(const QString &stream)
{
    if (assignIfChanged(m_selectedStream, stream))
        emit selectedStreamChanged();
}

void PlaybackController::setLoading(bool loading)
{
    if (assignIfChanged(m_loading, loading))
        emit loadingChanged();
}

void PlaybackController::setError(const std::optional<QString> &error)
{
    if (assignIfChanged(m_error, error))
        emit errorChanged();
}

void PlaybackController::setPosition(double position)
{
    if (assignIfChanged(m_position, position))
        emit positionChanged();
}

void PlaybackController::setDuration(double duration)
{
    if (assignIfChanged(m_duration, duration))
        emit durationChanged();
}

void PlaybackController::setAnime(const Anime &anime)
{
    // Wrapped in an optional so it can be compared with m_anime; opening the same anime again
    // emits nothing.
    if (assignIfChanged(m_anime, std::optional(anime)))
        emit animeChanged();
}

QVariantList PlaybackController::streamList() const
{
    // Converted for QML on every read.
    return qmlValue(m_streams).toList();
}

QVariantList PlaybackController::episodeList() const
{
    return qmlValue(m_episodes).toList();
}

QVariant PlaybackController::errorVariant() const
{
    return m_error ? QVariant(*m_error) : QVariant();
}

QVariant PlaybackController::animeVariant() const
{
    return m_anime ? QVariant::fromValue(*m_anime) : QVariant();
}
