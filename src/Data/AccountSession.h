#pragma once

// AccountSession: the signed-in account, the service's bearer token with the user object.
//
// The token is a secret: it is sent to the service and kept in the keychain, nowhere else.
// That is why QML sees only `user` and `userID`, and why there is no debug output for it.
// encode()/decode() are the keychain item's JSON form: {"token": "...", "user": {...}}.

#include "Core/JSONValue.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>

struct AccountSession
{
    Q_GADGET
    Q_PROPERTY(QVariant user READ userVariant)
    Q_PROPERTY(qint64 userID READ userID)

public:
    QString token;
    JSONValue user;

    // The "id" of the user object by the integer reading; 0 (the guest's id) when unreadable.
    qint64 userID() const { return user["id"].integer(); }
    QVariant userVariant() const { return user.toVariant(); }

    // No value only when a number in the user object is not finite.
    std::optional<QByteArray> encode() const;
    // Both members are required and "token" must be a string; "user" may be any JSON value.
    static std::optional<AccountSession> decode(const QByteArray &json);

    friend bool operator==(const AccountSession &, const AccountSession &) = default;
};

Q_DECLARE_METATYPE(AccountSession)
