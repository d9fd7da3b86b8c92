// The tunnel proxy the player and downloads send every request through: CONNECT tunnels reach
// an https server end to end, for the holder of its credential and towards the host it was
// given; plain requests, strangers and other hosts are answered there and never forwarded, and
// connections that keep their request head to themselves are closed.

#include "Playback/TunnelProxy.h"

#include "Support/EventLimit.h"
#include "Support/ManualClock.h"
#include "Support/PlainServer.h"
#include "Support/TestServer.h"

#include <QHostInfo>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <memory>
#include <optional>
#include <vector>

namespace {

const int timeout = TestTime::eventLimitMs();

quint16 proxyPort(const TunnelProxy &proxy)
{
    return QUrl(QString::fromLatin1(proxy.url())).port();
}

// The header that carries the proxy's credential.
QByteArray authorization(const TunnelProxy &proxy)
{
    const QUrl url(QString::fromLatin1(proxy.url()));
    return "Proxy-Authorization: Basic " + (url.userName() + u':' + url.password()).toUtf8().toBase64() + "\r\n";
}

// A proxy for Qt's network access through `proxy`, with its credential.
QNetworkProxy networkProxy(const TunnelProxy &proxy)
{
    const QUrl url(QString::fromLatin1(proxy.url()));
    return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort(proxy), url.userName(), url.password());
}

// Sends `request` to the proxy and returns what it answers until it closes, or only the head of
// the answer (a tunnel may stay open after it).
QByteArray exchange(const TunnelProxy &proxy, const QByteArray &request, bool headOnly = false)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, proxyPort(proxy));
    if (!socket.waitForConnected(timeout))
        return {};
    socket.write(request);
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && !(headOnly && answer.contains("\r\n\r\n"))
           && socket.waitForReadyRead(timeout))
        answer += socket.readAll();
    return headOnly ? answer : answer + socket.readAll();
}

// The head of what the proxy answers to `request`.
QByteArray answerHead(const TunnelProxy &proxy, const QByteArray &request)
{
    return exchange(proxy, request, true);
}

// A connection to the proxy, open once this returns (nullptr when it could not connect).
std::unique_ptr<QTcpSocket> connectTo(const TunnelProxy &proxy)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, proxyPort(proxy));
    return socket->waitForConnected(timeout) ? std::move(socket) : nullptr;
}

// Waits until the proxy has closed `socket`.
bool closedByProxy(QTcpSocket &socket)
{
    return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, timeout);
}

// Reads from `socket` until its head of an answer is complete (some of it may have come in
// while the caller waited for something else).
QByteArray readHead(QTcpSocket &socket)
{
    QByteArray answer = socket.readAll();
    while (!answer.contains("\r\n\r\n") && socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(timeout))
        answer += socket.readAll();
    return answer;
}

// Writes `bytes` into the tunnel at `near` and returns what comes out at `far`.
QByteArray carried(QTcpSocket &near, QTcpSocket &far, const QByteArray &bytes)
{
    near.write(bytes);
    if (!near.waitForBytesWritten(timeout))
        return {};
    QByteArray received;
    while (received.size() < bytes.size() && (far.bytesAvailable() > 0 || far.waitForReadyRead(timeout)))
        received += far.readAll();
    return received;
}

// A resolver for "media.example" and a connector that leads each of its addresses to a listener
// ("up"), to a closed port ("down") or nowhere ("silent": the attempt never completes, as on a
// route that drops it without a word). What it records is written on the proxy's thread.
class ScriptedNetwork
{
public:
    ScriptedNetwork(const QStringList &addresses, const QStringList &reach, quint16 upPort, quint16 downPort)
    {
        for (qsizetype i = 0; i < addresses.size(); ++i) {
            m_resolved << QHostAddress(addresses[i]);
            m_leadsTo.insert(m_resolved.back().toString(), reach[i] == u"silent" ? std::nullopt
                                                            : std::optional(reach[i] == u"up" ? upPort : downPort));
        }
    }

