#pragma once

// Record: one identified service object, an integer id with the object itself.
// Lists of service objects become records through Record::list.

#include "Core/JSONValue.h"

#include <QList>

struct Record
{
    qint64 id = 0;
    JSONValue raw;

    const JSONValue &operator[](const QString &key) const { return raw[key]; }
    const JSONValue &operator[](const char *key) const { return raw[key]; }

    // The elements of an array that have an id of at least 1 under `idKey` (read by the
    // integer rule), the first of each repeated id, in their order. Anything else: empty.
    static QList<Record> list(const JSONValue &value, const QString &idKey = QStringLiteral("id"));

    friend bool operator==(const Record &a, const Record &b) { return a.id == b.id && a.raw == b.raw; }
    friend bool operator!=(const Record &a, const Record &b) { return !(a == b); }
    friend size_t qHash(const Record &record, size_t seed = 0) { return qHashMulti(seed, record.id, record.raw); }
};

Q_DECLARE_METATYPE(Record)
