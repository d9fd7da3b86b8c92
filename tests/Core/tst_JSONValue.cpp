/*
 * Tests JSONValue: strict decoding, including the depth limit, repeated keys and integers beyond
 * 64 bits; the lenient readers string(), integer() and boolean(); equality and hashing that ignore
 * member order and Unicode composition; encoding of numbers and strings with sorted keys and
 * refusal of non-finite numbers; edits that return new values; QVariant conversion; and the
 * per-thread decoder giving back memory after a large document. Several rows repeat a case with a
 * huge integer in the document so that the second parsing path is held to the same rules and
 * results. Table rows use parsed from the support code for already valid inputs.
 */
#include "Core/JSONValue.h"
#include "Support/JSONText.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <thread>
#include <unordered_set>

using Kind = JSONValue::Kind;

namespace {

// Non-finite values used by the reading and encoding rows; NaN also shows that a value can be
// unequal to itself.
const double infinity = std::numeric_limits<double>::infinity();
const double notANumber = std::numeric_limits<double>::quiet_NaN();

} // namespace

class TestJSONValue : public QObject
{
    Q_OBJECT
private slots:
    void decodesEachKind_data();
    void decodesEachKind();
    void refusesInvalidDocuments_data();
    void refusesInvalidDocuments();
    void keepsTheLastOfRepeatedKeys_data();
    void keepsTheLastOfRepeatedKeys();
    void readsIntegersBeyond64BitsAsDoubles();
    void subscriptNeverFails();
    void stringReading_data();
    void stringReading();
    void integerReading_data();
    void integerReading();
    void booleanReading_data();
    void booleanReading();
    void equality_data();
    void equality();
    void findsKeysInAnyComposition();
    void hashesOrderIndependently();
    void encodesNumbers_data();
    void encodesNumbers();
    void encodesStrings_data();
    void encodesStrings();
    void refusesToEncodeNonFiniteNumbers_data();
    void refusesToEncodeNonFiniteNumbers();
    void roundTripsNestedValues();
    void buildsAndEditsObjects();
    void convertsForQml();
    void decoderGivesBackWhatALargeDocumentTook_data();
    void decoderGivesBackWhatALargeDocumentTook();
};

void TestJSONValue::decodesEachKind_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<qsizetype>("size");

    // size() counts array elements or object members, so every scalar reports 0.
    QTest::newRow("empty array") << QByteArray("[]") << Kind::Array << qsizetype(0);
    QTest::newRow("empty object") << QByteArray("{}") << Kind::Object << qsizetype(0);
    QTest::newRow("null") << QByteArray("null") << Kind::Null << qsizetype(0);
    QTest::newRow("1 is a number") << QByteArray("1") << Kind::Number << qsizetype(0);
    QTest::newRow("true is a bool") << QByteArray("true") << Kind::Bool << qsizetype(0);
    QTest::newRow("false is a bool") << QByteArray("false") << Kind::Bool << qsizetype(0);
    QTest::newRow("string") << QByteArray("\"x\"") << Kind::String << qsizetype(0);
    // Leading and trailing white space around the document is allowed.
    QTest::newRow("surrounding white space") << QByteArray(" \n[1, 2]\t ") << Kind::Array << qsizetype(2);
    QTest::newRow("nested") << QByteArray(R"({"a":{"b":[1,{"c":null}]},"d":"e"})") << Kind::Object << qsizetype(2);
    // An escaped surrogate pair decodes to a single character.
    QTest::newRow("surrogate pair escape") << QByteArray(R"("\ud83d\ude00")") << Kind::String << qsizetype(0);
    // kMaxDepth nested arrays are accepted and the outer one holds one element; one level more is
    // refused further down.
    QTest::newRow("depth at the limit") << QByteArray(JSONValue::kMaxDepth, '[') + QByteArray(JSONValue::kMaxDepth, ']')
                                         << Kind::Array << qsizetype(1);
}

void TestJSONValue::decodesEachKind()
{
    QFETCH(QByteArray, json);
    QFETCH(Kind, kind);
    QFETCH(qsizetype, size);
    const auto value = JSONValue::decode(json);
    QVERIFY(value);
    QCOMPARE(value->kind(), kind);
    QCOMPARE(value->size(), size);
}