    TunnelProxy::Network network() const
    {
        TunnelProxy::Network network;
        network.resolve = [resolved = m_resolved](const QString &name, QObject *context,
                                                  std::function<void(const QHostInfo &)> done) {
            QHostInfo info;
            if (name == u"media.example")
                info.setAddresses(resolved);
            else
                info.setError(QHostInfo::HostNotFound);
            QMetaObject::invokeMethod(context, [done, info] { done(info); }, Qt::QueuedConnection);
        };
        network.connect = [leadsTo = m_leadsTo, record = m_record](QTcpSocket &socket, const QHostAddress &address, quint16 port) {
            const std::optional<quint16> leads = leadsTo.value(address.toString());
            {
                const QMutexLocker locked(&record->mutex);
                record->made.append(address.toString() + u'|' + QString::number(port));
                record->thread = QThread::currentThread();
                if (!leads)
                    ++record->silentOpen;
            }
            // Unlocked: a failure told at once would try the next address in here.
            if (leads) {
                socket.connectToHost(QHostAddress::LocalHost, *leads);
                return;
            }
            QObject::connect(&socket, &QObject::destroyed, [record] {
                const QMutexLocker locked(&record->mutex);
                --record->silentOpen;
            });
        };
        return network;
    }

    // The attempts made so far, "address|port" each, in order.
    QStringList attempts() const
    {
        const QMutexLocker locked(&m_record->mutex);
        return m_record->made;
    }

    // Silent attempts whose socket still exists.
    int silentOpen() const
    {
        const QMutexLocker locked(&m_record->mutex);
        return m_record->silentOpen;
    }

    // Returns once the proxy's thread has handled everything posted to it before this call (the
    // clock's ticks among them); false before any attempt was made.
    bool settle() const
    {
        QThread *thread = nullptr;
        {
            const QMutexLocker locked(&m_record->mutex);
            thread = m_record->thread;
        }
        if (!thread)
            return false;
        auto *there = new QObject;
        there->moveToThread(thread);
        QMetaObject::invokeMethod(there, [] {}, Qt::BlockingQueuedConnection);
        there->deleteLater();
        return true;
    }

private:
    struct Record
    {
        QMutex mutex;
        QStringList made;
        int silentOpen = 0;
        QThread *thread = nullptr;
    };
    QList<QHostAddress> m_resolved;
    QHash<QString, std::optional<quint16>> m_leadsTo;
    std::shared_ptr<Record> m_record = std::make_shared<Record>();
};

} // namespace

class TestTunnelProxy : public QObject
{
    Q_OBJECT
private slots:
    void listensOnLoopback();
    void tunnelsHTTPS();
    void refusesWhatIsNoTunnel_data();
    void refusesWhatIsNoTunnel();
    void unreachableTarget();
    void servesOnlyItsCredential_data();
    void servesOnlyItsCredential();
    void tunnelsOnlyWhereTheAddressLeads_data();
    void tunnelsOnlyWhereTheAddressLeads();
    void triesEachCheckedAddressInTurn_data();
    void triesEachCheckedAddressInTurn();
    void publicAddresses_data();
    void publicAddresses();
    void credentialIsPerProxy();
    void lateHeadIsClosed_data();
    void lateHeadIsClosed();
    void headInTimeIsServed();
    void connectionsWaitingForTheirHeadAreBounded();
};

void TestTunnelProxy::listensOnLoopback()
{
    TunnelProxy proxy;
    const QUrl url(QString::fromLatin1(proxy.url()));
    QCOMPARE(url.scheme(), QStringLiteral("http"));
    QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
    QVERIFY(proxyPort(proxy) > 0);
}

void TestTunnelProxy::tunnelsHTTPS()
{
    TestServer server;
    server.route("GET", QStringLiteral("/hello"), TestServer::reply(200, "through", "text/plain"));
    TunnelProxy proxy(server.url(QStringLiteral("/hello")));
    QNetworkAccessManager manager;
    manager.setProxy(networkProxy(proxy));
    QNetworkRequest request(server.url(QStringLiteral("/hello")));
    request.setSslConfiguration(server.sslConfiguration());
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QVERIFY(finished.wait(timeout));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray("through"));
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(proxy.refused(), 0);
}

