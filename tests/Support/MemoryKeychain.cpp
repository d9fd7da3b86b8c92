#include "Support/MemoryKeychain.h"

// The answer of a backend holding `item`, or finding it locked.
KeychainRead readAnswer(const std::optional<QByteArray> &item, bool locked)
{
    if (locked)
        return {item ? KeychainRead::Outcome::Locked : KeychainRead::Outcome::Missing, {}};
    if (!item)
        return {KeychainRead::Outcome::Missing, {}};
    return {KeychainRead::Outcome::Found, *item};
}

QCoro::Task<KeychainRead> MemoryKeychain::read()
{
    ++reads;
    // QCoro 0.8 moves from a non-const lvalue given to co_return: hand it a copy.
    const KeychainRead answer = readAnswer(item, locked);
    co_return answer;
}

QCoro::Task<void> MemoryKeychain::write(QByteArray data)
{
    ++writes;
    if (writeFailure)
        throw KeychainError(*writeFailure);
    item = std::move(data);
    co_return;
}

QCoro::Task<void> MemoryKeychain::remove()
{
    ++removals;
    item.reset();
    co_return;
}

std::optional<AccountSession> MemoryKeychain::session() const
{
    return item ? AccountSession::decode(*item) : std::nullopt;
}
