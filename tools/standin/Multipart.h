#pragma once

// Readers of the two form encodings the stand-in accepts: multipart/form-data (profile update)
// and application/x-www-form-urlencoded (registration).

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

struct FormPart
{
    QString name;
    QString fileName; // empty for a text field
    QByteArray contentType;
    QByteArray data;
};

// The parts of a multipart body, or nothing when the body or its boundary is malformed.
// A repeated field name keeps its last part.
std::optional<QHash<QString, FormPart>> parseMultipart(const QByteArray &contentType, const QByteArray &body);

// The fields of a URL-encoded form body; "+" stands for a space, as browsers send it.
QHash<QString, QString> parseURLEncoded(const QByteArray &body);
