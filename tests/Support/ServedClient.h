#pragma once

// ServedClient: a fresh TestServer with a service session and an APIClient on it, made anew
// for each test function so that each sees only its own requests.
//
//   void init() { m_served.start(); }          // key "test-key" on the server's base URL
//   void cleanup() { m_served.stop(); }
//   m_served.server->route(...); co_await m_served.client->publicAnimePage(1);
//   m_served.useBase(m_served.server->url("/site/"));   // another client on the same session

#include "Core/Service/APIClient.h"

#include "Support/TestServer.h"

#include <memory>

struct ServedClient
{
    std::unique_ptr<TestServer> server;
    std::shared_ptr<ServiceSession> session;
    std::unique_ptr<APIClient> client;

    void start(const QString &apiKey = QStringLiteral("test-key"));
    // Replaces the client by one with this base URL (and key) on the same session.
    void useBase(const QUrl &base, const QString &apiKey = QStringLiteral("test-key"));
    // Client first, then the session, then the server.
    void stop();
};