void TestJSONValue::refusesInvalidDocuments_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("only spaces") << QByteArray("   ");
    QTest::newRow("truncated array") << QByteArray("[1, 2");
    QTest::newRow("truncated object") << QByteArray(R"({"a": )");
    QTest::newRow("truncated string") << QByteArray(R"("abc)");
    QTest::newRow("trailing garbage") << QByteArray("[1]x");
    QTest::newRow("two documents") << QByteArray("1 2");
    QTest::newRow("trailing comma") << QByteArray("[1,]");
    QTest::newRow("single quotes") << QByteArray("'x'");
    QTest::newRow("bare word") << QByteArray("nope");
    QTest::newRow("NaN literal") << QByteArray("NaN");
    QTest::newRow("number out of range") << QByteArray("1e400");
    // The huge integer alone would be read as a double; the trailing comma still makes the
    // document fail.
    QTest::newRow("huge integer with garbage") << QByteArray("[123456789012345678901234567890,]");
    // Numbers simdjson refuses go to a slower parser; it must be as strict.
    QTest::newRow("fraction without digits") << QByteArray("[1.]");
    QTest::newRow("fraction without integer part") << QByteArray("[-.5]");
    QTest::newRow("exponent after a bare point") << QByteArray("[2.e3]");
    QTest::newRow("exponent without digits") << QByteArray("[2e]");
    QTest::newRow("leading zero") << QByteArray("[01]");
    QTest::newRow("plus sign") << QByteArray("[+1]");
    // Errors after a number that needs the second path must still fail the whole document.
    QTest::newRow("bad escape after a bad number") << QByteArray(R"([1., "\q"])");
    QTest::newRow("bad escape after a huge integer") << QByteArray(R"([123456789012345678901234567890, "\q"])");
    QTest::newRow("short unicode escape after a huge integer") << QByteArray(R"([123456789012345678901234567890, "\u12"])");
    QTest::newRow("envelope with a bad number") << QByteArray(R"({"success":true,"data":1.})");
    // Surrogate escapes that do not form a pair are refused, in values and in keys alike.
    QTest::newRow("lone high surrogate") << QByteArray(R"("\ud800")");
    QTest::newRow("lone low surrogate") << QByteArray(R"(["\udc00"])");
    QTest::newRow("lone surrogate in a key") << QByteArray(R"({"\ud800":1})");
    QTest::newRow("invalid UTF-8") << QByteArray("\"\xff\xfe\"");
    QTest::newRow("unescaped control character") << QByteArray("\"a\x01\"");
    // Far past the depth limit, and refused like the one-past row.
    QTest::newRow("10000 nested arrays") << QByteArray(10000, '[') + QByteArray(10000, ']');
    QTest::newRow("one past the depth limit") << QByteArray(JSONValue::kMaxDepth + 1, '[') + QByteArray(JSONValue::kMaxDepth + 1, ']');
}

void TestJSONValue::refusesInvalidDocuments()
{
    QFETCH(QByteArray, json);
    QVERIFY(!JSONValue::decode(json));
}

void TestJSONValue::keepsTheLastOfRepeatedKeys_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("plain") << QByteArray(R"({"a":1,"b":0,"a":2})");
    // A number simdjson cannot hold sends the document down the slow road; the rule is the same.
    QTest::newRow("with a huge integer") << QByteArray(R"({"a":1,"big":123456789012345678901234567890,"a":2})");
}

void TestJSONValue::keepsTheLastOfRepeatedKeys()
{
    QFETCH(QByteArray, json);
    const JSONValue value = parsed(json);
    // The last value wins, and keys() lists the repeated key once.
    QCOMPARE(value["a"], JSONValue(2));
    QCOMPARE(value.keys().count(QStringLiteral("a")), 1);
}

