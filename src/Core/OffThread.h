#pragma once

// offThread: long pure work (decoding a large reply) on a worker thread, awaited from the GUI
// thread without blocking it.
//
//   QCoro::Task<JSONValue> decoding = offThread<JSONValue>([bytes] { return decode(bytes); }, token);
//   const JSONValue value = co_await decoding;   // resumes from the GUI thread's event loop
//
// The work gets only what it captures by value and touches no object of the GUI thread; its
// exception comes back through co_await. A cancelled token resumes the awaiting coroutine at
// once (through the event loop) with Cancelled; work that has not started by then never runs,
// work already running runs to its end on the worker and its result is freed off the GUI
// thread. Guard after the co_await as after any other.
//
// The work runs on workerPool(), a small pool of our own: each of its threads keeps a JSON
// parser sized for the largest reply it has read, so their number stays low. Work that holds
// several times its input while it runs (a reply of megabytes) goes to largeWorkPool() with the
// size of that input: such work runs side by side while the inputs running add up to no more than
// kLargeWorkBudgetBytes, and an input larger than that runs alone. So a few replies arriving
// together never hold more than the largest reply the service may send would alone, and two
// pages of megabytes do not wait for each other. Quitting waits for the work in flight, which is
// always bounded.
//
// releaseOffGUIThread() hands over any large value the GUI thread is done with:
//
//   releaseOffGUIThread(std::move(rows));   // a stale page: its titles are freed on a worker

#include "Core/Async.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

QThreadPool &workerPool();
// For work that holds several times its input while it runs (decoding a reply of megabytes),
// started with the size of its input: see kLargeWorkBudgetBytes.
QThreadPool &largeWorkPool();
// What the inputs of the work running on largeWorkPool() may add up to at once: half the
// largest reply, so that the hostile service's several replies of megabytes still mostly take
// turns, and what they hold at the peak stays near what one of them holds.
constexpr qsizetype kLargeWorkBudgetBytes = 8 * 1024 * 1024;
// The budget, in KiB of input; work waits for its share on its thread, before it starts, and
// stops waiting once its caller gives up.
class LargeWorkBudget
{
public:
    explicit LargeWorkBudget(int kibibytes) : m_available(kibibytes) {}

    // Waits until `share` is free and takes it, or until `cancelled` is set (then takes
    // nothing and returns false).
    bool acquire(int share, const std::atomic<bool> &cancelled);
    void acquire(int share);
    void release(int share);
    int available() const;
    // Wakes the waiting work to look at its cancelled flag again.
    void wake();

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    int m_available;
};
LargeWorkBudget &largeWorkBudget();
// How many pieces of work are waiting for their share now.
std::atomic<int> &largeWorkWaiting();

// Large work and frees handed to workers, counted: when the last of a burst ends, the heaps
// give their free pages back (what a reply of megabytes and its tree took would otherwise stay
// resident in them). Work counted with heapWorkStarted() calls heapWorkEnded() as it ends.
void heapWorkStarted();
void heapWorkEnded();

// Runs `callback` on the GUI thread's event loop; dropped when the application is gone.
void postToEventLoop(std::function<void()> callback);

// Runs `job` on a worker when called on the GUI thread of a running application, else in
// place: for freeing what takes long to free (a large tree or list), never for work that must
// happen before the caller goes on.
void freeOffGUIThread(std::function<void()> job);

// Hands `value` to a worker to be destroyed there (in place off the GUI thread). The caller's
// copy is gone at once; shared parts that others still hold stay alive with them.
template<typename T>
void releaseOffGUIThread(T &&value)
{
    // Held by a plain pointer: however the job is passed on, nothing else owns the value.
    auto *held = new std::decay_t<T>(std::forward<T>(value));
    freeOffGUIThread([held] { delete held; });
}

// A value the GUI thread may turn out not to want (a reply that comes too late): unless taken,
// it is freed off the GUI thread when the holder goes.
//
//   FreedOffGUIThread<Page> held(std::move(page));
//   checkStillWanted();            // may throw: the page is freed on a worker
//   apply(held.take());
template<typename T>
class FreedOffGUIThread
{
public:
    explicit FreedOffGUIThread(T value) : m_value(std::move(value)) {}
    FreedOffGUIThread(const FreedOffGUIThread &) = delete;
    FreedOffGUIThread &operator=(const FreedOffGUIThread &) = delete;
    ~FreedOffGUIThread()
    {
        if (m_value)
            releaseOffGUIThread(std::move(*m_value));
    }

