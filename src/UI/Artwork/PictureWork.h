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

#include "Core/Async.h"
#include "Core/OffThread.h"

#include <QThreadPool>

#include <chrono>
#include <coroutine>
#include <functional>
#include <optional>

namespace PictureWorkers {

// The app's picture pool, made on first use and never destroyed (so never waited for).
QThreadPool &pool();

} // namespace PictureWorkers

// Work on the picture pool, awaited up to a limit on `clock`: the limit cancels the wait.
template<typename T>
class PictureWork
{
public:
    PictureWork(std::function<T()> work, Clock::Duration limit, Clock &clock = Clock::system())
        : m_work(std::move(work), m_token, PictureWorkers::pool()), m_limit(limit), m_clock(clock)
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        m_alarm = m_clock.schedule(m_limit, [token = m_token]() mutable { token.cancel(); });
        m_work.await_suspend(handle);
    }

    std::optional<T> await_resume()
    {
        m_alarm.reset();
        try {
            return m_work.await_resume();
        } catch (const Cancelled &) {
            return std::nullopt;
        }
    }

private:
    CancellationToken m_token; // before m_work, which watches it
    OffThreadAwaiter<T> m_work;
    Clock::Duration m_limit;
    Clock &m_clock;
    Clock::Alarm m_alarm;
};
