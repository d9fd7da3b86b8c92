// The profile editing sheet's model over a real store and client, against the HTTPS test
// server: prefill, the local checks and what goes on the wire, success and failure, and the
// photo made into the avatar (a large camera photo, a transparent PNG, files that are no image).

#include "Features/Profile/EditProfileModel.h"
#include "Multipart.h"

#include "Support/Awaited.h"
#include "Support/FileTrap.h"
#include "Support/StoreFixture.h"
#include "Support/TestImages.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImageReader>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

namespace {

// The exact user-facing messages the model is expected to produce for a bad form, differing new
// passwords, an undecodable photo and an oversized upload.
const QString kFormProblem = QStringLiteral("Укажите имя и корректный email.");
const QString kMismatch = QStringLiteral("Новые пароли не совпадают.");
const QString kUnreadable = QStringLiteral("Не удалось прочитать фото.");
const QString kTooLarge = QStringLiteral("Аватар должен быть меньше 2 МБ.");

// Returns a null image when the bytes do not decode. Used to compare sizes of produced avatars.
QImage decoded(const QByteArray &bytes)
{
    QImage image;
    image.loadFromData(bytes);
    return image;
}

// Builds an encoded account session with token "tok" around the given user JSON. The token is what
// the Authorization header check expects, and the user must be valid JSON because both optionals
// are dereferenced.
QByteArray sessionOf(const QByteArray &user)
{
    return *AccountSession{QStringLiteral("tok"), *JSONValue::decode(user)}.encode();
}

} // namespace

class tst_EditProfileModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void prefillsFromTheAccount_data();
    void prefillsFromTheAccount();
    void formProblem_data();
    void formProblem();
    void formFields_data();
    void formFields();
    void savesAndCloses();
    void refusedLocallySendsNothing();
    void serviceRefusalKeepsTheForm();
    void targetSize_data();
    void targetSize();
    void largeCameraPhoto();
    void transparentPNG();
    void uploadLimit_data();
    void uploadLimit();
    void previewIsMadeOffTheGUIThread();
    void unreadablePhotoKeepsTheAvatar();
    void newerPickWins();
    void pictureNamingLocalFilesIsRefused_data();
    void pictureNamingLocalFilesIsRefused();

private:
    void makeModel(const QByteArray &user);
    QString writeFile(const QString &name, const QByteArray &bytes);

    // Fixture, store and model. Cleanup releases them in reverse order because the model is given
    // a raw pointer to the store, and the store comes from the fixture.
    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
    std::unique_ptr<EditProfileModel> m_model;
};

void tst_EditProfileModel::init()
{
    // A fresh fixture for every test, so routes and recorded requests never carry over.
    m_fx = std::make_unique<StoreFixture>();
}

void tst_EditProfileModel::cleanup()
{
    m_model.reset();
    m_store.reset();
    m_fx.reset();
}

void tst_EditProfileModel::makeModel(const QByteArray &user)
{
    // An empty user means a guest store with no session.
    m_store = m_fx->makeStore(user.isEmpty() ? std::nullopt : std::optional(sessionOf(user)));
    m_model = std::make_unique<EditProfileModel>();
    m_model->setStore(m_store.get());
}

QString tst_EditProfileModel::writeFile(const QString &name, const QByteArray &bytes)
{
    // Writes into the fixture's directory and aborts the run if the file cannot be written in
    // full.
    const QString path = m_fx->dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the test photo");
    return path;
}

void tst_EditProfileModel::prefillsFromTheAccount_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("avatar");
    // The name is kept exactly as stored, spaces included. An email given as null and missing
    // fields both prefill as empty strings.
    QTest::newRow("signed in") << QByteArray(R"({"id":42,"username":" Аня ","email":"a@b.c","avatar":"/u/a.jpg"})")
                               << " Аня " << "a@b.c" << "/u/a.jpg";
    QTest::newRow("fields missing or null") << QByteArray(R"({"id":42,"email":null})") << "" << "" << "";
    QTest::newRow("guest") << QByteArray() << "" << "" << "";
}

