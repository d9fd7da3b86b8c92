#pragma once

// A store for tests on a fresh HTTPS test server, with the keychain in memory and the library
// files in a temporary folder.
//
//   StoreFixture fx;
//   fx.server.route("GET", "/api/v1/mobile/profile", TestServer::json(200, envelope(R"({"user":{"id":42}})")));
//   auto store = fx.makeStore(sessionItem("token-a", 42));   // signed in as user 42
//   awaited(store->refreshAccount());
//   QCOMPARE(fx.requestsTo("mobile/profile").size(), 1);

#include "Data/AppStore.h"

#include "Support/MemoryKeychain.h"
#include "Support/TestServer.h"

#include <QTemporaryDir>

#include <memory>
#include <optional>

// Reaches the setters and library steps that only the store's own operations use.
class ExposedStore : public AppStore
{
public:
    using AppStore::AppStore;
    using AppStore::libraryPath;
    using AppStore::loadLibrary;
    using AppStore::saveLibrary;
    using AppStore::setAccountRevision;
    using AppStore::setBookmarks;
    using AppStore::setBusyFavorites;
    using AppStore::setFavoriteIDs;
    using AppStore::setProfile;
    using AppStore::setSession;
};

struct StoreFixture
{
    QTemporaryDir dir;
    TestServer server;
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();

    APIClient client(const QString &apiKey = QStringLiteral("key")) const;
    // `item` is what an earlier run left in the keychain.
    std::unique_ptr<ExposedStore> makeStore(std::optional<QByteArray> item = std::nullopt,
                                            const QString &apiKey = QStringLiteral("key"));
    // Requests that reached "api/v1/" + path, in order.
    QList<TestServer::Request> requestsTo(const QString &path) const;
    // The library file of a user, as a path in the temporary folder.
    QString libraryFile(qint64 userID) const;
};

// A keychain item of a signed-in user.
QByteArray sessionItem(const QString &token, qint64 userID);
// A successful envelope around the data's JSON text.
QByteArray envelope(const QByteArray &data);
// A failed envelope with the service's error text.
QByteArray failure(const QString &error);
