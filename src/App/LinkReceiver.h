#pragma once

// LinkReceiver: keeps Mivora to one running instance per user. The first launch listens on a
// local socket in the user's private runtime folder; a later launch hands its links (command
// line arguments) to it and exits.
//
//   LinkReceiver receiver;
//   if (receiver.forwardToRunningInstance(links)) return 0;   // someone else shows them
//   receiver.listen();
//   connect(&receiver, &LinkReceiver::linkReceived, ...);

#include <QObject>
#include <QStringList>

class QLocalServer;

class LinkReceiver : public QObject
{
    Q_OBJECT

public:
    // `name`: the socket's name; empty for the per-user default.
    explicit LinkReceiver(const QString &name = QString(), QObject *parent = nullptr);
    ~LinkReceiver() override;

    // True when a running instance took the links (an empty list too: it is then left alone).
    bool forwardToRunningInstance(const QStringList &links);
    // Starts listening (replacing a stale socket); false when that fails.
    bool listen();

    QString serverName() const { return m_name; }

signals:
    void linkReceived(const QString &link);

private:
    void accept();

    QString m_name;
    QLocalServer *m_server = nullptr;
};
