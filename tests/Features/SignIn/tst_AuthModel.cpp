// The sign-in screen's model over a real store and client, against the HTTPS test server:
// what enables submitting, the registration checks and their order, what goes on the wire,
// success and failure, the mode change, the busy guard, the return keys and the site link.

#include "Data/AppStore.h"
#include "Features/SignIn/AuthModel.h"

#include "Support/Awaited.h"
#include "Support/FormFields.h"
#include "Support/JSONText.h"
#include "Support/MemoryKeychain.h"
#include "Support/Settled.h"
#include "Support/TestServer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Expected error text for a name below the minimum length; the tests compare error messages by
// exact string equality, so any change to the model's wording must be made here too.
const QString kShortName = QStringLiteral("Имя должно содержать минимум 3 символа.");
const QString kShortPassword = QStringLiteral("Пароль должен содержать минимум 8 символов.");
const QString kMismatch = QStringLiteral("Пароли не совпадают.");
const QString kTaken = QStringLiteral("Email или имя пользователя уже заняты.");

// Sign-in answer carrying token tok-7 and user 7; successful tests check for exactly these values
// in the store's userID and the keychain session.
const QByteArray kSignedIn = R"({"success":true,"data":{"token":"tok-7","user":{"id":7,"username":"ann"}}})";
// Profile answer for the same user 7, served to the store after sign-in succeeds.
const QByteArray kProfile = R"({"success":true,"data":{"user":{"id":7,"username":"ann"},"favorite_ids":[3]}})";
// Registration page with a hidden _csrf_token field. A successful registration makes two requests
// to /register: a GET of this form, then the POST. The "no form token" failure row swaps it for a
// form without the field.
const QByteArray kForm = "<html><body><form method=\"post\" action=\"/register\">"
                         "<input type=\"hidden\" name=\"_csrf_token\" value=\"tok-1\"></form></body></html>";

} // namespace

// Runs AuthModel against a real AppStore, APIClient and in-memory keychain, with the network
// served by TestServer. Every test slot gets a fresh server, store and model from init and tears
// them down in cleanup.
class tst_AuthModel : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, so routes changed by one
    // test never reach the next.
    void init();
    // Runs after each test function and data row. It releases everything in dependency order and
    // waits until the network session has actually gone.
    void cleanup();

    void startsEmptyInSignInMode();
    // Each *_data slot supplies rows to the slot of the same name without the suffix; Qt Test runs
    // that slot once per row, with init and cleanup around each run.
    void canSubmit_data();
    void canSubmit();
    void registrationChecks_data();
    void registrationChecks();
    void registrationSendsTrimmedNameAndEmail();
    void signInSendsWhatWasTyped();
    void failures_data();
    void failures();
    void registeredButSignInFailed();
    void modeChangeClearsTheErrorEditingDoesNot();
    void busyGuard();
    void returnKeys_data();
    void returnKeys();
    void siteLink();

private:
    // The requests to one path, in order.
    QList<TestServer::Request> requestsTo(const QString &path) const;
    // Sets every field the form has, starting with the mode. The mode goes first because changing
    // it clears the error and focus; setting it last could clear state a test just arranged.
    void fill(bool registerMode, const QString &username, const QString &login, const QString &password,
              const QString &confirmation);

    // Holds the store's files; it is released last, after the store and the session no longer use
    // it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestServer> m_server;
    std::shared_ptr<MemoryKeychain> m_keychain;
    std::unique_ptr<AppStore> m_store;
    // Declared after the store it points to. cleanup still resets the members explicitly, in the
    // order model, store, server.
    std::unique_ptr<AuthModel> m_model;
    // Held by requests in flight as well: it goes once they have ended.
    std::weak_ptr<ServiceSession> m_session;
};