void TestTunnelProxy::refusesWhatIsNoTunnel_data()
{
    QTest::addColumn<QByteArray>("request"); // {plain}: the plain listener's port; {auth}: the credential
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<int>("refused");
    QTest::newRow("plain GET") << QByteArray("GET http://127.0.0.1:{plain}/seg1.ts HTTP/1.1\r\nHost: 127.0.0.1\r\n{auth}\r\n")
                               << QByteArray("HTTP/1.1 403") << 1;
    QTest::newRow("plain POST") << QByteArray("POST http://127.0.0.1:{plain}/ HTTP/1.1\r\nContent-Length: 0\r\n{auth}\r\n")
                                << QByteArray("HTTP/1.1 403") << 1;
    QTest::newRow("no port") << QByteArray("CONNECT 127.0.0.1 HTTP/1.1\r\n{auth}\r\n") << QByteArray("HTTP/1.1 400") << 0;
    QTest::newRow("port 0") << QByteArray("CONNECT 127.0.0.1:0 HTTP/1.1\r\n{auth}\r\n") << QByteArray("HTTP/1.1 400") << 0;
    QTest::newRow("endless head") << QByteArray("CONNECT 127.0.0.1:{plain} HTTP/1.1\r\nX: ") + QByteArray(20000, 'a')
                                  << QByteArray("HTTP/1.1 431") << 0;
}

void TestTunnelProxy::refusesWhatIsNoTunnel()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    QFETCH(int, refused);
    PlainServer plain("media");
    TunnelProxy proxy(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(plain.port())));
    const QByteArray answer = exchange(proxy, request.replace("{plain}", QByteArray::number(plain.port()))
                                                  .replace("{auth}", authorization(proxy)));
    QVERIFY2(answer.startsWith(status), answer.constData());
    QCOMPARE(proxy.refused(), refused);
    QCOMPARE(plain.requests, 0);
}

void TestTunnelProxy::unreachableTarget()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    TunnelProxy proxy(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(port)));
    const QByteArray answer = exchange(proxy, "CONNECT 127.0.0.1:" + QByteArray::number(port) + " HTTP/1.1\r\n" + authorization(proxy) + "\r\n");
    QVERIFY2(answer.startsWith("HTTP/1.1 502"), answer.constData());
}

void TestTunnelProxy::servesOnlyItsCredential_data()
{
    QTest::addColumn<QByteArray>("credential"); // the Proxy-Authorization line; {right}: the proxy's own
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("none") << QByteArray() << QByteArray("HTTP/1.1 407");
    QTest::newRow("wrong password") << QByteArray("Proxy-Authorization: Basic " + QByteArray("mivora:guess").toBase64() + "\r\n")
                                    << QByteArray("HTTP/1.1 407");
    QTest::newRow("not base64") << QByteArray("Proxy-Authorization: Basic !!!\r\n") << QByteArray("HTTP/1.1 407");
    QTest::newRow("another scheme") << QByteArray("Proxy-Authorization: Bearer {token}\r\n") << QByteArray("HTTP/1.1 407");
    QTest::newRow("the proxy's own") << QByteArray("{right}") << QByteArray("HTTP/1.1 200");
}

void TestTunnelProxy::servesOnlyItsCredential()
{
    QFETCH(QByteArray, credential);
    QFETCH(QByteArray, status);
    QTcpServer target;
    QVERIFY(target.listen(QHostAddress::LocalHost, 0));
    TunnelProxy proxy(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(target.serverPort())));
    const QByteArray right = authorization(proxy);
    credential.replace("{right}", right).replace("{token}", right.mid(right.lastIndexOf(' ') + 1).trimmed());
    const QByteArray answer =
        answerHead(proxy, "CONNECT 127.0.0.1:" + QByteArray::number(target.serverPort()) + " HTTP/1.1\r\n" + credential + "\r\n");
    QVERIFY2(answer.startsWith(status), answer.constData());
    if (status.endsWith("407")) {
        // Asks for Basic credentials, as FFmpeg needs to send them; nobody was connected to.
        QVERIFY(answer.contains("\r\nProxy-Authenticate: Basic realm=\"mivora\"\r\n"));
        QVERIFY(!target.waitForNewConnection(0));
        QVERIFY(!target.hasPendingConnections());
    } else {
        QVERIFY(target.hasPendingConnections() || target.waitForNewConnection(timeout));
    }
    QCOMPARE(proxy.refused(), 0);
}

