/*
 * Keeps one-to-one conversations, messages, friendships and friend requests in memory for the
 * users held by Accounts, and answers each request as an Answer with a status and either JSON data
 * or error text. All messages share one list in ascending id order; conversations, page and
 * markRead scan it and filter by conversation id, so the newest message of a conversation is
 * always the last one found. Every conversation lookup also checks that the viewer is one of its
 * two sides. Attachments are written under the uploads folder's chat subfolder before their
 * message is stored. seed is meant to run once, after the accounts are loaded.
 */
#include "Chats.h"

#include "Accounts.h"

#include "Core/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

// A successful Answer: status 200, the data, no error text.
Chats::Answer ok(JSONValue data)
{
    return {200, std::move(data), {}};
}

// Error Answers carry a null data value and only the status and message text.
Chats::Answer fail(int status, const QString &error)
{
    return {status, JSONValue(), error};
}

// The shared 404 text of page, send and markRead.
const QString kNoConversation = QStringLiteral("Диалог не найден.");

} // namespace

// Only a reference to accounts is kept, so the Accounts object must outlive this one; attachment
// files go under uploadsFolder.
Chats::Chats(Accounts &accounts, QString uploadsFolder) : m_accounts(accounts), m_uploads(std::move(uploadsFolder)) {}

// Runs in this order so that the user 4 request check below sees friendships already made
// symmetric, whichever side the sample named them on.
void Chats::seed()
{
    // Friendships hold on both sides here, whichever side the sample data names them on.
    for (User *user : m_accounts.users())
        for (int id : user->friends)
            if (User *other = m_accounts.user(id); other && !other->friends.contains(user->id))
                other->friends.append(user->id);
    // The two demo accounts already talk.
    if (m_accounts.user(1) && m_accounts.user(2)) {
        // Read marks start at 0, meaning nothing is read yet.
        m_conversations.append({m_nextConversation++, 1, 2, 0, 0});
        const int id = m_conversations.constLast().id;
        // With no file, addMessage cannot fail, so its error text is ignored here.
        addMessage(id, 2, QStringLiteral("Привет! Смотришь новый сезон?"), std::nullopt, nullptr);
        addMessage(id, 1, QStringLiteral("Да, вчера начал. Очень красиво."), std::nullopt, nullptr);
        addMessage(id, 2, QStringLiteral("Давай вечером вместе посмотрим следующую серию."), std::nullopt, nullptr);
        // Markup from a user is text: the app must show it as typed and fetch nothing.
        addMessage(id, 2, QStringLiteral("<b>жирный</b> <img src=\"http://127.0.0.1:9/x.png\"> &amp; <a href=\"javascript:alert(1)\">ссылка</a>"),
                   std::nullopt, nullptr);
        // On a fresh store the four messages get ids 1 to 4 and m_nextMessage is 5, so user 1 has
        // read up to 3 and user 2 up to 4: user 1 sees one unread message, user 2 none.
        m_conversations.last().readByFirst = m_nextMessage - 2;
        m_conversations.last().readBySecond = m_nextMessage - 1;
    }
    // Someone new asks the demo account for friendship.
    if (m_accounts.user(4) && m_accounts.user(1) && !areFriends(1, 4))
        m_requests.append({4, 1});
}

// Linear scan; a conversation the viewer is not part of is answered exactly like an unknown id.
const Chats::Conversation *Chats::conversation(const User &viewer, int id) const
{
    for (const Conversation &c : m_conversations)
        if (c.id == id && (c.first == viewer.id || c.second == viewer.id))
            return &c;
    return nullptr;
}

Chats::Conversation *Chats::conversation(const User &viewer, int id)
{
    // Reuses the const lookup; casting the constness away is fine because this overload is only
    // reachable on a non-const Chats.
    return const_cast<Conversation *>(std::as_const(*this).conversation(viewer, id));
}

JSONValue Chats::messageJSON(const Message &message) const
{
    JSONValue object = JSONValue::object({{QStringLiteral("id"), message.id},
                                          {QStringLiteral("conversation_id"), message.conversationID},
                                          {QStringLiteral("sender_id"), message.senderID},
                                          {QStringLiteral("content"), message.content},
                                          {QStringLiteral("created_at"), message.createdAt}});
    // Plain text messages leave the three file members out instead of sending empty strings.
    if (!message.filePath.isEmpty())
        object = object.inserting(QStringLiteral("file_path"), message.filePath)
                     .inserting(QStringLiteral("file_type"), message.fileType)
                     .inserting(QStringLiteral("file_name"), message.fileName);
    return object;
}

