#include "App/LinkReceiver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QWindow>

#include <cstdio>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A link is a short line of text; anything longer is not ours.
constexpr qint64 kMaxMessage = 16 * 1024;
constexpr int kTimeoutMs = 1000;

// The process at the other end of a local socket runs as this user.
bool peerIsThisUser(qintptr descriptor)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (descriptor < 0 || ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
        return false;
    return peer.uid == ::geteuid();
}
}

bool LinkReceiver::isPrivateFolder(const QString &path)
{
    // Not followed through a link: the folder itself must be ours.
    struct stat info {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0777) == 0700;
}

QString LinkReceiver::privateFolder()
{
    // Qt falls back to $TMPDIR/runtime-<user> without XDG_RUNTIME_DIR, which someone else may
    // have made beforehand: only a folder of this user's alone will do.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (isPrivateFolder(runtime))
        return runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache))
        return QString();
    const QString folder = QDir(cache).filePath(QStringLiteral("links"));
    // Made private, or found so: a folder of the wrong owner or mode is not put right, only refused.
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return isPrivateFolder(folder) ? folder : QString();
}

LinkReceiver::LinkReceiver(const QString &name, QObject *parent) : QObject(parent), m_name(name)
{
    if (m_name.isEmpty()) {
        const QString folder = privateFolder();
        if (!folder.isEmpty())
            m_name = QDir(folder).filePath(QStringLiteral("mivora-links"));
        else
            std::fputs("mivora: no private folder for the link socket; this launch runs on its own\n", stderr);
    }
}

LinkReceiver::~LinkReceiver() = default;

bool LinkReceiver::inPrivateFolder() const
{
    return !m_name.isEmpty() && isPrivateFolder(QFileInfo(m_name).path());
}

bool LinkReceiver::forwardToRunningInstance(const QStringList &links)
{
    if (!inPrivateFolder())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(kTimeoutMs))
        return false;
    // Links go only to an instance of this user's.
    if (!peerIsThisUser(socket.socketDescriptor())) {
        socket.abort();
        std::fputs("mivora: the link socket belongs to another user; this launch runs on its own\n", stderr);
        m_foreignPeer = true;
        return false;
    }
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
    if (!inPrivateFolder())
        return false;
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
        // Someone else's socket is left as it is, and nothing more is sent to it.
        if (m_foreignPeer)
            return false;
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
        if (!peerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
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