    T take()
    {
        T value = std::move(*m_value);
        m_value.reset();
        return value;
    }

private:
    std::optional<T> m_value;
};

template<typename T>
class OffThreadAwaiter
{
public:
    OffThreadAwaiter(std::function<T()> work, CancellationToken token, QThreadPool &pool, qsizetype inputBytes = 0)
        : m_state(std::make_shared<State>()), m_token(std::move(token)), m_pool(pool), m_inputBytes(inputBytes)
    {
        m_state->work = std::move(work);
    }

    bool await_ready() const { return m_token.isCancelled(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        const std::shared_ptr<State> state = m_state;
        state->handle = handle;
        // The result or the cancellation, whichever comes first, resumes; both from the loop.
        // `resumed` and `subscription` are touched on the GUI thread only.
        const auto resume = [state] {
            if (std::exchange(state->resumed, true)) {
                // The second call: the worker has written its result, which nobody takes now.
                if (std::optional<T> unused = std::exchange(state->value, std::nullopt))
                    releaseOffGUIThread(std::move(*unused));
                return;
            }
            state->subscription.reset();
            state->handle.resume();
        };
        const bool budgeted = budgetShare() > 0;
        state->subscription = m_token.onCancel([state, resume, budgeted] {
            state->cancelled.store(true);
            if (budgeted)
                largeWorkBudget().wake(); // its thread is not held behind others' work
            postToEventLoop(resume);
        });
        if (budgeted)
            heapWorkStarted();
        m_pool.start([state, resume, share = budgetShare(), budgeted] {
            const BudgetHold hold(share, state->cancelled);
            // Work that waited its turn after its caller gave up is not worth doing.
            if (hold.held && !state->cancelled.load()) {
                try {
                    state->value.emplace(state->work());
                } catch (...) {
                    state->error = std::current_exception();
                }
            }
            state->work = nullptr; // the input goes with it
            postToEventLoop(resume);
            if (budgeted)
                heapWorkEnded();
        });
    }

    T await_resume()
    {
        // After a cancellation the worker may still be writing the result: never read it then.
        m_token.throwIfCancelled();
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        T value = std::move(*m_state->value);
        m_state->value.reset();
        return value;
    }

private:
    // The KiB of the large-work budget this work waits for; none elsewhere.
    int budgetShare() const
    {
        if (&m_pool != &largeWorkPool() || m_inputBytes <= 0)
            return 0;
        return int((std::min(m_inputBytes, kLargeWorkBudgetBytes) + 1023) / 1024);
    }

    struct BudgetHold
    {
        BudgetHold(int share, const std::atomic<bool> &cancelled) : share(share)
        {
            if (share <= 0)
                return;
            ++largeWorkWaiting();
            held = largeWorkBudget().acquire(share, cancelled);
            --largeWorkWaiting();
        }
        BudgetHold(const BudgetHold &) = delete;
        BudgetHold &operator=(const BudgetHold &) = delete;
        ~BudgetHold()
        {
            if (share > 0 && held)
                largeWorkBudget().release(share);
        }
        const int share;
        bool held = true;
    };

    struct State
    {
        std::function<T()> work;
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> handle;
        bool resumed = false;
        // Set on the GUI thread when the token is cancelled, read by the worker as it starts.
        std::atomic<bool> cancelled = false;
        CancellationToken::Subscription subscription;
    };

    std::shared_ptr<State> m_state;
    CancellationToken m_token;
    QThreadPool &m_pool;
    const qsizetype m_inputBytes;
};

// `inputBytes`: on largeWorkPool(), the size of what the work holds several times while it runs.
template<typename T>
QCoro::Task<T> offThread(std::function<T()> work, CancellationToken token = {}, QThreadPool &pool = workerPool(),
                         qsizetype inputBytes = 0)
{
    OffThreadAwaiter<T> awaiter(std::move(work), std::move(token), pool, inputBytes);
    co_return co_await awaiter;
}
