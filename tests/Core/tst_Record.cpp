/*
 * Checks Record::list, which turns a decoded JSON array into records keyed by an integer read from
 * a named field, and checks record equality and hashing. The list test shows which id values
 * survive and that a repeated id keeps only its first record. Input that is not a non-empty array
 * yields no records.
 */
#include "Core/Record.h"

#include <QTest>

class TestRecord : public QObject
{
    Q_OBJECT
private slots:
    void list();
    void listOfNonArrays_data();
    void listOfNonArrays();
    void equality();
};

void TestRecord::list()
{
    // Traced against the expected ids: 3 is kept, the string "3" repeats it and is dropped, 0, -1,
    // the entry without id and the bare 5 are dropped, 2.7 gives 2, "4" gives 4, " 6" with its
    // leading space is dropped, and true gives 1.
    const auto value = JSONValue::decode(R"([{"id":3,"n":"first"},{"id":"3","n":"repeat"},{"id":0},{"id":-1},{"name":"no id"},5,)"
                                         R"({"id":2.7},{"id":"4"},{"id":" 6"},{"id":true}])");
    QVERIFY(value);
    const QList<Record> records = Record::list(*value, QStringLiteral("id"));
    QList<qint64> ids;
    for (const Record &record : records)
        ids.append(record.id);
    // true reads as 1 by the integer rule
    QCOMPARE(ids, (QList<qint64>{3, 2, 4, 1}));
    QCOMPARE(records.first()["n"].string(), QStringLiteral("first"));
    // raw keeps the whole source object, not just the id field.
    QCOMPARE(records.first().raw, value->items().first());

    // Keyed by user_id, the string "9" and the number 9 read as the same id, so only the first
    // record with 9 stays, followed by 10.
    const auto byOther = JSONValue::decode(R"([{"id":1,"user_id":"9"},{"id":2,"user_id":9},{"id":3,"user_id":10}])");
    QList<qint64> userIds;
    for (const Record &record : Record::list(*byOther, QStringLiteral("user_id")))
        userIds.append(record.id);
    QCOMPARE(userIds, (QList<qint64>{9, 10}));
}

void TestRecord::listOfNonArrays_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("object") << QByteArray(R"({"id":1,"items":[{"id":1}]})");
    QTest::newRow("null") << QByteArray("null");
    QTest::newRow("string") << QByteArray(R"("[{\"id\":1}]")");
    QTest::newRow("empty array") << QByteArray("[]");
}

void TestRecord::listOfNonArrays()
{
    QFETCH(QByteArray, json);
    // Every row is valid JSON, so dereferencing the decode result is sound here; an object holding
    // an array, null, a JSON string of an array, and an empty array all give an empty list.
    QVERIFY(Record::list(*JSONValue::decode(json), QStringLiteral("id")).isEmpty());
}

void TestRecord::equality()
{
    // Key order inside raw changes neither equality nor hash, while the same raw with another id
    // makes the records unequal.
    const Record a{1, *JSONValue::decode(R"({"id":1,"x":[1,2]})")};
    const Record b{1, *JSONValue::decode(R"({"x":[1,2],"id":1})")};
    const Record c{2, a.raw};
    QCOMPARE(a, b);
    QCOMPARE(qHash(a), qHash(b));
    QVERIFY(a != c);
}

QTEST_GUILESS_MAIN(TestRecord)
#include "tst_Record.moc"
