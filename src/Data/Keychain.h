#pragma once

// The session's keychain item: one secret under the application id and "mivora-session".
//
//   Keychain keychain(Keychain::systemBackend());    // the desktop's secret service
//   std::optional<AccountSession> s = co_await keychain.read();   // never throws
//   SavedSession saved = co_await keychain.readSaved();  // also says whether the keychain answered
//   co_await keychain.save(session);                 // throws KeychainError
//   co_await keychain.save(std::nullopt);            // deletes the item, never throws
//   keychain.finishSaves(3s);                        // at quit: lets running saves end first
//
// The backend stores raw bytes for one item. The real one is QtKeychain on the secret
// service, never with its plaintext fallback; tests use an in-memory backend
// (tests/Support/MemoryKeychain.h). Operations on one backend run in the order they started.
//
// A locked keyring can refuse a deletion. The sign-out still holds: the keychain remembers in
// QSettings that the item is to go (a mark, never the secret), deletes it again before the next
// read, and reads no session while it stays; a later save replaces the item and drops the mark.

#include "Core/Async.h"
#include "Data/AccountSession.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

// A failed keychain write. Its text is a Russian reason for the user; it never holds the secret.
class KeychainError : public std::exception
{
public:
    explicit KeychainError(const QString &description);

    QString errorDescription() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_description;
    QByteArray m_what;
};

// What one read of the item came to.
struct KeychainRead
{
    enum class Outcome {
        Found,
        // There is no item.
        Missing,
        // The item is there but stayed locked without anyone being asked: a later read, once the
        // user has unlocked the keyring, may still find it.
        Locked,
        // The item stayed locked because the user dismissed the unlock prompt: reading again
        // would ask them again.
        Dismissed,
        // The service failed or is not there.
        Failed,
    };
    Outcome outcome = Outcome::Missing;
    QByteArray data; // the item's bytes when found
};

class KeychainBackend
{
public:
    virtual ~KeychainBackend() = default;

    // The item's bytes, or why there are none. Never throws.
    virtual QCoro::Task<KeychainRead> read() = 0;
    // Creates the item or replaces its bytes in place. Throws KeychainError.
    virtual QCoro::Task<void> write(QByteArray data) = 0;
    // Removes the item if there is one. Throws KeychainError when it stays (a locked keyring
    // refuses deletions).
    virtual QCoro::Task<void> remove() = 0;
};

// One generic-password item of QtKeychain: `service` and `account` name it.
//
// Every operation waits for the service however long it takes: on a fresh desktop the first
// write opens the service's own "create a keyring" prompt, and a locked keyring asks to be
// unlocked at the first read; the user answers them. They are never abandoned, since an abandoned
// job would still complete later and store (or delete) behind the caller's back; the store does
// not wait for the read at start-up (it starts as the guest and signs in when the answer comes).
class QtKeychainBackend final : public KeychainBackend
{
public:
    QtKeychainBackend(QString service, QString account);

    QCoro::Task<KeychainRead> read() override;
    QCoro::Task<void> write(QByteArray data) override;
    QCoro::Task<void> remove() override;

private:
    // What the secret service holds under the item's attributes, asked without any prompt;
    // no value when it cannot tell (no secret service on the bus).
    struct Found
    {
        int unlocked = 0;
        int locked = 0;
    };
    QCoro::Task<std::optional<Found>> search() const;

    QString m_service;
    QString m_account;
};

// The saved session, and whether the keychain could answer at all: with `answered` false the
// item stayed locked (or a refused deletion is still to be made), so there may be a session that
// a later read finds. `dismissed`: the user said no to the unlock prompt of this read.
struct SavedSession
{
    std::optional<AccountSession> session;
    bool answered = true;
    bool dismissed = false;
};

class Keychain
{
public:
    static constexpr char kAccount[] = "mivora-session";

    // `settingsFile`: the QSettings file (INI) that keeps the mark of a refused deletion; empty,
    // the application's own settings.
    explicit Keychain(std::shared_ptr<KeychainBackend> backend, QString settingsFile = QString());

    // The QtKeychain item for the session: service Mivora::kApplicationID, account kAccount.
    static std::shared_ptr<KeychainBackend> systemBackend();

    // No value for a missing item, an unreadable one and one that does not decode.
    QCoro::Task<std::optional<AccountSession>> read() const;
    // The same read; a failed or missing item counts as answered, a locked one does not. A
    // deletion the keychain refused earlier is made first; while it is refused, no session.
    QCoro::Task<SavedSession> readSaved() const;
    // Stores the session, or deletes the item for no value (never throws then: a refused
    // deletion is marked and made again before the next read).
    QCoro::Task<void> save(std::optional<AccountSession> session) const;
    // A deletion was refused and has not been made since (nor the item replaced by a save).
    bool removalPending() const;

    // Saves and deletions started through this keychain or a copy of it that have not ended.
    int runningSaves() const;
    // Runs the event loop until every running save has ended, for at most `limit` on `clock`;
    // true when none is left. For the quit path: a sign-out whose deletion has not reached the
    // secret service yet would otherwise still be signed in at the next start.
    bool finishSaves(Clock::Duration limit, Clock &clock = Clock::system()) const;

private:
    struct Saves;
    class RunningSave;
    // Deletes the item; false (and the mark kept) when the keychain refused.
    static QCoro::Task<bool> removeItem(std::shared_ptr<KeychainBackend> backend, QString settingsFile);
    static void setRemovalPending(const QString &settingsFile, bool pending);

    std::shared_ptr<KeychainBackend> m_backend;
    std::shared_ptr<Saves> m_saves;
    QString m_settingsFile;
};
