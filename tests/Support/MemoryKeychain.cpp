#include "Support/MemoryKeychain.h"

QCoro::Task<std::optional<QByteArray>> MemoryKeychain::read()
{
    ++reads;
    // QCoro 0.8 moves from a non-const lvalue given to co_return: hand it a copy.
    const std::optional<QByteArray> copy = item;
    co_return copy;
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
