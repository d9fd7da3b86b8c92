/*
 * Accepts loopback connections on a port the system picks and answers each complete request head
 * with the same 200 response, then closes the connection.
 */
#include "Support/PlainServer.h"

#include <QTcpSocket>

#include <memory>

PlainServer::PlainServer(QByteArray body, QByteArray contentType)
    : m_body(std::move(body)), m_contentType(std::move(contentType))
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            // Each socket gets a buffer of its own, kept by its lambda, since a head may arrive
            // over several reads.
            auto head = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
                *head += socket->readAll();
                if (!head->contains("\r\n\r\n"))
                    return;
                head->clear();
                ++requests;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + m_contentType + "\r\nContent-Length: "
                              + QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // Port 0 lets the system choose a free port, which port() reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
}
