#pragma once

// TestStore: an AppStore for tests of the screens above it, with an in-memory keychain (or the
// one given), its
// library in `folder`, a client for an address nothing answers on, and the account fields a
// sign-in would set.
//
//   TestStore store(dir.path());
//   store.signIn(7);                                   // the session of user 7
//   store.setAccountRevision(store.accountRevision() + 1);

#include "Data/AppStore.h"

class TestStore : public AppStore
{
public:
    explicit TestStore(const QString &folder, std::shared_ptr<KeychainBackend> keychain = nullptr);

    using AppStore::setAccountRevision;
    using AppStore::setSession;

    void signIn(qint64 userID);
};
