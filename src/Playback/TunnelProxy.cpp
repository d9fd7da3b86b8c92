#include "Playback/TunnelProxy.h"

#include "Core/Async.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <functional>

namespace {

// Longest request head accepted from the local client.
constexpr qsizetype kMaxHead = 16 * 1024;
// Bytes held for a slow reader before reading from the other side pauses.
constexpr qint64 kMaxPending = 1024 * 1024;
// The one port a tunnel to a host nobody named may go to.
constexpr quint16 kHTTPSPort = 443;

std::atomic<int> existingProxies{0};
std::atomic<int> openedTunnels{0};

// Equal bytes, in a time that does not tell how much of them matched.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= uchar(a[i]) ^ uchar(b[i]);
    return difference == 0;
}

// A host as a target is compared by: IP addresses in their one written form, names in lower case.
QString targetKey(const QString &host, quint16 port)
{
    QHostAddress address;
    const QString written = address.setAddress(host) ? address.toString() : host.toLower();
    return written + u'|' + QString::number(port);
}

// What a proxy's tunnels check: who may use them, and where they may go.
struct Policy
{
    QByteArray credential; // "user:password", as Basic authorization carries it

    bool authorizes(const QByteArray &head) const
    {
        const QList<QByteArray> lines = head.split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0 || line.left(colon).trimmed().toLower() != "proxy-authorization")
                continue;
            const QByteArray value = line.mid(colon + 1).trimmed();
            const qsizetype space = value.indexOf(' ');
            if (space <= 0 || value.left(space).toLower() != "basic")
                return false;
            const auto decoded = QByteArray::fromBase64Encoding(value.mid(space + 1).trimmed(),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            return decoded && sameBytes(*decoded, credential);
        }
        return false;
    }

    // Set once, before the server's thread starts.
    void name(const QUrl &address)
    {
        if (address.isValid() && !address.host().isEmpty())
            named = targetKey(address.host(), quint16(address.port(kHTTPSPort)));
    }

    bool isNamed(const QString &host, quint16 port) const
    {
        return !named.isEmpty() && named == targetKey(host, port);
    }

    TunnelProxy::Network network;

    std::atomic<int> refused{0};
    // Connections whose request head has not arrived yet.
    std::atomic<int> waiting{0};

private:
    QString named;
};

// One client connection: its request head, then (for CONNECT) the tunnel to the target.
class Tunnel : public QObject
{
public:
    Tunnel(QTcpSocket *client, Policy &policy, QObject *parent)
        : QObject(parent), m_client(client), m_policy(policy)
    {
        ++m_policy.waiting;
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

    ~Tunnel() override { headTaken(); }

    bool isWaiting() const { return m_waiting; }

    // One step of the head clock. An address that has not answered within kConnectLimit gives
    // way to the next one; the last keeps the socket's own limit, as cutting it would only turn
    // a slow answer into a failure.
    void tick()
    {
        if (!m_upstream || m_connected || m_untried.isEmpty())
            return;
        if (++m_attemptTicks >= kConnectTicks)
            openNextAddress();
    }

    // Its head did not come in time, or newer connections push it out: closed, unanswered.
    void drop()
    {
        headTaken();
        m_client->abort();
        deleteLater();
    }

private:
    void headTaken()
    {
        if (std::exchange(m_waiting, false))
            --m_policy.waiting;
    }

    void clientReadable()
    {
        if (m_upstream) {
            pump(m_client, m_upstream);
            return;
        }
        // Still resolving the target, or refused: what the client sends waits, or is never read.
        if (m_resolving || m_head.size() > kMaxHead)
            return;
        m_head += m_client->readAll();
        const qsizetype end = m_head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_head.size() > kMaxHead)
                refuse("431 Request Header Fields Too Large");
            return;
        }
        headTaken();
        if (!m_policy.authorizes(m_head.left(end))) {
            refuse("407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"mivora\"\r\n");
            return;
        }
        const QList<QByteArray> request = m_head.left(m_head.indexOf("\r\n")).split(' ');
        if (request.size() != 3 || request[0] != "CONNECT") {
            forbid();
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
        const QString name = QString::fromUtf8(host);
        // The item's own host goes wherever it resolves to, on its own port (a server on this
        // machine or its network included); any other host only to public addresses on 443.
        if (m_policy.isNamed(name, quint16(port))) {
            reach(name, quint16(port), false);
            return;
        }
        if (port != kHTTPSPort) {
            forbid();
            return;
        }
        reach(name, kHTTPSPort, true);
    }