void tst_EditProfileModel::prefillsFromTheAccount()
{
    QFETCH(QByteArray, user);
    QFETCH(QString, name);
    QFETCH(QString, email);
    QFETCH(QString, avatar);
    makeModel(user);
    QCOMPARE(m_model->name(), name);
    QCOMPARE(m_model->email(), email);
    QCOMPARE(m_model->accountAvatar(), avatar);
    // hasAvatar concerns a newly picked photo only. The account's own avatar URL is reported
    // separately by accountAvatar.
    QVERIFY(!m_model->hasAvatar());
    QCOMPARE(m_model->oldPassword(), QString());
    QCOMPARE(m_model->error(), std::nullopt);
}

void tst_EditProfileModel::formProblem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("newPassword");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<QVariant>("problem");
    QTest::newRow("fine") << "Аня" << "a@b.c" << "" << "" << QVariant();
    QTest::newRow("only spaces and tabs") << " \t  " << "a@b.c" << "" << "" << QVariant(kFormProblem);
    QTest::newRow("empty name") << "" << "a@b.c" << "" << "" << QVariant(kFormProblem);
    // Only spaces and tabs are trimmed: a line break is a character of the name.
    QTest::newRow("a line break") << "\n" << "a@b.c" << "" << "" << QVariant();
    QTest::newRow("spaces around the name") << "  Аня  " << "a@b.c" << "" << "" << QVariant();
    QTest::newRow("no @") << "Аня" << "a.b.c" << "" << "" << QVariant(kFormProblem);
    // The email check only requires an @ somewhere, so "a@" and "@" pass while "a.b.c" fails.
    QTest::newRow("name and @") << "Аня" << "a@" << "" << "" << QVariant();
    QTest::newRow("@ alone") << "Аня" << "@" << "" << "" << QVariant();
    // The form problem is reported before any password mismatch.
    QTest::newRow("form before passwords") << "" << "" << "x" << "y" << QVariant(kFormProblem);
    QTest::newRow("passwords differ") << "Аня" << "a@b" << "secret1" << "secret2" << QVariant(kMismatch);
    // A confirmation without a new password is still a mismatch.
    QTest::newRow("repetition without new") << "Аня" << "a@b" << "" << "secret" << QVariant(kMismatch);
    // Passwords are compared code unit by code unit: precomposed é and e followed by a combining
    // acute differ.
    QTest::newRow("exact comparison") << "Аня" << "a@b" << "é" << "e\u0301" << QVariant(kMismatch);
    QTest::newRow("passwords equal") << "Аня" << "a@b" << "secret" << "secret" << QVariant();
}

void tst_EditProfileModel::formProblem()
{
    QFETCH(QString, name);
    QFETCH(QString, email);
    QFETCH(QString, newPassword);
    QFETCH(QString, confirmation);
    QFETCH(QVariant, problem);
    QCOMPARE(EditProfileModel::formProblem(name, email, newPassword, confirmation),
             problem.isValid() ? std::optional(problem.toString()) : std::nullopt);
}

void tst_EditProfileModel::formFields_data()
{
    QTest::addColumn<QString>("oldPassword");
    QTest::addColumn<QString>("newPassword");
    QTest::addColumn<QStringList>("keys");
    // Expected keys are listed alphabetically. The three password keys appear only with a
    // non-empty new password, and current_password is sent even when empty.
    const QStringList base{"email", "username"};
    QTest::newRow("no new password") << "old" << "" << base;
    QTest::newRow("new password") << "old" << "new" << QStringList{"current_password", "email", "new_password",
                                                                    "new_password_confirmation", "username"};
    QTest::newRow("new password, current empty") << "" << "new" << QStringList{"current_password", "email", "new_password",
                                                                                "new_password_confirmation", "username"};
}

