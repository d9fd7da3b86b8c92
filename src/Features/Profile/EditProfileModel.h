#pragma once

// EditProfileModel: the state and the save of the profile editing sheet (EditProfileView.qml).
// One model per presentation, so every presentation starts from the account as it is now.
//
//   EditProfileModel { id: edit; appears: page.appears }   // QML: prefilled from the session
//   edit.pickPhoto(fileDialog.selectedFile)                 // prepares the avatar off the GUI thread
//   edit.save()                                             // a task of its own; dismissed() on success
//   co_await model.saving();                                // the same steps, awaitable (tests)
//
// A picked photo is shrunk to at most 1024 px on its longer side (never enlarged) and encoded
// as JPEG of quality 80; more than 2 MiB of JPEG is refused. A newer pick replaces a
// preparation still running. The save checks the form, then sends it through
// AppStore::updateProfile; every failure ends up in `error`, fields and avatar stay.
// Everything runs on the GUI thread except the reading, decoding and encoding of the photo.

#include "Core/Async.h"
#include "UI/Screens/ScreenModel.h"
#include "UI/Artwork/PictureHelpers.h"

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <variant>

class AppStore;

class EditProfileModel : public ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString oldPassword READ oldPassword WRITE setOldPassword NOTIFY oldPasswordChanged)
    Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY newPasswordChanged)
    Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY confirmationChanged)
    // The prepared avatar, round, as a data address; empty until a photo is prepared.
    Q_PROPERTY(QString avatarPreview READ avatarPreview NOTIFY avatarChanged)
    Q_PROPERTY(bool hasAvatar READ hasAvatar NOTIFY avatarChanged)
    // The account's own avatar path, shown while no photo is prepared.
    Q_PROPERTY(QString accountAvatar READ accountAvatar NOTIFY storeChanged)
    Q_PROPERTY(bool loadingPhoto READ loadingPhoto NOTIFY loadingPhotoChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The failure text to show, or null.
    Q_PROPERTY(QVariant error READ errorVariant NOTIFY errorChanged)

public:
    static constexpr int kMaxSide = 1024;
    static constexpr int kJPEGQuality = 80;
    static constexpr qsizetype kMaxAvatarBytes = 2 * 1024 * 1024;
    // A picked file larger than this is not read at all.
    static constexpr qint64 kMaxPhotoFileBytes = 64 * 1024 * 1024;
    // The preview's side in pixels (twice its size on screen).
    static constexpr int kPreviewPixels = 120;

    explicit EditProfileModel(QObject *parent = nullptr);
    ~EditProfileModel() override;

    QString name() const { return m_name; }
    void setName(const QString &name);
    QString email() const { return m_email; }
    void setEmail(const QString &email);
    QString oldPassword() const { return m_oldPassword; }
    void setOldPassword(const QString &password);
    QString newPassword() const { return m_newPassword; }
    void setNewPassword(const QString &password);
    QString confirmation() const { return m_confirmation; }
    void setConfirmation(const QString &confirmation);
    const std::optional<QByteArray> &avatar() const { return m_avatar; }
    bool hasAvatar() const { return m_avatar.has_value(); }
    QString avatarPreview() const { return m_preview; }
    QString accountAvatar() const;
    bool loadingPhoto() const { return m_loadingPhoto; }
    bool busy() const { return m_busy; }
    const std::optional<QString> &error() const { return m_error; }

    // The drawn size of a photo: aspect kept, longer side at most kMaxSide, never enlarged.
    static QSize targetSize(QSize source);
    // A photo's bytes made into the avatar JPEG, or the text to show. Any thread but the GUI's
    // (the photo is decoded in a picture helper; `abandon` gives that up).
    static std::variant<QByteArray, QString> prepareAvatar(const QByteArray &photo,
                                                           const std::shared_ptr<PictureHelpers::Abandon> &abandon = {});
    // Nothing when a prepared JPEG may be uploaded, else the text to show.
    static std::optional<QString> uploadProblem(const QByteArray &jpeg);
    // Tests: `observer` runs on the thread that makes each avatar preview (nullptr: none).
    static void observePreviews(void (*observer)());
    // The local checks of a save in their order: the first failure's text or nothing.
    static std::optional<QString> formProblem(const QString &name, const QString &email, const QString &newPassword,
                                              const QString &confirmation);
    // The text parts a save sends.
    static QMap<QString, QString> formFields(const QString &name, const QString &email, const QString &oldPassword,
                                             const QString &newPassword, const QString &confirmation);

    // Reads and prepares the photo of a local file; a newer pick cancels this one.
    Q_INVOKABLE void pickPhoto(const QUrl &file);
    // Shows a failure of the sheet's own (the file dialog could not open) under the form.
    Q_INVOKABLE void showError(const QString &message) { setError(message); }
    // The same with the photo's bytes; nothing: the pick gave no bytes.
    void pickPhotoBytes(std::optional<QByteArray> bytes);
    // Starts a save in a task of its own (while not busy and no photo is being prepared).
    Q_INVOKABLE void save();
    QCoro::Task<void> saving();

signals:
    void nameChanged();
    void emailChanged();
    void oldPasswordChanged();
    void newPasswordChanged();
    void confirmationChanged();
    void avatarChanged();
    void loadingPhotoChanged();
    void busyChanged();
    void errorChanged();
    // The save succeeded: the sheet goes away.
    void dismissed();

protected:
    // A store fills name and email from the signed-in user ("" without one).
    void storeReplaced(AppStore *previous) override;

private:
    QVariant errorVariant() const;
    void setLoadingPhoto(bool loading);
    void setBusy(bool busy);
    void setError(const std::optional<QString> &error);
    // Prepares off the GUI thread whatever `read` yields (bytes, or the text of a failed read).
    void preparePhoto(std::function<std::variant<QByteArray, QString>()> read);

    static QCoro::Task<void> run(QPointer<EditProfileModel> self);
    // The avatar as a round PNG data address.
    static QString previewOf(const QByteArray &jpeg);

    QString m_name;
    QString m_email;
    QString m_oldPassword;
    QString m_newPassword;
    QString m_confirmation;
    std::optional<QByteArray> m_avatar;
    QString m_preview;
    bool m_loadingPhoto = false;
    bool m_busy = false;
    std::optional<QString> m_error;
    KeyedTask m_photo;
    quint64 m_photoRun = 0;
};
