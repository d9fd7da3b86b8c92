#pragma once

// StandinServer: the HTTPS front of the stand-in on 127.0.0.1.
//
// Serves the JSON interface under "api/v1/" (API key and bearer-token checks, the
// success/data/error envelope), the web pages the app reads as HTML (registration, the public
// anime page), the pictures under "uploads/" and the HLS clip under "media/". Everything is
// answered at once on the caller's thread; state lives in `Accounts` and `Catalog`.
//
//   StandinServer server(folder, catalog, accounts, apiKey);
//   const quint16 port = server.listen(8443, &error); // 0 picks a free port

#include "Party.h"

#include <QHttpServer>
#include <QObject>
#include <QString>

#include <memory>

class Accounts;
class Chats;
class CallRelay;
class Community;
class Catalog;
class DataFolder;
class Hostile;
class QHttpServerRequest;
class QHttpServerResponse;
struct Title;
struct User;

class StandinServer : public QObject
{
    Q_OBJECT

public:
    StandinServer(const DataFolder &folder, const Catalog &catalog, Accounts &accounts, QString apiKey,
                  QObject *parent = nullptr);
    ~StandinServer() override;

    // The bound port, or 0 with `error` set.
    quint16 listen(quint16 port, QString *error);
    QString baseURL() const;

    // One line per request on stderr (method, path, status; never headers or bodies).
    void setVerbose(bool verbose) { m_verbose = verbose; }
    // Answers as the hostile service (see Hostile.h) from now on; nobody connects to `trapURL`.
    void setHostile(const QString &trapURL);
    // After setHostile(): the local file the hostile SVG pictures name (see Hostile.h).
    void setHostileTrapFile(const QString &path);

    struct Request;

private:
    QHttpServerResponse dispatch(const QHttpServerRequest &request);
    QHttpServerResponse api(Request &request);
    QHttpServerResponse page(Request &request);
    QHttpServerResponse staticFile(const QString &root, const QStringList &segments) const;

    QHttpServerResponse login(Request &request);
    QHttpServerResponse catalogPage(Request &request);
    QHttpServerResponse streams(const Title &title, int episode) const;
    QHttpServerResponse updateProfile(Request &request, User &user);
    QHttpServerResponse registration(Request &request);
    QHttpServerResponse registrationForm(const QString &message, int status, const QString &username, const QString &email);
    QHttpServerResponse publicAnimePage(const Title &title) const;
    QHttpServerResponse ring(Request &request);
    QHttpServerResponse chatMessage(Request &request, User &user, int conversationID);

    const DataFolder &m_folder;
    const Catalog &m_catalog;
    Accounts &m_accounts;
    std::unique_ptr<Chats> m_chats; // conversations and friendships
    std::unique_ptr<Community> m_community; // clubs and comments
    QString m_apiKey;
    Parties m_parties;
    std::unique_ptr<CallRelay> m_calls; // call signalling between two clients
    QHttpServer m_server;
    quint16 m_port = 0;
    bool m_verbose = false;
    std::unique_ptr<Hostile> m_hostile;
};
