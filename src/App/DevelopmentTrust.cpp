/*
 * Trusts a development CA either at once or on a std::async thread, keeping three function-local
 * statics: the file last trusted, the pending future and that future's file. awaitDevelopmentTrust
 * collects the future's result once and, on success, moves the pending file to the trusted one;
 * trustedDevelopmentCA waits the same way before answering.
 */
#include "App/DevelopmentTrust.h"

#include "Core/Service/APIConfiguration.h"

#include <QSslCertificate>
#include <QSslConfiguration>

#include <future>

namespace {
QString &trustedFile()
{
    static QString file;
    return file;
}

// The trust under way on its own thread, and its file.
std::future<bool> &pendingTrust()
{
    static std::future<bool> pending;
    return pending;
}

QString &pendingFile()
{
    static QString file;
    return file;
}

// Adds the file's certificates to the default configuration's roots, which is guarded for use
// from any thread.
bool addCertificates(const QString &caFile)
{
    // Every PEM certificate in the file is taken; with none, the default configuration is left
    // untouched and false is returned.
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(caFile, QSsl::Pem);
    if (certificates.isEmpty())
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}
} // namespace

bool trustDevelopmentCA(const QString &caFile)
{
    if (!addCertificates(caFile))
        return false;
    trustedFile() = caFile;
    return true;
}

void trustDevelopmentCALater(const QString &caFile)
{
    // Any earlier run is collected first, so its result reaches trustedFile before pendingFile is
    // overwritten for the new run.
    awaitDevelopmentTrust();
    pendingFile() = caFile;
    pendingTrust() = std::async(std::launch::async, [caFile] { return addCertificates(caFile); });
}

bool awaitDevelopmentTrust()
{
    std::future<bool> &pending = pendingTrust();
    if (!pending.valid())
        return true;
    // get() leaves the future invalid, so later calls return true at once until a new run starts.
    const bool trusted = pending.get();
    if (trusted)
        trustedFile() = pendingFile();
    pendingFile().clear();
    return trusted;
}

QString trustedDevelopmentCA()
{
    awaitDevelopmentTrust();
    return trustedFile();
}

QString developmentCAFile(const JSONValue &info)
{
    const std::optional<QString> file = info[QStringLiteral("MivoraDevelopmentCA")].asString();
    // A missing key, a blank value such as "  ", or a value containing "$(" gives an empty result.
    if (!file || file->trimmed().isEmpty() || file->contains(QStringLiteral("$(")))
        return {};
    return *file;
}

QString developmentCAFile()
{
    return developmentCAFile(APIConfiguration::readInfoFile(APIConfiguration::infoFilePath()));
}
