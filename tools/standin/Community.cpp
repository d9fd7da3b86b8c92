/*
 * Holds clubs and per-anime comments in memory, filled by seed, and answers requests as
 * Chats::Answer values. Comments sit in one list in creation order with ids from a counter;
 * listing filters them by anime id and cuts a page, while lookups by id scan the list. Read calls
 * take a nullable viewer, in which case "joined" and "liked_by_me" are false; writes need a User.
 * Comment authors are looked up in Accounts at output time, not stored.
 */
#include "Community.h"

#include "Accounts.h"

#include <algorithm>

namespace {

Chats::Answer ok(JSONValue data)
{
    return {200, std::move(data), {}};
}

Chats::Answer fail(int status, const QString &error)
{
    return {status, JSONValue(), error};
}

// Missing, non-numeric, zero or negative values give the fallback, larger ones are capped:
// "page=0" gives 1, "limit=500" gives 100, " 7 " gives 7.
int queryNumber(const QUrlQuery &query, const QString &key, int fallback, int high)
{
    bool isNumber = false;
    const int value = query.queryItemValue(key).trimmed().toInt(&isNumber);
    return !isNumber || value < 1 ? fallback : std::min(value, high);
}

} // namespace

// Only a reference is kept, so Accounts must outlive this object.
Community::Community(Accounts &accounts) : m_accounts(accounts) {}

void Community::seed()
{
    // One club of each shape the app must cope with: a genre slug, a slug without the prefix,
    // no picture, markup in the description.
    m_clubs = {
        {1, QStringLiteral("Клуб фэнтези"), QStringLiteral("genre-fantasy"), QStringLiteral("posters/1.jpg"),
         QStringLiteral("Драконы, магия и долгие походы. Обсуждаем новые сезоны каждую неделю."), 1280, {1}},
        {2, QStringLiteral("Комедийный вечер"), QStringLiteral("genre-comedy"), QStringLiteral("posters/3.jpg"),
         QStringLiteral("<b>Смешное</b> аниме &amp; хорошее настроение."), 764, {}},
        {3, QStringLiteral("Приключенцы"), QStringLiteral("adventure"), QString(),
         QStringLiteral("Клуб без картинки: за ней мы отправились в путешествие."), 0, {2}},
    };
    // A discussion with a spoiler and a reply on the first title, and a long one that pages.
    add(1, 2, 0, false, QStringLiteral("Первая серия затянула с первых минут!"), QStringLiteral("2025-06-01 18:05"));
    add(1, 3, 0, true, QStringLiteral("В финале сезона главный герой теряет память."), QStringLiteral("2025-06-01 19:40"));
    add(1, 1, 1, false, QStringLiteral("Согласен, <i>музыка</i> тоже отличная."), QStringLiteral("2025-06-02 09:12"));
    // 57 comments on anime 2, enough for three pages at the default limit of 20 (20, 20, 17).
    // Authors cycle through users 3, 4 and 2, every tenth is a spoiler (5 of them), and the day is
    // 1 + i % 28 padded to two digits, so i = 28 gives day 01.
    for (int i = 1; i <= 57; ++i)
        add(2, 2 + i % 3, 0, i % 10 == 0, QStringLiteral("Комментарий номер %1").arg(i),
            QStringLiteral("2025-05-%1 12:00").arg(1 + i % 28, 2, 10, QLatin1Char('0')));
    // Gives the comment with id 1, if present, likes from users 3 and 4.
    if (Comment *first = comment(1)) {
        first->likes = {3, 4};
    }
}

// Appends without any checks; write validates before calling it.
void Community::add(int animeID, int userID, int parentID, bool spoiler, const QString &content, const QString &createdAt)
{
    m_comments.append({m_nextComment++, animeID, userID, parentID, spoiler, content, createdAt, {}});
}

// The member count is the seeded number plus everyone who joined here, so joining raises it by
// one; "image" is left out when the club has none.
JSONValue Community::clubJSON(const Club &club, const User *viewer) const
{
    JSONValue json = JSONValue::object({{QStringLiteral("id"), club.id},
                                        {QStringLiteral("name"), club.name},
                                        {QStringLiteral("slug"), club.slug},
                                        {QStringLiteral("description"), club.description},
                                        {QStringLiteral("members"), club.members + int(club.joined.size())},
                                        {QStringLiteral("joined"), viewer && club.joined.contains(viewer->id)}});
    return club.image.isEmpty() ? json : json.inserting(QStringLiteral("image"), club.image);
}

Community::Answer Community::clubs(const User *viewer) const
{
    JSONValue::Array items;
    for (const Club &club : m_clubs)
        items.append(clubJSON(club, viewer));
    return ok(JSONValue::object({{QStringLiteral("items"), JSONValue(items)}}));
}

// Toggles membership; the answer tells the new state.
Community::Answer Community::join(const User &viewer, int clubID)
{
    const auto club = std::find_if(m_clubs.begin(), m_clubs.end(), [clubID](const Club &c) { return c.id == clubID; });
    if (club == m_clubs.end())
        return fail(404, QStringLiteral("Клуб не найден."));
    const bool joined = !club->joined.contains(viewer.id);
    if (joined)
        club->joined.insert(viewer.id);
    else
        club->joined.remove(viewer.id);
    return ok(JSONValue::object({{QStringLiteral("joined"), joined}}));
}

