#include "Playback/TunnelProxy.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>

namespace {

// Longest request head accepted from the local client.
constexpr qsizetype kMaxHead = 16 * 1024;
// Bytes held for a slow reader before reading from the other side pauses.
constexpr qint64 kMaxPending = 1024 * 1024;

// One client connection: its request head, then (for CONNECT) the tunnel to the target.
class Tunnel : public QObject
{
public:
    Tunnel(QTcpSocket *client, std::atomic<int> &refused, QObject *parent)
        : QObject(parent), m_client(client), m_refused(refused)
    {
        client->setParent(this);
        client->setReadBufferSize(kMaxPending);
        connect(client, &QTcpSocket::readyRead, this, &Tunnel::clientReadable);
        connect(client, &QTcpSocket::bytesWritten, this, [this] { pump(m_upstream, m_client); });
        // The local side gone: nothing is left to deliver.
        connect(client, &QTcpSocket::disconnected, this, [this] {
            if (m_upstream)
                m_upstream->abort();
            deleteLater();
        });
    }

private:
    void clientReadable()
    {
        if (m_upstream) {
            pump(m_client, m_upstream);
            return;
        }
        if (m_head.size() > kMaxHead)
            return;
        m_head += m_client->readAll();
        const qsizetype end = m_head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_head.size() > kMaxHead)
                refuse("431 Request Header Fields Too Large");
            return;
        }
        const QList<QByteArray> request = m_head.left(m_head.indexOf("\r\n")).split(' ');
        if (request.size() != 3 || request[0] != "CONNECT") {
            ++m_refused;
            refuse("403 Forbidden");
            return;
        }
        const QByteArray target = request[1];
        const qsizetype colon = target.lastIndexOf(':');
        bool portOK = false;
        const uint port = colon > 0 ? target.mid(colon + 1).toUInt(&portOK) : 0;
        QByteArray host = colon > 0 ? target.left(colon) : QByteArray();
        if (host.startsWith('[') && host.endsWith(']'))
            host = host.mid(1, host.size() - 2);
        if (!portOK || port == 0 || port > 65535 || host.isEmpty()) {
            refuse("400 Bad Request");
            return;
        }
        m_pending = m_head.mid(end + 4);
        m_head.clear();
        m_upstream = new QTcpSocket(this);
        m_upstream->setReadBufferSize(kMaxPending);
        connect(m_upstream, &QTcpSocket::connected, this, [this] {
            m_client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            m_connected = true;
            if (!m_pending.isEmpty())
                m_upstream->write(std::exchange(m_pending, {}));
            pump(m_client, m_upstream);
        });
        connect(m_upstream, &QTcpSocket::readyRead, this, [this] { pump(m_upstream, m_client); });
        connect(m_upstream, &QTcpSocket::bytesWritten, this, [this] { pump(m_client, m_upstream); });
        connect(m_upstream, &QTcpSocket::disconnected, this, &Tunnel::closeUpstream);
        connect(m_upstream, &QTcpSocket::errorOccurred, this, [this] {
            if (!m_connected)
                refuse("502 Bad Gateway");
            else
                closeUpstream();
        });
        m_upstream->connectToHost(QString::fromUtf8(host), quint16(port));
    }

    // Moves what `from` has read to `to`, as far as `to` keeps up.
    void pump(QTcpSocket *from, QTcpSocket *to)
    {
        if (!from || !to || !m_connected || !from->isOpen() || !to->isOpen())
            return;
        while (from->bytesAvailable() > 0 && to->bytesToWrite() < kMaxPending) {
            const QByteArray bytes = from->read(64 * 1024);
            if (bytes.isEmpty())
                break;
            to->write(bytes);
        }
    }

    void refuse(const char *status)
    {
        m_head = QByteArray(kMaxHead + 1, 0); // nothing more is read
        m_client->write(QByteArray("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        // Closes once the answer is out; the client's disconnect then ends the tunnel.
        m_client->disconnectFromHost();
    }

    // The target has closed (or failed): what it sent still reaches the client, then the client
    // side closes too.
    void closeUpstream()
    {
        if (m_closing)
            return;
        m_closing = true;
        if (m_upstream->isOpen() && m_client->isOpen())
            m_client->write(m_upstream->readAll());
        m_client->disconnectFromHost();
    }

    QTcpSocket *m_client;
    QTcpSocket *m_upstream = nullptr;
    std::atomic<int> &m_refused;
    QByteArray m_head;
    QByteArray m_pending;
    bool m_connected = false;
    bool m_closing = false;
};

} // namespace

class TunnelProxy::Server : public QObject
{
public:
    quint16 listen()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                new Tunnel(client, refused, this);
        });
        return m_server.listen(QHostAddress::LocalHost, 0) ? m_server.serverPort() : 0;
    }

    std::atomic<int> refused{0};

private:
    QTcpServer m_server{this};
};

TunnelProxy::TunnelProxy() : m_thread(std::make_unique<QThread>())
{
    m_thread->setObjectName(QStringLiteral("TunnelProxy"));
    m_server = new Server;
    m_server->moveToThread(m_thread.get());
    m_thread->start();
    quint16 port = 0;
    QMetaObject::invokeMethod(m_server, [&] { port = m_server->listen(); }, Qt::BlockingQueuedConnection);
    if (port != 0)
        m_url = "http://127.0.0.1:" + QByteArray::number(port);
}

TunnelProxy::~TunnelProxy()
{
    // The server and its tunnels go on their own thread, then the thread ends.
    QMetaObject::invokeMethod(m_server, [server = m_server] { delete server; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

int TunnelProxy::refused() const
{
    return m_server->refused.load();
}
