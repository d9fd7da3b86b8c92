#include "DataFolder.h"

#include "Artwork.h"
#include "Catalog.h"

#include "Core/JSONValue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslKey>

namespace {

// Letters and digits without the look-alikes (0/O, 1/l/I), so the password can be typed from a screen.
QString randomText(int length)
{
    // 57 symbols (25 lowercase, 24 uppercase, 8 digits); bounded() picks each one uniformly from
    // the system generator.
    static const QString alphabet = QStringLiteral("abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    QString text;
    auto *random = QRandomGenerator::system();
    for (int i = 0; i < length; ++i)
        text += alphabet.at(int(random->bounded(quint32(alphabet.size()))));
    return text;
}

QByteArray readFile(const QString &path)
{
    // Any file that cannot be opened gives empty bytes, and the readers below treat that the same
    // as a missing file.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Runs a tool without a shell; empty on success, else its exit details and the tail of its output.
QString run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    // Merging stderr into stdout puts the tool's error text into the 800-byte tail that is
    // returned.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return QStringLiteral("could not start %1 (is it installed?)").arg(program);
    // With stdin closed, a tool that tries to read input gets end of file instead of waiting until
    // the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        // After a kill, the second wait collects the process before QProcess is destroyed.
        process.kill();
        process.waitForFinished();
        return QStringLiteral("%1 did not finish in time").arg(program);
    }
    // Checking NormalExit as well catches crashes, whose exit code can be 0.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QByteArray output = process.readAll();
        return QStringLiteral("%1 exited with code %2: %3")
            .arg(program)
            .arg(process.exitCode())
            .arg(QString::fromUtf8(output.right(800)));
    }
    return {};
}

} // namespace

bool writePrivateFile(const QString &path, const QByteArray &content)
{
    // QSaveFile writes to a temporary file and renames it over the target on commit, so readers
    // never see a half-written file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The permissions go on the temporary file before any content is written, and they are kept by
    // the rename.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(content);
    return file.commit();
}

// A relative path is resolved against the current directory at construction, so later changes of
// directory do not move the folder.
DataFolder::DataFolder(const QString &path) : m_path(QDir(path).absolutePath()) {}

QString DataFolder::file(const QString &relative) const
{
    return QDir(m_path).filePath(relative);
}

QString DataFolder::prepare(const Catalog &catalog)
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(m_path))
        return QStringLiteral("could not create the data folder %1").arg(m_path);
    QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // A second stand-in starting on the same folder waits here instead of writing half files.
    QLockFile lock(file(QStringLiteral(".setup.lock")));
    // With 0, the lock is not taken over for its age alone, even while the clip step holds it for
    // minutes.
    lock.setStaleLockTime(0);
    // Waits up to 300000 ms (five minutes); the lock is released when `lock` goes out of scope on
    // any return.
    if (!lock.tryLock(5 * 60 * 1000))
        return QStringLiteral("the data folder is locked by another process (%1)").arg(lock.fileName());

    for (auto step : {&DataFolder::prepareSecrets, &DataFolder::prepareCertificate})
        if (const QString error = (this->*step)(); !error.isEmpty())
            return error;
    if (const QString error = prepareArtwork(catalog); !error.isEmpty())
        return error;
    return prepareClip();
}

QString DataFolder::apiKey() const
{
    return QString::fromUtf8(readFile(file(QStringLiteral("api-key")))).trimmed();
}

QByteArray DataFolder::tokenSecret() const
{
    return readFile(file(QStringLiteral("token-secret"))).trimmed();
}

QString DataFolder::demoPassword() const
{
    // Empty when the file is missing, is not valid JSON, or has no "password" string;
    // prepareSecrets then writes a new one.
    const auto login = JSONValue::decode(readFile(file(QStringLiteral("demo-login.json"))));
    return login ? (*login)["password"].string() : QString();
}

QString DataFolder::prepareSecrets()
{
    const auto ensure = [this](const QString &name, const QByteArray &content) -> QString {
        const QString path = file(name);
        // A missing or empty file is regenerated, and any non-empty one is kept, so the secrets
        // stay the same across starts.
        if (QFileInfo(path).size() > 0)
            return {};
        return writePrivateFile(path, content) ? QString() : QStringLiteral("could not write %1").arg(path);
    };
    if (QString error = ensure(QStringLiteral("api-key"), randomText(32).toUtf8() + '\n'); !error.isEmpty())
        return error;
    if (QString error = ensure(QStringLiteral("token-secret"), randomText(48).toUtf8() + '\n'); !error.isEmpty())
        return error;
    if (demoPassword().isEmpty()) {
        const JSONValue login = JSONValue::object({{QStringLiteral("login"), QStringLiteral("demo")},
                                                   {QStringLiteral("password"), randomText(14)}});
        if (!writePrivateFile(file(QStringLiteral("demo-login.json")), login.encode().value_or(QByteArray()) + '\n'))
            return QStringLiteral("could not write the demo password");
    }
    return {};
}

