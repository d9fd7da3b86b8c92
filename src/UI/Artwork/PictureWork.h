#pragma once

// PictureWork: decoding and encoding pictures off the GUI thread, on a small pool of the app's
// own. Quitting never waits for that pool (the application object waits for
// QThreadPool::globalInstance() as it goes, so one stuck job there would hang the exit), and an
// awaiting coroutine gives up after a time limit: no picture keeps a view waiting for ever.
//
//   PictureWork<QImage> decoding([bytes] { return decode(bytes); }, std::chrono::seconds(20));
//   std::optional<QImage> image = co_await decoding;   // on the GUI thread; nothing: time ran out
//
// A job that outlives its limit runs on and its result is dropped. The pool has a few threads:
// work that hangs takes one of them, never the GUI thread or the exit.
//
// Once the application quits (its aboutToQuit, or its object going), jobs still queued are
// dropped and a job that starts anyway does no work; the application object's end waits a few
// seconds at most for the jobs already running, so that what they use (image plugins, Qt's
// globals) is not destroyed under them. A job still running after that never sees them go: the
// process then ends as exit() begins (with its exit status), before any static destructor or
// plugin unloading runs.

#include "Core/Async.h"

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace PictureWorkers {

// The app's picture pool, made on first use and never destroyed (so never waited for).
QThreadPool &pool();
// Lives on the GUI thread as long as the process; results come back through its event queue.
QObject &mailbox();
// True from the moment the application quits; no job starts its work after that.
bool quitting();

} // namespace PictureWorkers

template<typename T>
class PictureWork
{
public:
    PictureWork(std::function<T()> work, Clock::Duration limit, Clock &clock = Clock::system())
        : m_work(std::move(work)), m_limit(limit), m_clock(clock)
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        const std::shared_ptr<State> state = m_state;
        state->handle = handle;
        // Whichever comes first, the result or the limit, resumes once.
        state->alarm = m_clock.schedule(m_limit, [state] {
            if (std::exchange(state->done, true))
                return;
            state->alarm.reset();
            resumeLater(state->handle);
        });
        QObject *mailbox = &PictureWorkers::mailbox();
        PictureWorkers::pool().start([state, mailbox, work = m_work] {
            if (PictureWorkers::quitting())
                return;
            T value = work();
            if (PictureWorkers::quitting())
                return; // nobody is left to resume
            QMetaObject::invokeMethod(
                mailbox,
                [state, value = std::move(value)]() mutable {
                    if (std::exchange(state->done, true))
                        return;
                    state->alarm.reset();
                    state->result = std::move(value);
                    state->handle.resume();
                },
                Qt::QueuedConnection);
        });
    }

    std::optional<T> await_resume() { return std::move(m_state->result); }

private:
    // Touched on the GUI thread only; the job merely carries it back there.
    struct State
    {
        std::coroutine_handle<> handle;
        std::optional<T> result;
        bool done = false;
        Clock::Alarm alarm;
    };

    std::function<T()> m_work;
    Clock::Duration m_limit;
    Clock &m_clock;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