void TestTunnelProxy::tunnelsOnlyWhereTheAddressLeads_data()
{
    QTest::addColumn<QString>("target");  // {item}: the item's port; {other}: another port
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("the address's host and port") << "127.0.0.1:{item}" << QByteArray("HTTP/1.1 200");
    QTest::newRow("another port") << "127.0.0.1:{other}" << QByteArray("HTTP/1.1 403");
    QTest::newRow("another host, same port") << "127.0.0.2:{item}" << QByteArray("HTTP/1.1 403");
    QTest::newRow("another name for the host") << "localhost:{item}" << QByteArray("HTTP/1.1 403");
    QTest::newRow("loopback on the https port") << "127.0.0.1:443" << QByteArray("HTTP/1.1 403");
    QTest::newRow("a private network") << "10.1.2.3:443" << QByteArray("HTTP/1.1 403");
    QTest::newRow("link-local, IPv6") << "[fe80::1]:443" << QByteArray("HTTP/1.1 403");
    QTest::newRow("a public host, not the https port") << "93.184.215.14:25" << QByteArray("HTTP/1.1 403");
    QTest::newRow("a name for loopback") << "localhost:443" << QByteArray("HTTP/1.1 403");
}

void TestTunnelProxy::tunnelsOnlyWhereTheAddressLeads()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, status);
    QTcpServer item, other;
    QVERIFY(item.listen(QHostAddress::Any, 0) && other.listen(QHostAddress::Any, 0));
    TunnelProxy proxy(QUrl(QStringLiteral("https://127.0.0.1:%1/hls/master.m3u8").arg(item.serverPort())));
    target.replace(QStringLiteral("{item}"), QString::number(item.serverPort()))
        .replace(QStringLiteral("{other}"), QString::number(other.serverPort()));
    const QByteArray answer = answerHead(proxy, "CONNECT " + target.toUtf8() + " HTTP/1.1\r\n" + authorization(proxy) + "\r\n");
    QVERIFY2(answer.startsWith(status), answer.constData());
    QCOMPARE(proxy.refused(), status.endsWith("403") ? 1 : 0);
    if (status.endsWith("403")) {
        for (QTcpServer *listener : {&item, &other})
            QVERIFY(!listener->waitForNewConnection(0));
    }
}

