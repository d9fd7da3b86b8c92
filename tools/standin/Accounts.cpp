/*
 * Keeps users, notifications, watch-party invites, calls and form tokens in memory. seed() fills
 * them from the catalog's seed data, and addUser, addInvite and ring add records later. Passwords
 * are stored as PBKDF2 hashes under a per-password salt. Tokens are HMAC-signed over their payload
 * plus the owner's session salt, so userForToken must find the owner before it can check a
 * signature. Lookups hand out pointers into the owned lists, and the JSON builders join records
 * with catalog titles and user names. The clock given to the constructor drives issue times, token
 * age, the ringing window and creation stamps.
 */
#include "Accounts.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace {

// Fills count / 4 words of 32 bits from the system generator, so count must be a multiple of four
// to cover every byte; the callers here pass 16, 12 and 24.
QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), count / 4);
    return bytes;
}

// URL-safe Base64 without padding has no '.' in its alphabet, which keeps a token's dot-separated
// parts unambiguous.
constexpr auto kBase64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

} // namespace

bool constantTimeEqual(const QByteArray &a, const QByteArray &b)
{
    // Only the length can end the comparison early; equal-length inputs are always scanned to the
    // end.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

Accounts::Accounts(const Catalog &catalog, QByteArray tokenSecret, std::function<QDateTime()> now)
    : m_catalog(catalog), m_secret(std::move(tokenSecret)), m_now(std::move(now))
{
    // An empty clock falls back to the current UTC time, so every later m_now() call has something
    // to call.
    if (!m_now)
        m_now = [] { return QDateTime::currentDateTimeUtc(); };
}

QString Accounts::nowText() const
{
    // Converted to UTC first, so the ISO text always ends in Z whatever zone the injected clock
    // uses.
    return m_now().toUTC().toString(Qt::ISODate);
}

// Reads the catalog's seed users, notifications, parties and invites; an empty demoPassword leaves
// demo users without a hash, so checkPassword rejects them.
void Accounts::seed(const QString &demoPassword)
{
    const JSONValue &data = m_catalog.seed();
    for (const JSONValue &item : data["users"].items()) {
        User user;
        user.id = int(item["id"].integer());
        user.username = item["username"].string();
        user.email = item["email"].string();
        // The avatar path is built from the id, e.g. id 21 gives avatars/21.png.
        user.avatar = QStringLiteral("avatars/%1.png").arg(user.id);
        user.createdAt = QStringLiteral("2024-09-01T12:00:00Z");
        // Seed users keep one salt derived from the secret, so their tokens survive a restart.
        user.sessionSalt = QCryptographicHash::hash(m_secret + "/user/" + QByteArray::number(user.id), QCryptographicHash::Sha256);
        user.banned = item["banned"].boolean();
        if (item["demo"].boolean() && !demoPassword.isEmpty())
            setPassword(user, demoPassword);
        for (const JSONValue &id : item["favorite_ids"].items())
            user.favorites.insert(int(id.integer()));
        for (const JSONValue &entry : item["history"].items()) {
            HistoryEntry history;
            history.animeID = int(entry["anime_id"].integer());
            history.episode = int(entry["episode_number"].integer());
            history.durationMs = 20000;
            // Stored progress is a percentage of a fixed 20 000 ms duration: progress 45 gives
            // 20000 * 45 / 100.0 = 9000.
            history.positionMs = history.durationMs * entry["progress"].integer() / 100.0;
            history.updatedAt = QStringLiteral("2025-06-01T20:00:00Z");
            user.history.append(history);
        }
        user.achievements = item["achievements"].isArray() ? item["achievements"] : JSONValue(JSONValue::Array());
        for (const JSONValue &id : item["friends"].items())
            user.friends.append(int(id.integer()));
        // Keeps the next id above every seeded id, so addUser never reuses one whatever order the
        // seed lists them in.
        m_nextUserID = std::max(m_nextUserID, user.id + 1);
        m_users.push_back(user);
    }
    for (const JSONValue &item : data["notifications"].items())
        m_notifications.append({int(item["id"].integer()), int(item["user_id"].integer()), item, item["read_at"].string()});

    // Parties are indexed by id so each invite can copy its anime, episode and host from the party
    // it names.
    QHash<int, JSONValue> parties;
    for (const JSONValue &party : data["parties"].items())
        parties.insert(int(party["id"].integer()), party);
    for (const JSONValue &item : data["invites"].items()) {
        const JSONValue party = parties.value(int(item["party_id"].integer()));
        m_invites.append({int(item["id"].integer()), int(item["user_id"].integer()), int(party["id"].integer()),
                          int(party["anime_id"].integer()), int(party["episode"].integer()),
                          int(party["host_id"].integer()), QStringLiteral("2025-06-02T21:15:00Z")});
        m_nextInviteID = std::max(m_nextInviteID, m_invites.last().id + 1);
    }
}

// Linear scan; the pointer refers into m_users and is null for an unknown id.
User *Accounts::user(int id)
{
    for (User &user : m_users)
        if (user.id == id)
            return &user;
    return nullptr;
}

QList<User *> Accounts::users()
{
    QList<User *> all;
    for (User &user : m_users)
        all.append(&user);
    return all;
}

// The first user whose username or email matches, ignoring case, wins, so one login field accepts
// either.
User *Accounts::userByLogin(const QString &login)
{
    for (User &user : m_users)
        if (user.username.compare(login, Qt::CaseInsensitive) == 0 || user.email.compare(login, Qt::CaseInsensitive) == 0)
            return &user;
    return nullptr;
}

// exceptID lets a user keep their own name when updating; matching ignores case, so "Ann" and
// "ann" collide.
bool Accounts::nameTaken(const QString &username, int exceptID) const
{
    return std::any_of(m_users.begin(), m_users.end(), [&](const User &user) {
        return user.id != exceptID && user.username.compare(username, Qt::CaseInsensitive) == 0;
    });
}

bool Accounts::emailTaken(const QString &email, int exceptID) const
{
    return std::any_of(m_users.begin(), m_users.end(), [&](const User &user) {
        return user.id != exceptID && user.email.compare(email, Qt::CaseInsensitive) == 0;
    });
}

// The new user gets the next id, a random session salt, an empty achievements array and a hashed
// password; the returned reference is the stored element, not the local copy.
User &Accounts::addUser(const QString &username, const QString &email, const QString &password)
{
    User user;
    user.id = m_nextUserID++;
    user.username = username;
    user.email = email;
    user.createdAt = nowText();
    user.sessionSalt = randomBytes(16);
    user.achievements = JSONValue(JSONValue::Array());
    setPassword(user, password);
    m_users.push_back(user);
    return m_users.back();
}

QByteArray Accounts::hashPassword(const QString &password, const QByteArray &salt)
{
    // PBKDF2 with HMAC-SHA-256, 20 000 iterations and a 32-byte key; the same password and salt
    // always give the same bytes.
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, 20000, 32);
}