void TestJSONValue::readsIntegersBeyond64BitsAsDoubles()
{
    const JSONValue value = parsed(R"({"big":123456789012345678901234567890,"neg":-9223372036854775809,"s":"\u00e9"})");
    // Integers too large for 64 bits become the nearest double: -2^63-1 rounds to -2^63, and
    // 2^64-1 rounds to 2^64.
    QCOMPARE(*value["big"].asNumber(), 1.2345678901234568e29);
    QCOMPARE(*value["neg"].asNumber(), -9223372036854775808.0);
    QCOMPARE(value["s"].string(), QStringLiteral("é"));
    QCOMPARE(*parsed("18446744073709551615").asNumber(), 18446744073709551615.0);
}

void TestJSONValue::subscriptNeverFails()
{
    // Subscripting a missing key, an array with a text key, a scalar or null gives null instead of
    // failing; contains() tells a member holding null apart from a missing one.
    const JSONValue reply = parsed(R"({"data":{"user":{"id":7}},"list":[1],"s":"x","n":1,"z":null})");
    QCOMPARE(reply["data"]["user"]["id"].integer(), 7);
    QVERIFY(reply["missing"].isNull());
    QVERIFY(reply["missing"]["deeper"]["still"].isNull());
    QVERIFY(reply["list"]["0"].isNull());
    QVERIFY(reply["s"]["x"].isNull());
    QVERIFY(reply["n"]["x"].isNull());
    QVERIFY(reply["z"]["x"].isNull());
    QVERIFY(JSONValue()["x"].isNull());
    QVERIFY(reply.contains(QStringLiteral("z")));
    QVERIFY(!reply.contains(QStringLiteral("missing")));
}

void TestJSONValue::stringReading_data()
{
    QTest::addColumn<JSONValue>("value");
    QTest::addColumn<QString>("text");

    // Integral doubles print without a fraction, so 3.0 reads as 3.
    QTest::newRow("3") << JSONValue(3) << "3";
    QTest::newRow("3.0") << JSONValue(3.0) << "3";
    QTest::newRow("2.5") << JSONValue(2.5) << "2.5";
    QTest::newRow("0.25") << JSONValue(0.25) << "0.25";
    QTest::newRow("-3.75") << JSONValue(-3.75) << "-3.75";
    QTest::newRow("0.1") << JSONValue(0.1) << "0.1";
    // Negative zero keeps its sign.
    QTest::newRow("-0.0") << JSONValue(-0.0) << "-0";
    QTest::newRow("42") << JSONValue(42) << "42";
    QTest::newRow("-7") << JSONValue(-7) << "-7";
    QTest::newRow("1e12") << JSONValue(1e12) << "1000000000000";
    // Unlike encode(), large integral values print in full digits.
    QTest::newRow("1e20 without exponent") << JSONValue(1e20) << "100000000000000000000";
    QTest::newRow("0.0001 stays plain") << JSONValue(0.0001) << "0.0001";
    // Below 0.0001 the text switches to exponent form with a two-digit exponent.
    QTest::newRow("0.00001 in exponent form") << JSONValue(0.00001) << "1e-05";
    QTest::newRow("-1.5e-7") << JSONValue(-1.5e-7) << "-1.5e-07";
    QTest::newRow("123456.789") << JSONValue(123456.789) << "123456.789";
    // Non-finite numbers read as inf, -inf and nan; booleans as 1 and 0; containers and null as
    // empty text.
    QTest::newRow("infinity") << JSONValue(infinity) << "inf";
    QTest::newRow("minus infinity") << JSONValue(-infinity) << "-inf";
    QTest::newRow("not a number") << JSONValue(notANumber) << "nan";
    QTest::newRow("true") << JSONValue(true) << "1";
    QTest::newRow("false") << JSONValue(false) << "0";
    QTest::newRow("text untrimmed") << JSONValue(" a ") << " a ";
    QTest::newRow("object") << parsed(R"({"a":1})") << "";
    QTest::newRow("array") << parsed("[1]") << "";
    QTest::newRow("null") << JSONValue() << "";
}

void TestJSONValue::stringReading()
{
    QFETCH(JSONValue, value);
    QFETCH(QString, text);
    QCOMPARE(value.string(), text);
}