// Default routes for the happy path: JSON login and profile, the HTML registration form, and a
// redirect after the registration POST. A test replaces one of these with m_server->route before
// submitting.
void tst_AuthModel::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<TestServer>();
    m_server->route("POST", "/api/v1/auth/login", TestServer::json(200, kSignedIn));
    m_server->route("GET", "/api/v1/mobile/profile", TestServer::json(200, kProfile));
    m_server->route("GET", "/register", TestServer::reply(200, kForm, "text/html; charset=utf-8"));
    // The registration POST is answered with a 302 to the login page. In the tests this is the
    // case the model treats as a successful registration, and it goes on to sign in.
    m_server->route("POST", "/register", TestServer::redirect(302, QStringLiteral("/login?registered=1")));
    m_keychain = std::make_shared<MemoryKeychain>();
    // The client and any request in flight hold the session; only a weak reference is kept here,
    // so cleanup can tell when the last owner has let go.
    const std::shared_ptr<ServiceSession> session = m_server->makeSession();
    m_session = session;
    m_store = std::make_unique<AppStore>(APIClient(APIConfiguration{m_server->baseURL(), QStringLiteral("key")}, session),
                                         m_keychain, m_dir->path());
    // Raised so that success can be seen lowering it, and failure can be seen leaving it up.
    m_store->setShowAuthentication(true);
    m_model = std::make_unique<AuthModel>();
    m_model->setStore(m_store.get());
    // Fails any test that tries to open a URL; only siteLink installs an opener that records
    // instead.
    m_model->setOpener([](const QUrl &) { QFAIL("no browser in tests"); });
}

void tst_AuthModel::cleanup()
{
    // The model goes first because it points at the store. The store goes before the server, so no
    // new request can reach a server that is being destroyed.
    m_model.reset();
    m_store.reset();
    m_server.reset();
    // A request the server held ends as its connection goes; its session, and the network
    // thread of that session, must not outlive the test.
    QTRY_VERIFY(m_session.expired());
    m_dir.reset();
}

// Filters the server's log by exact path, keeping arrival order, so index 0 is the first request.
// For example, after a registration, requestsTo("/register") holds the GET then the POST.
QList<TestServer::Request> tst_AuthModel::requestsTo(const QString &path) const
{
    QList<TestServer::Request> found;
    for (const TestServer::Request &request : m_server->requests())
        if (request.path == path)
            found.append(request);
    return found;
}

void tst_AuthModel::fill(bool registerMode, const QString &username, const QString &login, const QString &password,
                         const QString &confirmation)
{
    // canSubmit depends only on the mode, login and password. Name and confirmation affect only
    // the registration checks at submission time.
    m_model->setRegisterMode(registerMode);
    m_model->setUsername(username);
    m_model->setLogin(login);
    m_model->setPassword(password);
    m_model->setConfirmation(confirmation);
}

void tst_AuthModel::startsEmptyInSignInMode()
{
    QVERIFY(!m_model->registerMode());
    QVERIFY(m_model->login().isEmpty() && m_model->username().isEmpty());
    QVERIFY(m_model->password().isEmpty() && m_model->confirmation().isEmpty());
    QVERIFY(!m_model->busy());
    QVERIFY(!m_model->error());
    QVERIFY(!m_model->focus());
    QVERIFY(!m_model->canSubmit());
    // With no error, the "error" property is an invalid QVariant rather than an empty string, so a
    // binding sees no value at all. Focus is exposed as an int that equals NoField.
    QCOMPARE(m_model->property("error"), QVariant());
    QCOMPARE(m_model->property("focus").toInt(), int(AuthModel::NoField));
}

// The login is trimmed before deciding, including Unicode spaces such as U+00A0 and U+3000. The
// password is only tested for emptiness, so a password of three spaces still enables submitting.
void tst_AuthModel::canSubmit_data()
{
    QTest::addColumn<bool>("registerMode");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("empty") << false << QString() << QString() << false;
    QTest::newRow("login of spaces") << false << QStringLiteral("   ") << QStringLiteral("secret") << false;
    QTest::newRow("login of line breaks and tabs") << false << QStringLiteral("\n\t\r ") << QStringLiteral("secret") << false;
    QTest::newRow("login of no-break spaces") << false << u"\u00a0\u3000"_qs << QStringLiteral("secret") << false;
    QTest::newRow("no password") << false << QStringLiteral("ann") << QString() << false;
    QTest::newRow("password of spaces") << false << QStringLiteral("ann") << QStringLiteral("   ") << true;
    QTest::newRow("login with spaces around") << false << QStringLiteral("  ann  ") << QStringLiteral("x") << true;
    // The registration-only fields take no part.
    QTest::newRow("registration, no name or confirmation") << true << QStringLiteral("a@b.c") << QStringLiteral("x") << true;
    QTest::newRow("registration, login of spaces") << true << QStringLiteral(" ") << QStringLiteral("x") << false;
}

