#pragma once

// Drafts: what the user has started in a composer and not sent, kept for the rest of the
// session by conversation or by title, so that leaving a screen (Escape, the back button)
// throws nothing away: the next screen for the same conversation or title starts from it.
// The store holds one; the drafts belong to the account signed in when they were kept, and a
// sign-in or sign-out drops them (another person may sit at the computer next).
//
//   Drafts::Draft draft{text};                          // a screen's model, at each change
//   store.drafts().keep(Drafts::chat(42), store.accountRevision(), draft);
//   if (auto kept = store.drafts().find(Drafts::chat(42), store.accountRevision())) ...
//
// Keeping an empty draft forgets the key. Everything runs on the GUI thread.

#include "Core/Record.h"
#include "Core/Service/APIClient.h"

#include <QHash>
#include <QString>

#include <optional>

class Drafts
{
public:
    struct Draft
    {
        QString text;
        // A chat's file for the next message.
        std::optional<UploadFile> attachment;
        // A comment's spoiler mark and the comment it answers.
        bool spoiler = false;
        std::optional<Record> replying;

        bool empty() const { return text.isEmpty() && !attachment && !spoiler && !replying; }
    };

    static QString chat(qint64 conversationID) { return QStringLiteral("chat:") + QString::number(conversationID); }
    static QString comments(qint64 animeID) { return QStringLiteral("comments:") + QString::number(animeID); }

    // The draft kept under `key` for the account of `accountRevision`, if any.
    std::optional<Draft> find(const QString &key, qint64 accountRevision);
    void keep(const QString &key, qint64 accountRevision, Draft draft);
    int count() const { return int(m_drafts.size()); }

private:
    // Another account's drafts go at the first use for this one.
    void follow(qint64 accountRevision);

    QHash<QString, Draft> m_drafts;
    qint64 m_accountRevision = 0;
};
