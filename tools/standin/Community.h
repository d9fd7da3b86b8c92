#pragma once

// Community: the stand-in's clubs (with per-user membership) and the comments on titles (replies,
// spoiler marks, likes, deletion by the author). In memory only.
//
//   Community community(accounts);
//   community.seed();                                  // clubs and a few discussions
//   const Chats::Answer answer = community.comments(7, query);

#include "Chats.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrlQuery>

class Accounts;
struct User;

class Community
{
public:
    using Answer = Chats::Answer;

    explicit Community(Accounts &accounts);

    void seed();

    // GET mobile/communities (the viewer may be null): every club with "joined" for the viewer.
    Answer clubs(const User *viewer) const;
    // POST mobile/communities/<id>/join: joins, or leaves a club the viewer is in.
    Answer join(const User &viewer, int clubID);

    // GET comments/anime/<id>: "page" and "limit" (at most 100), oldest first.
    Answer comments(const User *viewer, int animeID, const QUrlQuery &query) const;
    // POST comments {"anime_id", "content", "is_spoiler", "parent_id"}.
    Answer write(const User &viewer, const JSONValue &body);
    // POST comments/<id>/like: likes, or takes back the viewer's like.
    Answer like(const User &viewer, int commentID);
    // DELETE comments/<id>: the author only.
    Answer remove(const User &viewer, int commentID);

    static constexpr qsizetype kMaxCommentLength = 2000;

private:
    struct Club
    {
        int id = 0;
        QString name;
        QString slug;
        QString image;
        QString description;
        int members = 0; // besides the stand-in's own accounts
        QSet<int> joined;
    };
    struct Comment
    {
        int id = 0;
        int animeID = 0;
        int userID = 0;
        int parentID = 0;
        bool spoiler = false;
        QString content;
        QString createdAt;
        QSet<int> likes;
    };

    JSONValue clubJSON(const Club &club, const User *viewer) const;
    JSONValue commentJSON(const Comment &comment, const User *viewer) const;
    Comment *comment(int id);
    void add(int animeID, int userID, int parentID, bool spoiler, const QString &content, const QString &createdAt);

    Accounts &m_accounts;
    QList<Club> m_clubs;
    QList<Comment> m_comments; // ascending ids
    int m_nextComment = 1;
};