void tst_EditProfileModel::formFields()
{
    QFETCH(QString, oldPassword);
    QFETCH(QString, newPassword);
    QFETCH(QStringList, keys);
    const auto fields = EditProfileModel::formFields(" Аня ", " a@b ", oldPassword, newPassword, newPassword);
    QCOMPARE(fields.keys(), keys);
    // Values are passed on untrimmed.
    QCOMPARE(fields.value("username"), QStringLiteral(" Аня "));
    QCOMPARE(fields.value("email"), QStringLiteral(" a@b "));
    if (!newPassword.isEmpty()) {
        QCOMPARE(fields.value("current_password"), oldPassword);
        QCOMPARE(fields.value("new_password"), newPassword);
    }
}

void tst_EditProfileModel::savesAndCloses()
{
    m_fx->server.route("POST", "/api/v1/mobile/profile/update",
                       TestServer::json(200, envelope(R"({"user":{"id":42,"username":"Новая","email":"n@b.c","avatar":"/u/n.jpg"}})")));
    makeModel(R"({"id":42,"username":"Аня","email":"a@b.c"})");
    // A 300×200 PNG, under the 1024 limit, so the uploaded avatar keeps its size.
    m_model->pickPhotoBytes(TestImages::encoded(TestImages::filled({300, 200}, Qt::blue), "png"));
    QTRY_VERIFY(m_model->hasAvatar());
    QVERIFY(!m_model->loadingPhoto());
    QVERIFY(m_model->avatarPreview().startsWith("data:image/png;base64,"));
    m_model->setName(QStringLiteral(" Новая "));
    m_model->setOldPassword(QStringLiteral("старый"));
    m_model->setNewPassword(QStringLiteral("новый-пароль"));
    m_model->setConfirmation(QStringLiteral("новый-пароль"));
    QSignalSpy dismissed(m_model.get(), &EditProfileModel::dismissed);
    QSignalSpy busy(m_model.get(), &EditProfileModel::busyChanged);

    awaited(m_model->saving());
    QCOMPARE(dismissed.size(), 1);
    // busyChanged fires twice, on and off, around the single request. On success the three
    // password fields are cleared and the store's session user takes the name from the response.
    QCOMPARE(busy.size(), 2);
    QVERIFY(!m_model->busy());
    QCOMPARE(m_model->error(), std::nullopt);
    QCOMPARE(m_model->oldPassword(), QString());
    QCOMPARE(m_model->newPassword(), QString());
    QCOMPARE(m_model->confirmation(), QString());
    QCOMPARE(m_store->session()->user["username"].string(), QStringLiteral("Новая"));

    const auto sent = m_fx->requestsTo("mobile/profile/update");
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].header("Authorization"), QByteArray("Bearer tok"));
    const auto parts = parseMultipart(sent[0].header("Content-Type"), sent[0].body);
    QVERIFY(parts);
    // The multipart body carries the untrimmed name and the prefilled email. The avatar is sent as
    // avatar.jpg with image/jpeg content, byte-identical to the model's prepared avatar.
    QCOMPARE(parts->value("username").data, QString(" Новая ").toUtf8());
    QCOMPARE(parts->value("email").data, QByteArray("a@b.c"));
    QCOMPARE(parts->value("current_password").data, QString("старый").toUtf8());
    QCOMPARE(parts->value("new_password").data, QString("новый-пароль").toUtf8());
    QCOMPARE(parts->value("new_password_confirmation").data, QString("новый-пароль").toUtf8());
    const FormPart avatar = parts->value("avatar");
    QCOMPARE(avatar.fileName, QStringLiteral("avatar.jpg"));
    QCOMPARE(avatar.contentType, QByteArray("image/jpeg"));
    QCOMPARE(avatar.data, *m_model->avatar());
    QCOMPARE(decoded(avatar.data).size(), QSize(300, 200));
}

