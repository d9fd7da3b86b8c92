/*
 * Keeps every watch-party room in an in-memory list and answers each room call with a PartyReply
 * that holds a status and either JSON data or an error text. Handlers find a room with find and
 * check membership with member, then return early on the first failing check through the small
 * refusal helpers below. updateReadiness recomputes the waiting/ready status after joins, ready
 * marks and leaves. position derives the live playback time from the host's last report plus the
 * time elapsed on the injected clock, but only while the room plays.
 */
#include "Party.h"

#include "Accounts.h"
#include "Catalog.h"

#include "Core/Text.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Every refusal leaves data null and carries its status and error text, which the server wraps as
// an error envelope.
PartyReply refused(int status, const QString &error)
{
    return PartyReply{status, JSONValue(), error};
}

PartyReply missing()
{
    return refused(404, QStringLiteral("Комната не найдена."));
}

PartyReply notMember()
{
    return refused(403, QStringLiteral("Вы не участник этой комнаты."));
}

PartyReply notHost()
{
    return refused(403, QStringLiteral("Это может только ведущий."));
}

// The plain success answer, {"ok": true}, for calls that only change state.
PartyReply done()
{
    return PartyReply{200, JSONValue::object({{QStringLiteral("ok"), true}}), {}};
}

// A finite number from a JSON number or a numeric text.
std::optional<double> finite(const JSONValue &value)
{
    // A JSON number is tried first; otherwise the value's text is parsed, so "12.5" gives 12.5.
    // Unparsable text, and any infinite or NaN result, gives nothing.
    if (const auto number = value.asNumber())
        return std::isfinite(*number) ? std::optional(*number) : std::nullopt;
    bool ok = false;
    const double number = value.string().toDouble(&ok);
    return ok && std::isfinite(number) ? std::optional(number) : std::nullopt;
}

} // namespace

// Without an injected clock, a QElapsedTimer started here counts milliseconds since construction.
// The shared_ptr keeps it alive inside the copied lambda. Only differences of clock values are
// ever used, so the zero point does not matter.
Parties::Parties(const Catalog &catalog, Accounts &accounts, std::function<qint64()> nowMs)
    : m_catalog(catalog), m_accounts(accounts), m_now(std::move(nowMs))
{
    if (!m_now) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_now = [timer] { return timer->elapsed(); };
    }
}

// Ids below 1 and ids already present are ignored, so several invitations to one party seed one
// room. The episode is floored at 1 and the host enters as ready. reportedAt stays 0, which is
// harmless because a waiting room's position is its stored time.
void Parties::seed(int id, int hostID, int animeID, int episode)
{
    if (id < 1 || find(id))
        return;
    Room room;
    room.id = id;
    room.hostID = hostID;
    room.animeID = animeID;
    room.episode = std::max(episode, 1);
    room.members.append({hostID, true});
    m_rooms.append(room);
    // Keeps created ids clear of seeded ones: seeding 1200 while m_nextID is 1000 makes the next
    // created room 1201.
    m_nextID = std::max(m_nextID, id + 1);
}

// Linear scan by id. The pointer points into m_rooms, so it is valid only until the list is next
// appended to.
Parties::Room *Parties::find(int id)
{
    for (Room &room : m_rooms)
        if (room.id == id)
            return &room;
    return nullptr;
}

// The const overload reuses the non-const scan; nothing is modified through it.
const Parties::Room *Parties::find(int id) const
{
    return const_cast<Parties *>(this)->find(id);
}

// Null for a non-member; most handlers use this as their membership check.
const Parties::Member *Parties::member(const Room &room, int userID)
{
    for (const Member &member : room.members)
        if (member.userID == userID)
            return &member;
    return nullptr;
}

double Parties::position(const Room &room) const
{
    if (room.status != QLatin1String("playing"))
        return room.time;
    return room.time + double(m_now() - room.reportedAt) / 1000.0;
}

// Only rooms not yet started are touched. The host is skipped, and a room with no guests stays
// "waiting". Example: host plus two guests with one ready gives "waiting"; once both are ready, it
// gives "ready".
void Parties::updateReadiness(Room &room)
{
    if (room.status != QLatin1String("waiting") && room.status != QLatin1String("ready"))
        return;
    bool guests = false;
    bool allReady = true;
    for (const Member &member : room.members) {
        if (member.userID == room.hostID)
            continue;
        guests = true;
        allReady = allReady && member.ready;
    }
    room.status = guests && allReady ? QStringLiteral("ready") : QStringLiteral("waiting");
}

// The body's anime_id must name a catalog title and its episode must lie in range. The room gets
// the next id, the caller as ready host, and the default "waiting" status.
PartyReply Parties::create(User &user, const JSONValue &body)
{
    const Title *title = m_catalog.title(int(body["anime_id"].integer()));
    if (!title)
        return refused(404, QStringLiteral("Аниме не найдено."));
    const qint64 episode = body["episode"].integer();
    // The upper bound is at least 1, so a title with 0 released episodes still accepts episode 1,
    // while one with 12 accepts 1 to 12.
    const int last = std::max(title->releasedEpisodes, 1);
    if (episode < 1 || episode > last)
        return refused(422, QStringLiteral("Такой серии нет."));
    Room room;
    room.id = m_nextID++;
    room.hostID = user.id;
    room.animeID = title->id;
    room.episode = int(episode);
    room.reportedAt = m_now();
    room.members.append({user.id, true});
    m_rooms.append(room);
    return PartyReply{200, JSONValue::object({{QStringLiteral("party_id"), room.id}}), {}};
}

