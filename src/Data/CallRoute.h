#pragma once

// CallRoute: asks the root view to open the call screen (AppStore::callRoute), for an
// outgoing call or to answer an incoming one. Each route gets a fresh id.
//
//   store.setCallRoute(CallRoute(friendID, name, /*video*/ true));   // call a friend
//   store.setCallRoute(CallRoute::answering(*store.incomingCall())); // answer

#include "Core/Record.h"

#include <QMetaType>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <optional>

struct CallRoute
{
    Q_GADGET
    Q_PROPERTY(QUuid id MEMBER id CONSTANT)
    Q_PROPERTY(qint64 userID MEMBER userID CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(bool video MEMBER video CONSTANT)
    Q_PROPERTY(QVariant incomingID READ incomingIDVariant)

public:
    CallRoute() = default;
    CallRoute(qint64 userID, QString name, bool video, std::optional<qint64> incomingID = std::nullopt)
        : id(QUuid::createUuid()), userID(userID), name(std::move(name)), video(video), incomingID(incomingID)
    {
    }

    // The route that answers an incoming call record: the caller, their name, the call type.
    static CallRoute answering(const Record &incomingCall);

    QUuid id;
    qint64 userID = 0;               // the other user
    QString name;                    // the other user's display name
    bool video = false;
    std::optional<qint64> incomingID; // the call being answered; none for an outgoing call

    QVariant incomingIDVariant() const { return incomingID ? QVariant(*incomingID) : QVariant(); }

    friend bool operator==(const CallRoute &, const CallRoute &) = default;
};

Q_DECLARE_METATYPE(CallRoute)
