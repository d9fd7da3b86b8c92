/*
 * Builds APIError values and the user-facing text for each kind. The constructor stores what() as
 * the UTF-8 of errorDescription(), so the two always agree.
 */
#include "Core/Service/APIError.h"

#include "Core/Text.h"

APIError::APIError(Kind kind, int statusCode, const QString &message)
    : m_kind(kind), m_statusCode(statusCode), m_message(message)
{
    // This is computed once here because what() returns a pointer that must stay valid as long as
    // the error does.
    m_what = errorDescription().toUtf8();
}

APIError APIError::server(int statusCode, const QString &message)
{
    return APIError(Kind::Server, statusCode, message);
}

QString APIError::errorDescription() const
{
    switch (m_kind) {
    case Kind::Configuration:
        return QStringLiteral("Для этой сборки не настроен доступ к Mivora. Укажите API-ключ в настройках сборки.");
    case Kind::InvalidResponse:
        return QStringLiteral("Сервер вернул неожиданный ответ. Попробуйте ещё раз.");
    case Kind::Authentication:
        return QStringLiteral("Войдите в аккаунт Mivora.");
    case Kind::ChangedAccount:
        return QStringLiteral("Аккаунт изменился. Повторите действие.");
    case Kind::Server:
        break;
    }
    // Only a server error gets this far. Its own message wins when it is non-empty; otherwise the
    // generic text shows the status, e.g. "(500)".
    if (nonempty(m_message))
        return m_message;
    return QStringLiteral("Ошибка сервера (%1)").arg(m_statusCode);
}

bool APIError::invalidUserToken() const
{
    // The status and one of the two exact messages must both match; a 401 with any other message
    // does not count.
    return m_kind == Kind::Server && (m_statusCode == 401 || m_statusCode == 403)
        && (m_message == u"Invalid or expired token" || m_message == u"User is banned");
}