// Any signed-in user may read a room, member or not; is_member and is_host tell the caller its own
// standing. Users or titles that no longer resolve give empty strings.
PartyReply Parties::room(int id, const User &user) const
{
    const Room *room = find(id);
    if (!room)
        return missing();
    const Title *title = m_catalog.title(room->animeID);
    JSONValue::Array members;
    for (const Member &member : room->members) {
        const User *person = m_accounts.user(member.userID);
        members.append(JSONValue::object({{QStringLiteral("user_id"), member.userID},
                                          {QStringLiteral("username"), person ? person->username : QString()},
                                          {QStringLiteral("avatar"), person ? person->avatar : QString()},
                                          {QStringLiteral("is_ready"), member.ready},
                                          {QStringLiteral("is_host"), member.userID == room->hostID}}));
    }
    const JSONValue party = JSONValue::object({{QStringLiteral("id"), room->id},
                                               {QStringLiteral("host_id"), room->hostID},
                                               {QStringLiteral("anime_id"), room->animeID},
                                               {QStringLiteral("episode_number"), room->episode},
                                               {QStringLiteral("status"), room->status},
                                               {QStringLiteral("title_ru"), title ? title->titleRu : QString()}});
    return PartyReply{200,
                      JSONValue::object({{QStringLiteral("is_member"), member(*room, user.id) != nullptr},
                                         {QStringLiteral("is_host"), room->hostID == user.id},
                                         {QStringLiteral("party"), party},
                                         {QStringLiteral("members"), JSONValue(members)}}),
                      {}};
}

// Joining twice adds no second entry. A rejoining host comes in as ready, but a host who left has
// already ended the room, so that join gets 410.
PartyReply Parties::join(int id, const User &user)
{
    Room *room = find(id);
    if (!room)
        return missing();
    if (room->status == QLatin1String("ended"))
        return refused(410, QStringLiteral("Просмотр в этой комнате уже завершён."));
    if (!member(*room, user.id))
        room->members.append({user.id, user.id == room->hostID});
    // A newly added guest is not ready, so a "ready" room drops back to "waiting" here.
    updateReadiness(*room);
    return done();
}

// Every member gets the room's state back, but only the host's body changes it, and only until the
// room ends; guests' bodies are ignored.
PartyReply Parties::sync(int id, const User &user, const JSONValue &body)
{
    Room *room = find(id);
    if (!room)
        return missing();
    if (!member(*room, user.id))
        return notMember();
    if (room->hostID == user.id && room->status != QLatin1String("ended")) {
        // Read before the update: a waiting or ready room takes the host's episode and time but
        // keeps its status, since only start moves it to "playing".
        const bool started = room->status == QLatin1String("playing") || room->status == QLatin1String("paused");
        if (const auto episode = finite(body["episode"]); episode && *episode >= 1)
            room->episode = int(*episode);
        // seek_time wins when seeked is true. A missing or non-finite seek_time falls back to
        // time.
        std::optional<double> time = body["seeked"].boolean() ? finite(body["seek_time"]) : std::nullopt;
        if (!time)
            time = finite(body["time"]);
        // A negative or missing time leaves the last report in place; otherwise reportedAt
        // restarts, so position extrapolates from this report.
        if (time && *time >= 0) {
            room->time = *time;
            room->reportedAt = m_now();
        }
        // With playing false but buffering true, and no manual pause, the status stays as it was,
        // so a buffering host does not pause the guests.
        if (started) {
            // A pause the host asked for, or a stop that is no buffering, pauses the room;
            // "playing" resumes it.
            if (body["manual_pause"].boolean()
                || (!body["playing"].boolean() && !body["buffering"].boolean()))
                room->status = QStringLiteral("paused");
            else if (body["playing"].boolean())
                room->status = QStringLiteral("playing");
        }
    }
    // The time is the extrapolated position, so a guest polling between host reports still sees
    // the clip move on.
    return PartyReply{200,
                      JSONValue::object({{QStringLiteral("episode"), room->episode},
                                         {QStringLiteral("time"), position(*room)},
                                         {QStringLiteral("status"), room->status}}),
                      {}};
}

