/*
 * Each operation awaits a Hold that never completes on its own: its kind goes into m_held and its
 * coroutine handle into m_waiting, and release resumes the oldest. Reads skip the hold unless
 * holdReads is set.
 */
#include "Support/HeldKeychain.h"

#include "Support/MemoryKeychain.h"

struct HeldKeychain::Hold
{
    HeldKeychain *keychain;
    // Always suspends, so the coroutine stops here until release resumes it.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) { keychain->m_waiting.append(waiting); }
    void await_resume() const noexcept {}
};

void HeldKeychain::release()
{
    if (m_waiting.isEmpty())
        return;
    // hold and await_suspend append to both lists for each operation, so removing the first of
    // each keeps them paired.
    m_held.removeFirst();
    m_waiting.takeFirst().resume();
}

HeldKeychain::Hold HeldKeychain::hold(QString kind)
{
    m_held.append(kind);
    return Hold{this};
}

QCoro::Task<KeychainRead> HeldKeychain::read()
{
    if (holdReads)
        co_await hold(QStringLiteral("read"));
    const KeychainRead answer = readAnswer(item, locked, dismissesPrompt);
    co_return answer;
}

QCoro::Task<void> HeldKeychain::write(QByteArray data)
{
    co_await hold(QStringLiteral("write"));
    if (writeFailure)
        throw KeychainError(*writeFailure);
    item = std::move(data);
}

QCoro::Task<void> HeldKeychain::remove()
{
    co_await hold(QStringLiteral("remove"));
    if (refusesRemoval && item)
        throw refusedRemoval();
    item.reset();
}

std::optional<AccountSession> HeldKeychain::session() const
{
    return item ? AccountSession::decode(*item) : std::nullopt;
}
