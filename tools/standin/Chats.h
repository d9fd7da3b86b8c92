#pragma once

// Chats: the stand-in's conversations and friendships. One-to-one conversations between its
// accounts with messages (ids ascending across all conversations, as a service's table gives
// them), per-user read marks, attachments written under the uploads folder's "chat/" and served
// from there, friendships (kept on both sides) and friend requests. In memory only.
//
//   Chats chats(accounts, folder.uploadsFolder());
//   chats.seed();                        // a first conversation between the demo accounts
//   const Chats::Answer answer = chats.page(user, 3, query);   // status 200 with data, or an error

#include "Core/JSONValue.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <optional>

class Accounts;
struct User;

class Chats
{
public:
    struct Answer
    {
        int status = 200;
        JSONValue data;
        QString error; // for a status other than 200
    };
    struct File
    {
        QString name;
        QByteArray contentType;
        QByteArray data;
    };

    Chats(Accounts &accounts, QString uploadsFolder);

    void seed();

    // GET mobile/messages: the viewer's conversations, the newest activity first.
    Answer conversations(const User &viewer) const;
    // POST mobile/messages/create {"user_id"}: the conversation with that user, made when missing.
    Answer create(const User &viewer, const JSONValue &body);
    // GET mobile/messages/<id>: "limit" (at most 100), "before_id" or "after_id" (both exclusive).
    Answer page(const User &viewer, int conversationID, const QUrlQuery &query) const;
    // POST mobile/messages/<id>: {"content"} or a multipart form with "content" and "file".
    Answer send(const User &viewer, int conversationID, const QString &content, const std::optional<File> &file);
    // POST mobile/messages/<id>/read.
    Answer markRead(const User &viewer, int conversationID);

    // GET friends, friends/requests, friends/search?q=.
    Answer friends(const User &viewer) const;
    Answer requests(const User &viewer) const;
    Answer search(const User &viewer, const QString &text) const;
    // POST friends/<kind>/<user id>: "add", "accept" or "remove" (also declines and withdraws).
    Answer friendship(User &viewer, const QString &kind, int userID);

    static constexpr qsizetype kMaxAttachmentBytes = 26'214'400;

private:
    struct Message
    {
        int id = 0;
        int conversationID = 0;
        int senderID = 0;
        QString content;
        QString filePath;
        QString fileType;
        QString fileName;
        QString createdAt;
    };
    struct Conversation
    {
        int id = 0;
        int first = 0;
        int second = 0;
        int readByFirst = 0;  // the largest message id each side has read
        int readBySecond = 0;
    };
    struct Request
    {
        int from = 0;
        int to = 0;
    };

    const Conversation *conversation(const User &viewer, int id) const;
    Conversation *conversation(const User &viewer, int id);
    JSONValue messageJSON(const Message &message) const;
    JSONValue userJSON(const User &user, const User &viewer) const;
    bool areFriends(int a, int b) const;
    QString addMessage(int conversationID, int senderID, const QString &content, const std::optional<File> &file,
                       Message *stored);

    Accounts &m_accounts;
    QString m_uploads;
    QList<Conversation> m_conversations;
    QList<Message> m_messages; // ascending ids
    QList<Request> m_requests;
    int m_nextConversation = 1;
    int m_nextMessage = 1;
};