bool Accounts::checkPassword(const User &user, const QString &password) const
{
    // An empty hash means no password was ever set, and no input can match it.
    if (user.passwordHash.isEmpty())
        return false;
    return constantTimeEqual(hashPassword(password, user.passwordSalt), user.passwordHash);
}

void Accounts::setPassword(User &user, const QString &password)
{
    // A fresh salt on every call means setting the same password twice stores two different
    // hashes.
    user.passwordSalt = randomBytes(16);
    user.passwordHash = hashPassword(password, user.passwordSalt);
}

QByteArray Accounts::tokenSignature(const QByteArray &payload) const
{
    // HMAC-SHA-256 keyed by the server secret, encoded as unpadded URL-safe Base64 to match the
    // token's fourth part.
    return QMessageAuthenticationCode::hash(payload, m_secret, QCryptographicHash::Sha256).toBase64(kBase64);
}

// A token is "<user id>.<issued, seconds>.<nonce>.<signature>", the signature covering the
// first three parts and the user's session salt.
QString Accounts::issueToken(const User &user)
{
    // The payload looks like 21.1717000000.<nonce>; the 12-byte nonce becomes 16 Base64 characters
    // and makes two tokens issued in the same second differ.
    const QByteArray payload = QByteArray::number(user.id) + '.' + QByteArray::number(m_now().toSecsSinceEpoch()) + '.'
                               + randomBytes(12).toBase64(kBase64);
    // Folding the session salt into the signed text means a user's tokens stop verifying as soon
    // as that salt changes.
    return QString::fromLatin1(payload + '.' + tokenSignature(payload + '.' + user.sessionSalt.toBase64()));
}

