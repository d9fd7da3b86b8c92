#include "App/LinkReceiver.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QWindow>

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
    // An empty line: come to the front (also when there were no links at all).
    socket.write("\n");
    socket.flush();
    socket.waitForBytesWritten(kTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kTimeoutMs);
    return true;
}

bool LinkReceiver::listen()
{
    // Listening replaces whatever socket file is in the way (it is set up aside and renamed into
    // place), so ask first: a socket that answers belongs to another instance that started at the
    // same moment, and only a silent one is left over from a crash.
    {
        QLocalSocket probe;
        probe.connectToServer(m_name);
        if (probe.waitForConnected(kTimeoutMs)) {
            probe.abort();
            return false;
        }
    }
    m_server = new QLocalServer(this);
    // Only this user may hand us links.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &LinkReceiver::accept);
    if (m_server->listen(m_name))
        return true;
    QLocalServer::removeServer(m_name);
    return m_server->listen(m_name);
}

bool LinkReceiver::claimOrForward(const QStringList &links)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (forwardToRunningInstance(links))
            return true;
        if (listen())
            return false;
        delete m_server;
        m_server = nullptr;
    }
    return false; // no socket of our own: run without one rather than not at all
}

void raiseWindow(QWindow &window)
{
    // showNormal() would also undo a maximised or full-screen window; setVisible keeps the state.
    window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
    window.setVisible(true);
    window.raise();
    window.requestActivate();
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
                else
                    emit activationRequested();
            }
            if (socket->bytesAvailable() > kMaxMessage)
                socket->abort();
        });
    }
}
