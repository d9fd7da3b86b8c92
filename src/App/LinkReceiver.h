#pragma once

// LinkReceiver: keeps Mivora to one running instance per user. The first launch listens on a
// local socket in the user's private runtime folder; a later launch hands its links (command
// line arguments) to it, asks it to come to the front, and exits.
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
    // `name`: the socket's name; empty for the per-user default.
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

signals:
    void linkReceived(const QString &link);
    // Another launch asked for the window (after its links, if any).
    void activationRequested();

private:
    void accept();

    QString m_name;
    QLocalServer *m_server = nullptr;
};