User *Accounts::userForToken(const QString &token)
{
    // Revocation is checked first, by exact string, before any parsing.
    if (token.isEmpty() || m_revoked.contains(token))
        return nullptr;
    const QByteArray bytes = token.toLatin1();
    const QList<QByteArray> parts = bytes.split('.');
    if (parts.size() != 4)
        return nullptr;
    bool idOK = false, timeOK = false;
    const int id = parts[0].toInt(&idOK);
    const qint64 issued = parts[1].toLongLong(&timeOK);
    // The owner has to be found before the signature can be checked, since the signature covers
    // that owner's session salt.
    User *owner = idOK && timeOK ? user(id) : nullptr;
    if (!owner)
        return nullptr;
    const QByteArray payload = parts[0] + '.' + parts[1] + '.' + parts[2];
    if (!constantTimeEqual(tokenSignature(payload + '.' + owner->sessionSalt.toBase64()), parts[3]))
        return nullptr;
    // Age in seconds from the issue time; down to -300 is accepted, tolerating an issue time up to
    // five minutes ahead of this clock.
    const qint64 age = m_now().toSecsSinceEpoch() - issued;
    if (age < -300 || age > qint64(kTokenDays) * 24 * 3600)
        return nullptr;
    return owner;
}

void Accounts::revoke(const QString &token)
{
    // Revoked tokens are remembered indefinitely; the set is never pruned here.
    m_revoked.insert(token);
}

JSONValue Accounts::userJSON(const User &user) const
{
    return JSONValue::object({{QStringLiteral("id"), user.id},
                              {QStringLiteral("username"), user.username},
                              {QStringLiteral("email"), user.email},
                              {QStringLiteral("avatar"), user.avatar},
                              {QStringLiteral("created_at"), user.createdAt}});
}

JSONValue Accounts::profileJSON(const User &user) const
{
    QList<int> favorites = user.favorites.values();
    // QSet has no order, so the ids are sorted to give the same array on every call.
    std::sort(favorites.begin(), favorites.end());
    JSONValue::Array favoriteIDs;
    for (int id : favorites)
        favoriteIDs.append(id);

    JSONValue::Array history;
    for (const HistoryEntry &entry : user.history) {
        const Title *title = m_catalog.title(entry.animeID);
        // The percentage is capped at 100 and rounded to one decimal; a zero duration yields 0
        // instead of a division.
        const double progress = entry.durationMs > 0 ? std::min(100.0, entry.positionMs / entry.durationMs * 100) : 0;
        history.append(JSONValue::object({{QStringLiteral("anime_id"), entry.animeID},
                                          {QStringLiteral("title_ru"), title ? title->titleRu : QString()},
                                          {QStringLiteral("poster"), title ? m_catalog.animeJSON(*title)["poster"] : JSONValue()},
                                          {QStringLiteral("episode_number"), entry.episode},
                                          {QStringLiteral("progress"), std::round(progress * 10) / 10},
                                          {QStringLiteral("position_ms"), entry.positionMs},
                                          {QStringLiteral("duration_ms"), entry.durationMs},
                                          {QStringLiteral("updated_at"), entry.updatedAt}}));
    }
    return JSONValue::object({
        {QStringLiteral("user"), userJSON(user)},
        {QStringLiteral("favorite_ids"), JSONValue(favoriteIDs)},
        {QStringLiteral("history"), JSONValue(history)},
        {QStringLiteral("stats"), JSONValue::object({{QStringLiteral("total_episodes"), int(user.history.size())},
                                                     {QStringLiteral("favorites"), int(favorites.size())},
                                                     {QStringLiteral("friends"), int(user.friends.size())}})},
        {QStringLiteral("achievements"), user.achievements},
    });
}

void Accounts::pushHistory(User &user, const HistoryEntry &entry)
{
    // An earlier entry for the same anime is dropped, so re-watching moves it to the front instead
    // of duplicating it.
    user.history.removeIf([&](const HistoryEntry &old) { return old.animeID == entry.animeID; });
    user.history.prepend(entry);
    // The newest entries sit at the front, so trimming to kHistoryLimit drops the oldest ones.
    if (user.history.size() > kHistoryLimit)
        user.history.resize(kHistoryLimit);
}

QList<Notification *> Accounts::notifications(int userID)
{
    QList<Notification *> list;
    for (Notification &notification : m_notifications)
        if (notification.userID == userID)
            list.append(&notification);
    return list;
}

