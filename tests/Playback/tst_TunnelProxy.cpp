// The tunnel proxy the player and downloads send every request through: CONNECT tunnels reach
// an https server end to end; plain requests and anything else are answered there and never
// forwarded.

#include "Playback/TunnelProxy.h"

#include "Support/EventLimit.h"
#include "Support/PlainServer.h"
#include "Support/TestServer.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

const int timeout = TestTime::eventLimitMs();

quint16 proxyPort(const TunnelProxy &proxy)
{
    return QUrl(QString::fromLatin1(proxy.url())).port();
}

// Sends `request` to the proxy and returns what it answers until it closes.
QByteArray exchange(const TunnelProxy &proxy, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, proxyPort(proxy));
    if (!socket.waitForConnected(timeout))
        return {};
    socket.write(request);
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(timeout))
        answer += socket.readAll();
    return answer + socket.readAll();
}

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
};

void TestTunnelProxy::listensOnLoopback()
{
    TunnelProxy proxy;
    QVERIFY(proxy.url().startsWith("http://127.0.0.1:"));
    QVERIFY(proxyPort(proxy) > 0);
}

void TestTunnelProxy::tunnelsHTTPS()
{
    TestServer server;
    server.route("GET", QStringLiteral("/hello"), TestServer::reply(200, "through", "text/plain"));
    TunnelProxy proxy;
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort(proxy)));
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
    QTest::addColumn<QByteArray>("request"); // {plain}: the plain listener's port
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<int>("refused");
    QTest::newRow("plain GET") << QByteArray("GET http://127.0.0.1:{plain}/seg1.ts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                               << QByteArray("HTTP/1.1 403") << 1;
    QTest::newRow("plain POST") << QByteArray("POST http://127.0.0.1:{plain}/ HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
                                << QByteArray("HTTP/1.1 403") << 1;
    QTest::newRow("no port") << QByteArray("CONNECT 127.0.0.1 HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 400") << 0;
    QTest::newRow("port 0") << QByteArray("CONNECT 127.0.0.1:0 HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 400") << 0;
    QTest::newRow("endless head") << QByteArray("CONNECT 127.0.0.1:{plain} HTTP/1.1\r\nX: ") + QByteArray(20000, 'a')
                                  << QByteArray("HTTP/1.1 431") << 0;
}

void TestTunnelProxy::refusesWhatIsNoTunnel()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    QFETCH(int, refused);
    PlainServer plain("media");
    TunnelProxy proxy;
    const QByteArray answer = exchange(proxy, request.replace("{plain}", QByteArray::number(plain.port())));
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
    TunnelProxy proxy;
    const QByteArray answer = exchange(proxy, "CONNECT 127.0.0.1:" + QByteArray::number(port) + " HTTP/1.1\r\n\r\n");
    QVERIFY2(answer.startsWith("HTTP/1.1 502"), answer.constData());
}

QTEST_GUILESS_MAIN(TestTunnelProxy)
#include "tst_TunnelProxy.moc"
