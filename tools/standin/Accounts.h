#pragma once

// Accounts: the mutable, in-memory side of the stand-in: users and their passwords, sign-in
// tokens, favorites, watch history, notifications, party invitations, calls and the
// registration form's one-time tokens. Everything is lost when the process ends, except that a
// token of a user from the sample data stays valid across restarts (it is signed with the data
// folder's secret), so a signed-in app survives a restart of the stand-in.

#include "Catalog.h"
#include "Core/JSONValue.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

struct HistoryEntry
{
    int animeID = 0;
    int episode = 0;
    double positionMs = 0;
    double durationMs = 0;
    QString updatedAt;
};

struct User
{
    int id = 0;
    QString username;
    QString email;
    QString avatar;
    QString createdAt;
    QByteArray passwordSalt;
    QByteArray passwordHash; // empty: the account cannot sign in
    QByteArray sessionSalt;  // part of every token; a new salt invalidates old tokens
    bool banned = false;
    QSet<int> favorites;
    QList<HistoryEntry> history; // newest first, one per title
    JSONValue achievements;
    QList<int> friends;
};

struct Notification
{
    int id = 0;
    int userID = 0;
    JSONValue raw;
    QString readAt;
};

struct Invite
{
    int id = 0;
    int userID = 0;
    int partyID = 0;
    int animeID = 0;
    int episode = 0;
    int hostID = 0;
    QString createdAt;
};

struct Call
{
    int id = 0;
    int callerID = 0;
    int calleeID = 0;
    QString type;
    QDateTime startedAt;
    bool ended = false;
};

// Equal-time comparison of secrets, so a forged token or key cannot be found byte by byte.
bool constantTimeEqual(const QByteArray &a, const QByteArray &b);

class Accounts
{
public:
    // `now` is injectable so tests of expiry need no waiting.
    explicit Accounts(const Catalog &catalog, QByteArray tokenSecret, std::function<QDateTime()> now = {});

    // Seeds the users of the sample data; the demo account gets `demoPassword`.
    void seed(const QString &demoPassword);

    User *user(int id);
    // Every account, in the order of their ids.
    QList<User *> users();
    User *userByLogin(const QString &login); // username or email, case-insensitive
    bool nameTaken(const QString &username, int exceptID = 0) const;
    bool emailTaken(const QString &email, int exceptID = 0) const;
    User &addUser(const QString &username, const QString &email, const QString &password);

    static QByteArray hashPassword(const QString &password, const QByteArray &salt);
    bool checkPassword(const User &user, const QString &password) const;
    void setPassword(User &user, const QString &password);

    QString issueToken(const User &user);
    // The user a token belongs to, or nothing for an unknown, forged, revoked or expired token.
    User *userForToken(const QString &token);
    void revoke(const QString &token);

    JSONValue userJSON(const User &user) const;
    JSONValue profileJSON(const User &user) const;
    void pushHistory(User &user, const HistoryEntry &entry);

    QList<Notification *> notifications(int userID);
    JSONValue notificationJSON(const Notification &notification) const;
    QList<JSONValue> invites(int userID) const;
    // One more watch-party invitation for `userID` (newest first), and all of them (the rooms
    // they name are seeded from these).
    void addInvite(int userID, int partyID, int animeID, int episode, int hostID);
    const QList<Invite> &allInvites() const { return m_invites; }

    Call &ring(int callerID, int calleeID, const QString &type);
    Call *incomingCall(int userID);
    Call *call(int id);
    JSONValue callJSON(const Call &call) const;

    // Registration form tokens, one per form session cookie, used once.
    QString formToken(const QString &formSession);
    QString newFormSession();
    bool consumeFormToken(const QString &formSession, const QString &token);

    QString nowText() const;
    QDateTime now() const { return m_now(); }

    static constexpr int kTokenDays = 30;
    static constexpr int kRingSeconds = 60;
    static constexpr int kHistoryLimit = 100;

private:
    QByteArray tokenSignature(const QByteArray &payload) const;

    const Catalog &m_catalog;
    QByteArray m_secret;
    std::function<QDateTime()> m_now;
    std::deque<User> m_users; // a deque keeps references stable while users are added
    QSet<QString> m_revoked;
    QList<Notification> m_notifications;
    QList<Invite> m_invites;
    std::deque<Call> m_calls;
    QHash<QString, QString> m_formTokens;
    QList<QString> m_formOrder;
    int m_nextUserID = 1;
    int m_nextCallID = 1;
    int m_nextInviteID = 1;
};