    // Resolves `name` once (an address stands for itself), checks what it resolves to when
    // `publicOnly`, and tunnels to the addresses that were checked.
    void reach(const QString &name, quint16 port, bool publicOnly)
    {
        const auto tryInTurn = [this, port, publicOnly](const QList<QHostAddress> &addresses) {
            if (publicOnly) {
                for (const QHostAddress &address : addresses) {
                    if (!TunnelProxy::isPublicAddress(address)) {
                        forbid();
                        return;
                    }
                }
            }
            m_untried = addresses;
            m_port = port;
            openNextAddress();
        };
        if (const QHostAddress literal(name); !literal.isNull()) {
            tryInTurn({literal});
            return;
        }
        m_resolving = true;
        m_policy.network.resolve(name, this, [this, tryInTurn](const QHostInfo &info) {
            m_resolving = false;
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
                unreachable();
            else
                tryInTurn(info.addresses());
        });
    }

    // The next checked address; one that cannot be reached gives way to the one after it, as
    // connectToHost(name) does.
    void openNextAddress()
    {
        m_attemptTicks = 0;
        startUpstream();
        m_policy.network.connect(*m_upstream, m_untried.takeFirst(), m_port);
    }

    // A new connection to the target; what the client sends meanwhile waits in its socket until
    // the tunnel stands.
    void startUpstream()
    {
        if (m_upstream) {
            m_upstream->disconnect(this);
            m_upstream->abort();
            m_upstream->deleteLater();
        }
        m_upstream = new QTcpSocket(this);
        m_upstream->setReadBufferSize(kMaxPending);
        connect(m_upstream, &QTcpSocket::connected, this, [this] {
            ++openedTunnels;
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
            if (m_connected)
                closeUpstream();
            else if (!m_untried.isEmpty())
                openNextAddress();
            else
                unreachable();
        });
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

    // A request by the credential's holder that goes nowhere: counted.
    void forbid()
    {
        ++m_policy.refused;
        refuse("403 Forbidden");
    }

    // A target that was allowed and could not be found or reached.
    void unreachable()
    {
        refuse("502 Bad Gateway");
    }

    void refuse(const char *status, const char *headers = "")
    {
        headTaken();
        m_head = QByteArray(kMaxHead + 1, 0); // nothing more is read
        m_client->write(QByteArray("HTTP/1.1 ") + status + "\r\n" + headers
                        + "Content-Length: 0\r\nConnection: close\r\n\r\n");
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
    Policy &m_policy;
    QByteArray m_head;
    QByteArray m_pending;
    QList<QHostAddress> m_untried;
    quint16 m_port = 0; // of the target the addresses are tried for
    static constexpr quint64 kConnectTicks = quint64(TunnelProxy::kConnectLimit / TunnelProxy::kHeadTick);
    quint64 m_attemptTicks = 0; // ticks the current address has had
    bool m_connected = false;
    bool m_closing = false;
    bool m_resolving = false;
    bool m_waiting = true;
};

} // namespace

// Rings every `period` on `clock` as long as it exists; made, rung and destroyed on one thread.
class TunnelProxy::Metronome
{
public:
    Metronome(Clock &clock, Clock::Duration period, std::function<void()> ring)
        : m_clock(clock), m_period(period), m_ring(std::move(ring))
    {
        arm();
    }

private:
    void arm()
    {
        m_alarm = m_clock.schedule(m_period, [this] {
            arm();
            m_ring();
        });
    }

