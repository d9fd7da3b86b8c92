#pragma once

// PlayerEngine: the one media player a playback controller drives. It holds at most one item at a
// time; `load` replaces the current item and answers the new item's id. Every signal names the
// item it belongs to, and an engine emits nothing for an item that is no longer current, so an
// old item's end or failure never reaches a newer one (receivers may still compare the id).
//
// Life of an item:  load -> itemReady (opened, at its start position) -> timeReported ... ->
// ended (played to its end; position stays at the end, a later seek reopens it at the target)
// or failed (before or after itemReady; the item stays current but plays nothing).
//
// All calls and signals are on the GUI thread. Real backend: MpvEngine; test backend:
// FakePlayerEngine (tests/Support).

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

// What an item is opened with.
struct PlayerItemRequest
{
    // https, or file for a local file (offline episodes). Anything else fails as refused.
    QUrl url;
    // Seconds from the beginning, reached exactly before the first frame; 0 or less: the beginning.
    double start = 0;
    // Sent on every request of the item: master playlist, variant playlists, segments.
    QString userAgent;
    // Further request headers of the stream, sent like the User-Agent. A "User-Agent" here (any
    // letter case) is ignored; a header with a line break or an invalid name is dropped.
    QList<QPair<QString, QString>> headers;
    // Install the item without starting playback.
    bool paused = false;
};

struct PlayerFailure
{
    enum class Kind {
        Refused,      // the address is outside what the player may open
        NotFound,     // a local file that does not exist
        Unsupported,  // opened, but nothing in it can be played
        LoadFailed,   // the network or the server failed
        Playback,     // failed while playing
    };
    Kind kind = Kind::Playback;
    // The viewer-facing Russian text.
    QString message;

    // A failure of that kind with its standard text.
    static PlayerFailure of(Kind kind);
};

class PlayerEngine : public QObject
{
    Q_OBJECT
public:
    // 0 is no item; ids grow with every load and are never reused by one engine.
    using ItemId = quint64;

    enum class TimeControl {
        Paused,   // paused, ended, or no item
        Waiting,  // asked to play, waiting for data (opening, seeking, buffering)
        Playing,  // frames are advancing
    };
    Q_ENUM(TimeControl)

    enum class SeekMode {
        Exact,    // to the very time asked for
        Default,  // the engine may land on a nearby key frame (quicker)
    };
    Q_ENUM(SeekMode)

    using QObject::QObject;

    // Replaces the current item (the old one is dropped without an `ended`).
    virtual ItemId load(const PlayerItemRequest &request) = 0;
    // Drops the current item; afterwards there is none.
    virtual void unload() = 0;
    virtual ItemId currentItem() const = 0;

    virtual void play() = 0;
    virtual void pause() = 0;
    // Speed of every later playback; takes effect at once while playing. Survives item changes.
    virtual void setRate(double rate) = 0;
    virtual double rate() const = 0;
    // Returns at once; the position follows (`timeReported` after the seek lands).
    virtual void seek(double seconds, SeekMode mode) = 0;

    // Seconds of the current item; 0 without an item.
    virtual double position() const = 0;
    // Length of the current item in seconds: NaN while unknown, 0 without an item.
    virtual double duration() const = 0;
    virtual TimeControl timeControl() const = 0;

signals:
    // The item opened and sits at its start position; `duration()` is known from here on when the
    // medium has a length.
    void itemReady(PlayerEngine::ItemId item);
    // The periodic time report (an interval set on the engine), and also right after the item
    // starts, after every seek lands, and once at the end.
    void timeReported(PlayerEngine::ItemId item, double seconds);
    void durationChanged(PlayerEngine::ItemId item, double seconds);
    void timeControlChanged(PlayerEngine::ItemId item, PlayerEngine::TimeControl state);
    // Played to its end. Once per time the end is reached.
    void ended(PlayerEngine::ItemId item);
    void failed(PlayerEngine::ItemId item, const PlayerFailure &failure);

protected:
    // Emits timeControlChanged for the current item when timeControl() differs from what was
    // last published; a backend calls it after every change of its state.
    void publishTimeControl();
    // Forgets the published state (no item any more).
    void resetTimeControl() { m_publishedState = TimeControl::Paused; }

private:
    TimeControl m_publishedState = TimeControl::Paused;
};

Q_DECLARE_METATYPE(PlayerFailure)
