/*
 * Holds the sign-in and registration form state and runs its submission. Every setter returns
 * early on an unchanged value. The login, password and busy setters also recompute canSubmit,
 * which is cached so canSubmitChanged fires only on a real flip. Both submit and submission go
 * through the static run coroutine: it takes a QPointer to the model, copies the inputs, marks the
 * form busy, and touches the model after an await only if it still exists. Each outcome ends in
 * fail, which sets the error then clears busy, or in succeed, which clears the passwords, hides
 * authentication and emits dismissed.
 */
#include "Features/SignIn/AuthModel.h"

#include "Core/JSONValue.h"
#include "Core/Service/APIError.h"
#include "Core/Text.h"
#include "Data/AppStore.h"

#include <QDesktopServices>

namespace {

// The texts registrationProblem returns, one per check, shown as they stand in the error property.
const QString kShortName = QStringLiteral("Имя должно содержать минимум 3 символа.");
const QString kShortPassword = QStringLiteral("Пароль должен содержать минимум 8 символов.");
const QString kMismatch = QStringLiteral("Пароли не совпадают.");

} // namespace

AuthModel::AuthModel(QObject *parent)
    : ScreenModel(parent),
      m_opener([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
}

AuthModel::~AuthModel() = default;

void AuthModel::setRegisterMode(bool registerMode)
{
    if (m_registerMode == registerMode)
        return;
    m_registerMode = registerMode;
    emit registerModeChanged();
    // A mode switch leaves no stale error or focus from the other form; the typed texts are kept.
    setError(std::nullopt);
    setFocus(std::nullopt);
}

void AuthModel::setLogin(const QString &login)
{
    if (m_login == login)
        return;
    m_login = login;
    emit loginChanged();
    updateCanSubmit();
}

void AuthModel::setUsername(const QString &username)
{
    if (m_username == username)
        return;
    m_username = username;
    // The username plays no part in canSubmit, so no recompute is needed; it is only validated
    // inside run.
    emit usernameChanged();
}

void AuthModel::setPassword(const QString &password)
{
    if (m_password == password)
        return;
    m_password = password;
    emit passwordChanged();
    updateCanSubmit();
}

void AuthModel::setConfirmation(const QString &confirmation)
{
    if (m_confirmation == confirmation)
        return;
    m_confirmation = confirmation;
    emit confirmationChanged();
}

void AuthModel::setFocus(std::optional<Field> field)
{
    if (m_focus == field)
        return;
    m_focus = field;
    emit focusChanged();
}

void AuthModel::setFocusValue(int field)
{
    // Any value outside Username..Confirmation, including NoField (-1) or 4, clears the focus.
    if (field >= Username && field <= Confirmation)
        setFocus(Field(field));
    else
        setFocus(std::nullopt);
}

void AuthModel::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
    updateCanSubmit();
}

void AuthModel::setError(const std::optional<QString> &error)
{
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged();
}

QVariant AuthModel::errorVariant() const
{
    return m_error ? QVariant(*m_error) : QVariant();
}

bool AuthModel::canSubmit() const
{
    return !m_busy && nonempty(m_login) && !m_password.isEmpty();
}

void AuthModel::updateCanSubmit()
{
    // Comparing against the cached value means canSubmitChanged fires only when the result flips,
    // not on every keystroke.
    const bool now = canSubmit();
    if (now == m_canSubmit)
        return;
    m_canSubmit = now;
    emit canSubmitChanged();
}

QUrl AuthModel::siteURL() const
{
    return m_store ? m_store->api().configuration().baseURL : QUrl();
}

void AuthModel::setOpener(Opener opener)
{
    m_opener = std::move(opener);
}

void AuthModel::openSite() const
{
    const QUrl url = siteURL();
    // Any valid, non-empty URL is passed to the opener, whatever its scheme; with no store the URL
    // is empty and nothing opens.
    if (url.isValid() && !url.isEmpty())
        m_opener(url);
}

std::optional<QString> AuthModel::registrationProblem(const QString &username, const QString &password,
                                                      const QString &confirmation)
{
    // The checks run in order and the first failure wins. The name is counted after trimming
    // spaces and tabs, so " ab\t" counts 2 and fails. The password is not trimmed.
    if (characterCount(trimmedSpacesAndTabs(username)) < 3)
        return kShortName;
    if (characterCount(password) < 8)
        return kShortPassword;
    if (!canonicallyEqual(password, confirmation))
        return kMismatch;
    return std::nullopt;
}

void AuthModel::submit()
{
    if (!canSubmit())
        return;
    // The task holds only a QPointer, so if the model is destroyed before the task starts, run
    // sees null and returns.
    detach([self = QPointer(this)]() { return run(self); });
}

QCoro::Task<void> AuthModel::submission()
{
    return run(QPointer(this));
}

void AuthModel::returnPressed(int field)
{
    switch (field) {
    case Username:
        // The return key moves down the inputs. From Password it goes to Confirmation only in
        // registration; in sign-in it submits.
        setFocus(Login);
        break;
    case Login:
        setFocus(Password);
        break;
    case Password:
        if (m_registerMode)
            setFocus(Confirmation);
        else
            submit();
        break;
    case Confirmation:
        submit();
        break;
    default:
        break;
    }
}

void AuthModel::fail(const QString &text)
{
    // The error is set before busy clears, so it is already in place when busyChanged reports the
    // form usable again.
    setError(text);
    setBusy(false);
}

void AuthModel::succeed()
{
    // The password fields are cleared before dismissal; canSubmit stays false here because busy is
    // still true.
    setPassword(QString());
    setConfirmation(QString());
    if (m_store)
        m_store->setShowAuthentication(false);
    emit dismissed();
    setBusy(false);
}

QCoro::Task<void> AuthModel::run(QPointer<AuthModel> self)
{
    AuthModel *model = self.data();
    // canSubmit is checked again here because submission() can be awaited without submit's check,
    // and a detached task may start after the inputs have changed.
    if (!model || !model->canSubmit() || !model->m_store)
        co_return;
    model->setBusy(true);
    model->setError(std::nullopt);
    model->setFocus(std::nullopt);

    // Copies: the submission finishes what it started even when the screen goes away.
    const QPointer<AppStore> store = model->m_store;
    const bool registering = model->m_registerMode;
    const QString login = model->m_login;
    const QString username = model->m_username;
    const QString password = model->m_password;
    const QString confirmation = model->m_confirmation;

    // A validation failure ends the submission before any request is sent, with the check's text
    // as the error.
    if (registering) {
        if (const auto problem = registrationProblem(username, password, confirmation)) {
            model->fail(*problem);
            co_return;
        }
    }
    try {
        // Registration sends the trimmed username and login, then signs in with the same login and
        // password.
        if (registering)
            co_await alive(store)->api().registerAccount(username.trimmed(), login.trimmed(), password);
        // The store trims the login itself.
        co_await alive(store)->login(login, password);
    } catch (...) {
        // Failure is shown only if the model still exists; otherwise the error is dropped with it.
        if (AuthModel *me = self.data()) {
            const std::optional<QString> text = shownError(std::current_exception());
            // A cancellation is never shown: the screen is just usable again.
            if (text)
                me->fail(*text);
            else
                me->setBusy(false);
        }
        co_return;
    }
    // Success is reached only after every await completed without throwing.
    if (AuthModel *me = self.data())
        me->succeed();
}