void tst_AuthModel::canSubmit()
{
    QFETCH(bool, registerMode);
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(bool, enabled);

    // canSubmit starts false, so exactly one change signal is expected when a row enables it and
    // none when it stays false. This shows the model emits only on a real change, not on every
    // setter call.
    QSignalSpy changed(m_model.get(), &AuthModel::canSubmitChanged);
    m_model->setRegisterMode(registerMode);
    m_model->setLogin(login);
    m_model->setPassword(password);
    QCOMPARE(m_model->canSubmit(), enabled);
    QCOMPARE(m_model->property("canSubmit").toBool(), enabled);
    QCOMPARE(changed.count(), enabled ? 1 : 0);

    // A refused submission changes nothing and sends nothing.
    if (!enabled) {
        // awaited runs the submission's future to its end. A refused submission finishes at once
        // without touching the server.
        awaited(m_model->submission());
        QVERIFY(!m_model->busy());
        QVERIFY(!m_model->error());
        QVERIFY(m_server->requests().isEmpty());
    }
}

// The rows fix the order of the checks: name length, then password length, then whether the
// passwords match. Only the first failing check is reported. Lengths are counted in user-visible
// characters, not UTF-16 units.
void tst_AuthModel::registrationChecks_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<QString>("error"); // empty: the form is sent

    // Nine characters long, so it passes the eight-character minimum.
    const QString good = QStringLiteral("password1");
    QTest::newRow("two letters in spaces") << QStringLiteral("  ab  ") << good << good << kShortName;
    QTest::newRow("two letters in tabs") << QStringLiteral("\tab\t") << good << good << kShortName;
    // "e" plus a combining accent, written twice, is four code units but only two letters, so the
    // name is still too short.
    QTest::newRow("two combined letters") << u"e\u0301e\u0301"_qs << good << good << kShortName;
    // Four regional-indicator code points form two flags, counted as two characters.
    QTest::newRow("two flags") << u"\U0001F1EF\U0001F1F5\U0001F1EB\U0001F1F7"_qs << good << good << kShortName;
    QTest::newRow("short name wins over other problems") << QStringLiteral("ab") << QStringLiteral("1") << QStringLiteral("2")
                                                         << kShortName;
    // Line breaks are not trimmed for the length check.
    QTest::newRow("line breaks count") << QStringLiteral("\nab") << good << good << QString();
    QTest::newRow("three letters") << QStringLiteral("ann") << good << good << QString();
    QTest::newRow("seven characters") << QStringLiteral("ann") << QStringLiteral("1234567") << QStringLiteral("1234567")
                                      << kShortPassword;
    // Eight UTF-16 units but seven characters, so the password is still too short.
    QTest::newRow("seven characters, eight code units") << QStringLiteral("ann") << u"123456e\u0301"_qs
                                                        << u"123456e\u0301"_qs << kShortPassword;
    QTest::newRow("short password wins over mismatch") << QStringLiteral("ann") << QStringLiteral("1234567")
                                                       << QStringLiteral("7654321") << kShortPassword;
    // The password is not trimmed: eight spaces meet the minimum.
    QTest::newRow("eight spaces") << QStringLiteral("ann") << QStringLiteral("        ") << QStringLiteral("        ")
                                  << QString();
    QTest::newRow("mismatch") << QStringLiteral("ann") << QStringLiteral("пароль12") << QStringLiteral("пароль13") << kMismatch;
    QTest::newRow("mismatch by a trailing space") << QStringLiteral("ann") << good << good + u' ' << kMismatch;
    // Precomposed and decomposed é compare equal, so matching uses canonical equivalence. Row 204
    // shows that a trailing space still makes the passwords differ.
    QTest::newRow("canonically equal spellings") << QStringLiteral("ann") << u"caf\u00e9-1234"_qs << u"cafe\u0301-1234"_qs
                                                 << QString();
}