void TestJSONValue::integerReading_data()
{
    QTest::addColumn<JSONValue>("value");
    QTest::addColumn<qint64>("integer");

    // Doubles truncate toward zero.
    QTest::newRow("12.9 truncates") << JSONValue(12.9) << qint64(12);
    QTest::newRow("-3.9 truncates toward zero") << JSONValue(-3.9) << qint64(-3);
    // Text is read whole: sign, decimals, exponents and a 0x prefix are accepted, then truncated
    // as numbers are.
    QTest::newRow("text 42") << JSONValue("42") << qint64(42);
    QTest::newRow("text 12.7") << JSONValue("12.7") << qint64(12);
    QTest::newRow("text 1e3") << JSONValue("1e3") << qint64(1000);
    QTest::newRow("text +5") << JSONValue("+5") << qint64(5);
    QTest::newRow("text -8") << JSONValue("-8") << qint64(-8);
    QTest::newRow("text 0x10") << JSONValue("0x10") << qint64(16);
    // Any surrounding white space or trailing letters make the text read as 0.
    QTest::newRow("leading space") << JSONValue(" 42") << qint64(0);
    QTest::newRow("leading tab") << JSONValue("\t42") << qint64(0);
    QTest::newRow("leading line break") << JSONValue("\n42") << qint64(0);
    QTest::newRow("trailing space") << JSONValue("42 ") << qint64(0);
    QTest::newRow("42px") << JSONValue("42px") << qint64(0);
    QTest::newRow("empty text") << JSONValue("") << qint64(0);
    QTest::newRow("text nan") << JSONValue("nan") << qint64(0);
    QTest::newRow("text inf") << JSONValue("inf") << qint64(0);
    QTest::newRow("text infinity") << JSONValue("infinity") << qint64(0);
    // Text beyond the 64-bit range reads as 0, as does non-finite text.
    QTest::newRow("text 1e19") << JSONValue("1e19") << qint64(0);
    // An embedded NUL gives 0 rather than reading the 4 before it.
    QTest::newRow("text with NUL") << JSONValue(QString::fromUtf16(u"4\u00002", 3)) << qint64(0);
    QTest::newRow("true") << JSONValue(true) << qint64(1);
    QTest::newRow("false") << JSONValue(false) << qint64(0);
    QTest::newRow("null") << JSONValue() << qint64(0);
    QTest::newRow("array") << parsed("[5]") << qint64(0);
    QTest::newRow("object") << parsed(R"({"a":5})") << qint64(0);
    // Doubles beyond the 64-bit range give 0: 9.3e18 exceeds the largest int64 of about 9.22e18,
    // and -2^63 also gives 0 although -9.2e18 is read.
    QTest::newRow("1e19") << JSONValue(1e19) << qint64(0);
    QTest::newRow("9.3e18") << JSONValue(9.3e18) << qint64(0);
    QTest::newRow("2^63") << JSONValue(9223372036854775808.0) << qint64(0);
    QTest::newRow("-2^63") << JSONValue(-9223372036854775808.0) << qint64(0);
    QTest::newRow("-9.2e18") << JSONValue(-9.2e18) << qint64(-9200000000000000000LL);
    QTest::newRow("infinity") << JSONValue(infinity) << qint64(0);
    QTest::newRow("not a number") << JSONValue(notANumber) << qint64(0);
}

void TestJSONValue::integerReading()
{
    QFETCH(JSONValue, value);
    QFETCH(qint64, integer);
    QCOMPARE(value.integer(), integer);
}

