#pragma once

// PlaybackController: the model behind every video on screen. A screen creates one with its own
// engine, opens it once and stops it when it disappears; `persist()` after `stop()` still saves
// the last position.
//
//   MpvEngine engine;                                   // must outlive the controller
//   PlaybackController controller(&engine);             // tests: (&fake, manualClock)
//   controller.setAutoNext(settings.autoNext);
//   co_await controller.open(route, store);             // episodes + streams + resume point
//   co_await controller.openOffline(item, store);       // or: a downloaded episode, its local file
//   co_await controller.load(4, false);                 // another episode
//   co_await controller.select(controller.streams()[1]);// another quality, same place
//   controller.setRate(1.5); controller.skip(-10);
//   controller.stop(); controller.persist();            // when the screen goes away
//
// None of the operations fails towards its caller: failures land in `error`. The newest
// operation that changes the item wins; older ones still in flight drop their results. While
// open, a one-second clock keeps `position` and `duration` current and saves progress every
// 15 seconds of movement; progress is also saved before another episode loads and at the end of
// an item, then (with `autoNext`) the next episode of the list follows. Progress is saved only
// while the account that opened the controller is signed in.
//
// Everything runs on the GUI thread. Properties notify only on real change.

#include "Core/Anime.h"
#include "Core/Async.h"
#include "Core/JSONValue.h"
#include "Core/Stream.h"
#include "Playback/PlayerEngine.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

class AppStore;
struct OfflineEpisode;
struct PlayerRoute;

