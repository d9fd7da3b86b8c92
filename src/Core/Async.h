#pragma once

// Async work on the GUI thread: coroutines (QCoro::Task) with our own cancellation.
//
// Errors travel as exceptions through co_await. A cancelled await throws `Cancelled`, which is
// never shown: `errorMessage()` gives no text for it and the text of any other error.
//
//   CancellationToken token;                 // owned by a screen/controller; copies share state
//   co_await sleep(5s, token, clock);        // throws Cancelled as soon as token.cancel() runs
//   token.cancel();                          // aborts registered replies, wakes sleeps
//
//   KeyedTask m_load;                        // a task tied to a screen and keyed by a value
//   m_load.start(animeID, [self = QPointer(this)](CancellationToken token) -> QCoro::Task<> {
//       auto reply = co_await client.send(request, token);
//       auto *me = alive(self);              // after EVERY co_await: check the guard first
//       me->apply(reply);
//   });                                      // a new key or ~KeyedTask cancels the old run
//
//   detach([self = QPointer(this)]() -> QCoro::Task<> { ... });   // outlives its screen
//
// Rules: resumption always goes through the event loop (never inside cancel() or a destructor),
// so after a co_await a destroyed owner's QPointer is already null. Coroutine lambdas must take
// what they need by value: start()/detach() keep the lambda alive until the coroutine ends.
// Sleeps run on a `Clock`; tests pass a ManualClock (tests/Support) and advance virtual time.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// The one cancellation error. Screens drop it silently.
class Cancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "cancelled"; }
};

// The text a screen shows for a failure, or nothing for a cancellation.
std::optional<QString> errorMessage(const std::exception_ptr &error);

// A shared cancellation flag with callbacks. Copies refer to the same state.
class CancellationToken
{
public:
    // Dropping a subscription unregisters its callback.
    using Subscription = std::shared_ptr<void>;

    CancellationToken();

    // Idempotent. Runs every registered callback once, synchronously.
    void cancel();
    bool isCancelled() const;
    void throwIfCancelled() const;

    // `callback` runs when the token is cancelled (at once when it already is). Callbacks must
    // not resume coroutines directly; use resumeLater().
    [[nodiscard]] Subscription onCancel(std::function<void()> callback) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// A monotonic clock that can also wake code later.
class Clock
{
public:
    using Duration = std::chrono::milliseconds;
    // Dropping an alarm before it rings cancels it.
    using Alarm = std::shared_ptr<void>;

    virtual ~Clock() = default;
    virtual Duration now() const = 0;
    // Rings once, `delay` from now, from the event loop (or from ManualClock::advance in tests).
    [[nodiscard]] virtual Alarm schedule(Duration delay, std::function<void()> callback) = 0;

    // Real time, on QTimer and QElapsedTimer.
    static Clock &system();
};

// Waits `delay` on `clock`; throws Cancelled when the token is or becomes cancelled.
QCoro::Task<void> sleep(Clock::Duration delay, CancellationToken token = {}, Clock &clock = Clock::system());

// Resumes `handle` from the event loop, never from inside the caller.
void resumeLater(std::coroutine_handle<> handle);

// The object behind the guard, or Cancelled when it is gone: `auto *me = alive(self);`.
template<typename T>
T *alive(const QPointer<T> &guard)
{
    if (!guard)
        throw Cancelled();
    return guard.data();
}

// Work that runs `object`'s coroutine `method` while the object lives, each argument `{}` (a
// fresh cancellation token); it ends as Cancelled when the object is gone first:
//   detach(guarded(this, &Model::load));
template<typename T, typename... Arguments>
auto guarded(T *object, QCoro::Task<void> (T::*method)(Arguments...))
{
    return [self = QPointer<T>(object), method]() -> QCoro::Task<void> {
        QCoro::Task<void> running = (alive(self)->*method)(Arguments{}...);
        co_await running;
    };
}

// Starts work that is not tied to any screen (button actions, retries). It runs to its end;
// Cancelled ends it quietly, other uncaught errors are logged.
void detach(std::function<QCoro::Task<void>()> work);

// At most one run at a time, keyed by a value. Starting another run, cancel() and the
// destructor cancel the current run's token; the run itself ends at its next await.
class KeyedTask
{
public:
    using Work = std::function<QCoro::Task<void>(CancellationToken)>;

    KeyedTask();
    ~KeyedTask();
    KeyedTask(const KeyedTask &) = delete;
    KeyedTask &operator=(const KeyedTask &) = delete;

    // Cancels the current run and starts `work` with a fresh token (runs eagerly until its
    // first await).
    void start(const QVariant &key, Work work);
    // Starts only when no run is active with an equal key; tells whether it started.
    bool startIfChanged(const QVariant &key, Work work);
    void cancel();

    bool isRunning() const;
    QVariant key() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