void TestJSONValue::booleanReading_data()
{
    QTest::addColumn<JSONValue>("value");
    QTest::addColumn<bool>("result");

    // Only numbers equal to 1 are true, so 2 is false.
    QTest::newRow("true") << JSONValue(true) << true;
    QTest::newRow("false") << JSONValue(false) << false;
    QTest::newRow("number 1") << JSONValue(1) << true;
    QTest::newRow("number 1.0") << JSONValue(1.0) << true;
    QTest::newRow("number 2") << JSONValue(2) << false;
    QTest::newRow("number 0") << JSONValue(0) << false;
    // Text true or yes in any case, or 1, is true; nothing is trimmed, so a leading space makes it
    // false.
    QTest::newRow("text TRUE") << JSONValue("TRUE") << true;
    QTest::newRow("text Yes") << JSONValue("Yes") << true;
    QTest::newRow("text yes") << JSONValue("yes") << true;
    QTest::newRow("text YES") << JSONValue("YES") << true;
    QTest::newRow("text 1") << JSONValue("1") << true;
    QTest::newRow("text 0") << JSONValue("0") << false;
    QTest::newRow("text no") << JSONValue("no") << false;
    QTest::newRow("text true with leading space") << JSONValue(" true") << false;
    QTest::newRow("text yes with leading space") << JSONValue(" yes") << false;
    QTest::newRow("null") << JSONValue() << false;
    QTest::newRow("object") << parsed(R"({"a":true})") << false;
    QTest::newRow("array") << parsed("[true]") << false;
}

void TestJSONValue::booleanReading()
{
    QFETCH(JSONValue, value);
    QFETCH(bool, result);
    QCOMPARE(value.boolean(), result);
}

void TestJSONValue::equality_data()
{
    QTest::addColumn<JSONValue>("a");
    QTest::addColumn<JSONValue>("b");
    QTest::addColumn<bool>("equal");

    // Text is compared after Unicode normalization, so é and e with a combining accent are equal.
    QTest::newRow("precomposed and decomposed text") << JSONValue(u"\u00e9"_qs) << JSONValue(u"e\u0301"_qs) << true;
    QTest::newRow("different text") << JSONValue("a") << JSONValue("b") << false;
    // 0 and -0 are equal while NaN never equals itself; values of different kinds, such as 1 and
    // true or null and empty text, are never equal.
    QTest::newRow("zero and negative zero") << JSONValue(0.0) << JSONValue(-0.0) << true;
    QTest::newRow("not a number") << JSONValue(notANumber) << JSONValue(notANumber) << false;
    QTest::newRow("number 1 and true") << JSONValue(1) << JSONValue(true) << false;
    QTest::newRow("text 1 and number 1") << JSONValue("1") << JSONValue(1) << false;
    QTest::newRow("null and null") << JSONValue() << JSONValue(nullptr) << true;
    QTest::newRow("null and empty text") << JSONValue() << JSONValue("") << false;
    QTest::newRow("members in another order") << parsed(R"({"a":1,"b":[true,null]})") << parsed(R"({"b":[true,null],"a":1})") << true;
    QTest::newRow("member value differs") << parsed(R"({"a":1})") << parsed(R"({"a":2})") << false;
    QTest::newRow("extra member") << parsed(R"({"a":1})") << parsed(R"({"a":1,"b":1})") << false;
    QTest::newRow("array order matters") << parsed("[1,2]") << parsed("[2,1]") << false;
    QTest::newRow("empty array and empty object") << parsed("[]") << parsed("{}") << false;
    QTest::newRow("keys in either composition") << parsed("{\"\\u00e9\":1}") << parsed("{\"e\\u0301\":1}") << true;
    QTest::newRow("decoded and built") << parsed(R"({"n":2,"s":"x","l":[false]})")
                                       << JSONValue::object({{"l", JSONValue::array({false})}, {"s", "x"}, {"n", 2}}) << true;
}

void TestJSONValue::equality()
{
    QFETCH(JSONValue, a);
    QFETCH(JSONValue, b);
    QFETCH(bool, equal);
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
    // Equal values must hash alike, including normalized text and reordered members.
    if (equal)
        QCOMPARE(qHash(a), qHash(b));
}

void TestJSONValue::findsKeysInAnyComposition()
{
    const JSONValue value = parsed("{\"caf\\u00e9\":1,\"e\\u0301t\\u00e9\":2}");
    QCOMPARE(value[u"cafe\u0301"_qs].integer(), 1);
    QCOMPARE(value[u"\u00e9t\u00e9"_qs].integer(), 2);
}