void TestTunnelProxy::triesEachCheckedAddressInTurn_data()
{
    // What "media.example" resolves to, in the resolver's order; each address leads to a
    // listener ("up"), to a closed port ("down") or nowhere ("silent"; never the last). The
    // tunnel goes to that host on 443 as a host nobody named, or on 8443 as the item's own.
    QTest::addColumn<bool>("own");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QStringList>("reach");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<int>("tried");
    QTest::newRow("IPv6 first, unreachable; IPv4 answers") << false
        << QStringList{"2606:4700::6810:84e5", "93.184.215.14"} << QStringList{"down", "up"} << QByteArray("HTTP/1.1 200") << 2;
    QTest::newRow("IPv4 first, unreachable; IPv6 answers") << false
        << QStringList{"93.184.215.14", "2606:4700::6810:84e5"} << QStringList{"down", "up"} << QByteArray("HTTP/1.1 200") << 2;
    QTest::newRow("two unreachable, the third answers") << false
        << QStringList{"93.184.215.14", "93.184.215.15", "2606:4700::6810:84e5"} << QStringList{"down", "down", "up"}
        << QByteArray("HTTP/1.1 200") << 3;
    QTest::newRow("the first answers") << false << QStringList{"93.184.215.14", "2606:4700::6810:84e5"} << QStringList{"up", "up"}
                                       << QByteArray("HTTP/1.1 200") << 1;
    QTest::newRow("none answers") << false << QStringList{"2606:4700::6810:84e5", "93.184.215.14"} << QStringList{"down", "down"}
                                  << QByteArray("HTTP/1.1 502") << 2;
    QTest::newRow("IPv6 silent; IPv4 answers") << false
        << QStringList{"2606:4700::6810:84e5", "93.184.215.14"} << QStringList{"silent", "up"} << QByteArray("HTTP/1.1 200") << 2;
    QTest::newRow("two silent; the third answers") << false
        << QStringList{"2606:4700::6810:84e5", "93.184.215.14", "93.184.215.15"} << QStringList{"silent", "silent", "up"}
        << QByteArray("HTTP/1.1 200") << 3;
    QTest::newRow("silent, then unreachable") << false << QStringList{"2606:4700::6810:84e5", "93.184.215.14"}
                                              << QStringList{"silent", "down"} << QByteArray("HTTP/1.1 502") << 2;
    // Every address is checked before any is tried.
    QTest::newRow("a private one among them") << false << QStringList{"93.184.215.14", "10.0.0.7"} << QStringList{"down", "up"}
                                              << QByteArray("HTTP/1.1 403") << 0;
    // The item's own host may be on this machine or its network, and is tried in turn all the same.
    QTest::newRow("own host: IPv6 silent; a private IPv4 answers") << true
        << QStringList{"2606:4700::6810:84e5", "10.0.0.7"} << QStringList{"silent", "up"} << QByteArray("HTTP/1.1 200") << 2;
    QTest::newRow("own host: loopback IPv6 unreachable; loopback IPv4 answers") << true
        << QStringList{"::1", "127.0.0.1"} << QStringList{"down", "up"} << QByteArray("HTTP/1.1 200") << 2;
}

void TestTunnelProxy::triesEachCheckedAddressInTurn()
{
    QFETCH(bool, own);
    QFETCH(QStringList, addresses);
    QFETCH(QStringList, reach);
    QFETCH(QByteArray, status);
    QFETCH(int, tried);
    QTcpServer up, down;
    QVERIFY(up.listen(QHostAddress::LocalHost, 0) && down.listen(QHostAddress::LocalHost, 0));
    const quint16 upPort = up.serverPort();
    const quint16 downPort = down.serverPort();
    down.close();
    const ScriptedNetwork network(addresses, reach, upPort, downPort);
    ManualClock clock;
    const QString port = own ? QStringLiteral("8443") : QStringLiteral("443");
    const QUrl item = own ? QUrl(QStringLiteral("https://media.example:8443/hls/master.m3u8"))
                          : QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(upPort));
    TunnelProxy proxy(item, clock, network.network());
    const auto socket = connectTo(proxy);
    QVERIFY(socket);
    socket->write("CONNECT media.example:" + port.toLatin1() + " HTTP/1.1\r\n" + authorization(proxy) + "\r\n");

    QStringList expected;
    for (int i = 0; i < tried; ++i) {
        expected << QHostAddress(addresses[i]).toString() + u'|' + port;
        if (reach[i] != u"silent")
            continue;
        // Short of its limit a silent address is still waited for; at the limit the next is tried.
        QTRY_COMPARE_WITH_TIMEOUT(network.attempts(), expected, timeout);
        clock.advance(TunnelProxy::kConnectLimit - TunnelProxy::kHeadTick);
        QVERIFY(network.settle());
        QCOMPARE(network.attempts(), expected);
        clock.advance(TunnelProxy::kHeadTick);
    }
    const QByteArray answer = readHead(*socket);
    QVERIFY2(answer.startsWith(status), answer.constData());
    QCOMPARE(network.attempts(), expected);
    QCOMPARE(proxy.refused(), status.endsWith("403") ? 1 : 0);
    // The attempts that gave way are dropped; the one that answered is the tunnel.
    QTRY_COMPARE_WITH_TIMEOUT(network.silentOpen(), 0, timeout);
    if (status.endsWith("200")) {
        QVERIFY(up.hasPendingConnections() || up.waitForNewConnection(timeout));
        std::unique_ptr<QTcpSocket> far(up.nextPendingConnection());
        QCOMPARE(carried(*socket, *far, "ping"), QByteArray("ping"));
        QVERIFY(!up.hasPendingConnections());
    }
}

