#pragma once

// MemoryKeychain: a keychain backend for tests, one item held in memory.
//
//   auto keychain = std::make_shared<MemoryKeychain>();
//   keychain->item = session.encode();            // what a previous run saved
//   keychain->writeFailure = "Нет доступа";        // the next writes throw KeychainError
//   AppStore store(client, keychain, folder.path());
//   QCOMPARE(keychain->writes, 1);

#include "Data/Keychain.h"

class MemoryKeychain final : public KeychainBackend
{
public:
    std::optional<QByteArray> item;
    std::optional<QString> writeFailure;
    int reads = 0;
    int writes = 0;
    int removals = 0;

    QCoro::Task<std::optional<QByteArray>> read() override;
    QCoro::Task<void> write(QByteArray data) override;
    QCoro::Task<void> remove() override;

    // The decoded item, for checks.
    std::optional<AccountSession> session() const;
};
