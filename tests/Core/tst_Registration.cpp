/*
 * Checks account registration, which first fetches the register form page and takes the hidden
 * _csrf_token and the form cookie from it. It then posts the filled form back with that cookie,
 * Origin and Referer. The tests cover the encoding of the post body, where a token is found, which
 * form-page replies stop the flow, and how the post's reply maps to success or to one of three
 * messages. They also cover the HTTPS-only rule, the time limits driven by a ManualClock, and
 * cancellation. init routes a working form and a redirecting post, and single tests route the same
 * paths again with other handlers.
 */
#include "Core/Service/APIClient.h"

#include "Support/ManualClock.h"
#include "Support/FormFields.h"
#include "Support/Running.h"
#include "Support/ServedClient.h"

#include <QTest>
#include <QUrlQuery>

using namespace std::chrono_literals;

namespace {

// Expected error text when the reply's visible text says "уже".
const QString kTaken = QStringLiteral("Email или имя пользователя уже заняты.");
// Expected error text for every other rejected post.
const QString kFailed = QStringLiteral("Регистрация не удалась. Проверьте поля и попробуйте снова.");
// Expected error text, with status 0, when the form page holds no usable token.
const QString kNoForm = QStringLiteral("Не удалось получить форму регистрации. Попробуйте позже.");

// Wraps the given token markup in a fixed page with a username field, so only the token input
// differs between rows.
QByteArray formPage(const QByteArray &tokenInput)
{
    return "<!DOCTYPE html><html><body><h1>Регистрация</h1>\n<form method=\"post\" action=\"/register\">\n  "
        + tokenInput + "\n  <input name=\"username\">\n</form></body></html>";
}

const QByteArray kForm = formPage(R"(<input type="hidden" name="_csrf_token" value="tok-123">)");

// The form page with the cookie a browser would carry to the post.
TestServer::Handler formWithCookie(const QByteArray &page = kForm)
{
    // The cookie carries attributes, but the post must send it back as the bare name=value pair.
    return TestServer::reply(200, page, "text/html; charset=utf-8",
                             {{"Set-Cookie", "mivora_form=f0rm; Path=/; Secure; HttpOnly"}});
}

} // namespace

class TestRegistration : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void postsTheFormWithItsCookie();
    void cookiesDieWithTheCall();
    void siteUnderASubFolder();
    void token_data();
    void token();
    void formPageFailures_data();
    void formPageFailures();
    void outcomes_data();
    void outcomes();
    void onlyOverHTTPS_data();
    void onlyOverHTTPS();
    void limits();
    void wholeLoadLimitOnTheClock();
    void inactivityLimit();
    void transportFailureAndCancel();

private:
    // Starts a registration for the fixed user ann and returns it without waiting; the
    // cancellation token is empty unless a test passes one.
    Running<void> registerAccount(const QString &password = QStringLiteral("s3cret"), CancellationToken cancel = {})
    {
        return Running<void>(m_served.client->registerAccount("ann", "ann@example.org", password, cancel));
    }
    // Gives nullopt on success and the APIError on failure; a run that never ends or fails with
    // another error type stops the test run, so a transport failure cannot pass as an API outcome.
    std::optional<APIError> failure(const QString &password = QStringLiteral("s3cret"))
    {
        auto run = registerAccount(password);
        if (!run.wait())
            qFatal("registration did not end");
        if (!run.error())
            return std::nullopt;
        const auto error = run.errorAs<APIError>();
        if (!error)
            qFatal("registration failed with something other than APIError");
        return error;
    }
    // Keeps the server's recorded order, so index 0 is the earliest request with that method.
    QList<TestServer::Request> requests(const QByteArray &method) const
    {
        QList<TestServer::Request> result;
        for (const auto &request : m_served.server->requests()) {
            if (request.method == method)
                result.append(request);
        }
        return result;
    }

    ServedClient m_served;
};

void TestRegistration::init()
{
    m_served.start();
    m_served.server->route("GET", "/register", formWithCookie());
    // A 302 to the login page is the default success reply for the post.
    m_served.server->route("POST", "/register", TestServer::redirect(302, "/login?registered=1"));
}