void TestJSONValue::hashesOrderIndependently()
{
    const JSONValue a = parsed(R"({"x":1,"y":{"p":[1,2],"q":"z"}})");
    const JSONValue b = parsed(R"({"y":{"q":"z","p":[1,2]},"x":1})");
    // Member order does not change the hash, with a seed through qHash or without one through
    // std::hash.
    QCOMPARE(qHash(a, 7), qHash(b, 7));
    QCOMPARE(std::hash<JSONValue>()(a), std::hash<JSONValue>()(b));
    // Element order does count for arrays.
    QVERIFY(qHash(parsed("[1,2]")) != qHash(parsed("[2,1]")));

    // a and b collapse into one entry, as do 0.0 and -0.0, leaving two.
    std::unordered_set<JSONValue> set{a, b, JSONValue(0.0), JSONValue(-0.0)};
    QCOMPARE(set.size(), size_t(2));
}

void TestJSONValue::encodesNumbers_data()
{
    QTest::addColumn<double>("number");
    QTest::addColumn<QByteArray>("json");
    // Numbers encode in their shortest round-trip form, with a signed two-digit exponent for very
    // large or tiny values; decoding gives back the same double.
    QTest::newRow("integral without fraction") << 3.0 << QByteArray("3");
    QTest::newRow("negative") << -42.0 << QByteArray("-42");
    QTest::newRow("fraction") << 2.5 << QByteArray("2.5");
    QTest::newRow("shortest round trip") << 0.1 << QByteArray("0.1");
    QTest::newRow("negative zero") << -0.0 << QByteArray("-0");
    QTest::newRow("large integral") << 1e15 << QByteArray("1000000000000000");
    QTest::newRow("very large") << 1e300 << QByteArray("1e+300");
    QTest::newRow("tiny") << 1e-7 << QByteArray("1e-07");
    QTest::newRow("max double") << std::numeric_limits<double>::max() << QByteArray("1.7976931348623157e+308");
}

void TestJSONValue::encodesNumbers()
{
    QFETCH(double, number);
    QFETCH(QByteArray, json);
    const auto encoded = JSONValue(number).encode();
    QVERIFY(encoded);
    QCOMPARE(*encoded, json);
    const auto back = JSONValue::decode(*encoded);
    QVERIFY(back);
    QCOMPARE(*back->asNumber(), number);
}

void TestJSONValue::encodesStrings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("plain") << QStringLiteral("abc") << QByteArray(R"("abc")");
    // Quote, backslash and the common controls use short escapes.
    QTest::newRow("quote and backslash") << QStringLiteral("a\"b\\c") << QByteArray(R"("a\"b\\c")");
    QTest::newRow("line breaks and tab") << QStringLiteral("a\nb\rc\td") << QByteArray(R"("a\nb\rc\td")");
    QTest::newRow("other control characters") << QString::fromUtf16(u"\u0001\u001f\b\f\u0000", 5)
                                              << QByteArray(R"("\u0001\u001f\b\f\u0000")");
    // The slash is not escaped, and non-ASCII text is written as raw UTF-8.
    QTest::newRow("slash stays") << QStringLiteral("a/b") << QByteArray(R"("a/b")");
    QTest::newRow("Cyrillic as UTF-8") << QStringLiteral("Аниме") << QByteArray("\"Аниме\"");
    QTest::newRow("emoji as UTF-8") << u"\U0001F600"_qs << QByteArray("\"\xF0\x9F\x98\x80\"");
}

void TestJSONValue::encodesStrings()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, json);
    const auto encoded = JSONValue(text).encode();
    QVERIFY(encoded);
    QCOMPARE(*encoded, json);
    QCOMPARE(JSONValue::decode(*encoded)->asString(), std::optional<QString>(text));
}

void TestJSONValue::refusesToEncodeNonFiniteNumbers_data()
{
    QTest::addColumn<JSONValue>("value");
    QTest::newRow("infinity") << JSONValue(infinity);
    QTest::newRow("not a number") << JSONValue(notANumber);
    // One non-finite number anywhere inside makes the whole encode fail.
    QTest::newRow("deep inside") << JSONValue::object({{"a", JSONValue::array({1, JSONValue::object({{"b", -infinity}})})}, {"c", "ok"}});
}

void TestJSONValue::refusesToEncodeNonFiniteNumbers()
{
    QFETCH(JSONValue, value);
    QVERIFY(!value.encode());
}

