/*
 * Turns a service array into records, keeping the first element for each id of at least 1 and
 * dropping the rest.
 */
#include "Core/Record.h"

#include <QSet>

QList<Record> Record::list(const JSONValue &value, const QString &idKey)
{
    QList<Record> records;
    QSet<qint64> seen;
    for (const JSONValue &element : value.items()) {
        const qint64 id = element[idKey].integer();
        if (id < 1 || seen.contains(id))
            continue;
        seen.insert(id);
        records.append(Record{id, element});
    }
    return records;
}