void TestTunnelProxy::publicAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("isPublic");
    QTest::newRow("public IPv4") << "93.184.215.14" << true;
    QTest::newRow("public IPv6") << "2606:2800:21f:cb07:6820:80da:af6b:8b2c" << true;
    QTest::newRow("public IPv4 mapped to IPv6") << "::ffff:93.184.215.14" << true;
    // Addresses carrying an IPv4 address are as public as the address they carry.
    QTest::newRow("6to4 of a public IPv4") << "2002:5db8:d70e::1" << true;
    QTest::newRow("6to4 of loopback") << "2002:7f00:1::1" << false;
    QTest::newRow("6to4 of a private network") << "2002:c0a8:101::1" << false;
    QTest::newRow("6to4 of link-local") << "2002:a9fe:a9fe::1" << false;
    QTest::newRow("Teredo of a public client") << "2001:0:4136:e378:8000:63bf:a247:28f1" << true;
    QTest::newRow("Teredo of a loopback client") << "2001:0:4136:e378:8000:63bf:80ff:fffe" << false;
    QTest::newRow("Teredo of a private client") << "2001:0:4136:e378:8000:63bf:f5ff:fffe" << false;
    QTest::newRow("Teredo through a private server") << "2001:0:c0a8:101:8000:63bf:a247:28f1" << false;
    QTest::newRow("translated public IPv4") << "64:ff9b::5db8:d70e" << true;
    QTest::newRow("translated loopback") << "64:ff9b::7f00:1" << false;
    QTest::newRow("translated private network") << "64:ff9b::a00:1" << false;
    QTest::newRow("local translation prefix") << "64:ff9b:1::5db8:d70e" << false;
    for (const char *address : {"0.0.0.0", "10.0.0.1", "100.64.0.1", "127.0.0.1", "169.254.169.254", "172.16.0.1",
                                "172.31.255.255", "192.0.0.8", "192.0.2.1", "192.168.1.1", "198.18.0.1", "198.51.100.1",
                                "203.0.113.1", "224.0.0.1", "240.0.0.1", "255.255.255.255", "::", "::1", "fe80::1",
                                "fc00::1", "fd12:3456::1", "ff02::1", "2001:db8::1", "::ffff:127.0.0.1", "::ffff:10.0.0.1"})
        QTest::newRow(address) << QString::fromLatin1(address) << false;
}

void TestTunnelProxy::publicAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, isPublic);
    QCOMPARE(TunnelProxy::isPublicAddress(QHostAddress(address)), isPublic);
}

void TestTunnelProxy::credentialIsPerProxy()
{
    const int before = TunnelProxy::existing();
    std::optional<TunnelProxy> one(std::in_place), other(std::in_place);
    QCOMPARE(TunnelProxy::existing(), before + 2);
    const QUrl first(QString::fromLatin1(one->url())), second(QString::fromLatin1(other->url()));
    QVERIFY(!first.password().isEmpty());
    QVERIFY(first.password().size() >= 32);
    QVERIFY(first.password() != second.password());
    one.reset();
    other.reset();
    QCOMPARE(TunnelProxy::existing(), before);
}

void TestTunnelProxy::lateHeadIsClosed_data()
{
    QTest::addColumn<QByteArray>("sent"); // {auth}: the credential
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("a request line") << QByteArray("CONNECT 127.0.0.1:{port} HTTP/1.1\r\n");
    QTest::newRow("all but the empty line") << QByteArray("CONNECT 127.0.0.1:{port} HTTP/1.1\r\n{auth}");
}

