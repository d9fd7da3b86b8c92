#pragma once

// HeldKeychain: a keychain backend for tests that holds every operation until the test lets it
// go, one at a time in the order they started (as the secret service runs them), so a test can
// act while the store waits for the keychain.
//
//   auto keychain = std::make_shared<HeldKeychain>();
//   Running login(store.login("ann", "pw"));
//   QTRY_COMPARE(keychain->held(), QStringList{"write"});   // the store waits for the save
//   ... sign out, refresh, update the profile ...
//   keychain->release();                                   // the oldest operation runs now

#include "Data/Keychain.h"

#include <QList>
#include <QStringList>

#include <coroutine>

class HeldKeychain final : public KeychainBackend
{
public:
    std::optional<QByteArray> item;
    std::optional<QString> writeFailure;
    bool holdReads = false; // reads answer at once unless set (the store reads at construction)
    bool locked = false;          // reads find the item locked
    bool dismissesPrompt = false; // ... because the user dismissed its unlock prompt
    bool refusesRemoval = false;  // deletions throw and leave the item, as a locked keyring does

    // The operations waiting, oldest first: "read", "write" or "remove".
    QStringList held() const { return m_held; }
    // Lets the oldest held operation run to its end (at once: its caller goes on in this call).
    void release();

    QCoro::Task<KeychainRead> read() override;
    QCoro::Task<void> write(QByteArray data) override;
    QCoro::Task<void> remove() override;

    std::optional<AccountSession> session() const;

private:
    struct Hold;
    Hold hold(QString kind);

    QStringList m_held;
    QList<std::coroutine_handle<>> m_waiting;
};
