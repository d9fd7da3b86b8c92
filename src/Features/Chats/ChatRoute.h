#pragma once

// ChatRoute: what opens a chat screen: the conversation's id and the partner's name (may be
// empty; the screen then titles itself "Диалог"). Built by the conversation list, the friends
// screen and the notifications.
//
//   ChatView { route: friends.chat }                      // QML: pushed with a route value
//   ChatRoute route{42, QStringLiteral("lisenok")};

#include <QMetaType>
#include <QString>
#include <QtQml/qqmlregistration.h>

struct ChatRoute
{
    Q_GADGET
    QML_VALUE_TYPE(chatRoute)
    Q_PROPERTY(qint64 id MEMBER id CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)

public:
    qint64 id = 0;
    QString title;

    friend bool operator==(const ChatRoute &, const ChatRoute &) = default;
    friend size_t qHash(const ChatRoute &route, size_t seed = 0) { return qHashMulti(seed, route.id, route.title); }
};

Q_DECLARE_METATYPE(ChatRoute)
