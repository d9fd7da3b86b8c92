#pragma once

// JSONValue: an immutable, cheaply copied JSON tree read leniently.
//
// Every service reply is decoded into a JSONValue and read through accessors that never
// fail: `value["data"]["user"]["id"].integer()` is always safe and gives 0 when anything
// on the way is missing or of another kind. `string()`, `integer()` and `boolean()` are the
// lenient readings the whole app shares; `asString()`, `asNumber()`, `asBool()` give the raw
// payload only when the value is of that kind.
//
// Strings compare by canonical equivalence (their NFC forms); object keys are stored in NFC
// so that a lookup finds a key however it was composed. Objects keep their members sorted by
// key, which also makes encoding deterministic.

#include <QByteArray>
#include <QHashFunctions>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

class JSONValue
{
public:
    // Case order matters: it is the case index fed to hashing.
    enum class Kind : quint8 { Object = 0, Array = 1, String = 2, Number = 3, Bool = 4, Null = 5 };

    struct Member;
    using Array = QList<JSONValue>;
    using Members = QList<Member>;

    JSONValue() = default; // null
    JSONValue(std::nullptr_t) {}
    JSONValue(bool value);
    JSONValue(double value);
    JSONValue(int value) : JSONValue(double(value)) {}
    JSONValue(qint64 value) : JSONValue(double(value)) {}
    JSONValue(const QString &value);
    JSONValue(const char *utf8) : JSONValue(QString::fromUtf8(utf8)) {}
    JSONValue(const Array &items);
    // Later members win when a key repeats, as in a decoded document.
    explicit JSONValue(const Members &members);

    static JSONValue object(std::initializer_list<std::pair<QString, JSONValue>> members);
    static JSONValue array(std::initializer_list<JSONValue> items);

    Kind kind() const { return m_kind; }
    bool isObject() const { return m_kind == Kind::Object; }
    bool isArray() const { return m_kind == Kind::Array; }
    bool isString() const { return m_kind == Kind::String; }
    bool isNumber() const { return m_kind == Kind::Number; }
    bool isBool() const { return m_kind == Kind::Bool; }
    bool isNull() const { return m_kind == Kind::Null; }

    // The member named `key` of an object, else null. Never fails.
    const JSONValue &operator[](const QString &key) const;
    const JSONValue &operator[](const char *key) const { return (*this)[QString::fromUtf8(key)]; }
    bool contains(const QString &key) const;

    // The lenient readings.
    QString string() const;
    qint64 integer() const;
    bool boolean() const;
    // A number itself; any other case read from its text by the same whole-text rule as
    // integer(), without truncation; 0 when that fails. May be non-finite ("inf", "nan").
    double number() const;

    // Raw payloads: present only for a value of that kind.
    std::optional<QString> asString() const;
    std::optional<double> asNumber() const;
    std::optional<bool> asBool() const;
    // The elements of an array, the members of an object (sorted by key); empty otherwise.
    const Array &items() const;
    const Members &members() const;
    QStringList keys() const;
    // Element count of an array or member count of an object; 0 otherwise.
    qsizetype size() const;

    // A copy of this object with `key` set (or removed); a non-object starts from an empty object.
    JSONValue inserting(const QString &key, const JSONValue &value) const;
    JSONValue removing(const QString &key) const;

    // Any single JSON value is a document ("1", "null" and "\"x\"" included). Invalid JSON,
    // invalid UTF-8, lone surrogate escapes and nesting deeper than kMaxDepth give no value.
    // A decoded array or object with many values below it is freed on a worker when its last
    // copy goes on the GUI thread, so dropping a large reply never holds up the screen.
    static std::optional<JSONValue> decode(const QByteArray &json);
    // Tests: `observer` runs on the thread that frees each such tree, just before (nullptr: none).
    static void observeLargeTreeFrees(void (*observer)());
    // Tests: the document size this thread's decoder keeps its buffers for between documents;
    // after a document larger than kKeptDecoderBytes it gives them back.
    static size_t decoderCapacity();
    static constexpr size_t kKeptDecoderBytes = 1024 * 1024;
    // Compact JSON text; fails (no value) when any number in the tree is not finite.
    std::optional<QByteArray> encode() const;

    // For QML: objects become QVariantMap, arrays QVariantList, null an invalid QVariant.
    QVariant toVariant() const;
    static JSONValue fromVariant(const QVariant &variant);

    static constexpr int kMaxDepth = 1024;

    friend bool operator==(const JSONValue &a, const JSONValue &b);
    friend bool operator!=(const JSONValue &a, const JSONValue &b) { return !(a == b); }
    friend size_t qHash(const JSONValue &value, size_t seed);

private:
    struct ArrayData;
    struct ObjectData;

    Kind m_kind = Kind::Null;
    union {
        bool m_bool;
        double m_number = 0;
    };
    QString m_string;
    std::shared_ptr<const ArrayData> m_array;
    std::shared_ptr<const ObjectData> m_object;

    friend class JSONBuilder;
};

struct JSONValue::Member
{
    QString key;
    JSONValue value;

    friend bool operator==(const Member &a, const Member &b) { return a.key == b.key && a.value == b.value; }
};

size_t qHash(const JSONValue &value, size_t seed = 0);

// Canonical equivalence of two texts: equal NFC forms.
bool canonicallyEqual(const QString &a, const QString &b);
// The NFC form, without work for text that cannot change.
QString canonicalForm(const QString &text);

template<>
struct std::hash<JSONValue>
{
    size_t operator()(const JSONValue &value) const noexcept { return qHash(value); }
};

Q_DECLARE_METATYPE(JSONValue)