void TestRegistration::cleanup()
{
    m_served.stop();
}

void TestRegistration::postsTheFormWithItsCookie()
{
    // The password holds plus, space, ampersand and equals sign, each of which form encoding must
    // escape.
    auto run = registerAccount(QStringLiteral("p+ss w&rd=1"));
    QVERIFY(run.wait());
    run.value();

    QCOMPARE(m_served.server->requests().size(), 2);
    const TestServer::Request get = m_served.server->requests()[0];
    const TestServer::Request post = m_served.server->requests()[1];
    // Neither request carries the API key, either authorization header, an Accept header or the
    // app's User-Agent that service calls send.
    for (const auto &request : {get, post}) {
        QCOMPARE(request.path, QStringLiteral("/register"));
        QVERIFY(!request.hasQuery);
        QVERIFY(!request.hasHeader("X-API-Key"));
        QVERIFY(!request.hasHeader("Authorization"));
        QVERIFY(!request.hasHeader("X-Mivora-Authorization"));
        QVERIFY(!request.hasHeader("Accept"));
        QVERIFY(request.header("User-Agent") != QByteArray("Mivora-iOS/1.0"));
    }
    QCOMPARE(get.method, QByteArray("GET"));
    QVERIFY(!get.hasHeader("Cookie"));
    QVERIFY(get.body.isEmpty());

    QCOMPARE(post.method, QByteArray("POST"));
    QCOMPARE(post.header("Cookie"), QByteArray("mivora_form=f0rm"));
    QCOMPARE(post.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    // Origin is scheme, host and port only, while Referer is the full form URL.
    QCOMPARE(post.header("Origin"), QStringLiteral("https://127.0.0.1:%1").arg(m_served.server->port()).toUtf8());
    QCOMPARE(post.header("Referer"), m_served.server->url("/register").toString().toUtf8());

    // "+" and space are escaped; "&" and "=" inside a value do not split it.
    QVERIFY2(post.body.contains("&password=p%2Bss%20w%26rd%3D1&"), post.body.constData());
    // A space must appear as %20, never as +, and a literal + must be escaped, so no + or space is
    // left in the body.
    QVERIFY(!post.body.contains('+'));
    QVERIFY(!post.body.contains(' '));
    const QMap<QString, QString> expected = {
        {"_csrf_token", "tok-123"},
        {"username", "ann"},
        {"email", "ann@example.org"},
        {"password", "p+ss w&rd=1"},
        {"password_confirmation", "p+ss w&rd=1"},
    };
    // After decoding, both password fields carry the raw password unchanged.
    QCOMPARE(formFields(post.body), expected);
}

void TestRegistration::cookiesDieWithTheCall()
{
    // Two calls back to back: the second GET carries no cookie from the first call, yet its POST
    // carries the cookie its own GET just set.
    QVERIFY(registerAccount().wait());
    QVERIFY(registerAccount().wait());
    const auto gets = requests("GET");
    QCOMPARE(gets.size(), 2);
    QVERIFY(!gets[1].hasHeader("Cookie")); // the first call's cookies went with its session
    QCOMPARE(requests("POST").size(), 2);
    QCOMPARE(requests("POST")[1].header("Cookie"), QByteArray("mivora_form=f0rm"));

    // The service session never saw them.
    m_served.server->route("GET", "/api/v1/me", TestServer::json(200, R"({"success":true})"));
    m_served.server->route("GET", "/register", TestServer::reply(200, "page", "text/html"));
    // An API request and a plain GET of the form page go through the shared service session;
    // neither may carry the form cookie, which shows registration's cookies never reached that
    // session.
    Running me(m_served.session->send(m_served.client->makeRequest("me")));
    QVERIFY(me.wait());
    HTTPRequest page;
    page.url = m_served.server->url("/register");
    Running form(m_served.session->send(page));
    QVERIFY(form.wait());
    const auto all = m_served.server->requests();
    // The next-to-last request is the me call and the last is the page fetch.
    QVERIFY(!all[all.size() - 2].hasHeader("Cookie"));
    QVERIFY(!all.last().hasHeader("Cookie"));
}

void TestRegistration::siteUnderASubFolder()
{
    // With a /site/ base, the form and post live under /site, and Origin is the base without its
    // trailing slash, path included.
    m_served.useBase(m_served.server->url("/site/"), "test-key");
    m_served.server->route("GET", "/site/register", formWithCookie());
    // A 303 pointing away from the form also counts as success.
    m_served.server->route("POST", "/site/register", TestServer::redirect(303, "/site/"));
    auto run = registerAccount();
    QVERIFY(run.wait());
    run.value();
    const TestServer::Request post = requests("POST").first();
    QCOMPARE(post.path, QStringLiteral("/site/register"));
    QCOMPARE(post.header("Origin"), QStringLiteral("https://127.0.0.1:%1/site").arg(m_served.server->port()).toUtf8());
    QCOMPARE(post.header("Referer"), m_served.server->url("/site/register").toString().toUtf8());
}

void TestRegistration::token_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("token"); // empty: none found

    QTest::newRow("double quotes") << QByteArray(R"(<input type="hidden" name="_csrf_token" value="abc">)") << "abc";
    QTest::newRow("single quotes") << QByteArray(R"(<input type='hidden' name='_csrf_token' value='a/b=='>)") << "a/b==";
    QTest::newRow("upper-case names") << QByteArray(R"(<INPUT NAME="_CSRF_TOKEN" ID="t" VALUE="XyZ">)") << "XyZ";
    QTest::newRow("attributes between") << QByteArray("<input name=\"_csrf_token\"\n data-x=\"1\" value=\"t 1\">") << "t 1";
    QTest::newRow("first of two") << QByteArray(R"(<input name="_csrf_token" value="one"><input name="_csrf_token" value="two">)")
                                  << "one";
    // The value must sit in the same tag as the name, come after it and be non-empty; otherwise no
    // token is found.
    QTest::newRow("value in another tag") << QByteArray(R"(<input name="_csrf_token"><input value="x">)") << "";
    QTest::newRow("empty value") << QByteArray(R"(<input name="_csrf_token" value="">)") << "";
    QTest::newRow("value before name") << QByteArray(R"(<input value="x" name="_csrf_token">)") << "";
    QTest::newRow("no token field") << QByteArray(R"(<input name="username">)") << "";
}

