#pragma once

// PlainServer: a plain-HTTP listener on 127.0.0.1 that counts every request it gets and answers
// each with one body. What a stream, a playlist or a redirect must never be able to reach: a
// test expects `requests` to stay 0.
//
//   PlainServer plain(segmentBytes);
//   QUrl target(QStringLiteral("http://127.0.0.1:%1/seg1.ts").arg(plain.port()));
//   ...
//   QCOMPARE(plain.requests, 0);

#include <QByteArray>
#include <QObject>
#include <QTcpServer>

class PlainServer : public QObject
{
public:
    explicit PlainServer(QByteArray body = {}, QByteArray contentType = "video/mp2t");
    quint16 port() const { return m_server.serverPort(); }
    // Complete request heads received.
    int requests = 0;

private:
    QTcpServer m_server;
    QByteArray m_body;
    QByteArray m_contentType;
};
