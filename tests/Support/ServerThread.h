#pragma once

// ServerThread: the test server on a thread of its own, for benchmarks whose client may block
// its own thread (a bare media handle, a long decode being measured), so that serving never
// runs on the thread being measured.
//
//   ServerThread server([](TestServer &s) { s.route("GET", "/big", TestServer::json(200, body)); });
//   client.setSslConfiguration(server.sslConfiguration());
//   server.url("/big");

#include "Support/TestServer.h"

#include <QObject>
#include <QThread>

#include <functional>

class ServerThread
{
public:
    // `setUp` runs on the server's thread, before anything is served.
    explicit ServerThread(std::function<void(TestServer &)> setUp)
    {
        m_thread.start();
        m_anchor.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_anchor,
            [this, &setUp] {
                m_server = new TestServer;
                setUp(*m_server);
            },
            Qt::BlockingQueuedConnection);
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(&m_anchor, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    ServerThread(const ServerThread &) = delete;
    ServerThread &operator=(const ServerThread &) = delete;

    QUrl url(const QString &path) const { return m_server->url(path); }
    QUrl baseURL() const { return m_server->baseURL(); }
    QSslConfiguration sslConfiguration() const { return m_server->sslConfiguration(); }

private:
    QThread m_thread;
    QObject m_anchor;
    TestServer *m_server = nullptr;
};