void tst_EditProfileModel::refusedLocallySendsNothing()
{
    makeModel(R"({"id":42,"username":"Аня","email":"a@b.c"})");
    // A name of a tab and a space fails the form check first. After the name is fixed, a lone
    // confirmation fails as a mismatch. Neither reaches the server.
    m_model->setName(QStringLiteral("\t "));
    awaited(m_model->saving());
    QCOMPARE(m_model->error(), std::optional(kFormProblem));
    m_model->setName(QStringLiteral("Аня"));
    m_model->setConfirmation(QStringLiteral("x"));
    awaited(m_model->saving());
    QCOMPARE(m_model->error(), std::optional(kMismatch));
    QVERIFY(!m_model->busy());
    QCOMPARE(m_fx->requestsTo("mobile/profile/update").size(), 0);
}

void tst_EditProfileModel::serviceRefusalKeepsTheForm()
{
    // A 422 failure's message becomes the error, the dialog stays open, the typed passwords are
    // kept and the session user is untouched.
    m_fx->server.route("POST", "/api/v1/mobile/profile/update",
                       TestServer::json(422, failure(QStringLiteral("Текущий пароль указан неверно."))));
    makeModel(R"({"id":42,"username":"Аня","email":"a@b.c"})");
    m_model->setOldPassword(QStringLiteral("не тот"));
    m_model->setNewPassword(QStringLiteral("новый"));
    m_model->setConfirmation(QStringLiteral("новый"));
    QSignalSpy dismissed(m_model.get(), &EditProfileModel::dismissed);
    awaited(m_model->saving());
    QCOMPARE(dismissed.size(), 0);
    QCOMPARE(m_model->error(), std::optional(QStringLiteral("Текущий пароль указан неверно.")));
    QCOMPARE(m_model->oldPassword(), QStringLiteral("не тот"));
    QCOMPARE(m_model->newPassword(), QStringLiteral("новый"));
    QCOMPARE(m_store->session()->user["username"].string(), QStringLiteral("Аня"));
    // A guest's save: the store's own text, nothing sent.
    makeModel(QByteArray());
    m_model->setName(QStringLiteral("Гость"));
    m_model->setEmail(QStringLiteral("g@b"));
    awaited(m_model->saving());
    QCOMPARE(m_model->error(), std::optional(QStringLiteral("Войдите в аккаунт Mivora.")));
    QCOMPARE(m_fx->requestsTo("mobile/profile/update").size(), 1);
}

void tst_EditProfileModel::targetSize_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("target");
    // The longer side is capped at 1024 with the aspect kept. 4000×3000 scales by 1024/4000 =
    // 0.256 to 1024×768. Smaller images are never enlarged.
    QTest::newRow("landscape") << QSize(4000, 3000) << QSize(1024, 768);
    QTest::newRow("small stays") << QSize(800, 600) << QSize(800, 600);
    QTest::newRow("portrait") << QSize(3000, 4000) << QSize(768, 1024);
    QTest::newRow("exactly the limit") << QSize(1024, 10) << QSize(1024, 10);
    QTest::newRow("never enlarged") << QSize(10, 20) << QSize(10, 20);
}

void tst_EditProfileModel::targetSize()
{
    QFETCH(QSize, source);
    QFETCH(QSize, target);
    QCOMPARE(EditProfileModel::targetSize(source), target);
}

void tst_EditProfileModel::largeCameraPhoto()
{
    // About 50 megapixels, made here: grey with a bright corner, so it encodes quickly.
    QImage photo(8192, 6144, QImage::Format_Grayscale8);
    photo.fill(90);
    for (int y = 0; y < 600; ++y)
        std::fill_n(photo.scanLine(y), 800, uchar(250));
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(photo.save(&buffer, "JPEG", 50));
    }
    // Drops the raw image so only the JPEG bytes stay in memory while the avatar is prepared.
    photo = QImage();
    const auto prepared = EditProfileModel::prepareAvatar(jpeg);
    QVERIFY(std::holds_alternative<QByteArray>(prepared));
    const QByteArray avatar = std::get<QByteArray>(prepared);
    QVERIFY(avatar.size() <= EditProfileModel::kMaxAvatarBytes);
    QBuffer buffer;
    buffer.setData(avatar);
    QImageReader reader(&buffer);
    // The result is JPEG and within kMaxAvatarBytes.
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    const QImage image = reader.read();
    QCOMPARE(image.size(), QSize(1024, 768));
    QVERIFY(qGray(image.pixel(10, 10)) > 230);
    QVERIFY(qGray(image.pixel(1000, 700)) < 110);
}

