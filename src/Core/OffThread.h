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
// several times its input while it runs (a reply of megabytes) goes to largeWorkPool(), one at
// a time, so a few such replies arriving together never hold all that memory at once. Quitting
// waits for the work in flight, which is always bounded.
//
// releaseOffGUIThread() hands over any large value the GUI thread is done with:
//
//   releaseOffGUIThread(std::move(rows));   // a stale page: its titles are freed on a worker

#include "Core/Async.h"

#include <QThreadPool>

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

QThreadPool &workerPool();
// One thread: for work that holds several times its input while it runs (decoding a reply of
// megabytes), so that a few such replies arriving together never hold it all at once.
QThreadPool &largeWorkPool();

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
    OffThreadAwaiter(std::function<T()> work, CancellationToken token, QThreadPool &pool)
        : m_state(std::make_shared<State>()), m_token(std::move(token)), m_pool(pool)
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
        state->subscription = m_token.onCancel([state, resume] {
            state->cancelled.store(true);
            postToEventLoop(resume);
        });
        m_pool.start([state, resume] {
            // Work that waited its turn in the pool after its caller gave up is not worth doing.
            if (!state->cancelled.load()) {
                try {
                    state->value.emplace(state->work());
                } catch (...) {
                    state->error = std::current_exception();
                }
            }
            state->work = nullptr;
            postToEventLoop(resume);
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
};

template<typename T>
QCoro::Task<T> offThread(std::function<T()> work, CancellationToken token = {}, QThreadPool &pool = workerPool())
{
    OffThreadAwaiter<T> awaiter(std::move(work), std::move(token), pool);
    co_return co_await awaiter;
}
