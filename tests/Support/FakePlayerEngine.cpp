/*
 * Keeps one current item's state in plain fields and changes it only through the controller's
 * commands or the test's scripted events, emitting signals tagged with the current item id. The
 * scripted events return early when no item is loaded, so an unloaded engine emits nothing for
 * them.
 */
#include "Support/FakePlayerEngine.h"

PlayerEngine::ItemId FakePlayerEngine::load(const PlayerItemRequest &request)
{
    loads << request;
    // Ids come from a counter that unload never resets, so each load gets an id unlike any earlier
    // one, and 0 stays free to mean no item.
    m_item = ++m_lastItem;
    // A negative start is clamped: a start of -5 plays from 0. Duration stays NaN until makeReady
    // or setDuration gives one.
    m_position = std::max(request.start, 0.0);
    m_duration = qQNaN();
    m_paused = request.paused;
    // An unpaused load waits until makeReady, so timeControl reports Waiting rather than Playing
    // until then.
    m_waiting = !request.paused;
    m_ended = false;
    publishTimeControl();
    return m_item;
}

void FakePlayerEngine::unload()
{
    ++unloads;
    m_item = 0;
    m_position = 0;
    m_duration = 0;
    resetTimeControl();
}

void FakePlayerEngine::play()
{
    ++plays;
    m_paused = false;
    publishTimeControl();
}

void FakePlayerEngine::pause()
{
    ++pauses;
    m_paused = true;
    publishTimeControl();
}

void FakePlayerEngine::setRate(double rate)
{
    m_rate = rate;
}

void FakePlayerEngine::seek(double seconds, SeekMode mode)
{
    // Only records the call: the position stays where it was until the test reports a new time.
    seeks << SeekCall{m_item, seconds, mode};
}

PlayerEngine::TimeControl FakePlayerEngine::timeControl() const
{
    if (!m_item || m_paused || m_ended)
        return TimeControl::Paused;
    return m_waiting ? TimeControl::Waiting : TimeControl::Playing;
}

void FakePlayerEngine::makeReady(double duration)
{
    if (!m_item)
        return;
    m_waiting = false;
    setDuration(duration);
    emit itemReady(m_item);
    publishTimeControl();
}

void FakePlayerEngine::setDuration(double seconds)
{
    if (!m_item)
        return;
    m_duration = seconds;
    emit durationChanged(m_item, seconds);
}

void FakePlayerEngine::report(double seconds)
{
    if (!m_item)
        return;
    m_position = seconds;
    emit timeReported(m_item, seconds);
}

void FakePlayerEngine::setWaiting(bool waiting)
{
    m_waiting = waiting;
    publishTimeControl();
}

void FakePlayerEngine::finish()
{
    if (!m_item)
        return;
    m_ended = true;
    m_paused = true;
    // The position jumps to the end only when a duration is known, so a finish with the NaN
    // duration left by load keeps the last reported position.
    if (std::isfinite(m_duration) && m_duration > 0)
        m_position = m_duration;
    publishTimeControl();
    emit ended(m_item);
}

void FakePlayerEngine::fail(PlayerFailure::Kind kind)
{
    if (m_item)
        emit failed(m_item, PlayerFailure::of(kind));
}