    Clock &m_clock;
    Clock::Duration m_period;
    std::function<void()> m_ring;
    Clock::Alarm m_alarm;
};

class TunnelProxy::Server : public QObject
{
public:
    ~Server() override
    {
        m_metronome.reset();
        // The tunnels go before the policy they count themselves out of.
        const QObjectList children = this->children();
        for (QObject *child : children) {
            if (child != &m_server)
                delete child;
        }
    }

    // With `clock`, the server ticks by itself on its own thread; without, whoever owns the
    // clock calls tick().
    quint16 listen(Clock *clock)
    {
        if (clock)
            m_metronome = std::make_unique<Metronome>(*clock, kHeadTick, [this] { tick(); });
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                accept(client);
        });
        return m_server.listen(QHostAddress::LocalHost, 0) ? m_server.serverPort() : 0;
    }

    // One step of the head clock: connections that have waited kHeadLimit for their head close,
    // and attempts at an address that have waited kConnectLimit move on.
    void tick()
    {
        ++m_ticks;
        const QObjectList children = this->children(); // a tunnel moving on adds no child here
        for (QObject *child : children) {
            if (auto *tunnel = dynamic_cast<Tunnel *>(child))
                tunnel->tick();
        }
        while (!m_arrivals.empty()) {
            const Arrival &oldest = m_arrivals.front();
            if (oldest.tunnel && oldest.tunnel->isWaiting() && m_ticks - oldest.tick < kHeadTicks)
                break;
            dropOldest();
        }
    }

    Policy policy;

private:
    static constexpr quint64 kHeadTicks = quint64(kHeadLimit / kHeadTick);

    void accept(QTcpSocket *client)
    {
        m_arrivals.push_back({new Tunnel(client, policy, this), m_ticks});
        while (policy.waiting.load() > kMaxWaiting && !m_arrivals.empty())
            dropOldest();
    }

    // The first arrival leaves the queue, and is closed if it still waits for its head.
    void dropOldest()
    {
        const QPointer<Tunnel> tunnel = m_arrivals.front().tunnel;
        m_arrivals.pop_front();
        if (tunnel && tunnel->isWaiting())
            tunnel->drop();
    }

    // Connections in the order they came, with the tick they came at; those that have sent their
    // head (or are gone) leave the queue when they reach its front.
    struct Arrival
    {
        QPointer<Tunnel> tunnel;
        quint64 tick = 0;
    };
    std::deque<Arrival> m_arrivals;
    quint64 m_ticks = 0;
    std::unique_ptr<Metronome> m_metronome;
    QTcpServer m_server{this};
};

namespace {

TunnelProxy::Network systemNetwork()
{
    return {[](const QString &name, QObject *context, std::function<void(const QHostInfo &)> done) {
                QHostInfo::lookupHost(name, context, std::move(done));
            },
            [](QTcpSocket &socket, const QHostAddress &address, quint16 port) { socket.connectToHost(address, port); }};
}

} // namespace

TunnelProxy::TunnelProxy(const QUrl &address) : TunnelProxy(address, nullptr, systemNetwork())
{
}

TunnelProxy::TunnelProxy(const QUrl &address, Clock &clock) : TunnelProxy(address, &clock, systemNetwork())
{
}

TunnelProxy::TunnelProxy(const QUrl &address, Clock &clock, Network network) : TunnelProxy(address, &clock, std::move(network))
{
}