void tst_AuthModel::registrationChecks()
{
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(QString, error);

    fill(true, username, QStringLiteral("ann@example.org"), password, confirmation);
    awaited(m_model->submission());
    QVERIFY(!m_model->busy());
    if (error.isEmpty()) {
        QVERIFY2(!m_model->error(), qPrintable(m_model->error().value_or(QString())));
        // On success, the form GET and the POST have both gone out. The sent password is the first
        // field exactly as typed, even when the confirmation is spelled differently.
        QCOMPARE(requestsTo(QStringLiteral("/register")).size(), 2);
        QCOMPARE(formFields(requestsTo(QStringLiteral("/register")).at(1).body).value(QStringLiteral("password")), password);
        return;
    }
    QCOMPARE(m_model->error(), error);
    // A failed check sends nothing, not even the form GET: all checks run before any network call.
    QVERIFY(m_server->requests().isEmpty());
    // Everything typed stays.
    QVERIFY(m_model->registerMode());
    QCOMPARE(m_model->username(), username);
    QCOMPARE(m_model->password(), password);
    QCOMPARE(m_model->confirmation(), confirmation);
}

void tst_AuthModel::registrationSendsTrimmedNameAndEmail()
{
    const QString password = QStringLiteral(" pass word+1 ");
    // Surrounding spaces, tabs and line breaks in the name and email must be stripped on the wire.
    // The password keeps its inner and outer spaces.
    fill(true, QStringLiteral(" \nann\t "), QStringLiteral("  ann@example.org\n"), password, password);
    QSignalSpy dismissed(m_model.get(), &AuthModel::dismissed);
    awaited(m_model->submission());

    const auto posts = requestsTo(QStringLiteral("/register"));
    QCOMPARE(posts.size(), 2);
    QCOMPARE(posts.at(1).method, QByteArray("POST"));
    const auto fields = formFields(posts.at(1).body);
    QCOMPARE(fields.value(QStringLiteral("username")), QStringLiteral("ann"));
    QCOMPARE(fields.value(QStringLiteral("email")), QStringLiteral("ann@example.org"));
    QCOMPARE(fields.value(QStringLiteral("password")), password);
    QCOMPARE(fields.value(QStringLiteral("password_confirmation")), password);

    // Then the sign-in with the same credentials (the store trims the login).
    const auto logins = requestsTo(QStringLiteral("/api/v1/auth/login"));
    QCOMPARE(logins.size(), 1);
    // parsed compares decoded JSON values, so key order and whitespace in the body do not matter.
    QCOMPARE(parsed(logins.at(0).body), parsed(R"({"login":"ann@example.org","password":" pass word+1 "})"));

    // Success: signed in, sheet down, both passwords gone, the rest kept.
    QCOMPARE(m_store->userID(), 7);
    QVERIFY(!m_store->showAuthentication());
    QCOMPARE(dismissed.count(), 1);
    QVERIFY(!m_model->busy());
    QVERIFY(!m_model->error());
    QVERIFY(m_model->password().isEmpty());
    QVERIFY(m_model->confirmation().isEmpty());
    QVERIFY(m_model->registerMode());
    // The model keeps the raw texts; trimming happens only on what is sent.
    QCOMPARE(m_model->login(), QStringLiteral("  ann@example.org\n"));
    QCOMPARE(m_model->username(), QStringLiteral(" \nann\t "));
    QVERIFY(!m_store->alert());
}

