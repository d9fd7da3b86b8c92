#pragma once

// ManualClock: virtual time for tests. Nothing rings until advance() moves time forward.
//
//   ManualClock clock;
//   auto poll = startPollingEvery5s(clock);      // code under test sleeps on `clock`
//   clock.advance(std::chrono::seconds(5));      // rings due alarms in time order and runs the
//                                                // coroutines they resume before returning

#include "Core/Async.h"

#include <map>

class ManualClock final : public Clock
{
public:
    Duration now() const override { return m_now; }
    Alarm schedule(Duration delay, std::function<void()> callback) override;

    // Moves time forward by `step`, ringing every alarm that falls due on the way (alarms set
    // by the woken code ring too when they fall within the step).
    void advance(Duration step);
    // Alarms still waiting.
    int pendingAlarms() const;

private:
    struct Entry
    {
        Duration due;
        std::function<void()> callback;
    };
    Duration m_now{0};
    quint64 m_order = 0;
    std::multimap<std::pair<Duration, quint64>, std::weak_ptr<Entry>> m_alarms;
};