class PlaybackController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(PlayerEngine *player READ player CONSTANT)
    Q_PROPERTY(QVariantList streams READ streamList NOTIFY streamsChanged)
    Q_PROPERTY(QVariantList episodes READ episodeList NOTIFY episodesChanged)
    Q_PROPERTY(qint64 episode READ episode NOTIFY episodeChanged)
    Q_PROPERTY(QString selectedStream READ selectedStream NOTIFY selectedStreamChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QVariant error READ errorVariant NOTIFY errorChanged)
    Q_PROPERTY(double position READ position NOTIFY positionChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(float rate READ rate WRITE setRate NOTIFY rateChanged)
    Q_PROPERTY(bool autoNext READ autoNext WRITE setAutoNext NOTIFY autoNextChanged)
    Q_PROPERTY(QVariant anime READ animeVariant NOTIFY animeChanged)

public:
    static constexpr std::chrono::seconds kClockInterval{1};
    static constexpr double kSaveThreshold = 15;
    // Sent on every request of a stream that names no User-Agent of its own.
    static inline const QString kDefaultUserAgent = QStringLiteral("Mivora-iOS/1.0");

    // `engine` is not owned and must outlive the controller; the clock drives the one-second tick.
    explicit PlaybackController(PlayerEngine *engine, Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~PlaybackController() override;

    PlayerEngine *player() const { return m_engine; }
    const QList<Stream> &streams() const { return m_streams; }
    const QList<Episode> &episodes() const { return m_episodes; }
    qint64 episode() const { return m_episode; }
    const QString &selectedStream() const { return m_selectedStream; }
    bool loading() const { return m_loading; }
    const std::optional<QString> &error() const { return m_error; }
    double position() const { return m_position; }
    double duration() const { return m_duration; }
    float rate() const { return m_rate; }
    bool autoNext() const { return m_autoNext; }
    const std::optional<Anime> &anime() const { return m_anime; }

    void setAutoNext(bool autoNext);

    // Online playback of a route: remembers store, anime and account, starts the clock, loads
    // the episode list alongside and the route's episode.
    QCoro::Task<void> open(PlayerRoute route, AppStore &store);
    // A downloaded episode from its local file (`file` empty when the download has none); no
    // service requests, no next episode, the resume point from the local bookmark only.
    QCoro::Task<void> openOffline(Anime anime, qint64 episode, QUrl file, AppStore &store);
    // The same for an entry of the download store: its file as it resolves at this moment.
    QCoro::Task<void> openOffline(OfflineEpisode item, AppStore &store);
    // Saves what was playing, then fetches the episode's streams and plays the best one from
    // the resume point (from 0 with `startOver`).
    QCoro::Task<void> load(qint64 episode, bool startOver);
    // Another quality at the current position, playing only if playback was running.
    QCoro::Task<void> select(Stream stream);
    Q_INVOKABLE void setRate(float rate);
    // Jumps by `seconds` (negative: back), kept within the item.
    Q_INVOKABLE void skip(double seconds);
    // Ends playback: no item, no clock, every operation in flight dropped. Saves nothing.
    Q_INVOKABLE void stop();
    // Saves the progress now (only while the opening account is still signed in).
    Q_INVOKABLE void persist();

    // The service's episode list reply read into episodes, ascending by number.
    static QList<Episode> episodesFrom(const JSONValue &reply);
    // The request's User-Agent for a stream: its own "User-Agent" header (that exact key), else
    // the default.
    static QString userAgent(const Stream &stream);

signals:
    void streamsChanged();
    void episodesChanged();
    void episodeChanged();
    void selectedStreamChanged();
    void loadingChanged();
    void errorChanged();
    void positionChanged();
    void durationChanged();
    void rateChanged();
    void autoNextChanged();
    void animeChanged();

private:
    using ItemId = PlayerEngine::ItemId;
    struct ItemWait;

    QCoro::Task<void> loadEpisodes(qint64 animeID, CancellationToken token);
    // The end of a stamped operation: its failure into `error`, `loading` off, while it is the newest.
    void finish(quint64 stamp, const std::exception_ptr &failure);
    QCoro::Task<void> replace(Stream stream, double position, bool autoplay, quint64 stamp);
    // Puts an item on the engine for the operation `stamp`; the old item's events stop counting.
    ItemId install(const PlayerItemRequest &request, quint64 stamp);
    void removeItem();
    void observeClock();
    void scheduleTick();
    void tick(double seconds);
    // Clock steps shared by the tick and the end of an item: position and duration from the engine.
    void readClock(double seconds);
    void handleReady(ItemId item);
    void handleFailure(ItemId item, const PlayerFailure &failure);
    void handleEnd(ItemId item);
    void settleWait(std::optional<PlayerFailure> failure, bool dropped);
    quint64 newGeneration() { return ++m_generation; }
    double startPosition(qint64 episode, bool startOver, bool useHistory);

    void setStreams(const QList<Stream> &streams);
    void setEpisodes(const QList<Episode> &episodes);
    void setEpisode(qint64 episode);
    void setSelectedStream(const QString &stream);
    void setLoading(bool loading);
    void setError(const std::optional<QString> &error);
    void setPosition(double position);
    void setDuration(double duration);
    void setAnime(const Anime &anime);

    QVariantList streamList() const;
    QVariantList episodeList() const;
    QVariant errorVariant() const;
    QVariant animeVariant() const;

    PlayerEngine *m_engine;
    Clock &m_clock;

    QList<Stream> m_streams;
    QList<Episode> m_episodes;
    qint64 m_episode = 1;
    QString m_selectedStream;
    bool m_loading = false;
    std::optional<QString> m_error;
    double m_position = 0;
    double m_duration = 0;
    float m_rate = 1.0f;
    bool m_autoNext = true;
    std::optional<Anime> m_anime;

    QPointer<AppStore> m_store;
    bool m_clockRunning = false;
    Clock::Alarm m_tickAlarm;
    // The item this controller put on the engine, and the operation that put it there.
    ItemId m_item = 0;
    quint64 m_itemStamp = 0;
    PlayerItemRequest m_itemRequest;
    // An item being opened, waited for by `replace`.
    std::shared_ptr<ItemWait> m_wait;
    quint64 m_generation = 0;
    double m_lastSaved = 0;
    qint64 m_ownerID = 0;
    std::optional<double> m_pendingResumeFraction;
    KeyedTask m_episodesTask;
    // The streams request of the newest load.
    CancellationToken m_streamsToken;
};
