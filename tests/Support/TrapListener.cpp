#include "Support/TrapListener.h"

#include <QTcpSocket>

TrapListener::TrapListener(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // Drains every pending connection, since one newConnection signal may cover several.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            ++m_connections;
            socket->abort();
            socket->deleteLater();
        }
    });
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("trap listener could not listen on 127.0.0.1");
}

QString TrapListener::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(port()).arg(path);
}
