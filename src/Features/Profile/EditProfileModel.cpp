/*
 * Holds the edit-profile form and runs its two asynchronous jobs. Picking a photo reads, decodes,
 * re-encodes and previews it on a picture thread, keyed by a run counter so only the newest pick
 * writes back. Saving checks the form locally, sends fields and avatar through the store, and
 * routes every outcome into `error` or `dismissed`. Both jobs hold the model weakly and recheck it
 * after each await. `busy` and `loadingPhoto` gate save(), so a save never starts while a photo is
 * still being prepared.
 */
#include "Features/Profile/EditProfileModel.h"

#include "Core/Service/APIClient.h"
#include "Core/Service/APIError.h"
#include "Core/Text.h"
#include "Data/AppStore.h"
#include "UI/Artwork/ArtworkDecoder.h"
#include "UI/Artwork/PictureHelpers.h"
#include "UI/Artwork/PictureWork.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

// The four messages this file shows itself; failures from the server come from shownError()
// instead.
const QString kFormProblem = QStringLiteral("Укажите имя и корректный email.");
const QString kPasswordMismatch = QStringLiteral("Новые пароли не совпадают.");
const QString kUnreadablePhoto = QStringLiteral("Не удалось прочитать фото.");
const QString kAvatarTooLarge = QStringLiteral("Аватар должен быть меньше 2 МБ.");

using Prepared = std::variant<QByteArray, QString>;

// The avatar to upload, or why there is none, with its preview, all made on a picture thread.
struct PreparedPhoto
{
    // Either the JPEG to upload or the message to show, never both.
    Prepared photo;
    QString preview;
};

// Atomic because tests set it on the GUI thread while previewOf() reads it on the picture thread.
std::atomic<void (*)()> previewObserver{nullptr};

} // namespace

void EditProfileModel::observePreviews(void (*observer)())
{
    previewObserver.store(observer);
}

EditProfileModel::EditProfileModel(QObject *parent) : ScreenModel(parent) {}

EditProfileModel::~EditProfileModel() = default;

void EditProfileModel::storeReplaced(AppStore *)
{
    // `m_store` already holds the new store here; the previous one is not needed. Passwords and a
    // prepared avatar are left as they are.
    const AppStore *store = m_store;
    const JSONValue user = store && store->session() ? store->session()->user : JSONValue();
    setName(user["username"].string());
    setEmail(user["email"].string());
}

void EditProfileModel::setName(const QString &name)
{
    if (m_name != name) {
        m_name = name;
        emit nameChanged();
    }
}

void EditProfileModel::setEmail(const QString &email)
{
    if (m_email != email) {
        m_email = email;
        emit emailChanged();
    }
}

void EditProfileModel::setOldPassword(const QString &password)
{
    if (m_oldPassword != password) {
        m_oldPassword = password;
        emit oldPasswordChanged();
    }
}

void EditProfileModel::setNewPassword(const QString &password)
{
    if (m_newPassword != password) {
        m_newPassword = password;
        emit newPasswordChanged();
    }
}

void EditProfileModel::setConfirmation(const QString &confirmation)
{
    if (m_confirmation != confirmation) {
        m_confirmation = confirmation;
        emit confirmationChanged();
    }
}

