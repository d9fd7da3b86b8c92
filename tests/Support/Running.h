#pragma once

// Running: drives a coroutine from a test without co_await.
//
//   Running run(client.session().send(request, token));   // starts at once
//   QTRY_VERIFY(server.requests().size() == 1);            // ... do things while it waits ...
//   QVERIFY(run.wait());                                   // event loop until it ends (the event limit)
//   HTTPReply reply = run.value();                         // or rethrows its error
//   auto error = run.errorAs<APIError>();                  // the error, when of that type

#include "Support/EventLimit.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

template<typename T>
class Running
{
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

public:
    explicit Running(QCoro::Task<T> task) : m_state(std::make_shared<State>()) { drive(std::move(task), m_state); }

    bool isFinished() const { return m_state->finished; }

    // A limit given here is only a floor: the wait lasts at least the suite's event limit.
    bool wait(std::chrono::milliseconds limit = {}) const
    {
        QDeadlineTimer deadline(TestTime::eventLimit(limit));
        // Sleeps until an event comes instead of spinning; the tick wakes it to check the limit.
        QTimer tick;
        tick.start(50);
        while (!m_state->finished && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return m_state->finished;
    }

    Stored value() const
    {
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        return *m_state->value;
    }

    std::exception_ptr error() const { return m_state->error; }

    template<typename E>
    std::optional<E> errorAs() const
    {
        if (!m_state->error)
            return std::nullopt;
        try {
            std::rethrow_exception(m_state->error);
        } catch (const E &error) {
            return error;
        } catch (...) {
            return std::nullopt;
        }
    }

private:
    struct State
    {
        bool finished = false;
        std::optional<Stored> value;
        std::exception_ptr error;
    };

    static QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<State> state)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                state->value = true;
            } else {
                state->value = co_await task;
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->finished = true;
    }

    std::shared_ptr<State> m_state;
};