void TestRegistration::token()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, token);
    m_served.server->route("GET", "/register", formWithCookie(formPage(input)));

    const auto error = failure();
    // Without a token, the call fails with status 0 and the no-form text and never posts.
    if (token.isEmpty()) {
        QCOMPARE(error, std::optional(APIError::server(0, kNoForm)));
        QVERIFY(requests("POST").isEmpty());
    } else {
        QCOMPARE(error, std::nullopt);
        QCOMPARE(formFields(requests("POST").first().body).value("_csrf_token"), token);
    }
}

void TestRegistration::formPageFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<HeaderList>("headers");

    // Any status but 200 (even 203), a redirect that is not followed although /register/new serves
    // a valid form, and a page with an invalid UTF-8 byte all end as invalidResponse after a
    // single request.
    QTest::newRow("404") << 404 << kForm << HeaderList{};
    QTest::newRow("203") << 203 << kForm << HeaderList{};
    QTest::newRow("redirect not followed") << 302 << kForm << HeaderList{{"Location", "/register/new"}};
    QTest::newRow("not UTF-8") << 200 << QByteArray(kForm + "\xff") << HeaderList{};
}

void TestRegistration::formPageFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(HeaderList, headers);
    m_served.server->route("GET", "/register", TestServer::reply(status, body, "text/html", headers));
    m_served.server->route("GET", "/register/new", formWithCookie());

    QCOMPARE(failure(), std::optional(APIError::invalidResponse()));
    QCOMPARE(m_served.server->requests().size(), 1); // no second hop, no post
}