// Messages are appended with rising ids, so skipping ids up to last_id and stopping at kChatPage
// yields the next page. For example, last_id 120 returns ids 121 to 170 when that many exist.
PartyReply Parties::chat(int id, const User &user, const QString &lastID) const
{
    const Room *room = find(id);
    if (!room)
        return missing();
    if (!member(*room, user.id))
        return notMember();
    // A negative last_id counts as 0, which returns the chat from its oldest kept message.
    const qint64 after = std::max<qint64>(asInt(lastID), 0);
    JSONValue::Array messages;
    for (const Message &message : room->chat) {
        if (message.id <= after)
            continue;
        const User *author = m_accounts.user(message.userID);
        messages.append(JSONValue::object({{QStringLiteral("id"), message.id},
                                           {QStringLiteral("user_id"), message.userID},
                                           {QStringLiteral("username"), author ? author->username : QString()},
                                           {QStringLiteral("avatar"), author ? author->avatar : QString()},
                                           {QStringLiteral("message"), message.text},
                                           {QStringLiteral("player_time"), message.playerTime},
                                           {QStringLiteral("created_at"), message.createdAt}}));
        if (messages.size() >= kChatPage)
            break;
    }
    return PartyReply{200, JSONValue::object({{QStringLiteral("messages"), JSONValue(messages)}}), {}};
}

// Text that is empty after trimming is refused. Length is measured by characterCount against
// kMessageCharacters. A missing or non-finite player_time is stored as 0.
PartyReply Parties::post(int id, const User &user, const JSONValue &body)
{
    Room *room = find(id);
    if (!room)
        return missing();
    if (!member(*room, user.id))
        return notMember();
    const QString text = body["message"].string();
    if (text.trimmed().isEmpty())
        return refused(422, QStringLiteral("Сообщение пустое."));
    if (characterCount(text) > kMessageCharacters)
        return refused(422, QStringLiteral("Сообщение длиннее 500 символов."));
    Message message;
    // Ids are per room and keep rising even after old messages are trimmed, so a client's last_id
    // stays meaningful.
    message.id = room->nextMessageID++;
    message.userID = user.id;
    message.text = text;
    message.playerTime = finite(body["player_time"]).value_or(0);
    message.createdAt = m_accounts.nowText();
    room->chat.append(message);
    // Each post adds one message, so removing one from the front keeps at most kChatLimit.
    if (room->chat.size() > kChatLimit)
        room->chat.removeFirst();
    return PartyReply{200, JSONValue::object({{QStringLiteral("id"), message.id}}), {}};
}

// Any member may mark itself ready, the host included, and there is no call to undo it. After
// start, updateReadiness leaves the status alone.
PartyReply Parties::ready(int id, const User &user)
{
    Room *room = find(id);
    if (!room)
        return missing();
    for (Member &member : room->members) {
        if (member.userID == user.id) {
            member.ready = true;
            updateReadiness(*room);
            return done();
        }
    }
    return notMember();
}

// Only the host may start, from any status but "ended", even with guests not ready. Starting a
// paused room resumes it from its stored time.
PartyReply Parties::start(int id, const User &user)
{
    Room *room = find(id);
    if (!room)
        return missing();
    if (room->hostID != user.id)
        return notHost();
    if (room->status == QLatin1String("ended"))
        return refused(410, QStringLiteral("Просмотр в этой комнате уже завершён."));
    // Restarting the report clock makes position count from the stored time, not from the last
    // report.
    room->reportedAt = m_now();
    room->status = QStringLiteral("playing");
    return done();
}

// Only the host may end. A repeated end keeps the same frozen time.
PartyReply Parties::end(int id, const User &user)
{
    Room *room = find(id);
    if (!room)
        return missing();
    if (room->hostID != user.id)
        return notHost();
    // The live position is frozen into time before the status changes; afterwards position would
    // return the stale stored time.
    room->time = position(*room);
    room->status = QStringLiteral("ended");
    return done();
}

// Any member may invite, not only the host. Each invitation carries the room's current episode and
// its host. A missing or empty friends list gives 422.
PartyReply Parties::invite(int id, const User &user, const JSONValue &body)
{
    Room *room = find(id);
    if (!room)
        return missing();
    if (!member(*room, user.id))
        return notMember();
    int sent = 0;
    // Ids are checked one by one in the order sent, each against the sender's own friends set and
    // the existing accounts.
    for (const JSONValue &item : body["friends"].items()) {
        const int friendID = int(item.integer());
        // Only the sender's own friends: nobody else can be sent an invitation.
        if (!user.friends.contains(friendID) || !m_accounts.user(friendID))
            return refused(403, QStringLiteral("Пригласить можно только друзей."));
        m_accounts.addInvite(friendID, room->id, room->animeID, room->episode, room->hostID);
        ++sent;
    }
    if (sent == 0)
        return refused(422, QStringLiteral("Выберите друга."));
    return PartyReply{200, JSONValue::object({{QStringLiteral("invited"), sent}}), {}};
}

// Removes the caller's entry; a caller who was not a member still gets the plain success.
PartyReply Parties::leave(int id, const User &user)
{
    Room *room = find(id);
    if (!room)
        return missing();
    room->members.erase(std::remove_if(room->members.begin(), room->members.end(),
                                       [&](const Member &member) { return member.userID == user.id; }),
                        room->members.end());
    // A room without its host cannot be driven any more.
    if (room->hostID == user.id && room->status != QLatin1String("ended")) {
        // Frozen like end, so guests keep the last position after the room ends.
        room->time = position(*room);
        room->status = QStringLiteral("ended");
    }
    // If the only unready guest left, a waiting room becomes "ready" here.
    updateReadiness(*room);
    return done();
}