QString DataFolder::prepareCertificate()
{
    const auto certificates = QSslCertificate::fromPath(certificateFile());
    const QSslKey key(readFile(keyFile()), QSsl::Rsa);
    // Reused only if the PEM certificate parses, the key loads as an RSA key, and the expiry is
    // more than 7 days away. Otherwise both are made again, so a stale certificate and key are
    // always replaced as a pair.
    if (!certificates.isEmpty() && !key.isNull() && certificates.first().expiryDate() > QDateTime::currentDateTimeUtc().addDays(7))
        return {};

    // openssl writes to ".new" files, so a failed run never replaces a working pair.
    const QString keyTemp = keyFile() + QStringLiteral(".new");
    const QString certTemp = certificateFile() + QStringLiteral(".new");
    // openssl creates the key with the process umask; tighten it right after.
    const QString error = run(QStringLiteral("openssl"),
                              {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                               QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("825"),
                               QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                               QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"),
                               QStringLiteral("-keyout"), keyTemp, QStringLiteral("-out"), certTemp},
                              60000);
    if (!error.isEmpty()) {
        QFile::remove(keyTemp);
        QFile::remove(certTemp);
        return QStringLiteral("certificate: ") + error;
    }
    QFile::setPermissions(keyTemp, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // QFile::rename does not overwrite an existing target, hence the removals first.
    QFile::remove(keyFile());
    QFile::remove(certificateFile());
    if (!QFile::rename(keyTemp, keyFile()) || !QFile::rename(certTemp, certificateFile()))
        return QStringLiteral("certificate: не удалось сохранить файлы");
    return {};
}

QString DataFolder::prepareArtwork(const Catalog &catalog)
{
    return Artwork::paintMissing(catalog, uploadsFolder());
}

QString DataFolder::prepareClip()
{
    const QDir media(mediaFolder());
    // The master playlist is written last by ffmpeg, so its presence marks a finished clip.
    if (QFileInfo::exists(media.filePath(QStringLiteral("clip/master.m3u8"))))
        return {};

    // Built beside the final folder and renamed at the end, so an interrupted run leaves no half clip.
    const QString work = media.filePath(QStringLiteral("clip.partial"));
    // Clears what an interrupted earlier run left behind.
    QDir(work).removeRecursively();
    // One folder per variant, matching the %v in the segment and playlist paths below.
    if (!QDir().mkpath(work + QStringLiteral("/v0")) || !QDir().mkpath(work + QStringLiteral("/v1")))
        return QStringLiteral("could not create %1").arg(work);

    const QDir out(work);
    // A 20 s test pattern with a 440 Hz tone, encoded as two variants: 1280x720 at 1800k and
    // 640x360 at 500k, each with the same audio. Keyframes are forced every 4 s and scene-cut
    // keyframes are off, so each variant splits into exactly five 4 s segments, segment000 to
    // segment004.
    const QString error = run(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=size=1280x720:rate=25:duration=20"),
         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=48000:duration=20"),
         QStringLiteral("-filter_complex"), QStringLiteral("[0:v]split=2[hi][lo0];[lo0]scale=640:360[lo]"),
         QStringLiteral("-map"), QStringLiteral("[hi]"), QStringLiteral("-map"), QStringLiteral("1:a"),
         QStringLiteral("-map"), QStringLiteral("[lo]"), QStringLiteral("-map"), QStringLiteral("1:a"),
         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
         QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
         QStringLiteral("-force_key_frames"), QStringLiteral("expr:gte(t,n_forced*4)"), QStringLiteral("-sc_threshold"), QStringLiteral("0"),
         QStringLiteral("-b:v:0"), QStringLiteral("1800k"), QStringLiteral("-b:v:1"), QStringLiteral("500k"),
         QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("96k"),
         QStringLiteral("-f"), QStringLiteral("hls"), QStringLiteral("-hls_time"), QStringLiteral("4"),
         QStringLiteral("-hls_playlist_type"), QStringLiteral("vod"),
         QStringLiteral("-hls_segment_filename"), out.filePath(QStringLiteral("v%v/segment%03d.ts")),
         QStringLiteral("-master_pl_name"), QStringLiteral("master.m3u8"),
         QStringLiteral("-var_stream_map"), QStringLiteral("v:0,a:0 v:1,a:1"),
         out.filePath(QStringLiteral("v%v/index.m3u8"))},
        5 * 60 * 1000);
    if (!error.isEmpty()) {
        QDir(work).removeRecursively();
        return QStringLiteral("clip: ") + error;
    }
    // Any "clip" folder here lacks master.m3u8, so it is incomplete; it has to go before the
    // rename, which does not replace an existing folder.
    QDir(media.filePath(QStringLiteral("clip"))).removeRecursively();
    if (!QFile::rename(work, media.filePath(QStringLiteral("clip"))))
        return QStringLiteral("clip: не удалось переименовать %1").arg(work);
    return {};
}
