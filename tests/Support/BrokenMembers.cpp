/*
 * Builds test rows of broken JSON objects from one valid object, for data-driven tests. For each
 * key of the valid object, addRows adds a row without that key, a row with it set to null, and
 * rows with a value of another JSON type taken from otherTypes. Keys named as integers also get a
 * fractional value and a value too large for an integer. Each row carries a single value, so the
 * caller's data table needs one such column.
 */
#include "Support/BrokenMembers.h"

#include <QTest>

namespace BrokenMembers {

namespace {

// A value of another JSON type than `value`.
QList<JSONValue> otherTypes(const JSONValue &value)
{
    switch (value.kind()) {
    case JSONValue::Kind::String:
        return {JSONValue(1), JSONValue(true), JSONValue::array({})};
    case JSONValue::Kind::Number:
        return {JSONValue("1"), JSONValue(true)};
    case JSONValue::Kind::Bool:
        return {JSONValue("true"), JSONValue(1)};
    case JSONValue::Kind::Array:
        return {JSONValue::object({}), JSONValue("")};
    case JSONValue::Kind::Object:
        return {JSONValue::array({}), JSONValue("")};
    // A null member has no type to contrast with, so it gets no wrong-type rows, only its missing
    // and null rows.
    case JSONValue::Kind::Null:
        break;
    }
    return {};
}

} // namespace

void addRows(const JSONValue &valid, const QStringList &integers)
{
    for (const QString &key : valid.keys()) {
        const QByteArray name = key.toUtf8();
        QTest::newRow((name + " missing").constData()) << valid.removing(key);
        QTest::newRow((name + " null").constData()) << valid.inserting(key, JSONValue());
        // n numbers the wrong-type rows so each key's row names stay distinct, e.g. "id wrong type
        // 1" and "id wrong type 2".
        int n = 0;
        for (const JSONValue &other : otherTypes(valid[key]))
            QTest::newRow((name + " wrong type " + QByteArray::number(++n)).constData()) << valid.inserting(key, other);
        if (integers.contains(key)) {
            QTest::newRow((name + " fraction").constData()) << valid.inserting(key, 1.5);
            // 1e19 is above the largest signed 64-bit integer, about 9.22e18.
            QTest::newRow((name + " beyond 64 bits").constData()) << valid.inserting(key, 1e19);
        }
    }
}

} // namespace BrokenMembers