void tst_EditProfileModel::transparentPNG()
{
    // Left half transparent, right half opaque red; 1200 wide so it is also shrunk.
    QImage source(1200, 600, QImage::Format_ARGB32);
    source.fill(Qt::transparent);
    for (int y = 0; y < 600; ++y)
        for (int x = 600; x < 1200; ++x)
            source.setPixel(x, y, qRgba(255, 0, 0, 255));
    const auto prepared = EditProfileModel::prepareAvatar(TestImages::encoded(source, "png"));
    QVERIFY(std::holds_alternative<QByteArray>(prepared));
    const QImage image = decoded(std::get<QByteArray>(prepared));
    // 1200×600 shrinks to 1024×512. Pixel (100, 256) lies in the transparent half and (900, 256)
    // in the red half.
    QCOMPARE(image.size(), QSize(1024, 512));
    // Transparent parts come out white, not black.
    const QColor clear = image.pixelColor(100, 256);
    QVERIFY2(clear.lightness() > 240, qPrintable(clear.name()));
    const QColor red = image.pixelColor(900, 256);
    QVERIFY2(red.red() > 220 && red.green() < 40, qPrintable(red.name()));
}

void tst_EditProfileModel::uploadLimit_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("empty") << qsizetype(0) << false;
    QTest::newRow("small") << qsizetype(1000) << true;
    // The limit is 2 × 1024 × 1024 = 2097152 bytes, inclusive. Empty bytes are refused with the
    // same too-large message.
    QTest::newRow("exactly 2 MiB") << qsizetype(2097152) << true;
    QTest::newRow("one byte more") << qsizetype(2097153) << false;
}

void tst_EditProfileModel::uploadLimit()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, accepted);
    QCOMPARE(EditProfileModel::uploadProblem(QByteArray(size, 'x')), accepted ? std::nullopt : std::optional(kTooLarge));
}

void tst_EditProfileModel::previewIsMadeOffTheGUIThread()
{
    // Static so the capture-less lambda can record the threads the preview hook runs on. The scope
    // guard below removes the hook even when a check fails.
    static QList<QThread *> makers;
    makers.clear();
    EditProfileModel::observePreviews([] { makers.append(QThread::currentThread()); });
    const auto restore = qScopeGuard([] { EditProfileModel::observePreviews(nullptr); });
    makeModel(R"({"id":42,"username":"Аня","email":"a@b.c"})");
    m_model->pickPhotoBytes(TestImages::encoded(TestImages::filled({1600, 1200}, Qt::blue), "png"));
    QTRY_VERIFY(m_model->hasAvatar());
    QVERIFY(m_model->avatarPreview().startsWith("data:image/png;base64,"));
    // Exactly one preview is made for the pick, on a thread other than the application's.
    QCOMPARE(makers.size(), 1);
    QVERIFY(makers.constFirst() != QCoreApplication::instance()->thread());
}