void tst_AuthModel::signInSendsWhatWasTyped()
{
    // No registration checks in sign-in mode: a one-character password goes out.
    fill(false, QStringLiteral("x"), QStringLiteral("  demo "), QStringLiteral("p"), QStringLiteral("other"));
    QSignalSpy dismissed(m_model.get(), &AuthModel::dismissed);
    awaited(m_model->submission());

    QVERIFY(requestsTo(QStringLiteral("/register")).isEmpty());
    const auto logins = requestsTo(QStringLiteral("/api/v1/auth/login"));
    QCOMPARE(logins.size(), 1);
    QCOMPARE(parsed(logins.at(0).body), parsed(R"({"login":"demo","password":"p"})"));
    // The sign-in request carries no Authorization header.
    QVERIFY(!logins.at(0).hasHeader("Authorization"));
    QCOMPARE(dismissed.count(), 1);
    QCOMPARE(m_store->userID(), 7);
    // The token from the answer ends up in the keychain session.
    QCOMPARE(m_keychain->session()->token, QStringLiteral("tok-7"));
    QVERIFY(m_model->password().isEmpty());
    QVERIFY(m_model->confirmation().isEmpty());
    QCOMPARE(m_model->login(), QStringLiteral("  demo "));
    QVERIFY(!m_model->registerMode());
}

// Each row replaces one route, then checks the text the model shows. The first three rows show the
// precedence of message sources: a non-blank "error" field first, then "message", then a
// status-based text that includes the code.
void tst_AuthModel::failures_data()
{
    QTest::addColumn<bool>("registerMode");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");

    const QString login = QStringLiteral("/api/v1/auth/login");
    QTest::newRow("refused sign-in") << false << "POST" << login << 401
                                     << QByteArray(R"({"success":false,"error":"Неверный логин или пароль"})")
                                     << QStringLiteral("Неверный логин или пароль");
    // The "error" field is a single space, so the "message" field is used instead.
    QTest::newRow("refused with a message") << false << "POST" << login << 422
                                            << QByteArray(R"({"success":false,"error":" ","message":"Аккаунт заблокирован"})")
                                            << QStringLiteral("Аккаунт заблокирован");
    QTest::newRow("no text") << false << "POST" << login << 500 << QByteArray("{}") << QStringLiteral("Ошибка сервера (500)");
    // A 200 answer without a token is still a failure, reported with a generic retry message.
    QTest::newRow("no token") << false << "POST" << login << 200
                              << QByteArray(R"({"success":true,"data":{"user":{"id":7}}})")
                              << QStringLiteral("Сервер вернул неожиданный ответ. Попробуйте ещё раз.");
    // The registration POST answers 200 with a page instead of a redirect; with this page the
    // expected error is kTaken.
    QTest::newRow("name taken") << true << "POST" << "/register" << 200
                                << QByteArray("<p>Это имя уже занято</p>") << kTaken;
    QTest::newRow("no form token") << true << "GET" << "/register" << 200 << QByteArray("<form></form>")
                                   << QStringLiteral("Не удалось получить форму регистрации. Попробуйте позже.");
    QTest::newRow("registration refused") << true << "POST" << "/register" << 500 << QByteArray()
                                          << QStringLiteral("Регистрация не удалась. Проверьте поля и попробуйте снова.");
}

void tst_AuthModel::failures()
{
    QFETCH(bool, registerMode);
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);

    // Routes under /register answer as HTML and the rest as JSON, matching what the app expects
    // from each endpoint.
    const bool html = path == QLatin1String("/register");
    m_server->route(method.toLatin1(), path,
                    html ? TestServer::reply(status, body, "text/html; charset=utf-8") : TestServer::json(status, body));
    // Contains spaces and is shared by both password fields, so registration rows pass the checks.
    // The last assertion makes sure no error text leaks it.
    const QString password = QStringLiteral("correct horse 1");
    fill(registerMode, QStringLiteral("ann"), QStringLiteral("ann@example.org"), password, password);
    QSignalSpy dismissed(m_model.get(), &AuthModel::dismissed);
    awaited(m_model->submission());

    QCOMPARE(m_model->error(), error);
    QCOMPARE(m_model->property("error").toString(), error);
    QVERIFY(!m_model->busy());
    QVERIFY(m_model->canSubmit());
    QCOMPARE(dismissed.count(), 0);
    // All typed values and the mode stay; nothing went to the app-wide alert.
    QCOMPARE(m_model->registerMode(), registerMode);
    QCOMPARE(m_model->password(), password);
    QCOMPARE(m_model->confirmation(), password);
    QCOMPARE(m_model->login(), QStringLiteral("ann@example.org"));
    // No session was created and the sign-in sheet stays up.
    QVERIFY(!m_store->session());
    QVERIFY(m_store->showAuthentication());
    QVERIFY(!m_store->alert());
    QVERIFY(!error.contains(password));
}

