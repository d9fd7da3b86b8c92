#include "Core/JSONValue.h"

#include <QTest>

class TestJSONValue : public QObject
{
    Q_OBJECT
private slots:
    void decodesScalars();
};

void TestJSONValue::decodesScalars()
{
    QCOMPARE(JSONValue::decode("1")->kind(), JSONValue::Kind::Number);
    QCOMPARE(JSONValue::decode("true")->kind(), JSONValue::Kind::Bool);
}

QTEST_GUILESS_MAIN(TestJSONValue)
#include "tst_JSONValue.moc"