void tst_EditProfileModel::unreadablePhotoKeepsTheAvatar()
{
    makeModel(R"({"id":42,"username":"Аня","email":"a@b.c"})");
    m_model->pickPhoto(QUrl::fromLocalFile(writeFile("good.png", TestImages::png({64, 64}, Qt::green))));
    QTRY_VERIFY(m_model->hasAvatar());
    QVERIFY(!m_model->loadingPhoto());
    const QByteArray first = *m_model->avatar();
    const QString preview = m_model->avatarPreview();

    m_model->pickPhoto(QUrl::fromLocalFile(writeFile("notes.png", "not an image at all")));
    // loadingPhoto turns true at once on a pick, before any decoding finishes.
    QVERIFY(m_model->loadingPhoto());
    QTRY_VERIFY(!m_model->loadingPhoto());
    // A failed pick sets the unreadable message but keeps the previous avatar bytes and preview.
    QCOMPARE(m_model->error(), std::optional(kUnreadable));
    QCOMPARE(*m_model->avatar(), first);
    QCOMPARE(m_model->avatarPreview(), preview);

    // No bytes at all and a missing file are failures too, and both leave the first avatar in
    // place.
    m_model->pickPhotoBytes(std::nullopt);
    QTRY_VERIFY(!m_model->loadingPhoto());
    QCOMPARE(m_model->error(), std::optional(kUnreadable));
    m_model->pickPhoto(QUrl::fromLocalFile(m_fx->dir.filePath("missing.png")));
    QTRY_VERIFY(!m_model->loadingPhoto());
    QVERIFY(m_model->error().has_value());
    QCOMPARE(*m_model->avatar(), first);

    // A later success replaces the avatar and leaves the message.
    m_model->pickPhotoBytes(TestImages::png({20, 10}, Qt::red));
    QTRY_VERIFY(!m_model->loadingPhoto());
    QCOMPARE(decoded(*m_model->avatar()).size(), QSize(20, 10));
    QVERIFY(m_model->error().has_value());
}

void tst_EditProfileModel::newerPickWins()
{
    makeModel(R"({"id":42})");
    m_model->pickPhotoBytes(TestImages::png({30, 30}, Qt::red));
    // Two picks in a row: only the later one, 40×20, may become the avatar.
    m_model->pickPhotoBytes(TestImages::png({40, 20}, Qt::blue));
    // The first preparation may finish first; its result is dropped.
    QTRY_VERIFY(!m_model->loadingPhoto());
    QCOMPARE(decoded(*m_model->avatar()).size(), QSize(40, 20));
}

void tst_EditProfileModel::pictureNamingLocalFilesIsRefused_data()
{
    QTest::addColumn<QString>("name"); // of the picked file
    // Rows cover an SVG picked by its .svg name, an SVG saved under a .png name, and SVG handed
    // over as bytes.
    QTest::addColumn<bool>("picked");  // picked as a file, not handed over as bytes
    QTest::newRow("SVG file") << "avatar.svg" << true;
    QTest::newRow("SVG named photo.png") << "photo.png" << true;
    QTest::newRow("SVG bytes") << QString() << false;
}

void tst_EditProfileModel::pictureNamingLocalFilesIsRefused()
{
    // An SVG drawing a local picture and a FIFO: made into the avatar, it would upload the
    // picture, or hang on the FIFO.
    QFETCH(QString, name);
    QFETCH(bool, picked);
    makeModel(R"({"id":42,"username":"Аня","email":"a@b.c"})");
    const QString local = writeFile("private.png", TestImages::png({64, 64}, Qt::red));
    FileTrap trap;
    QVERIFY(trap.isValid());
    // The SVG references a local PNG and the trap's path.
    const QByteArray svg = TestImages::svgNaming({local, trap.path()});
    if (picked)
        m_model->pickPhoto(QUrl::fromLocalFile(writeFile(name, svg)));
    else
        m_model->pickPhotoBytes(svg);
    QVERIFY(m_model->loadingPhoto());
    QTRY_VERIFY(!m_model->loadingPhoto());
    // The trap was never opened. Every variant ends with the unreadable message and no avatar.
    QVERIFY(!trap.opened());
    QVERIFY(!m_model->loadingPhoto());
    QCOMPARE(m_model->error(), std::optional(kUnreadable));
    QVERIFY(!m_model->hasAvatar());
}

QTEST_MAIN(tst_EditProfileModel)
#include "tst_EditProfileModel.moc"