// Returns empty text on success, else the error to show; when stored is given it receives a copy
// of the saved message.
QString Chats::addMessage(int conversationID, int senderID, const QString &content, const std::optional<File> &file,
                          Message *stored)
{
    Message message;
    message.id = m_nextMessage;
    message.conversationID = conversationID;
    message.senderID = senderID;
    message.content = content;
    // Timestamps come from the accounts' clock, converted to UTC.
    message.createdAt = m_accounts.now().toUTC().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    if (file) {
        // Only pictures keep their kind in the stored name; anything else is served as bytes.
        const QString suffix = QFileInfo(file->name).suffix().toLower();
        // A picture needs both an image content type and a png, jpg or jpeg suffix; "notes.txt"
        // sent as image/png is stored as .bin.
        const bool picture = file->contentType.startsWith("image/")
            && (suffix == QLatin1String("png") || suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"));
        // completeBaseName drops only the last suffix; every character outside ASCII letters,
        // digits, "_" and "-" becomes "_", then it is cut to 40 characters. Example: message 12
        // with "summer trip.png" as image/png is stored as "chat/12-summer_trip.png".
        const QString stem = QString(QFileInfo(file->name).completeBaseName()).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_")).left(40);
        // A name with nothing before its suffix, such as ".png", falls back to the stem "file".
        const QString relative = QStringLiteral("chat/%1-%2.%3").arg(message.id).arg(stem.isEmpty() ? QStringLiteral("file") : stem,
                                                                                     picture ? suffix : QStringLiteral("bin"));
        // Creates the chat subfolder on demand; if that fails, the open below fails and reports
        // it.
        QDir().mkpath(QDir(m_uploads).filePath(QStringLiteral("chat")));
        QFile out(QDir(m_uploads).filePath(relative));
        // A short write counts as failure too; send turns this text into a 500 answer.
        if (!out.open(QIODevice::WriteOnly) || out.write(file->data) != file->data.size())
            return QStringLiteral("Не удалось сохранить вложение.");
        // The path handed to clients carries the "uploads/" prefix, while the file itself sits
        // directly under m_uploads.
        message.filePath = QStringLiteral("uploads/") + relative;
        message.fileType = QString::fromUtf8(file->contentType);
        message.fileName = file->name;
    }
    // The id is consumed only here, so a failed attachment save uses no id and stores no message.
    ++m_nextMessage;
    m_messages.append(message);
    if (stored)
        *stored = message;
    return {};
}

// For each of the viewer's conversations, one pass over all messages finds the last message (ids
// ascend) and counts partner messages above the viewer's read mark.
Chats::Answer Chats::conversations(const User &viewer) const
{
    struct Row
    {
        int lastID;
        JSONValue json;
    };
    QList<Row> rows;
    for (const Conversation &c : m_conversations) {
        if (c.first != viewer.id && c.second != viewer.id)
            continue;
        const int partnerID = c.first == viewer.id ? c.second : c.first;
        const int readUpTo = c.first == viewer.id ? c.readByFirst : c.readBySecond;
        const User *partner = m_accounts.user(partnerID);
        int lastID = 0;
        QString last;
        int unread = 0;
        for (const Message &m : m_messages) {
            if (m.conversationID != c.id)
                continue;
            lastID = m.id;
            // An attachment-only message is previewed as a prefix plus its file name.
            last = m.content.isEmpty() && !m.fileName.isEmpty() ? QStringLiteral("Вложение: ") + m.fileName : m.content;
            if (m.senderID != viewer.id && m.id > readUpTo)
                ++unread;
        }
        rows.append({lastID, JSONValue::object({{QStringLiteral("id"), c.id},
                                                {QStringLiteral("partner_id"), partnerID},
                                                {QStringLiteral("partner_username"), partner ? partner->username : QString()},
                                                {QStringLiteral("partner_avatar"), partner ? partner->avatar : QString()},
                                                {QStringLiteral("last_message"), last},
                                                {QStringLiteral("unread_count"), unread}})});
    }
    // Newest last message first; the stable sort keeps conversations without messages (lastID 0)
    // in creation order at the end.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.lastID > b.lastID; });
    JSONValue::Array items;
    for (const Row &row : rows)
        items.append(row.json);
    return ok(JSONValue::object({{QStringLiteral("items"), JSONValue(items)}}));
}

// Idempotent: asking again for the same partner, from either side, returns the existing
// conversation's id.
Chats::Answer Chats::create(const User &viewer, const JSONValue &body)
{
    const qint64 userID = body[QStringLiteral("user_id")].integer();
    // The range check runs before the int cast, so a value above the int range is rejected instead
    // of wrapping to some other user's id; the viewer's own id and unknown users give 422.
    if (userID == viewer.id || userID < 1 || userID > std::numeric_limits<int>::max() || !m_accounts.user(int(userID)))
        return fail(422, QStringLiteral("Пользователь не найден."));
    for (const Conversation &c : m_conversations)
        if ((c.first == viewer.id && c.second == userID) || (c.second == viewer.id && c.first == userID))
            return ok(JSONValue::object({{QStringLiteral("conversation_id"), c.id}}));
    // The creating viewer becomes the first side.
    m_conversations.append({m_nextConversation++, viewer.id, int(userID), 0, 0});
    return ok(JSONValue::object({{QStringLiteral("conversation_id"), m_conversations.constLast().id}}));
}

Chats::Answer Chats::page(const User &viewer, int conversationID, const QUrlQuery &query) const
{
    if (!conversation(viewer, conversationID))
        return fail(404, kNoConversation);
    // A limit below 1 or missing means 50, anything above 100 means 100; cursors below 1 are
    // ignored, and before_id and after_id may be combined.
    const qint64 asked = asInt(query.queryItemValue(QStringLiteral("limit")));
    const int limit = asked < 1 ? 50 : int(std::min<qint64>(asked, 100));
    const qint64 before = asInt(query.queryItemValue(QStringLiteral("before_id")));
    const qint64 after = asInt(query.queryItemValue(QStringLiteral("after_id")));
    // Example with ids 1 to 120 in the conversation and limit 50: no cursor gives 71 to 120,
    // before_id=71 gives 21 to 70, after_id=10 gives 11 to 60; every page stays in ascending
    // order.
    QList<const Message *> found;
    for (const Message &m : m_messages)
        if (m.conversationID == conversationID && (before < 1 || m.id < before) && (after < 1 || m.id > after))
            found.append(&m);
    // Newer pages run forward from the cursor; the first page and older ones end at the newest.
    found = after >= 1 ? found.mid(0, limit) : found.mid(std::max<qsizetype>(0, found.size() - limit));
    JSONValue::Array items;
    for (const Message *m : found)
        items.append(messageJSON(*m));
    return ok(JSONValue::object({{QStringLiteral("items"), JSONValue(items)}}));
}

Chats::Answer Chats::send(const User &viewer, int conversationID, const QString &content, const std::optional<File> &file)
{
    if (!conversation(viewer, conversationID))
        return fail(404, kNoConversation);
    // Checks run in this order: membership (404), attachment size (413), emptiness, then length,
    // so an oversized file is reported even with empty text.
    if (file && file->data.size() > kMaxAttachmentBytes)
        return fail(413, QStringLiteral("Размер вложения — до 25 МБ."));
    // A file with empty text is a valid message.
    if (!nonempty(content) && !file)
        return fail(422, QStringLiteral("Пустое сообщение."));
    // The limit counts QString units, 5000 of them.
    if (content.size() > 5000)
        return fail(422, QStringLiteral("Сообщение слишком длинное."));
    Message stored;
    if (const QString error = addMessage(conversationID, viewer.id, content, file, &stored); !error.isEmpty())
        return fail(500, error);
    return ok(JSONValue::object({{QStringLiteral("message"), messageJSON(stored)}}));
}

Chats::Answer Chats::markRead(const User &viewer, int conversationID)
{
    Conversation *c = conversation(viewer, conversationID);
    if (!c)
        return fail(404, kNoConversation);
    // Stays 0 when the conversation has no messages; otherwise the viewer's mark jumps to the
    // newest id, so everything so far counts as read.
    int newest = 0;
    for (const Message &m : m_messages)
        if (m.conversationID == conversationID)
            newest = m.id;
    (c->first == viewer.id ? c->readByFirst : c->readBySecond) = newest;
    return ok(JSONValue::object({{QStringLiteral("read"), true}}));
}

// Checks only a's list; this relies on friendships being kept on both sides by seed and
// friendship.
bool Chats::areFriends(int a, int b) const
{
    const User *user = m_accounts.user(a);
    return user && user->friends.contains(b);
}

// friendship_status is "accepted" for friends, "pending" for a request in either direction, and
// left out otherwise.
JSONValue Chats::userJSON(const User &user, const User &viewer) const
{
    QString status;
    if (areFriends(viewer.id, user.id))
        status = QStringLiteral("accepted");
    else if (std::any_of(m_requests.begin(), m_requests.end(), [&](const Request &r) {
                 return (r.from == viewer.id && r.to == user.id) || (r.from == user.id && r.to == viewer.id);
             }))
        status = QStringLiteral("pending");
    const JSONValue object = JSONValue::object({{QStringLiteral("id"), user.id},
                                                {QStringLiteral("username"), user.username},
                                                {QStringLiteral("avatar"), user.avatar},
                                                // Everybody but the quiet third account shows as online.
                                                {QStringLiteral("is_online"), user.id % 3 != 0}});
    return status.isEmpty() ? object : object.inserting(QStringLiteral("friendship_status"), status);
}

// Keeps the order of the viewer's friend list and skips ids that match no account.
Chats::Answer Chats::friends(const User &viewer) const
{
    JSONValue::Array list;
    for (int id : viewer.friends)
        if (const User *user = m_accounts.user(id))
            list.append(userJSON(*user, viewer));
    return ok(JSONValue::object({{QStringLiteral("friends"), JSONValue(list)}}));
}

// A single pass sorts each request by direction; every listed user therefore gets the "pending"
// status from userJSON.
Chats::Answer Chats::requests(const User &viewer) const
{
    JSONValue::Array incoming;
    JSONValue::Array outgoing;
    for (const Request &r : m_requests) {
        if (r.to == viewer.id)
            if (const User *user = m_accounts.user(r.from))
                incoming.append(userJSON(*user, viewer));
        if (r.from == viewer.id)
            if (const User *user = m_accounts.user(r.to))
                outgoing.append(userJSON(*user, viewer));
    }
    return ok(JSONValue::object({{QStringLiteral("incoming"), JSONValue(incoming)}, {QStringLiteral("outgoing"), JSONValue(outgoing)}}));
}

// Blank or all-space text gives an empty list; matching is a case-insensitive substring of the
// username, and after 50 hits the rest are skipped.
Chats::Answer Chats::search(const User &viewer, const QString &text) const
{
    const QString needle = text.trimmed();
    JSONValue::Array users;
    if (!needle.isEmpty())
        for (User *user : m_accounts.users())
            if (user->username.contains(needle, Qt::CaseInsensitive) && users.size() < 50)
                users.append(userJSON(*user, viewer));
    return ok(JSONValue::object({{QStringLiteral("users"), JSONValue(users)}}));
}

// An unknown user or the viewer's own id answers 404 before the kind is looked at; an unknown kind
// also answers 404.
Chats::Answer Chats::friendship(User &viewer, const QString &kind, int userID)
{
    User *other = m_accounts.user(userID);
    if (!other || other->id == viewer.id)
        return fail(404, QStringLiteral("Пользователь не найден."));
    const auto between = [&](const Request &r) {
        return (r.from == viewer.id && r.to == userID) || (r.from == userID && r.to == viewer.id);
    };
    if (kind == QLatin1String("add")) {
        // Refused when already friends or when a request exists either way, so a reply to someone
        // else's request must use accept.
        if (areFriends(viewer.id, userID) || std::any_of(m_requests.begin(), m_requests.end(), between))
            return fail(422, QStringLiteral("Заявка уже отправлена."));
        m_requests.append({viewer.id, userID});
    } else if (kind == QLatin1String("accept")) {
        // Only a request from the other user to the viewer can be accepted; accepting adds the
        // friendship on both sides.
        const auto found = std::find_if(m_requests.begin(), m_requests.end(),
                                        [&](const Request &r) { return r.from == userID && r.to == viewer.id; });
        if (found == m_requests.end())
            return fail(404, QStringLiteral("Заявка не найдена."));
        m_requests.erase(found);
        viewer.friends.append(userID);
        other->friends.append(viewer.id);
    } else if (kind == QLatin1String("remove")) {
        // Removes requests in both directions and the friendship on both sides, so it serves as
        // decline, withdraw and unfriend, and succeeds even when there was nothing to remove.
        m_requests.removeIf(between);
        viewer.friends.removeAll(userID);
        other->friends.removeAll(viewer.id);
    } else {
        return fail(404, QStringLiteral("Not found"));
    }
    return ok(JSONValue::object({{QStringLiteral("status"), kind}}));
}
