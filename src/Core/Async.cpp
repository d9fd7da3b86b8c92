/*
 * Provides the cancellation, clock, sleep and background-run pieces that GUI-thread coroutines
 * build on. Copies of a CancellationToken share one State that holds the flag and a map of
 * callbacks keyed by increasing ids, and subscriptions erase their entry when dropped. sleep
 * suspends on a SleepAwaiter that races a clock alarm against the token and resumes through the
 * event loop. detach and KeyedTask both hand their work to runToEnd, which swallows Cancelled,
 * logs other std::exception failures and then reports completion.
 */
#include "Core/Async.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QtDebug>

#include <map>
#include <utility>

std::optional<QString> errorMessage(const std::exception_ptr &error)
{
    // A null pointer and a cancellation both give no text, while an exception not derived from
    // std::exception gives an empty string, which still means a failure.
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled &) {
        return std::nullopt;
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QString();
    }
}

// --- CancellationToken

struct CancellationToken::State
{
    bool cancelled = false;
    // Ids only grow, so erasing one subscription's entry never touches another's.
    quint64 nextID = 0;
    std::map<quint64, std::function<void()>> callbacks;
};

CancellationToken::CancellationToken() : m_state(std::make_shared<State>()) {}

void CancellationToken::cancel()
{
    if (m_state->cancelled)
        return;
    m_state->cancelled = true;
    // Taken out first: a callback may drop other subscriptions while we run them.
    auto callbacks = std::exchange(m_state->callbacks, {});
    for (auto &[id, callback] : callbacks)
        callback();
}

bool CancellationToken::isCancelled() const
{
    return m_state->cancelled;
}

void CancellationToken::throwIfCancelled() const
{
    if (m_state->cancelled)
        throw Cancelled();
}

CancellationToken::Subscription CancellationToken::onCancel(std::function<void()> callback) const
{
    // On an already cancelled token the callback runs now and there is nothing to unregister, so
    // the subscription is null.
    if (m_state->cancelled) {
        callback();
        return nullptr;
    }
    const quint64 id = m_state->nextID++;
    m_state->callbacks.emplace(id, std::move(callback));
    // The subscription holds the state weakly and does not keep it alive. Dropping it after
    // cancel() finds the id already taken out.
    std::weak_ptr<State> weak = m_state;
    // A null shared_ptr with a deleter still runs the deleter when its last copy goes, and that
    // run is what unregisters the callback.
    return std::shared_ptr<void>(nullptr, [weak, id](void *) {
        if (auto state = weak.lock())
            state->callbacks.erase(id);
    });
}

// --- Clock

namespace {

class SystemClock final : public Clock
{
public:
    SystemClock() { m_elapsed.start(); }

    // Milliseconds since this clock was first used, not wall time.
    Duration now() const override { return Duration(m_elapsed.elapsed()); }

    Alarm schedule(Duration delay, std::function<void()> callback) override
    {
        auto *timer = new QTimer;
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        // The timer is its own context object, so destroying it also disconnects the callback.
        QObject::connect(timer, &QTimer::timeout, timer, std::move(callback));
        // A negative delay is clamped to 0, and the alarm still rings later from the event loop
        // rather than inline.
        timer->start(std::max<qint64>(0, delay.count()));
        // deleteLater: the alarm may be dropped from inside its own callback.
        return std::shared_ptr<QTimer>(timer, [](QTimer *t) {
            t->stop();
            t->deleteLater();
        });
    }

private:
    QElapsedTimer m_elapsed;
};

} // namespace

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

// --- sleep

void resumeLater(std::coroutine_handle<> handle)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

namespace {

class SleepAwaiter
{
public:
    SleepAwaiter(Clock::Duration delay, CancellationToken token, Clock &clock)
        : m_delay(delay), m_token(std::move(token)), m_clock(clock)
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        // Whichever comes first, the alarm or the cancellation, resumes once.
        auto resumed = std::make_shared<bool>(false);
        auto wake = [resumed, handle] {
            // exchange returns the old flag, so only the first caller gets through.
            if (std::exchange(*resumed, true))
                return;
            resumeLater(handle);
        };
        m_alarm = m_clock.schedule(m_delay, wake);
        // On an already cancelled token, onCancel calls wake at once; the pending alarm then finds
        // the flag set and does nothing.
        m_subscription = m_token.onCancel(wake);
    }

    void await_resume() const noexcept {}

private:
    Clock::Duration m_delay;
    CancellationToken m_token;
    Clock &m_clock;
    // These live in the awaiter inside the suspended frame, so the alarm and the subscription stay
    // registered until the coroutine resumes.
    Clock::Alarm m_alarm;
    CancellationToken::Subscription m_subscription;
};

} // namespace

QCoro::Task<void> sleep(Clock::Duration delay, CancellationToken token, Clock &clock)
{
    // Checked before, so a cancelled token never schedules anything. Checked after, because a
    // cancellation wake resumes the coroutine exactly as the alarm does.
    token.throwIfCancelled();
    co_await SleepAwaiter(delay, token, clock);
    token.throwIfCancelled();
}

// --- detached and keyed runs

namespace {

// `work` is a parameter, so it lives in this frame: a lambda's captures outlast its caller.
QCoro::Task<void> runToEnd(std::function<QCoro::Task<void>(CancellationToken)> work, CancellationToken token,
                           std::function<void()> finished)
{
    try {
        co_await work(token);
    } catch (const Cancelled &) {
    } catch (const std::exception &failure) {
        qWarning("Unhandled error in a background task: %s", failure.what());
    }
    // Runs after success, cancellation and a logged failure alike.
    if (finished)
        finished();
}

} // namespace

void detach(std::function<QCoro::Task<void>()> work)
{
    // The fresh token is held by nobody else, so a detached run is never cancelled from outside.
    runToEnd([work = std::move(work)](CancellationToken) { return work(); }, CancellationToken(), {});
}

struct KeyedTask::State
{
    QVariant key;
    CancellationToken token;
    // Each start bumps this, and a finishing run compares the generation it captured against it.
    quint64 generation = 0;
    bool running = false;
};

KeyedTask::KeyedTask() : m_state(std::make_shared<State>()) {}

KeyedTask::~KeyedTask()
{
    cancel();
}

void KeyedTask::start(const QVariant &key, Work work)
{
    // The old token is cancelled before it is replaced, so the old run still sees its own token
    // cancelled.
    cancel();
    m_state->key = key;
    m_state->token = CancellationToken();
    m_state->running = true;
    const quint64 generation = ++m_state->generation;
    std::weak_ptr<State> weak = m_state;
    // Run 1 is cancelled and run 2 starts (generation 2); when run 1 finishes it sees 1 ≠ 2 and
    // leaves running true. A completion that comes after the KeyedTask is gone does nothing.
    runToEnd(std::move(work), m_state->token, [weak, generation] {
        auto state = weak.lock();
        if (state && state->generation == generation)
            state->running = false;
    });
}

bool KeyedTask::startIfChanged(const QVariant &key, Work work)
{
    // An equal key blocks only while a run is active, so a finished or cancelled run with the same
    // key starts again.
    if (m_state->running && m_state->key == key)
        return false;
    start(key, std::move(work));
    return true;
}

void KeyedTask::cancel()
{
    m_state->token.cancel();
    // Cleared at once, although the run only stops at its next await.
    m_state->running = false;
}

bool KeyedTask::isRunning() const
{
    return m_state->running;
}

QVariant KeyedTask::key() const
{
    return m_state->key;
}
