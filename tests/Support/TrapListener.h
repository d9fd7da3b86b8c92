#pragma once

// TrapListener: a plain-TCP listener on 127.0.0.1 standing for a host the app must never
// contact. Hostile test data names it (in <img> sources, http addresses); a test then checks
// that nobody connected.
//
//   TrapListener trap;
//   const QString source = trap.url("pixel.png");   // http://127.0.0.1:<port>/pixel.png
//   ... show the data ...
//   QCOMPARE(trap.connections(), 0);

#include <QObject>
#include <QString>
#include <QTcpServer>

class TrapListener : public QObject
{
    Q_OBJECT
public:
    explicit TrapListener(QObject *parent = nullptr);

    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString &path = {}) const;
    // Connections accepted so far; each is closed at once.
    int connections() const { return m_connections; }

private:
    QTcpServer m_server;
    int m_connections = 0;
};