void TestTunnelProxy::lateHeadIsClosed()
{
    QFETCH(QByteArray, sent);
    QTcpServer target;
    QVERIFY(target.listen(QHostAddress::LocalHost, 0));
    ManualClock clock;
    TunnelProxy proxy(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(target.serverPort())), clock);
    const auto socket = connectTo(proxy);
    QVERIFY(socket);
    socket->write(sent.replace("{port}", QByteArray::number(target.serverPort())).replace("{auth}", authorization(proxy)));
    QVERIFY(sent.isEmpty() || socket->waitForBytesWritten(timeout));
    QTRY_COMPARE(proxy.waiting(), 1);

    clock.advance(TunnelProxy::kHeadLimit);
    // Closed without an answer; nobody was connected to.
    QVERIFY(closedByProxy(*socket));
    QCOMPARE(socket->readAll(), QByteArray());
    QCOMPARE(proxy.waiting(), 0);
    QVERIFY(!target.hasPendingConnections() && !target.waitForNewConnection(0));
    QCOMPARE(proxy.refused(), 0);
}

void TestTunnelProxy::headInTimeIsServed()
{
    QTcpServer target;
    QVERIFY(target.listen(QHostAddress::LocalHost, 0));
    ManualClock clock;
    TunnelProxy proxy(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(target.serverPort())), clock);
    const auto socket = connectTo(proxy);
    QVERIFY(socket);
    socket->write("CONNECT 127.0.0.1:" + QByteArray::number(target.serverPort()) + " HTTP/1.1\r\n");
    QTRY_COMPARE(proxy.waiting(), 1);

    // Just short of the limit the rest of the head comes, and the tunnel stands.
    clock.advance(TunnelProxy::kHeadLimit - TunnelProxy::kHeadTick);
    socket->write(authorization(proxy) + "\r\n");
    const QByteArray answer = readHead(*socket);
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
    QCOMPARE(proxy.waiting(), 0);
    QVERIFY(target.hasPendingConnections() || target.waitForNewConnection(timeout));
    std::unique_ptr<QTcpSocket> far(target.nextPendingConnection());

    // A standing tunnel has no limit of its own.
    clock.advance(TunnelProxy::kHeadLimit * 10);
    QCOMPARE(carried(*socket, *far, "ping"), QByteArray("ping"));
    QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
}

void TestTunnelProxy::connectionsWaitingForTheirHeadAreBounded()
{
    QTcpServer target;
    QVERIFY(target.listen(QHostAddress::LocalHost, 0));
    ManualClock clock;
    TunnelProxy proxy(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(target.serverPort())), clock);
    constexpr int kBeyond = 8;
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < TunnelProxy::kMaxWaiting + kBeyond; ++i) {
        silent.push_back(connectTo(proxy));
        QVERIFY(silent.back());
    }
    // The oldest make room for the newest.
    for (int i = 0; i < kBeyond; ++i)
        QVERIFY2(closedByProxy(*silent[i]), qPrintable(QString::number(i)));
    QTRY_COMPARE(proxy.waiting(), TunnelProxy::kMaxWaiting);
    for (std::size_t i = kBeyond; i < silent.size(); ++i)
        QCOMPARE(silent[i]->state(), QAbstractSocket::ConnectedState);

    // The holder of the credential is still served.
    const QByteArray answer =
        answerHead(proxy, "CONNECT 127.0.0.1:" + QByteArray::number(target.serverPort()) + " HTTP/1.1\r\n" + authorization(proxy) + "\r\n");
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());

    // And the others go at their limit.
    clock.advance(TunnelProxy::kHeadLimit);
    for (std::size_t i = kBeyond; i < silent.size(); ++i)
        QVERIFY2(closedByProxy(*silent[i]), qPrintable(QString::number(i)));
    QCOMPARE(proxy.waiting(), 0);
}

QTEST_GUILESS_MAIN(TestTunnelProxy)
#include "tst_TunnelProxy.moc"
