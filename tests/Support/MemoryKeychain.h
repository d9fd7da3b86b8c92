#pragma once

// MemoryKeychain: a keychain backend for tests, one item held in memory.
//
//   auto keychain = std::make_shared<MemoryKeychain>();
//   keychain->item = session.encode();            // what a previous run saved
//   keychain->writeFailure = "Нет доступа";        // the next writes throw KeychainError
//   keychain->locked = true;                       // reads find the item locked
//   keychain->dismissesPrompt = true;              // ... because the user dismissed its prompt
//   keychain->refusesRemoval = true;               // deletions throw and leave the item
//   AppStore store(client, keychain, folder.path());
//   QCOMPARE(keychain->writes, 1);

#include "Data/Keychain.h"

// What a backend holding `item` answers a read with, or while `locked` (the user dismissing the
// unlock prompt when `dismissed`).
KeychainRead readAnswer(const std::optional<QByteArray> &item, bool locked, bool dismissed = false);
// What a backend that refuses deletions throws.
KeychainError refusedRemoval();

class MemoryKeychain final : public KeychainBackend
{
public:
    std::optional<QByteArray> item;
    std::optional<QString> writeFailure;
    bool locked = false;
    bool dismissesPrompt = false;
    bool refusesRemoval = false;
    int reads = 0;
    int writes = 0;
    int removals = 0;

    QCoro::Task<KeychainRead> read() override;
    QCoro::Task<void> write(QByteArray data) override;
    QCoro::Task<void> remove() override;

    // The decoded item, for checks.
    std::optional<AccountSession> session() const;
};
