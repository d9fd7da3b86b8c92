/*
 * Converts a session to and from its keychain JSON. decode gives nothing for unparsable JSON, a
 * non-object, a missing "user", or a "token" that asString cannot read.
 */
#include "Data/AccountSession.h"

std::optional<QByteArray> AccountSession::encode() const
{
    return JSONValue::object({{QStringLiteral("token"), token}, {QStringLiteral("user"), user}}).encode();
}

std::optional<AccountSession> AccountSession::decode(const QByteArray &json)
{
    const auto value = JSONValue::decode(json);
    if (!value || !value->isObject() || !value->contains(QStringLiteral("user")))
        return std::nullopt;
    const auto token = (*value)["token"].asString();
    if (!token)
        return std::nullopt;
    return AccountSession{*token, (*value)["user"]};
}
