#pragma once

// AuthModel: the state and the submission of the sign-in and registration screen (AuthView.qml).
// One model per presentation of the sheet, so every presentation starts empty in sign-in mode.
//
//   AuthModel { id: model; appears: page.appears }   // in QML
//   AuthModel model; model.setStore(&store);              // in C++ tests
//   model.setLogin("demo"); model.setPassword("…");
//   model.submit();                                       // a task of its own, nobody waits
//   co_await model.submission();                          // the same steps, awaitable (tests)
//
// Sign-in goes through AppStore::login; registration first validates, then posts the site's
// form (APIClient::registerAccount) and signs in with the same credentials. Failures end up in
// `error` as the text to show; a success clears both password fields and closes the sheet.
// The submission copies what it sends before its first await and runs to its end even when
// the screen has gone meanwhile. Passwords are never logged and never part of an error text.

#include "Core/Async.h"
#include "Data/AppStore.h"
#include "UI/Screens/ScreenModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class AuthModel : public ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    // false: sign-in, true: registration.
    Q_PROPERTY(bool registerMode READ registerMode WRITE setRegisterMode NOTIFY registerModeChanged)
    Q_PROPERTY(QString login READ login WRITE setLogin NOTIFY loginChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY confirmationChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The failure text to show, or null.
    Q_PROPERTY(QVariant error READ errorVariant NOTIFY errorChanged)
    // The input with the keyboard focus: a Field, or NoField.
    Q_PROPERTY(int focus READ focusValue WRITE setFocusValue NOTIFY focusChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY canSubmitChanged)
    Q_PROPERTY(QUrl siteURL READ siteURL NOTIFY storeChanged)

public:
    // The four inputs, top to bottom.
    enum Field { Username, Login, Password, Confirmation, NoField = -1 };
    Q_ENUM(Field)

    using Opener = std::function<void(const QUrl &)>;

    explicit AuthModel(QObject *parent = nullptr);
    ~AuthModel() override;

    bool registerMode() const { return m_registerMode; }
    // A real change of mode clears the error and the focus; the typed texts stay.
    void setRegisterMode(bool registerMode);
    QString login() const { return m_login; }
    void setLogin(const QString &login);
    QString username() const { return m_username; }
    void setUsername(const QString &username);
    QString password() const { return m_password; }
    void setPassword(const QString &password);
    QString confirmation() const { return m_confirmation; }
    void setConfirmation(const QString &confirmation);
    bool busy() const { return m_busy; }
    const std::optional<QString> &error() const { return m_error; }
    std::optional<Field> focus() const { return m_focus; }
    void setFocus(std::optional<Field> field);

    // Not busy, a login that is not blank, a password that is not empty (spaces count).
    bool canSubmit() const;

    // The site's web root, for the footer link.
    QUrl siteURL() const;
    // Where the footer link goes: the system browser unless a test says otherwise.
    void setOpener(Opener opener);

    // The registration checks in their order; the first failure's text or nothing.
    static std::optional<QString> registrationProblem(const QString &username, const QString &password,
                                                      const QString &confirmation);

    // Starts a submission in a task of its own.
    Q_INVOKABLE void submit();
    // The submission itself; does nothing unless canSubmit.
    QCoro::Task<void> submission();
    // The return key of an input: on to the next input, or submit from the mode's last one.
    Q_INVOKABLE void returnPressed(int field);
    // Opens the site in the browser.
    Q_INVOKABLE void openSite() const;

signals:
    void registerModeChanged();
    void loginChanged();
    void usernameChanged();
    void passwordChanged();
    void confirmationChanged();
    void busyChanged();
    void errorChanged();
    void focusChanged();
    void canSubmitChanged();
    // A submission succeeded: the sheet goes away.
    void dismissed();

private:
    QVariant errorVariant() const;
    int focusValue() const { return m_focus ? int(*m_focus) : int(NoField); }
    void setFocusValue(int field);

    void setBusy(bool busy);
    void setError(const std::optional<QString> &error);
    void updateCanSubmit();
    void fail(const QString &text);
    void succeed();

    static QCoro::Task<void> run(QPointer<AuthModel> self);

    bool m_registerMode = false;
    QString m_login;
    QString m_username;
    QString m_password;
    QString m_confirmation;
    bool m_busy = false;
    std::optional<QString> m_error;
    std::optional<Field> m_focus;
    bool m_canSubmit = false;
    Opener m_opener;
};
