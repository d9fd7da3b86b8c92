/*
 * Builds stores and clients against the fixture's test server and in-memory keychain, filters the
 * server's recorded requests by API path, and encodes the JSON bodies used for the service's
 * envelopes and keychain items.
 */
#include "Support/StoreFixture.h"

#include "Core/JSONValue.h"

APIClient StoreFixture::client(const QString &apiKey) const
{
    // Each call makes a fresh session from the server, so every client has its own.
    return APIClient(APIConfiguration{server.baseURL(), apiKey}, server.makeSession());
}

std::unique_ptr<ExposedStore> StoreFixture::makeStore(std::optional<QByteArray> item, const QString &apiKey)
{
    // The item goes in before the store is built, so the store finds it as if an earlier run had
    // left it. nullopt means an empty keychain.
    keychain->item = std::move(item);
    return std::make_unique<ExposedStore>(client(apiKey), keychain, dir.path());
}

QList<TestServer::Request> StoreFixture::requestsTo(const QString &path) const
{
    QList<TestServer::Request> matching;
    for (const auto &request : server.requests()) {
        // This is an exact match on the path alone: "mobile/profile" matches
        // "/api/v1/mobile/profile" but not "/api/v1/mobile/profile/x".
        if (request.path == QStringLiteral("/api/v1/") + path)
            matching.append(request);
    }
    return matching;
}

QString StoreFixture::libraryFile(qint64 userID) const
{
    return dir.filePath(QStringLiteral("Mivora/library-%1.json").arg(userID));
}

QByteArray sessionItem(const QString &token, qint64 userID)
{
    return *AccountSession{token, JSONValue::object({{QStringLiteral("id"), userID}})}.encode();
}

QByteArray envelope(const QByteArray &data)
{
    return R"({"success":true,"data":)" + data + "}";
}

QByteArray failure(const QString &error)
{
    return *JSONValue::object({{QStringLiteral("success"), false}, {QStringLiteral("error"), error}}).encode();
}