// The registration succeeds but the sign-in that follows gets a 503. The login's error is shown
// and the model stays in registration mode.
void tst_AuthModel::registeredButSignInFailed()
{
    m_server->route("POST", "/api/v1/auth/login",
                    TestServer::json(503, R"({"success":false,"error":"Сервис временно недоступен"})"));
    fill(true, QStringLiteral("ann"), QStringLiteral("ann@example.org"), QStringLiteral("password1"),
         QStringLiteral("password1"));
    awaited(m_model->submission());
    QCOMPARE(m_model->error(), QStringLiteral("Сервис временно недоступен"));
    QVERIFY(m_model->registerMode());
    QCOMPARE(requestsTo(QStringLiteral("/register")).size(), 2);

    // A new submission registers again.
    awaited(m_model->submission());
    // The model does not remember that the account was created: a retry repeats the form GET and
    // POST (4 requests in total) and signs in again (2 login requests).
    QCOMPARE(requestsTo(QStringLiteral("/register")).size(), 4);
    QCOMPARE(requestsTo(QStringLiteral("/api/v1/auth/login")).size(), 2);
}

void tst_AuthModel::modeChangeClearsTheErrorEditingDoesNot()
{
    fill(true, QStringLiteral("ab"), QStringLiteral("ann@example.org"), QStringLiteral("password1"),
         QStringLiteral("password1"));
    awaited(m_model->submission());
    QCOMPARE(m_model->error(), kShortName);

    // Editing fields and moving focus leave the error in place.
    m_model->setUsername(QStringLiteral("anna"));
    m_model->setPassword(QStringLiteral("password2"));
    m_model->setFocus(AuthModel::Password);
    QCOMPARE(m_model->error(), kShortName);

    QSignalSpy errorChanged(m_model.get(), &AuthModel::errorChanged);
    QSignalSpy modeChanged(m_model.get(), &AuthModel::registerModeChanged);
    m_model->setRegisterMode(true); // no change, nothing cleared
    QCOMPARE(modeChanged.count(), 0);
    QCOMPARE(m_model->error(), kShortName);

    m_model->setRegisterMode(false);
    QCOMPARE(modeChanged.count(), 1);
    // Switching mode emits exactly one errorChanged, clears the error and drops focus.
    QCOMPARE(errorChanged.count(), 1);
    QVERIFY(!m_model->error());
    QVERIFY(!m_model->focus());
    // The typed texts stay for the other mode.
    QCOMPARE(m_model->login(), QStringLiteral("ann@example.org"));
    QCOMPARE(m_model->username(), QStringLiteral("anna"));
    QCOMPARE(m_model->password(), QStringLiteral("password2"));

    // The next submission starts by clearing an error, too.
    m_server->route("POST", "/api/v1/auth/login", TestServer::hold());
    m_model->setRegisterMode(true);
    m_model->setUsername(QStringLiteral("ab"));
    awaited(m_model->submission());
    QCOMPARE(m_model->error(), kShortName);
    m_model->setRegisterMode(false);
    m_model->setRegisterMode(true);
    m_model->setRegisterMode(false);
    // Running starts the submission without waiting for it to finish, so its state can be
    // inspected mid-flight.
    Running<void> run(m_model->submission());
    QVERIFY(m_model->busy());
    QVERIFY(!m_model->error());
}

