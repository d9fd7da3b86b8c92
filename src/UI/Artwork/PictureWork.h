#pragma once

// PictureWork: picture work off the GUI thread, on a small pool of the app's own (decodes of
// pictures from outside run in helper processes, PictureHelpers, and a picture thread waits for
// each). Quitting never waits for that pool's queue (the application object waits for
// QThreadPool::globalInstance() as it goes, so one stuck job there would hang the exit), and an
// awaiting coroutine gives up after a time limit: no picture keeps a view waiting for ever.
//
//   auto abandon = std::make_shared<PictureHelpers::Abandon>();
//   PictureWork<QImage> decoding([bytes, abandon] { return decode(bytes, abandon); }, std::chrono::seconds(20),
//                                Clock::system(), [abandon] { abandon->now(); });
//   std::optional<QImage> image = co_await decoding;   // on the GUI thread; nothing: time ran out
//
// When the limit passes first, `gaveUp` runs on the GUI thread (a decode in a helper is then
// ended), and a result that comes later is dropped.
//
// Once the application quits (its aboutToQuit, or its object going), jobs still queued are
// dropped and a job that starts anyway does no work; as the application object goes, every
// picture helper is ended, which ends the decodes running, and the jobs still running (the app's
// own bounded work: reading a picked file, encoding an avatar) are waited for.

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
// Starts the picture helpers from a picture thread (they die with the thread that started them,
// and these live as long as the process), off the GUI thread.
void startHelpers();

} // namespace PictureWorkers

template<typename T>
class PictureWork
{
public:
    PictureWork(std::function<T()> work, Clock::Duration limit, Clock &clock = Clock::system(),
                std::function<void()> gaveUp = {})
        : m_work(std::move(work)), m_limit(limit), m_clock(clock), m_gaveUp(std::move(gaveUp))
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        const std::shared_ptr<State> state = m_state;
        state->handle = handle;
        // Whichever comes first, the result or the limit, resumes once.
        state->alarm = m_clock.schedule(m_limit, [state, gaveUp = m_gaveUp] {
            if (std::exchange(state->done, true))
                return;
            state->alarm.reset();
            if (gaveUp)
                gaveUp();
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
    std::function<void()> m_gaveUp;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