void TestRegistration::outcomes_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location"); // empty: none; {port} stands for the server's
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure"); // empty: success; else the text, with the status as code

    // Markup where "уже" sits in text between tags, so it counts as visible text.
    const QByteArray taken = "<div class=\"form-error\">Пользователь с таким именем <b>уже</b> зарегистрирован.</div>";

    // Success is a 301, 302 or 303 whose Location is missing or points anywhere but the form path,
    // whatever the body says.
    QTest::newRow("302 with empty body") << 302 << QByteArray("/login?registered=1") << QByteArray() << QString();
    QTest::newRow("301") << 301 << QByteArray("/") << QByteArray("moved") << QString();
    QTest::newRow("303 without Location") << 303 << QByteArray() << QByteArray() << QString();
    // Because Location leads away from the form, the "уже" in the body is ignored and the call
    // succeeds.
    QTest::newRow("302 elsewhere saying уже") << 302 << QByteArray("/profile") << taken << QString();
    QTest::newRow("302 back to the form") << 302 << QByteArray("/register") << QByteArray() << kFailed;
    QTest::newRow("303 back to the form with a query") << 303 << QByteArray("/register?error=email") << QByteArray()
                                                       << kFailed;
    QTest::newRow("301 back to the form, absolute")
        << 301 << QByteArray("https://127.0.0.1:{port}/register/") << QByteArray() << kFailed;
    // A redirect back to the form (with a query, a trailing slash or as an absolute URL) fails
    // with the general text, or with the taken text if the visible body says "уже".
    QTest::newRow("302 back to the form saying уже") << 302 << QByteArray("/register") << taken << kTaken;
    QTest::newRow("200 saying уже") << 200 << QByteArray() << taken << kTaken;
    QTest::newRow("200 saying УЖЕ") << 200 << QByteArray() << QByteArray("<p>ИМЯ УЖЕ ЗАНЯТО</p>") << kTaken;
    QTest::newRow("200 with the form again") << 200 << QByteArray() << kForm << kFailed;
    QTest::newRow("422") << 422 << QByteArray() << QByteArray("<p>Пароль слишком короткий</p>") << kFailed;
    QTest::newRow("500 with empty body") << 500 << QByteArray() << QByteArray() << kFailed;
    QTest::newRow("307 is no success") << 307 << QByteArray("/login") << QByteArray() << kFailed;
    // An invalid UTF-8 body is read as empty, so "уже" in it is not seen; "уже" only inside an
    // attribute is not visible text either.
    QTest::newRow("not UTF-8 counts as empty") << 200 << QByteArray() << QByteArray("уже \xff") << kFailed;
    QTest::newRow("уже only inside a tag") << 200 << QByteArray() << QByteArray("<p title=\"уже\">нет</p>") << kFailed;
}

void TestRegistration::outcomes()
{
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    HeaderList headers;
    if (!location.isEmpty())
        headers.append({"Location", location.replace("{port}", QByteArray::number(m_served.server->port()))});
    m_served.server->route("POST", "/register", TestServer::reply(status, body, "text/html; charset=utf-8", headers));
    // Any method on /login or /register/ answers, so a followed redirect would add a third request
    // and trip the count check below.
    m_served.server->route("*", "/login", TestServer::reply(200, "followed", "text/html"));
    m_served.server->route("*", "/register/", TestServer::reply(200, "followed", "text/html"));

    // A password with Cyrillic letters, checked afterwards to appear nowhere in the error text.
    const QString password = QStringLiteral("hunter2-пароль");
    const auto error = this->failure(password);
    if (failure.isEmpty()) {
        QCOMPARE(error, std::nullopt);
    } else {
        // The error code is the post's HTTP status, for example 422 or 500, or the 302 of a
        // redirect back to the form.
        QCOMPARE(error, std::optional(APIError::server(status, failure)));
        QVERIFY(!error->errorDescription().contains(password));
    }
    QCOMPARE(m_served.server->requests().size(), 2); // the redirect is never followed
}

