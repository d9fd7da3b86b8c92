#pragma once

// DataFolder: the stand-in's working folder, prepared once and reused on every start.
//
// prepare() creates whatever is missing and leaves the rest alone, so it is safe to call on
// every start and from two processes at once (a lock file serialises them):
//   api-key, token-secret, demo-login.json  random secrets, readable by the owner only
//   cert.pem, key.pem                       a self-signed certificate for 127.0.0.1 (openssl CLI)
//   uploads/...                             posters, banners, previews, portraits, avatars, news
//   media/clip/...                          one two-variant HLS clip (ffmpeg CLI)
// The artwork needs the catalog (titles and names), hence the `Catalog` argument.

#include <QString>

class Catalog;

class DataFolder
{
public:
    explicit DataFolder(const QString &path);

    QString path() const { return m_path; }
    QString file(const QString &relative) const;

    // Empty on success, else a message saying what failed.
    QString prepare(const Catalog &catalog);

    // Readings of what prepare() made; empty when missing.
    QString apiKey() const;
    QByteArray tokenSecret() const;
    QString demoPassword() const;
    QString certificateFile() const { return file(QStringLiteral("cert.pem")); }
    QString keyFile() const { return file(QStringLiteral("key.pem")); }
    QString uploadsFolder() const { return file(QStringLiteral("uploads")); }
    QString mediaFolder() const { return file(QStringLiteral("media")); }

private:
    QString prepareSecrets();
    QString prepareCertificate();
    QString prepareArtwork(const Catalog &catalog);
    QString prepareClip();

    QString m_path;
};

// Writes a file readable by the owner only, atomically; false on failure.
bool writePrivateFile(const QString &path, const QByteArray &content);
