#pragma once

// LinkReceiver: keeps Mivora to one running instance per user. The first launch listens on a
// local socket in a folder of the user's alone (the runtime folder when it is the user's own
// with mode 0700, else one under the user's cache); a later launch hands its links (command
// line arguments) to it, asks it to come to the front, and exits. Links go only to a socket in
// such a folder and only to a process of the same user (its peer credentials), and are taken
// only from one; otherwise the launch runs on its own, without a socket.
//
//   LinkReceiver receiver;
//   if (receiver.claimOrForward(links)) return 0;   // a running instance shows them
//   connect(&receiver, &LinkReceiver::linkReceived, ...);
//   connect(&receiver, &LinkReceiver::activationRequested, ...);   // raiseWindow(window)

#include <QObject>
#include <QStringList>

class QLocalServer;
class QWindow;

// Brings the window to the front as it was: a minimised window comes back maximised or full
// screen if it was, a maximised one stays maximised.
void raiseWindow(QWindow &window);

class LinkReceiver : public QObject
{
    Q_OBJECT

public:
    // `name`: the socket's path; empty for the per-user default (empty again when there is no
    // private folder for it: then nothing is forwarded or received).
    explicit LinkReceiver(const QString &name = QString(), QObject *parent = nullptr);
    ~LinkReceiver() override;

    // True when a running instance took the links (an empty list too: it is then raised).
    bool forwardToRunningInstance(const QStringList &links);
    // Starts listening; a socket nobody answers on is stale and replaced. False when that fails,
    // and when another instance answers on the socket (it is never taken from a live one).
    bool listen();
    // Forwards to a running instance, or else becomes the one; true when the links went to
    // another instance. Two launches at once: the one that loses the socket forwards.
    bool claimOrForward(const QStringList &links);

    QString serverName() const { return m_name; }

    // A folder (not a link to one) owned by this user with mode 0700.
    static bool isPrivateFolder(const QString &path);
    // Where the default socket lives; empty when no private folder can be had.
    static QString privateFolder();

signals:
    void linkReceived(const QString &link);
    // Another launch asked for the window (after its links, if any).
    void activationRequested();

private:
    void accept();
    bool inPrivateFolder() const;

    QString m_name;
    QLocalServer *m_server = nullptr;
    bool m_foreignPeer = false; // a process of another user answered on the socket

};