JSONValue Accounts::notificationJSON(const Notification &notification) const
{
    const JSONValue readAt = notification.readAt.isEmpty() ? JSONValue() : JSONValue(notification.readAt);
    // An empty readAt becomes JSON null rather than an empty string; the owner id never leaves the
    // server.
    return notification.raw.removing(QStringLiteral("user_id")).inserting(QStringLiteral("read_at"), readAt);
}

QList<JSONValue> Accounts::invites(int userID) const
{
    QList<JSONValue> list;
    for (const Invite &invite : m_invites) {
        if (invite.userID != userID)
            continue;
        const Title *title = m_catalog.title(invite.animeID);
        // The host's name is looked up per invite; an unknown host or title yields an empty
        // string.
        const auto host = std::find_if(m_users.begin(), m_users.end(), [&](const User &u) { return u.id == invite.hostID; });
        list.append(JSONValue::object({{QStringLiteral("id"), invite.id},
                                       {QStringLiteral("party_id"), invite.partyID},
                                       {QStringLiteral("anime_id"), invite.animeID},
                                       {QStringLiteral("title_ru"), title ? title->titleRu : QString()},
                                       {QStringLiteral("episode_number"), invite.episode},
                                       {QStringLiteral("host_id"), invite.hostID},
                                       {QStringLiteral("host_name"), host != m_users.end() ? host->username : QString()},
                                       {QStringLiteral("created_at"), invite.createdAt}}));
    }
    return list;
}

Call &Accounts::ring(int callerID, int calleeID, const QString &type)
{
    // Each call gets the next call id, the current time and ended = false; the reference returned
    // is the stored element.
    m_calls.push_back({m_nextCallID++, callerID, calleeID, type, m_now(), false});
    return m_calls.back();
}

Call *Accounts::incomingCall(int userID)
{
    const QDateTime now = m_now();
    for (Call &call : m_calls)
        if (!call.ended && call.calleeID == userID && call.startedAt.secsTo(now) < kRingSeconds)
            return &call;
    return nullptr;
}

Call *Accounts::call(int id)
{
    for (Call &call : m_calls)
        if (call.id == id)
            return &call;
    return nullptr;
}

JSONValue Accounts::callJSON(const Call &call) const
{
    const auto caller = std::find_if(m_users.begin(), m_users.end(), [&](const User &u) { return u.id == call.callerID; });
    return JSONValue::object({{QStringLiteral("id"), call.id},
                              {QStringLiteral("caller_id"), call.callerID},
                              {QStringLiteral("callee_id"), call.calleeID},
                              {QStringLiteral("username"), caller != m_users.end() ? caller->username : QString()},
                              {QStringLiteral("avatar"), caller != m_users.end() ? caller->avatar : QString()},
                              {QStringLiteral("call_type"), call.type},
                              {QStringLiteral("status"), call.ended ? QStringLiteral("ended") : QStringLiteral("ringing")},
                              {QStringLiteral("created_at"), call.startedAt.toUTC().toString(Qt::ISODate)}});
}

QString Accounts::newFormSession()
{
    // Each form session maps to its own random token; the session id is what the page carries, the
    // token what the form posts back.
    const QString session = QString::fromLatin1(randomBytes(16).toBase64(kBase64));
    m_formTokens.insert(session, QString::fromLatin1(randomBytes(24).toBase64(kBase64)));
    m_formOrder.append(session);
    // Forms nobody posts back would otherwise pile up.
    while (m_formOrder.size() > 1000)
        m_formTokens.remove(m_formOrder.takeFirst());
    return session;
}

QString Accounts::formToken(const QString &formSession)
{
    // An unknown or evicted session yields an empty string.
    return m_formTokens.value(formSession);
}

bool Accounts::consumeFormToken(const QString &formSession, const QString &token)
{
    const QString expected = m_formTokens.value(formSession);
    // An empty expected value means the session is unknown, and the check fails before any
    // comparison.
    if (expected.isEmpty() || !constantTimeEqual(expected.toLatin1(), token.toLatin1()))
        return false;
    // A token is single-use: a successful check removes the session from both the map and the
    // order list.
    m_formTokens.remove(formSession);
    m_formOrder.removeAll(formSession);
    return true;
}

void Accounts::addInvite(int userID, int partyID, int animeID, int episode, int hostID)
{
    // Prepended, so invites() lists new invites before seeded ones; the id comes from the counter
    // seed() advanced.
    m_invites.prepend({m_nextInviteID++, userID, partyID, animeID, episode, hostID, nowText()});
}