QString EditProfileModel::previewOf(const QByteArray &jpeg)
{
    // The observer runs before any decoding, so tests see each preview attempt, even one that
    // fails to decode.
    if (void (*observer)() = previewObserver.load())
        observer();
    // An undecodable JPEG gives an empty preview, and the avatar itself is still kept.
    const std::optional<QImage> image = ArtworkDecoder::thumbnail(jpeg, kPreviewPixels);
    if (!image)
        return QString();
    // Filled and cut to a circle here, so the view shows it as it is.
    QImage circle(kPreviewPixels, kPreviewPixels, QImage::Format_ARGB32_Premultiplied);
    // The corners outside the circle stay transparent, which is why the result is saved as PNG
    // rather than JPEG.
    circle.fill(Qt::transparent);
    {
        QPainter painter(&circle);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addEllipse(QRectF(0, 0, kPreviewPixels, kPreviewPixels));
        painter.setClipPath(clip);
        // The image is scaled to cover the square and then centred. A 120×60 image becomes
        // 240×120, drawn at x = (120 − 240) / 2 = −60, so its middle 120 columns fall inside the
        // circle.
        const QSize filled = image->size().scaled(kPreviewPixels, kPreviewPixels, Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRect(QPoint((kPreviewPixels - filled.width()) / 2, (kPreviewPixels - filled.height()) / 2), filled), *image);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The PNG bytes are base64-encoded into a data address that QML can use directly as an image
    // source.
    circle.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

QString EditProfileModel::accountAvatar() const
{
    return m_store && m_store->session() ? m_store->session()->user["avatar"].string() : QString();
}

void EditProfileModel::setLoadingPhoto(bool loading)
{
    if (m_loadingPhoto != loading) {
        m_loadingPhoto = loading;
        emit loadingPhotoChanged();
    }
}

void EditProfileModel::setBusy(bool busy)
{
    if (m_busy != busy) {
        m_busy = busy;
        emit busyChanged();
    }
}

void EditProfileModel::setError(const std::optional<QString> &error)
{
    if (m_error != error) {
        m_error = error;
        emit errorChanged();
    }
}

QVariant EditProfileModel::errorVariant() const
{
    return m_error ? QVariant(*m_error) : QVariant();
}

QSize EditProfileModel::targetSize(QSize source)
{
    return ArtworkDecoder::thumbnailSize(source, kMaxSide);
}

std::variant<QByteArray, QString> EditProfileModel::prepareAvatar(const QByteArray &photo,
                                                                 const std::shared_ptr<PictureHelpers::Abandon> &abandon)
{
    // An empty photo is how a failed or empty pick arrives.
    if (photo.isEmpty())
        return kUnreadablePhoto;
    // A picked photo is as untrusted as any picture from outside: a helper process decodes it.
    const std::optional<PictureHelpers::Decoded> made = PictureHelpers::decode(photo, QSize(), kMaxSide, abandon);
    // The decode is capped at kMaxSide, so `made` is already at the avatar's final size.
    if (!made || made->image.isNull())
        return kUnreadablePhoto;
    const QImage *decoded = &made->image;
    // JPEG has no transparency: transparent parts come out white rather than black.
    QImage opaque(decoded->size(), QImage::Format_RGB32);
    opaque.fill(Qt::white);
    {
        QPainter painter(&opaque);
        painter.drawImage(0, 0, *decoded);
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // A failed encode leaves the buffer empty, which uploadProblem() then refuses.
    if (!opaque.save(&buffer, "JPEG", kJPEGQuality))
        jpeg.clear();
    if (const auto problem = uploadProblem(jpeg))
        return *problem;
    return jpeg;
}

std::optional<QString> EditProfileModel::uploadProblem(const QByteArray &jpeg)
{
    // The limit is 2 × 1024 × 1024 = 2,097,152 bytes. A JPEG of exactly that size passes, and one
    // byte more is refused.
    if (jpeg.isEmpty() || jpeg.size() > kMaxAvatarBytes)
        return kAvatarTooLarge;
    return std::nullopt;
}

std::optional<QString> EditProfileModel::formProblem(const QString &name, const QString &email,
                                                     const QString &newPassword, const QString &confirmation)
{
    // A name of only spaces and tabs fails. The email check only requires an '@' somewhere.
    if (trimmedSpacesAndTabs(name).isEmpty() || !email.contains(u'@'))
        return kFormProblem;
    // The passwords are compared untrimmed. Two empty fields match, which means no password
    // change.
    if (newPassword != confirmation)
        return kPasswordMismatch;
    return std::nullopt;
}

QMap<QString, QString> EditProfileModel::formFields(const QString &name, const QString &email,
                                                    const QString &oldPassword, const QString &newPassword,
                                                    const QString &confirmation)
{
    // Sent as typed: only the check above trims.
    QMap<QString, QString> fields{{QStringLiteral("username"), name}, {QStringLiteral("email"), email}};
    // The three password fields are sent only when a new password is typed; the old password then
    // goes as typed, even if empty.
    if (!newPassword.isEmpty()) {
        fields.insert(QStringLiteral("current_password"), oldPassword);
        fields.insert(QStringLiteral("new_password"), newPassword);
        fields.insert(QStringLiteral("new_password_confirmation"), confirmation);
    }
    return fields;
}

void EditProfileModel::pickPhoto(const QUrl &file)
{
    const QString path = file.isLocalFile() ? file.toLocalFile() : QString();
    // A non-local address takes the same path as a pick without bytes, so it ends in the
    // unreadable message through the usual loading state.
    if (path.isEmpty()) {
        pickPhotoBytes(std::nullopt);
        return;
    }
    preparePhoto([path]() -> Prepared {
        // Only a plain file: a FIFO or a device would keep the reading waiting.
        if (const QFileInfo info(path); info.exists() && !info.isFile())
            return kUnreadablePhoto;
        QFile photo(path);
        if (!photo.open(QIODevice::ReadOnly))
            return photo.errorString();
        // Files above 64 MiB are refused before any byte is read.
        if (photo.size() > kMaxPhotoFileBytes)
            return kUnreadablePhoto;
        // The read is capped again in case the file grew after its size was checked.
        return photo.read(kMaxPhotoFileBytes);
    });
}

void EditProfileModel::pickPhotoBytes(std::optional<QByteArray> bytes)
{
    preparePhoto([bytes = std::move(bytes)]() -> Prepared { return bytes.value_or(QByteArray()); });
}

void EditProfileModel::preparePhoto(std::function<Prepared()> read)
{
    // `loadingPhoto` goes up at once and blocks save() until this run, or a newer one, finishes.
    setLoadingPhoto(true);
    // Each pick gets a new key, so starting it replaces any preparation still running under an
    // older key.
    const quint64 run = ++m_photoRun;
    m_photo.start(run, [self = QPointer(this), read = std::move(read)](CancellationToken token) -> QCoro::Task<void> {
        // The abandon handle is shared between the helper decode and PictureWork's callback, which
        // lets an overrun stop the decode.
        auto abandon = std::make_shared<PictureHelpers::Abandon>();
        PictureWork<PreparedPhoto> preparing(
            [read, abandon] {
                PreparedPhoto prepared{read(), {}};
                if (const QByteArray *bytes = std::get_if<QByteArray>(&prepared.photo))
                    prepared.photo = prepareAvatar(*bytes, abandon);
                // The preview is read back from the app's own JPEG, here too, off the GUI thread.
                if (const QByteArray *jpeg = std::get_if<QByteArray>(&prepared.photo))
                    prepared.preview = previewOf(*jpeg);
                return prepared;
            },
            ArtworkDecoder::maxDecodeTime, Clock::system(), [abandon] { abandon->now(); });
        std::optional<PreparedPhoto> done = co_await preparing;
        const PreparedPhoto prepared = done ? std::move(*done) : PreparedPhoto{Prepared(kUnreadablePhoto), {}};
        EditProfileModel *me = alive(self);
        token.throwIfCancelled(); // a newer pick owns the state now
        // Only a successful preparation replaces the avatar and its preview. A failure keeps any
        // earlier avatar.
        if (const QByteArray *jpeg = std::get_if<QByteArray>(&prepared.photo)) {
            me->m_avatar = *jpeg;
            me->m_preview = prepared.preview;
            emit me->avatarChanged();
        } else {
            // A successful preparation leaves an earlier message in place.
            me->setError(std::get<QString>(prepared.photo));
        }
        // A cancelled run never gets here, so the newer run is the one that clears `loadingPhoto`.
        me->setLoadingPhoto(false);
    });
}

void EditProfileModel::save()
{
    // A second tap during a save, or a save while a photo is still being prepared, is ignored.
    if (m_busy || m_loadingPhoto)
        return;
    detach([self = QPointer(this)]() { return run(self); });
}

QCoro::Task<void> EditProfileModel::saving()
{
    // These are the same steps as save() but without its busy and photo checks, and the caller
    // awaits the task.
    return run(QPointer(this));
}

QCoro::Task<void> EditProfileModel::run(QPointer<EditProfileModel> self)
{
    EditProfileModel *me = alive(self);
    me->setBusy(true);
    // A new save starts without the previous message.
    me->setError(std::nullopt);
    if (const auto problem = formProblem(me->m_name, me->m_email, me->m_newPassword, me->m_confirmation)) {
        me->setError(problem);
        me->setBusy(false);
        co_return;
    }
    QPointer<AppStore> store = me->m_store;
    // Without a store the save fails with the authentication message and sends nothing.
    if (!store) {
        me->setError(APIError::authentication().errorDescription());
        me->setBusy(false);
        co_return;
    }
    const QMap<QString, QString> fields =
        formFields(me->m_name, me->m_email, me->m_oldPassword, me->m_newPassword, me->m_confirmation);
    std::optional<UploadFile> file;
    // The avatar is sent as a multipart file only when a photo was prepared in this sheet.
    if (me->m_avatar)
        file = UploadFile{QStringLiteral("avatar"), QStringLiteral("avatar.jpg"), QStringLiteral("image/jpeg"), *me->m_avatar};

    std::optional<QString> failure;
    try {
        QCoro::Task<void> update = store->updateProfile(fields, std::move(file));
        co_await update;
    } catch (...) {
        // shownError() gives nothing for a cancellation; the empty text marks a failure that shows
        // no message.
        failure = shownError(std::current_exception());
        if (!failure)
            failure = QString(); // cancelled: nothing to say, but no success either
    }
    // The model is checked again, because it may have gone while the request was awaited.
    me = alive(self);
    if (failure) {
        // An empty failure clears `error` rather than showing blank text.
        me->setError(failure->isEmpty() ? std::nullopt : failure);
        me->setBusy(false);
        co_return;
    }
    // Only the password fields are cleared; name, email and avatar stay as sent.
    me->setOldPassword(QString());
    me->setNewPassword(QString());
    me->setConfirmation(QString());
    // `dismissed` is emitted while still busy, so the sheet cannot start another save before it
    // goes away.
    emit me->dismissed();
    me->setBusy(false);
}