void tst_AuthModel::busyGuard()
{
    m_server->route("POST", "/api/v1/auth/login", TestServer::hold());
    fill(false, QString(), QStringLiteral("demo"), QStringLiteral("secret"), QString());
    m_model->setFocus(AuthModel::Password);
    QSignalSpy busyChanged(m_model.get(), &AuthModel::busyChanged);

    // submit() starts the work and returns at once. While busy, canSubmit is false and focus goes
    // to NoField.
    m_model->submit();
    QVERIFY(m_model->busy());
    QVERIFY(!m_model->canSubmit());
    QVERIFY(!m_model->focus()); // the keyboard goes away
    // Waits until the server holds the login request before trying to submit again.
    QTRY_COMPARE(m_server->waiting().size(), 1);

    // Neither the button, nor the return key, nor a direct call starts a second one.
    m_model->submit();
    m_model->returnPressed(AuthModel::Password);
    // Awaiting a submission while busy returns at once and starts nothing.
    awaited(m_model->submission());
    QVERIFY(settled(m_store->api().session(), 1)); // the first one is still held
    QCOMPARE(requestsTo(QStringLiteral("/api/v1/auth/login")).size(), 1);
    // Only the change to busy has been emitted; the refused attempts did not toggle it.
    QCOMPARE(busyChanged.count(), 1);

    // Releasing the held request with a 401 ends busy, shows the server's text and enables
    // submitting again.
    m_server->waiting().at(0)->respond(401, R"({"success":false,"error":"Неверный пароль"})");
    QTRY_VERIFY(!m_model->busy());
    QCOMPARE(m_model->error(), QStringLiteral("Неверный пароль"));
    QVERIFY(m_model->canSubmit());
}

// Return moves focus to the next field of the current mode; on the last field it submits. Sign-in
// goes login, password, submit. Registration goes name, email, password, confirmation, submit.
void tst_AuthModel::returnKeys_data()
{
    QTest::addColumn<bool>("registerMode");
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("focus"); // NoField: the key submitted

    QTest::newRow("sign-in: login") << false << int(AuthModel::Login) << int(AuthModel::Password);
    QTest::newRow("sign-in: password submits") << false << int(AuthModel::Password) << int(AuthModel::NoField);
    QTest::newRow("registration: name") << true << int(AuthModel::Username) << int(AuthModel::Login);
    QTest::newRow("registration: email") << true << int(AuthModel::Login) << int(AuthModel::Password);
    QTest::newRow("registration: password") << true << int(AuthModel::Password) << int(AuthModel::Confirmation);
    QTest::newRow("registration: confirmation submits") << true << int(AuthModel::Confirmation) << int(AuthModel::NoField);
}

void tst_AuthModel::returnKeys()
{
    QFETCH(bool, registerMode);
    QFETCH(int, field);
    QFETCH(int, focus);

    // Held, so a row that submits stays busy, and its request can be read from waiting().
    m_server->route("POST", "/api/v1/auth/login", TestServer::hold());
    fill(registerMode, QStringLiteral("ann"), QStringLiteral("ann@example.org"), QStringLiteral("password1"),
         QStringLiteral("password1"));
    m_model->setFocus(AuthModel::Field(field));
    m_model->returnPressed(field);
    QCOMPARE(m_model->property("focus").toInt(), focus);
    const bool submitted = focus == AuthModel::NoField;
    QCOMPARE(m_model->busy(), submitted);
    if (submitted) {
        QTRY_COMPARE(m_server->waiting().size(), 1);
        QCOMPARE(m_server->waiting().at(0)->request().path, QStringLiteral("/api/v1/auth/login"));
        // In registration mode the form GET and POST come before the held login.
        QCOMPARE(requestsTo(QStringLiteral("/register")).size(), registerMode ? 2 : 0);
    } else {
        QVERIFY(settled(m_store->api().session()));
        // Moving focus sends nothing.
        QVERIFY(m_server->requests().isEmpty());
    }
}

void tst_AuthModel::siteLink()
{
    QList<QUrl> opened;
    m_model->setOpener([&opened](const QUrl &url) { opened.append(url); });
    // The site link is the base URL the store's client was configured with.
    QCOMPARE(m_model->siteURL(), m_server->baseURL());
    // Called by name, showing that openSite is reachable through the meta-object, as it would be
    // from QML.
    QMetaObject::invokeMethod(m_model.get(), "openSite");
    QCOMPARE(opened, QList<QUrl>{m_server->baseURL()});

    // Without a store there is nowhere to go.
    m_model->setStore(nullptr);
    m_model->openSite();
    QCOMPARE(opened.size(), 1);
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(tst_AuthModel)
#include "tst_AuthModel.moc"
