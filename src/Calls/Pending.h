#pragma once

// Pending<T>: a one-shot result that a coroutine awaits and someone else settles later (a
// stack's completion callback, a test). Settling twice does nothing; the waiter is resumed
// from the event loop, never inside resolve()/fail().
//
//   Pending<SessionDescription> offer;
//   promiseCallback = [offer](...) mutable { offer.resolve(description); };
//   SessionDescription d = co_await offer;          // or throws what fail() was given

#include "Core/Async.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

template<typename T>
class Pending
{
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

    struct State
    {
        std::optional<Stored> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        bool settled = false;
    };

public:
    Pending() : m_state(std::make_shared<State>()) {}

    bool isSettled() const { return m_state->settled; }

    template<typename U = T>
        requires(!std::is_void_v<U>)
    void resolve(U value)
    {
        if (m_state->settled)
            return;
        m_state->value = std::move(value);
        settle();
    }
    template<typename U = T>
        requires std::is_void_v<U>
    void resolve()
    {
        if (m_state->settled)
            return;
        m_state->value = true;
        settle();
    }
    void fail(std::exception_ptr error)
    {
        if (m_state->settled)
            return;
        m_state->error = std::move(error);
        settle();
    }

    bool await_ready() const noexcept { return m_state->settled; }
    void await_suspend(std::coroutine_handle<> handle) { m_state->waiter = handle; }
    T await_resume() const
    {
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if constexpr (!std::is_void_v<T>)
            return *m_state->value;
    }

private:
    void settle()
    {
        m_state->settled = true;
        if (auto waiter = std::exchange(m_state->waiter, {}))
            resumeLater(waiter);
    }

    std::shared_ptr<State> m_state;
};
