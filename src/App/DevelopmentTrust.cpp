#include "App/DevelopmentTrust.h"

#include "Core/Service/APIConfiguration.h"

#include <QSslCertificate>
#include <QSslConfiguration>

namespace {
QString &trustedFile()
{
    static QString file;
    return file;
}
} // namespace

QString trustedDevelopmentCA()
{
    return trustedFile();
}

bool trustDevelopmentCA(const QString &caFile)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(caFile, QSsl::Pem);
    if (certificates.isEmpty())
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
    trustedFile() = caFile;
    return true;
}

QString developmentCAFile(const JSONValue &info)
{
    const std::optional<QString> file = info[QStringLiteral("MivoraDevelopmentCA")].asString();
    if (!file || file->trimmed().isEmpty() || file->contains(QStringLiteral("$(")))
        return {};
    return *file;
}

QString developmentCAFile()
{
    return developmentCAFile(APIConfiguration::readInfoFile(APIConfiguration::infoFilePath()));
}