TunnelProxy::TunnelProxy(const QUrl &address, Clock *clock, Network network) : m_thread(std::make_unique<QThread>())
{
    ++existingProxies;
    // 128 random bits as the password; letters and digits only, so no URL escaping is needed.
    std::array<quint32, 4> secret{};
    QRandomGenerator::system()->fillRange(secret.data(), secret.size());
    const QByteArray password = QByteArray(reinterpret_cast<const char *>(secret.data()), sizeof secret).toHex();
    m_thread->setObjectName(QStringLiteral("TunnelProxy"));
    m_server = new Server;
    m_server->policy.credential = "mivora:" + password;
    m_server->policy.name(address);
    m_server->policy.network = std::move(network);
    m_server->moveToThread(m_thread.get());
    m_thread->start();
    quint16 port = 0;
    QMetaObject::invokeMethod(
        m_server, [&] { port = m_server->listen(clock ? nullptr : &Clock::system()); }, Qt::BlockingQueuedConnection);
    if (clock) {
        Server *server = m_server;
        m_metronome = std::make_unique<Metronome>(*clock, kHeadTick, [server] {
            QMetaObject::invokeMethod(server, [server] { server->tick(); }, Qt::QueuedConnection);
        });
    }
    if (port != 0)
        m_url = "http://" + m_server->policy.credential + "@127.0.0.1:" + QByteArray::number(port);
}

TunnelProxy::~TunnelProxy()
{
    // No tick is sent to the server once it is gone.
    m_metronome.reset();
    // The server and its tunnels go on their own thread, then the thread ends.
    QMetaObject::invokeMethod(m_server, [server = m_server] { delete server; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    --existingProxies;
}

int TunnelProxy::refused() const
{
    return m_server->policy.refused.load();
}

int TunnelProxy::waiting() const
{
    return m_server->policy.waiting.load();
}

int TunnelProxy::existing()
{
    return existingProxies.load();
}

int TunnelProxy::tunnelsOpened()
{
    return openedTunnels.load();
}

namespace {

bool isPublicIPv4(quint32 v4)
{
    const auto in = [v4](quint32 network, int bits) { return (v4 >> (32 - bits)) == (network >> (32 - bits)); };
    return !(in(0x00000000, 8) || in(0x0a000000, 8) || in(0x64400000, 10) || in(0x7f000000, 8)
             || in(0xa9fe0000, 16) || in(0xac100000, 12) || in(0xc0000000, 24) || in(0xc0000200, 24)
             || in(0xc0a80000, 16) || in(0xc6120000, 15) || in(0xc6336400, 24) || in(0xcb007100, 24)
             || in(0xe0000000, 4) || in(0xf0000000, 4));
}

quint32 ipv4At(const Q_IPV6ADDR &v6, int at)
{
    return quint32(v6[at]) << 24 | quint32(v6[at + 1]) << 16 | quint32(v6[at + 2]) << 8 | quint32(v6[at + 3]);
}

} // namespace

bool TunnelProxy::isPublicAddress(const QHostAddress &address)
{
    bool mapped = false;
    const quint32 v4 = address.protocol() == QAbstractSocket::IPv4Protocol ? address.toIPv4Address()
                                                                            : address.toIPv4Address(&mapped);
    if (address.protocol() == QAbstractSocket::IPv4Protocol || mapped)
        return isPublicIPv4(v4);
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    // Addresses that carry an IPv4 address are judged by it: a translated one (64:ff9b::/96) and a 6to4 one
    // (2002::/16) reach the address they hold; a Teredo one (2001::/32) reaches its client, stored inverted
    // in the last 32 bits, through its server.
    const bool translated = v6[0] == 0x00 && v6[1] == 0x64 && v6[2] == 0xff && v6[3] == 0x9b
        && std::all_of(v6.c + 4, v6.c + 12, [](quint8 byte) { return byte == 0; });
    if (translated)
        return isPublicIPv4(ipv4At(v6, 12));
    if (v6[0] == 0x20 && v6[1] == 0x02)
        return isPublicIPv4(ipv4At(v6, 2));
    if (v6[0] == 0x20 && v6[1] == 0x01 && v6[2] == 0x00 && v6[3] == 0x00)
        return isPublicIPv4(ipv4At(v6, 4)) && isPublicIPv4(~ipv4At(v6, 12));
    // Otherwise global unicast (2000::/3) only, less the documentation range 2001:db8::/32.
    if ((v6[0] & 0xe0) != 0x20)
        return false;
    return !(v6[0] == 0x20 && v6[1] == 0x01 && v6[2] == 0x0d && v6[3] == 0xb8);
}
