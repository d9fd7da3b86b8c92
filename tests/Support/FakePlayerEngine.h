#pragma once

// FakePlayerEngine: a PlayerEngine the test drives by hand, for the controller's timing cases.
// It records what it was asked to do and emits only what the test scripts:
//
//   FakePlayerEngine engine;
//   controller.open(...);                      // -> engine.loads.last()
//   engine.makeReady(1440);                    // the item opened, 24 min long
//   engine.report(15);                         // a time report at 15 s
//   engine.finish();                           // played to its end
//
// Like the real engine it emits nothing for an item that is no longer current; `emitEnded` and
// `emitFailed` send events for any id, to check that a receiver also compares ids itself.

#include "Playback/PlayerEngine.h"

class FakePlayerEngine : public PlayerEngine
{
    Q_OBJECT
public:
    struct SeekCall
    {
        ItemId item;
        double seconds;
        SeekMode mode;
    };

    using PlayerEngine::PlayerEngine;

    ItemId load(const PlayerItemRequest &request) override;
    void unload() override;
    ItemId currentItem() const override { return m_item; }
    void play() override;
    void pause() override;
    void setRate(double rate) override;
    double rate() const override { return m_rate; }
    void seek(double seconds, SeekMode mode) override;
    double position() const override { return m_item ? m_position : 0; }
    double duration() const override { return m_item ? m_duration : 0; }
    TimeControl timeControl() const override;

    // What the engine was asked.
    QList<PlayerItemRequest> loads;
    QList<SeekCall> seeks;
    int unloads = 0;
    int plays = 0;
    int pauses = 0;

    // Scripted events of the current item.
    void makeReady(double duration = qQNaN());
    void setDuration(double seconds);
    void report(double seconds);
    void setWaiting(bool waiting);
    void finish();
    void fail(PlayerFailure::Kind kind);
    // Events for any item, current or not.
    void emitEnded(ItemId item) { emit ended(item); }
    void emitFailed(ItemId item, const PlayerFailure &failure) { emit failed(item, failure); }

private:
    ItemId m_lastItem = 0;
    ItemId m_item = 0;
    double m_position = 0;
    double m_duration = 0;
    double m_rate = 1;
    bool m_paused = true;
    bool m_waiting = false;
    bool m_ended = false;
};
