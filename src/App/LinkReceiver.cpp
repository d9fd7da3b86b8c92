#include "App/LinkReceiver.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {
// A link is a short line of text; anything longer is not ours.
constexpr qint64 kMaxMessage = 16 * 1024;
constexpr int kTimeoutMs = 1000;
}

LinkReceiver::LinkReceiver(const QString &name, QObject *parent) : QObject(parent), m_name(name)
{
    if (m_name.isEmpty()) {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        m_name = QDir(runtime.isEmpty() ? QDir::tempPath() : runtime).filePath(QStringLiteral("mivora-links"));
    }
}

LinkReceiver::~LinkReceiver() = default;

bool LinkReceiver::forwardToRunningInstance(const QStringList &links)
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(kTimeoutMs))
        return false;
    for (const QString &link : links) {
        QString line = link;
        line.remove(QLatin1Char('\n'));
        socket.write(line.toUtf8() + '\n');
    }
    socket.flush();
    socket.waitForBytesWritten(kTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kTimeoutMs);
    return true;
}

bool LinkReceiver::listen()
{
    m_server = new QLocalServer(this);
    // Only this user may hand us links.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &LinkReceiver::accept);
    if (m_server->listen(m_name))
        return true;
    QLocalServer::removeServer(m_name);
    return m_server->listen(m_name);
}

void LinkReceiver::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                const QString line = QString::fromUtf8(socket->readLine()).trimmed();
                if (!line.isEmpty())
                    emit linkReceived(line);
            }
            if (socket->bytesAvailable() > kMaxMessage)
                socket->abort();
        });
    }
}