void TestRegistration::onlyOverHTTPS_data()
{
    QTest::addColumn<QString>("base");
    // A plain http base, a base without a scheme, and https bases whose host is missing or empty
    // all fail as a configuration error with nothing sent.
    QTest::newRow("http") << "http://127.0.0.1:%1/";
    QTest::newRow("no scheme") << "127.0.0.1:%1/";
    QTest::newRow("https without a host") << "https:/127.0.0.1:%1/";
    QTest::newRow("https with an empty host") << "https:///%1/";
}

void TestRegistration::onlyOverHTTPS()
{
    QFETCH(QString, base);
    m_served.useBase(QUrl(base.arg(m_served.server->port())), "test-key");
    QCOMPARE(failure(), std::optional(APIError::configuration()));
    QVERIFY(m_served.server->requests().isEmpty());
}

void TestRegistration::limits()
{
    // The defaults are 30 seconds without data, 60 seconds for the whole load, and no redirect
    // following, which is why outcomes never sees a third request.
    const SessionLimits limits = APIClient::registrationLimits();
    QCOMPARE(limits.inactivity, std::chrono::milliseconds(30s));
    QCOMPARE(limits.wholeLoad, std::chrono::milliseconds(60s));
    QVERIFY(!limits.followRedirects);
}

void TestRegistration::wholeLoadLimitOnTheClock()
{
    ManualClock clock;
    // With the ManualClock installed, the whole-load deadline moves only when the test advances
    // it.
    m_served.client->setRegistrationLimits(APIClient::registrationLimits(), clock);
    m_served.server->route("POST", "/register", TestServer::hold());
    auto run = registerAccount();
    // QTRY_COMPARE polls until the server is holding the post, so the clock advances against a
    // request already in flight.
    QTRY_COMPARE(m_served.server->waiting().size(), 1);
    QCOMPARE(requests("POST").size(), 1);

    // At 59 of the 60 seconds the call must still be open, and processEvents gives any due
    // deadline the chance to fire before the check.
    clock.advance(59s);
    QCoreApplication::processEvents();
    QVERIFY(!run.isFinished());
    // The last second reaches 60 seconds, and the call must end with a timeout TransportError.
    clock.advance(1s);
    QVERIFY(run.wait());
    const auto error = run.errorAs<TransportError>();
    QVERIFY(error);
    QVERIFY(error->isTimeout());
}

void TestRegistration::inactivityLimit()
{
    SessionLimits limits = APIClient::registrationLimits();
    // Inactivity drops to 50 ms of real time; the held GET sends nothing, so that limit ends the
    // call while the manual clock never moves.
    limits.inactivity = 50ms;
    ManualClock clock; // the whole-load limit never rings
    m_served.client->setRegistrationLimits(limits, clock);
    m_served.server->route("GET", "/register", TestServer::hold());
    auto run = registerAccount();
    QVERIFY(run.wait());
    const auto error = run.errorAs<TransportError>();
    QVERIFY(error);
    QVERIFY(error->isTimeout());
}

void TestRegistration::transportFailureAndCancel()
{
    // A connection closed on the post surfaces as a TransportError.
    m_served.server->route("POST", "/register", TestServer::closeConnection());
    auto closed = registerAccount();
    QVERIFY(closed.wait());
    QVERIFY(closed.errorAs<TransportError>());

    m_served.server->route("GET", "/register", TestServer::hold());
    CancellationToken token;
    auto cancelled = registerAccount(QStringLiteral("s3cret"), token);
    QTRY_COMPARE(m_served.server->waiting().size(), 1);
    // The cancel comes while the GET is held by the server, and the call must end as Cancelled.
    token.cancel();
    QVERIFY(cancelled.wait());
    QVERIFY(cancelled.errorAs<Cancelled>());
    // The close reaches the server asynchronously, so the check polls until the last request shows
    // its connection closed.
    QTRY_VERIFY(m_served.server->requests().last().connectionClosed);
}

QTEST_GUILESS_MAIN(TestRegistration)
#include "tst_Registration.moc"
