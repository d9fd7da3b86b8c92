#pragma once

// MpvEngine: the PlayerEngine on libmpv. Create it on the GUI thread once per player and keep it
// as long as the player shows; mpv's events are taken from its wakeup callback onto this thread.
//
// Service-supplied URLs are opened locked down: no scripts, no config files, no external
// downloader, certificates verified, and only https (nested requests: https only) or a local file
// (nested: local files only). Any other address, also one a playlist leads to, fails as refused.
// Network requests go through a TunnelProxy of the item's own (only this engine can use it), so
// that a redirect to plain http sends nothing and a host other than the item's own, also one a
// playlist names, is reached only when it is public and on port 443; an item that fails when the
// latest of its requests that failed was such a refusal fails as refused (a failure after another
// request failed otherwise is that failure; requests that went through meanwhile, another
// variant's among them, change nothing). A failed item stops, so mpv never moves on to a
// playlist's next entry by itself.
//
//   MpvEngine::Options options;
//   options.headless = true;                 // tests: no audio output
//   options.tlsCaFile = "/path/to/ca.pem";   // trust a test certificate
//   MpvEngine engine(options);
//   engine.load({QUrl("https://..."), 12.5, "Mivora-iOS/1.0"});
//
// Pictures: video is decoded into no output until a render item (VideoSurface, src/UI) creates
// a render context on core() and calls attachVideo(); detachVideo() before the context goes
// lets the current item play on without a picture instead of losing its video track.

#include "Playback/PlayerEngine.h"

#include <QHash>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>

struct mpv_handle;
struct mpv_event;
class TunnelProxy;

// The mpv instance of an engine. A render context must be freed before its mpv instance, and a
// render item frees it on the render thread, maybe after the engine is gone: so the item keeps
// the instance alive as long as its context exists.
struct MpvCore
{
    explicit MpvCore(mpv_handle *handle) : handle(handle) {}
    ~MpvCore();
    MpvCore(const MpvCore &) = delete;
    MpvCore &operator=(const MpvCore &) = delete;

    mpv_handle *const handle;
};

class MpvEngine : public PlayerEngine
{
    Q_OBJECT
public:
    // What one line of mpv's log says of a request of the item: refused by its tunnel (true),
    // failed otherwise (false), or nothing (no value). FFmpeg names the layer whose answer
    // failed: "httpproxy" is the tunnel's own answer to a tunnel asked for, "http" a plain
    // request, which only ever reaches the tunnel; "https" is the host's own answer.
    static std::optional<bool> requestRefusal(const QByteArray &prefix, const QByteArray &text);

    enum class VideoOutput {
        None,    // never any picture
        Render,  // mpv's render API, drawn by a Qt Quick item once it attaches
    };

    struct Options
    {
        // No audio output (tests, benchmarks). Without a sound card the default output falls
        // back to none by itself. The picture follows `video`.
        bool headless = false;
        VideoOutput video = VideoOutput::Render;
        // PEM file of extra trusted certificates; empty: the system's.
        QString tlsCaFile;
        // Interval of the periodic time report.
        int reportIntervalMs = 1000;
    };

    explicit MpvEngine(const Options &options, QObject *parent = nullptr);
    explicit MpvEngine(QObject *parent = nullptr);
    ~MpvEngine() override;

    ItemId load(const PlayerItemRequest &request) override;
    void unload() override;
    ItemId currentItem() const override { return m_item; }

    void play() override;
    void pause() override;
    void setRate(double rate) override;
    double rate() const override { return m_rate; }
    void seek(double seconds, SeekMode mode) override;

    double position() const override;
    double duration() const override;
    TimeControl timeControl() const override;

    // The mpv handle, for a render context; null when mpv could not start.
    mpv_handle *handle() const { return m_mpv; }
    // The same, shared with a render item; null when mpv could not start.
    std::shared_ptr<MpvCore> core() const { return m_core; }
    // A render context on core() exists now: the picture goes to it. Nothing with VideoOutput::None.
    void attachVideo();
    // The render context is about to go: the picture goes nowhere, the item plays on.
    void detachVideo();
    bool videoAttached() const { return m_videoAttached; }

private:
    void drainEvents();
    void handleEvent(const mpv_event &event);
    void handleHook(quint64 hookId);
    void openEntry(double start, bool paused);
    void sendSeek(double seconds, SeekMode mode);
    // The item fails and stops. One whose failure a refusal by its tunnel may explain
    // (`mayBeARefusal`) is reported once the wake-up's events are read, as refused when the latest
    // of its requests that failed was refused.
    void fail(const PlayerFailure &failure, bool mayBeARefusal = false);
    void finish();
    void report();
    bool ownsStreamEntry() const;

    struct Seek
    {
        double seconds;
        SeekMode mode;
    };

    mpv_handle *m_mpv = nullptr;
    std::shared_ptr<MpvCore> m_core;
    // Every network request of the current item goes through it; none while no network item is
    // loaded or after it failed. A render item may keep mpv a little longer than the engine; the
    // destructor stops mpv, so nothing needs the tunnel after it.
    std::unique_ptr<TunnelProxy> m_proxy;
    bool m_videoAttached = false;
    Options m_options;
    std::atomic_bool m_wakeupQueued = false;
    QTimer m_reportTimer;

    ItemId m_lastItem = 0;
    ItemId m_item = 0;
    PlayerItemRequest m_request;
    // mpv playlist entries of the current item: the one it was loaded as, those a playlist redirect
    // put in its place, and the one it was reopened as after its end.
    QSet<qint64> m_entries;
    // The entry mpv's event stream is on now (from its start to its end); 0 between entries.
    qint64 m_streamEntry = 0;
    // An entry whose address was refused as mpv was about to open it.
    qint64 m_refusedEntry = 0;
    // The latest failed request of the current item, as mpv's log reports it, was refused.
    bool m_lastFailureRefused = false;
    struct HeldFailure
    {
        ItemId item;
        PlayerFailure failure;
    };
    std::optional<HeldFailure> m_heldFailure;
    std::optional<Seek> m_pendingSeek;
    double m_seekTarget = 0;

    bool m_paused = false;
    double m_rate = 1.0;
    double m_position = 0;
    double m_duration = 0;
    bool m_ready = false;     // the current item opened
    bool m_started = false;   // its first frame is ready (mpv's playback restart)
    bool m_seeking = false;
    bool m_coreIdle = true;
    bool m_cacheWait = false;
    bool m_ended = false;
    bool m_failed = false;
};
