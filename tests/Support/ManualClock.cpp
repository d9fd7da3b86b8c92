/*
 * Keeps alarms in a multimap keyed by due time and a running sequence number, so alarms due at the
 * same moment ring in the order they were set. The map holds only weak pointers: an entry whose
 * last owner is gone is skipped when due and is not counted as pending.
 */
#include "Support/ManualClock.h"

#include <QCoreApplication>
#include <QEvent>

Clock::Alarm ManualClock::schedule(Duration delay, std::function<void()> callback)
{
    // A negative delay is clamped to 0, so the alarm rings on the next advance, even one of step
    // 0.
    auto entry = std::make_shared<Entry>(Entry{m_now + std::max(delay, Duration(0)), std::move(callback)});
    m_alarms.emplace(std::make_pair(entry->due, m_order++), entry);
    return entry;
}

void ManualClock::advance(Duration step)
{
    const Duration target = m_now + step;
    // Resumptions are queued on the event loop; run them so woken code can set new alarms.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    while (!m_alarms.empty() && m_alarms.begin()->first.first <= target) {
        auto node = m_alarms.extract(m_alarms.begin());
        auto entry = node.mapped().lock();
        if (!entry)
            continue;
        // Time steps to each alarm's due time before its callback runs, so woken code sees that
        // time; max keeps time from going backwards.
        m_now = std::max(m_now, entry->due);
        auto callback = std::move(entry->callback);
        callback();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
    m_now = target;
}

int ManualClock::pendingAlarms() const
{
    int count = 0;
    for (const auto &[key, entry] : m_alarms)
        count += entry.expired() ? 0 : 1;
    return count;
}
