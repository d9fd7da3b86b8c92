/*
 * Shares one byte budget among reply bodies that may still grow, with a deadlock-avoidance check.
 * Each Claim records the most bytes its body may need and what it holds now. grow() admits more
 * only when safe() can still find an order in which every claim could come whole; force() takes
 * bytes without that check. A Claim's destructor, finish() and limitTo() give room back and then
 * call the onFreed subscribers, so bodies that were refused can try again. The State is shared, so
 * it lives as long as any claim that points into it.
 */
#include "Core/Service/ByteBudget.h"

#include <algorithm>
#include <vector>

struct ByteBudget::State
{
    qint64 bytes = 0;
    qint64 held = 0;
    qint64 peak = 0;
    std::list<Entry> entries;
    std::list<std::weak_ptr<std::function<void()>>> freed;

    // Whether every body could still come whole, one after another, each giving back what it
    // holds once it is done: the one that needs least first.
    bool safe() const
    {
        // held can go past bytes after force(); then no order can work.
        qint64 free = bytes - held;
        if (free < 0)
            return false;
        std::vector<std::pair<qint64, qint64>> needs; // (still to come, held)
        needs.reserve(entries.size());
        for (const Entry &entry : entries)
            needs.emplace_back(std::max<qint64>(entry.most - entry.held, 0), entry.held);
        // The smallest need goes first. For example, with bytes 10 and held 6 (A holds 4 and needs
        // 3, B holds 2 and needs 5), free 4 covers A, which frees 4 more; then 8 covers B, so the
        // state is safe.
        std::sort(needs.begin(), needs.end());
        for (const auto &[need, held] : needs) {
            if (need > free)
                return false;
            free += held;
        }
        return true;
    }

    void take(Entry &entry, qint64 more)
    {
        entry.held += more;
        held += more;
        peak = std::max(peak, held);
    }

    void notifyFreed()
    {
        // A callback may add or drop subscriptions: call the ones alive now.
        std::vector<std::shared_ptr<std::function<void()>>> callbacks;
        for (auto it = freed.begin(); it != freed.end();) {
            // Subscriptions whose handle has been dropped are pruned while the live ones are
            // collected.
            if (auto callback = it->lock()) {
                callbacks.push_back(std::move(callback));
                ++it;
            } else {
                it = freed.erase(it);
            }
        }
        for (const auto &callback : callbacks)
            (*callback)();
    }
};

ByteBudget::ByteBudget(qint64 bytes) : m_state(std::make_shared<State>())
{
    m_state->bytes = bytes;
}

qint64 ByteBudget::bytes() const
{
    return m_state->bytes;
}

qint64 ByteBudget::held() const
{
    return m_state->held;
}

qint64 ByteBudget::peak() const
{
    return m_state->peak;
}

ByteBudget::Claim ByteBudget::claim(qint64 most)
{
    Claim claim;
    claim.m_state = m_state;
    // A new claim holds nothing yet; its most only bounds what safe() must still keep for it.
    claim.m_entry = m_state->entries.insert(m_state->entries.end(), Entry{0, most});
    return claim;
}

std::shared_ptr<void> ByteBudget::onFreed(std::function<void()> callback)
{
    auto held = std::make_shared<std::function<void()>>(std::move(callback));
    // The budget keeps only a weak reference. The returned handle keeps the callback alive, and
    // dropping it ends the subscription.
    m_state->freed.push_back(held);
    return held;
}

ByteBudget::Claim &ByteBudget::Claim::operator=(Claim &&other) noexcept
{
    if (this != &other) {
        // The old claim is released through a temporary, so its bytes come back and subscribers
        // are told before this takes over other's entry. Moving other's state leaves other's
        // destructor with nothing to do.
        Claim gone(std::move(*this));
        m_state = std::move(other.m_state);
        m_entry = other.m_entry;
    }
    return *this;
}

ByteBudget::Claim::~Claim()
{
    if (!m_state)
        return;
    const qint64 held = m_entry->held;
    m_state->held -= held;
    m_state->entries.erase(m_entry);
    // Others may now be able to come whole, even when this one held nothing.
    m_state->notifyFreed();
}

qint64 ByteBudget::Claim::held() const
{
    return m_state ? m_entry->held : 0;
}

void ByteBudget::Claim::limitTo(qint64 most)
{
    // Only a tighter, non-negative bound is taken.
    if (m_state && most >= 0 && most < m_entry->most) {
        m_entry->most = most;
        m_state->notifyFreed();
    }
}

bool ByteBudget::Claim::grow(qint64 more)
{
    if (!m_state || more <= 0)
        return true;
    // The bytes are added first so that safe() judges the state as it would be. They are undone
    // below on refusal, and peak is raised only when they are kept.
    m_entry->held += more;
    m_state->held += more;
    if (m_state->safe()) {
        m_state->peak = std::max(m_state->peak, m_state->held);
        return true;
    }
    m_entry->held -= more;
    m_state->held -= more;
    return false;
}

void ByteBudget::Claim::force(qint64 more)
{
    // Takes the bytes even when this leaves the budget unsafe, and still raises peak.
    if (m_state && more > 0)
        m_state->take(*m_entry, more);
}

void ByteBudget::Claim::finish(qint64 size)
{
    if (!m_state)
        return;
    // What was held beyond size is given back, and most drops to the kept size, so safe() keeps
    // nothing more for this claim. For example, held 100 and size 60 frees 40.
    const qint64 kept = std::clamp<qint64>(size, 0, m_entry->held);
    m_state->held -= m_entry->held - kept;
    m_entry->held = kept;
    m_entry->most = kept;
    m_state->notifyFreed();
}
