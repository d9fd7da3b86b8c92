#pragma once

// The fields of a URL-encoded form body as a site reads them, percent-decoded (a "+" stays a
// "+": the client never sends one bare).
//
//   QCOMPARE(formFields(request.body).value("username"), "ann");

#include <QByteArray>
#include <QMap>
#include <QString>

QMap<QString, QString> formFields(const QByteArray &body);
