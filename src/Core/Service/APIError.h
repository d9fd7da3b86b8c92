#pragma once

// APIError: the service client's one error type, thrown as an exception (through co_await as
// well). Its what() is the Russian text the user sees, the same as errorDescription().
//
//   try { ... co_await ... } catch (const APIError &error) { show(error.errorDescription()); }

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <exception>

class APIError : public std::exception
{
public:
    // Case order as the service client defines it.
    enum class Kind { Server, Configuration, InvalidResponse, Authentication, ChangedAccount };

    static APIError server(int statusCode, const QString &message);
    static APIError configuration() { return APIError(Kind::Configuration); }
    static APIError invalidResponse() { return APIError(Kind::InvalidResponse); }
    static APIError authentication() { return APIError(Kind::Authentication); }
    static APIError changedAccount() { return APIError(Kind::ChangedAccount); }

    Kind kind() const { return m_kind; }
    // The payload of `server`; 0 and empty for the other cases.
    int statusCode() const { return m_statusCode; }
    QString serverMessage() const { return m_message; }

    QString errorDescription() const;
    // The service no longer accepts the session's token: the store signs out on it.
    bool invalidUserToken() const;

    const char *what() const noexcept override { return m_what.constData(); }

    friend bool operator==(const APIError &a, const APIError &b)
    {
        return a.m_kind == b.m_kind && a.m_statusCode == b.m_statusCode && a.m_message == b.m_message;
    }

private:
    explicit APIError(Kind kind, int statusCode = 0, const QString &message = {});

    Kind m_kind;
    int m_statusCode;
    QString m_message;
    QByteArray m_what;
};

Q_DECLARE_METATYPE(APIError)
