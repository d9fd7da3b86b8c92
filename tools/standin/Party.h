#pragma once

// Parties: the watch-party rooms of the stand-in, shared by every client that connects. The
// host's reports drive a room: its episode, its position (moved on between reports while it
// plays) and its status; guests read them back from their own sync. Readiness, the room chat
// and invitations live here too; everything is in memory.
//
//   Parties parties(catalog, accounts);
//   PartyReply reply = parties.sync(partyID, user, body);   // reply.status 200: reply.data
//
// Status: "waiting" until every guest is ready ("ready"), "playing" and "paused" once the host
// started, "ended" after the host ended the room or left it.

#include "Core/JSONValue.h"

#include <QList>
#include <QString>

#include <functional>

class Accounts;
class Catalog;
struct User;

// An answer of the service: its data for status 200, else the status with its error text.
struct PartyReply
{
    int status = 200;
    JSONValue data;
    QString error;
};

class Parties
{
public:
    // `nowMs` is a monotonic clock in milliseconds; tests pass their own.
    Parties(const Catalog &catalog, Accounts &accounts, std::function<qint64()> nowMs = {});

    // Seeds a room that invitations of the sample data point to; its host never reports.
    void seed(int id, int hostID, int animeID, int episode);

    PartyReply create(User &user, const JSONValue &body);
    PartyReply room(int id, const User &user) const;
    PartyReply join(int id, const User &user);
    PartyReply sync(int id, const User &user, const JSONValue &body);
    PartyReply chat(int id, const User &user, const QString &lastID) const;
    PartyReply post(int id, const User &user, const JSONValue &body);
    PartyReply ready(int id, const User &user);
    PartyReply start(int id, const User &user);
    PartyReply end(int id, const User &user);
    PartyReply invite(int id, const User &user, const JSONValue &body);
    PartyReply leave(int id, const User &user);

    static constexpr int kChatPage = 50;
    static constexpr int kChatLimit = 500;
    static constexpr int kMessageCharacters = 500;

private:
    struct Member
    {
        int userID = 0;
        bool ready = false;
    };
    struct Message
    {
        int id = 0;
        int userID = 0;
        QString text;
        double playerTime = 0;
        QString createdAt;
    };
    struct Room
    {
        int id = 0;
        int hostID = 0;
        int animeID = 0;
        int episode = 1;
        QString status = QStringLiteral("waiting");
        double time = 0;        // the host's position at `reportedAt`
        qint64 reportedAt = 0;
        QList<Member> members;
        QList<Message> chat;
        int nextMessageID = 1;
    };

    Room *find(int id);
    const Room *find(int id) const;
    static const Member *member(const Room &room, int userID);
    // The host's position now: moved on since the last report while the room plays.
    double position(const Room &room) const;
    void updateReadiness(Room &room);

    const Catalog &m_catalog;
    Accounts &m_accounts;
    std::function<qint64()> m_now;
    QList<Room> m_rooms;
    int m_nextID = 1000;
};