// The returned pointer points into m_comments and is valid only until the list next changes.
Community::Comment *Community::comment(int id)
{
    const auto found = std::find_if(m_comments.begin(), m_comments.end(), [id](const Comment &c) { return c.id == id; });
    return found == m_comments.end() ? nullptr : &*found;
}

// Top-level comments send a null parent_id; a missing author gets a fixed placeholder name and an
// empty avatar.
JSONValue Community::commentJSON(const Comment &comment, const User *viewer) const
{
    const User *author = m_accounts.user(comment.userID);
    return JSONValue::object({{QStringLiteral("id"), comment.id},
                              {QStringLiteral("anime_id"), comment.animeID},
                              {QStringLiteral("parent_id"), comment.parentID > 0 ? JSONValue(comment.parentID) : JSONValue()},
                              {QStringLiteral("user_id"), comment.userID},
                              {QStringLiteral("username"), author ? author->username : QStringLiteral("удалён")},
                              {QStringLiteral("avatar"), author ? author->avatar : QString()},
                              {QStringLiteral("content"), comment.content},
                              {QStringLiteral("is_spoiler"), comment.spoiler},
                              {QStringLiteral("created_at"), comment.createdAt},
                              {QStringLiteral("likes_count"), int(comment.likes.size())},
                              {QStringLiteral("liked_by_me"), viewer && comment.likes.contains(viewer->id)}});
}

Community::Answer Community::comments(const User *viewer, int animeID, const QUrlQuery &query) const
{
    const int page = queryNumber(query, QStringLiteral("page"), 1, 100000);
    const int limit = queryNumber(query, QStringLiteral("limit"), 20, 100);
    QList<const Comment *> all;
    for (const Comment &comment : m_comments)
        if (comment.animeID == animeID)
            all.append(&comment);
    JSONValue::Array items;
    // The offset is computed in qsizetype; a page past the end gives empty items while pagination
    // is still reported.
    for (const Comment *comment : all.mid(qsizetype(page - 1) * limit, limit))
        items.append(commentJSON(*comment, viewer));
    // total_pages rounds up: 57 comments at limit 20 give 3; no comments give 0.
    const int total = int(all.size());
    return ok(JSONValue::object(
        {{QStringLiteral("items"), JSONValue(items)},
         {QStringLiteral("pagination"), JSONValue::object({{QStringLiteral("page"), page},
                                                           {QStringLiteral("limit"), limit},
                                                           {QStringLiteral("total"), total},
                                                           {QStringLiteral("total_pages"), (total + limit - 1) / limit}})}}));
}

Community::Answer Community::write(const User &viewer, const JSONValue &body)
{
    const qint64 animeID = body["anime_id"].integer();
    const QString content = body["content"].string();
    // The id must fit in int; it is not looked up in the catalog here.
    if (animeID < 1 || animeID > std::numeric_limits<int>::max())
        return fail(422, QStringLiteral("Не указано аниме."));
    if (content.trimmed().isEmpty())
        return fail(422, QStringLiteral("Напишите текст комментария."));
    if (content.size() > kMaxCommentLength)
        return fail(422, QStringLiteral("Комментарий слишком длинный."));
    const qint64 parentID = body["parent_id"].integer();
    if (parentID > 0) {
        // The id is capped before the int cast, so a huge value simply finds no comment; a parent
        // must belong to the same anime.
        const Comment *parent = comment(int(std::min<qint64>(parentID, std::numeric_limits<int>::max())));
        if (!parent || parent->animeID != animeID)
            return fail(404, QStringLiteral("Комментарий не найден."));
    }
    add(int(animeID), viewer.id, parentID > 0 ? int(parentID) : 0, body["is_spoiler"].boolean(), content,
        m_accounts.nowText());
    // add appended the new comment last, so the answer echoes it with the viewer's like state.
    return ok(commentJSON(m_comments.last(), &viewer));
}

Community::Answer Community::like(const User &viewer, int commentID)
{
    Comment *found = comment(commentID);
    if (!found)
        return fail(404, QStringLiteral("Комментарий не найден."));
    // remove reports whether the like was there; if not, it is added, making this a toggle.
    if (!found->likes.remove(viewer.id))
        found->likes.insert(viewer.id);
    return ok(JSONValue::object({{QStringLiteral("likes_count"), int(found->likes.size())},
                                 {QStringLiteral("liked_by_me"), found->likes.contains(viewer.id)}}));
}

Community::Answer Community::remove(const User &viewer, int commentID)
{
    Comment *found = comment(commentID);
    if (!found)
        return fail(404, QStringLiteral("Комментарий не найден."));
    // Only the author may delete; replies to the deleted comment stay in the list.
    if (found->userID != viewer.id)
        return fail(403, QStringLiteral("Удалить можно только свой комментарий."));
    m_comments.removeIf([commentID](const Comment &c) { return c.id == commentID; });
    return ok(JSONValue::object({{QStringLiteral("deleted"), true}}));
}
