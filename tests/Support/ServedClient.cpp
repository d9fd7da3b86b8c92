/*
 * Builds, and later tears down, the server, session and client that a ServedClient holds.
 */
#include "Support/ServedClient.h"

void ServedClient::start(const QString &apiKey)
{
    // The server comes first because both the session and the base URL come from it.
    server = std::make_unique<TestServer>();
    session = server->makeSession();
    useBase(server->baseURL(), apiKey);
}

void ServedClient::useBase(const QUrl &base, const QString &apiKey)
{
    // Replacing the client leaves the session, and the replies it tracks, as they were.
    client = std::make_unique<APIClient>(APIConfiguration{base, apiKey}, session);
}

void ServedClient::stop()
{
    client.reset();
    session.reset();
    server.reset();
}
