#include "Support/MemoryKeychain.h"

// The answer of a backend holding `item`, or finding it locked.
KeychainRead readAnswer(const std::optional<QByteArray> &item, bool locked, bool dismissed)
{
    if (locked && item)
        return {dismissed ? KeychainRead::Outcome::Dismissed : KeychainRead::Outcome::Locked, {}};
    if (!item)
        return {KeychainRead::Outcome::Missing, {}};
    return {KeychainRead::Outcome::Found, *item};
}

QCoro::Task<KeychainRead> MemoryKeychain::read()
{
    ++reads;
    // QCoro 0.8 moves from a non-const lvalue given to co_return: hand it a copy.
    const KeychainRead answer = readAnswer(item, locked, dismissesPrompt);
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

KeychainError refusedRemoval()
{
    return KeychainError(QStringLiteral("Хранилище паролей заперто."));
}

QCoro::Task<void> MemoryKeychain::remove()
{
    ++removals;
    if (refusesRemoval && item)
        throw refusedRemoval();
    item.reset();
    co_return;
}

std::optional<AccountSession> MemoryKeychain::session() const
{
    return item ? AccountSession::decode(*item) : std::nullopt;
}
