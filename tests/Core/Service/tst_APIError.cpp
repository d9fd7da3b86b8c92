/*
 * Tests APIError's user-facing text and its invalidUserToken check. errorDescription() and what()
 * must give the same text, the latter as UTF-8. Server errors show the server's text exactly as
 * sent, or a message with the status code when that text is blank. Only two exact server messages,
 * and only on 401 or 403, mark the user's token as invalid.
 */
#include "Core/Service/APIError.h"

#include <QTest>

class TestAPIError : public QObject
{
    Q_OBJECT
private slots:
    void descriptions_data();
    void descriptions();
    void invalidUserToken_data();
    void invalidUserToken();
};

void TestAPIError::descriptions_data()
{
    QTest::addColumn<APIError>("error");
    QTest::addColumn<QString>("description");

    QTest::newRow("configuration") << APIError::configuration()
        << "Для этой сборки не настроен доступ к Mivora. Укажите API-ключ в настройках сборки.";
    QTest::newRow("invalid response") << APIError::invalidResponse()
                                      << "Сервер вернул неожиданный ответ. Попробуйте ещё раз.";
    QTest::newRow("authentication") << APIError::authentication() << "Войдите в аккаунт Mivora.";
    QTest::newRow("changed account") << APIError::changedAccount() << "Аккаунт изменился. Повторите действие.";
    // The server's text is shown untrimmed, surrounding spaces included.
    QTest::newRow("server text untrimmed") << APIError::server(422, " Плохо ") << " Плохо ";
    // Text that is only spaces counts as blank, so the message shows the status code instead:
    // "Ошибка сервера (500)".
    QTest::newRow("server blank text") << APIError::server(500, "   ") << "Ошибка сервера (500)";
    // An empty text with status 0 still takes the code form, giving "(0)".
    QTest::newRow("server empty text") << APIError::server(0, "") << "Ошибка сервера (0)";
}

void TestAPIError::descriptions()
{
    QFETCH(APIError, error);
    QFETCH(QString, description);
    QCOMPARE(error.errorDescription(), description);
    // what() returns the same description encoded as UTF-8, so decoding it must reproduce the
    // Cyrillic text.
    QCOMPARE(QString::fromUtf8(error.what()), description);
}

void TestAPIError::invalidUserToken_data()
{
    QTest::addColumn<APIError>("error");
    QTest::addColumn<bool>("invalid");

    QTest::newRow("401 expired") << APIError::server(401, "Invalid or expired token") << true;
    QTest::newRow("403 banned") << APIError::server(403, "User is banned") << true;
    // Either of the two messages counts on either status: 403 with the expired-token text is also
    // true.
    QTest::newRow("403 expired") << APIError::server(403, "Invalid or expired token") << true;
    // The match is case-sensitive and exact: a lower-case message or one with a trailing space
    // does not count.
    QTest::newRow("401 lower case") << APIError::server(401, "invalid or expired token") << false;
    QTest::newRow("401 padded") << APIError::server(401, "User is banned ") << false;
    // Only 401 and 403 qualify; 400 with the same message is false.
    QTest::newRow("400 banned") << APIError::server(400, "User is banned") << false;
    QTest::newRow("401 other") << APIError::server(401, "Nope") << false;
    // A local authentication error is never an invalid user token, because it carries no server
    // status.
    QTest::newRow("authentication") << APIError::authentication() << false;
}

void TestAPIError::invalidUserToken()
{
    QFETCH(APIError, error);
    QFETCH(bool, invalid);
    QCOMPARE(error.invalidUserToken(), invalid);
}

QTEST_GUILESS_MAIN(TestAPIError)
#include "tst_APIError.moc"
