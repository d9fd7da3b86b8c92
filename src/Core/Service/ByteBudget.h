#pragma once

// ByteBudget: one fixed budget for the bytes that reply bodies hold, from their first byte until
// whoever keeps the body lets go of it (a picture waiting for its decode). GUI thread only.
//
//   ByteBudget budget(40 * 1024 * 1024);
//   ByteBudget::Claim claim = budget.claim(maxReplyBytes);
//   claim.limitTo(declaredLength);
//   if (!claim.grow(bytes)) { wait for budget.onFreed(...) }   // the bytes stay unread meanwhile
//   claim.finish(body.size());                                  // whole: needs nothing more
//
// A claim grows only while every body in flight can still come whole within the budget, each
// taken to the most it may come to, so bodies that arrive side by side never wait for each other
// for ever; one that would pass the budget waits until bytes are given back.

#include <QtGlobal>

#include <functional>
#include <list>
#include <memory>

class ByteBudget
{
    struct State;
    // What one body holds, and the most it may come to.
    struct Entry
    {
        qint64 held = 0;
        qint64 most = 0;
    };

public:
    explicit ByteBudget(qint64 bytes);

    qint64 bytes() const;
    qint64 held() const;
    // The most held at once so far.
    qint64 peak() const;

    class Claim
    {
    public:
        Claim() = default;
        Claim(Claim &&other) noexcept = default;
        Claim &operator=(Claim &&other) noexcept;
        Claim(const Claim &) = delete;
        Claim &operator=(const Claim &) = delete;
        // Gives back what it holds.
        ~Claim();

        explicit operator bool() const { return bool(m_state); }
        qint64 held() const;
        // The body will come to no more than `most` (its declared length).
        void limitTo(qint64 most);
        // Takes `more` when that leaves room for every body in flight to come whole; else takes
        // nothing and returns false.
        bool grow(qint64 more);
        // Takes `more` whatever is left: bytes that are here already.
        void force(qint64 more);
        // The body is whole at `size` bytes: it holds that, and needs nothing more.
        void finish(qint64 size);

    private:
        friend class ByteBudget;
        std::shared_ptr<State> m_state;
        std::list<Entry>::iterator m_entry;
    };

    // A claim for a body that may come to `most` bytes.
    Claim claim(qint64 most);

    // Calls `callback` each time bytes are given back, while the returned value is kept.
    [[nodiscard]] std::shared_ptr<void> onFreed(std::function<void()> callback);

private:
    std::shared_ptr<State> m_state;
};