void TestJSONValue::roundTripsNestedValues()
{
    const QByteArray json = R"({"data":{"items":[{"id":1,"title":"Тест","rating":8.75,"tags":["a","b"],"ok":true,"none":null},)"
                            R"({"id":"2","nested":{"deeper":{"deepest":[[],{},[[1.5e-9]]]}}}],"total":2},"success":true})";
    const JSONValue value = parsed(json);
    const auto encoded = value.encode();
    QVERIFY(encoded);
    // Encoding then decoding gives an equal value, nesting and numbers included.
    QCOMPARE(parsed(*encoded), value);
    // Members are written sorted by key, so encoding is deterministic.
    QCOMPARE(*parsed(R"({"b":1,"a":[true,null,"x"]})").encode(), QByteArray(R"({"a":[true,null,"x"],"b":1})"));
}

void TestJSONValue::buildsAndEditsObjects()
{
    const JSONValue base = JSONValue::object({{"a", 1}, {"b", "x"}});
    // inserting and removing return new values and leave base as it was.
    const JSONValue changed = base.inserting("a", 2).inserting("c", JSONValue()).removing("b");
    QCOMPARE(base["a"].integer(), 1); // values never change in place
    QCOMPARE(changed, parsed(R"({"a":2,"c":null})"));
    // Inserting into a value that is not an object yields an object with just that member.
    QCOMPARE(JSONValue("not an object").inserting("k", true), parsed(R"({"k":true})"));
    // In object() a repeated key keeps its last value, as decoding does.
    QCOMPARE(JSONValue::object({{"k", 1}, {"k", 2}})["k"].integer(), 2);
    QCOMPARE(parsed("[1,2,3]").items().size(), 3);
    // items() is empty for anything but an array, and members() for anything but an object.
    QVERIFY(parsed("\"x\"").items().isEmpty());
    QVERIFY(parsed("[1]").members().isEmpty());
}

void TestJSONValue::convertsForQml()
{
    const JSONValue value = parsed(R"({"a":[1,"x",true,null],"b":{"c":2.5}})");
    // Objects become maps and arrays lists; fromVariant turns the variant back into an equal
    // value.
    const QVariant variant = value.toVariant();
    QCOMPARE(variant.toMap().value("b").toMap().value("c").toDouble(), 2.5);
    QCOMPARE(variant.toMap().value("a").toList().size(), 4);
    QCOMPARE(JSONValue::fromVariant(variant), value);
}

void TestJSONValue::decoderGivesBackWhatALargeDocumentTook_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("kept");
    // A JSON string of the given length plus its two quotes.
    const auto text = [](qsizetype bytes) { return '"' + QByteArray(bytes, 'a') + '"'; };
    // A 200 KiB document leaves the decoder at least its size; after a 4 MiB one the decoder
    // shrinks to at most kKeptDecoderBytes, also when the huge integer sends it down the second
    // path.
    QTest::newRow("ordinary document: buffers kept") << text(200 * 1024) << true;
    QTest::newRow("large document: given back") << text(4 * 1024 * 1024) << false;
    QTest::newRow("large document with an integer beyond 64 bits: given back")
        << "[123456789012345678901234567890," + text(4 * 1024 * 1024) + "]" << false;
}

void TestJSONValue::decoderGivesBackWhatALargeDocumentTook()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, kept);
    // Each thread has a decoder of its own: a fresh thread, as a worker of the pools.
    bool decoded = false;
    size_t capacity = 0;
    // A new std::thread gets a decoder no earlier test has grown, so decoderCapacity reports only
    // what this document took.
    std::thread worker([&] {
        decoded = JSONValue::decode(json).has_value();
        capacity = JSONValue::decoderCapacity();
    });
    worker.join();
    QVERIFY(decoded);
    if (kept)
        QVERIFY(capacity >= size_t(json.size()));
    else
        QVERIFY2(capacity <= JSONValue::kKeptDecoderBytes, QByteArray::number(qulonglong(capacity)));
}

QTEST_GUILESS_MAIN(TestJSONValue)
#include "tst_JSONValue.moc"
