/*
 * Parses a URL-encoded body into a map from field name to value.
 */
#include "Support/FormFields.h"

QMap<QString, QString> formFields(const QByteArray &body)
{
    QMap<QString, QString> fields;
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        // A later duplicate name replaces the earlier one; a pair without "=" maps its whole text
        // to itself.
        fields.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(pair.left(equals))),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(equals + 1))));
    }
    return fields;
}
