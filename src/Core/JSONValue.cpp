/*
 * Implements JSONValue: leaf payloads live inline, while arrays and objects sit in shared
 * immutable blocks, so copies share them. decode() runs the thread's simdjson parser and a
 * per-thread JSONBuilder that turns the DOM into JSONValue nodes. The builder counts values as it
 * goes, and containers with many values below them get a deleter that frees them through
 * freeOffGUIThread. Documents that simdjson refuses only over a number pass a strict token check
 * and are then read by Qt's parser. Object keys are brought to NFC and sorted once at
 * construction, so operator[], contains(), equality and hashing rely on binary search and ordered
 * comparison. encode() writes compact text from that order, and toVariant()/fromVariant() bridge
 * to QML.
 */
#include "Core/JSONValue.h"

#include "Core/OffThread.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <string_view>
#include <array>
#include <cstring>
#include <string>

// Reached through a shared_ptr to const, so every copy of a JSONValue shares one list and none of
// them can change it.
struct JSONValue::ArrayData
{
    Array items;
};

struct JSONValue::ObjectData
{
    Members members; // sorted by key, keys unique and in NFC
};

namespace {

// operator[] returns a reference, so a miss needs an object that outlives the call; a chain like
// v["a"]["b"] reads through this static when "a" is absent.
const JSONValue &nullValue()
{
    static const JSONValue value{};
    return value;
}

// Serves items() and members() on values of other kinds, for the same reason as nullValue().
const JSONValue::Array &emptyArray()
{
    static const JSONValue::Array value{};
    return value;
}

const JSONValue::Members &emptyMembers()
{
    static const JSONValue::Members value{};
    return value;
}

// No character below U+0300 takes part in canonical composition or decomposition, so such
// text is already in NFC (and in every other normal form).
bool mayChangeUnderNormalization(const QString &text)
{
    // QString holds UTF-16 units, so the data is scanned as char16_t; surrogate units are far
    // above 0x300, so any text outside the BMP takes the normalizing road.
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *end = p + text.size();
    for (; p != end; ++p) {
        if (*p >= 0x300)
            return true;
    }
    return false;
}

// Stable sort, then keep the last of each run of equal keys (later members win).
JSONValue::Members sortedUnique(JSONValue::Members members)
{
    // Keys are normalized before sorting, so a decomposed "e"+U+0301 and a precomposed "é" become
    // the same key and merge below.
    for (auto &member : members)
        member.key = canonicalForm(member.key);
    // A stable sort keeps input order among equal keys, which is what lets the loop keep the last
    // one: [b:1, a:2, b:3] sorts to [a:2, b:1, b:3] and ends as [a:2, b:3].
    std::stable_sort(members.begin(), members.end(),
                     [](const JSONValue::Member &a, const JSONValue::Member &b) { return a.key < b.key; });
    JSONValue::Members result;
    result.reserve(members.size());
    for (auto &member : members) {
        if (!result.isEmpty() && result.last().key == member.key)
            result.last().value = std::move(member.value);
        else
            result.append(std::move(member));
    }
    return result;
}

const JSONValue::Member *findMember(const JSONValue::Members &members, const QString &key)
{
    // Binary search, so `members` must already be sorted and `key` already in NFC; every caller
    // passes canonicalForm(key).
    auto it = std::lower_bound(members.cbegin(), members.cend(), key,
                               [](const JSONValue::Member &m, const QString &k) { return m.key < k; });
    if (it != members.cend() && it->key == key)
        return &*it;
    return nullptr;
}

bool isIntegral(double value)
{
    // nearbyint leaves infinities unchanged, so they count as integral; NaN is never equal to
    // itself and counts as not integral.
    return value == std::nearbyint(value);
}

// Shortest round-trip digits of a finite, non-integral number, written the way the text
// reading wants them: plain decimal, or exponent form (1e-05) below 0.0001.
QString fractionText(double value)
{
    char buffer[64];
    if (std::isnan(value))
        return QStringLiteral("nan");
    // Example: 0.00005 gives "5e-05" and -0.00005 gives "-5e-05"; zero is integral and never
    // reaches here.
    if (std::fabs(value) < 0.0001) {
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
        Q_UNUSED(ec);
        // to_chars writes "1e-05" already with at least two exponent digits.
        return QString::fromLatin1(buffer, end - buffer);
    }
    // Shortest fixed digits: 0.5 gives "0.5", 123.25 gives "123.25".
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    Q_UNUSED(ec);
    return QString::fromLatin1(buffer, end - buffer);
}

locale_t cLocale()
{
    // One C locale for the process, created on first use, so strtod_l reads '.' as the decimal
    // point whatever locale the process has set.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

// The whole text must be one floating-point number in C syntax, nothing around it.
std::optional<double> parseCNumber(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QByteArray bytes = text.toUtf8();
    if (bytes.contains('\0'))
        return std::nullopt;
    const unsigned char first = static_cast<unsigned char>(bytes.front());
    // strtod skips leading white space; the reading does not.
    if (first == ' ' || (first >= '\t' && first <= '\r'))
        return std::nullopt;
    char *end = nullptr;
    // strtod_l also accepts C forms such as hexadecimal floats, "inf" and "nan", so those texts
    // read as numbers.
    const double value = strtod_l(bytes.constData(), &end, cLocale());
    // Fails when nothing was read ("abc") or when something follows the number ("12px" stops at
    // 'p').
    if (end == bytes.constData() || end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

size_t combine(size_t seed, size_t value)
{
    // The order of calls matters, so an array's hash depends on the order of its elements.
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

} // namespace

QString canonicalForm(const QString &text)
{
    // Text with no unit at or above U+0300 is returned as is, without a normalization pass.
    if (!mayChangeUnderNormalization(text))
        return text;
    return text.normalized(QString::NormalizationForm_C);
}

bool canonicallyEqual(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    // Both texts are already in every normal form and differ, so normalizing cannot make them
    // equal.
    if (!mayChangeUnderNormalization(a) && !mayChangeUnderNormalization(b))
        return false;
    return canonicalForm(a) == canonicalForm(b);
}

JSONValue::JSONValue(bool value) : m_kind(Kind::Bool)
{
    m_bool = value;
}

JSONValue::JSONValue(double value) : m_kind(Kind::Number)
{
    m_number = value;
}

JSONValue::JSONValue(const QString &value) : m_kind(Kind::String), m_string(value) {}

JSONValue::JSONValue(const Array &items)
    : m_kind(Kind::Array), m_array(std::make_shared<const ArrayData>(ArrayData{items}))
{
}

// Sorting and merging here keeps the ObjectData rule for every object built from a member list.
JSONValue::JSONValue(const Members &members)
    : m_kind(Kind::Object), m_object(std::make_shared<const ObjectData>(ObjectData{sortedUnique(members)}))
{
}

// Goes through the Members constructor, so {{"a", 1}, {"a", 2}} gives a single member a = 2.
JSONValue JSONValue::object(std::initializer_list<std::pair<QString, JSONValue>> members)
{
    Members list;
    list.reserve(qsizetype(members.size()));
    for (const auto &[key, value] : members)
        list.append(Member{key, value});
    return JSONValue(list);
}

JSONValue JSONValue::array(std::initializer_list<JSONValue> items)
{
    return JSONValue(Array(items));
}

const JSONValue &JSONValue::operator[](const QString &key) const
{
    if (m_kind != Kind::Object)
        return nullValue();
    // Stored keys are in NFC, so the looked-up key is brought to NFC too before the binary search.
    const Member *member = findMember(m_object->members, canonicalForm(key));
    return member ? member->value : nullValue();
}

bool JSONValue::contains(const QString &key) const
{
    return m_kind == Kind::Object && findMember(m_object->members, canonicalForm(key)) != nullptr;
}

QString JSONValue::string() const
{
    switch (m_kind) {
    case Kind::String:
        return m_string;
    case Kind::Number:
        if (isIntegral(m_number)) {
            // DBL_MAX written with "%.0f" has 309 digits, so 400 bytes hold any finite integral
            // value; 3.0 gives "3", and 1e20 gives twenty-one digits with no exponent.
            char buffer[400];
            const int length = std::snprintf(buffer, sizeof buffer, "%.0f", m_number);
            return QString::fromLatin1(buffer, length);
        }
        return fractionText(m_number);
    case Kind::Bool:
        // Booleans read as "1" and "0", so integer() and number() give 1 and 0 for them through
        // the text road.
        return m_bool ? QStringLiteral("1") : QStringLiteral("0");
    case Kind::Object:
    case Kind::Array:
    case Kind::Null:
        // Containers and null read as empty text, which number() then turns into 0.
        break;
    }
    return QString();
}

double JSONValue::number() const
{
    if (m_kind == Kind::Number)
        return m_number;
    // A string "12" gives 12, true gives 1 through "1", and null gives 0 because its empty text
    // fails to parse.
    return parseCNumber(string()).value_or(0);
}

qint64 JSONValue::integer() const
{
    const double value = number();
    // Non-finite values and any magnitude of at least 2^63 give 0, since the cast would leave the
    // qint64 range.
    if (!std::isfinite(value) || std::fabs(value) >= 9223372036854775808.0)
        return 0;
    // Truncates toward zero: "42.9" gives 42 and "-3.7" gives -3.
    return static_cast<qint64>(std::trunc(value));
}

bool JSONValue::boolean() const
{
    if (m_kind == Kind::Bool)
        return m_bool;
    // Case-insensitive, so "TRUE" and "Yes" are true; the number 1.0 reads "1" and is true, while
    // 2 reads "2" and is false.
    const QString text = string().toLower();
    return text == u"1" || text == u"true" || text == u"yes";
}

std::optional<QString> JSONValue::asString() const
{
    if (m_kind == Kind::String)
        return m_string;
    return std::nullopt;
}

std::optional<double> JSONValue::asNumber() const
{
    if (m_kind == Kind::Number)
        return m_number;
    return std::nullopt;
}

std::optional<bool> JSONValue::asBool() const
{
    if (m_kind == Kind::Bool)
        return m_bool;
    return std::nullopt;
}

const JSONValue::Array &JSONValue::items() const
{
    // The reference points into the shared data, so it stays valid only while this value (or a
    // copy of it) lives.
    return m_kind == Kind::Array ? m_array->items : emptyArray();
}

const JSONValue::Members &JSONValue::members() const
{
    return m_kind == Kind::Object ? m_object->members : emptyMembers();
}

QStringList JSONValue::keys() const
{
    QStringList result;
    for (const Member &member : members())
        result.append(member.key);
    return result;
}

qsizetype JSONValue::size() const
{
    if (m_kind == Kind::Array)
        return m_array->items.size();
    if (m_kind == Kind::Object)
        return m_object->members.size();
    return 0;
}

JSONValue JSONValue::inserting(const QString &key, const JSONValue &value) const
{
    // The appended member is last, and the constructor keeps the last of equal keys, so an
    // existing key is replaced and the new key is normalized.
    Members list = members();
    list.append(Member{key, value});
    return JSONValue(list);
}

JSONValue JSONValue::removing(const QString &key) const
{
    const QString canonical = canonicalForm(key);
    Members list = members();
    // Compares against the NFC form, as stored keys are in NFC.
    list.removeIf([&](const Member &member) { return member.key == canonical; });
    return JSONValue(list);
}

bool operator==(const JSONValue &a, const JSONValue &b)
{
    if (a.m_kind != b.m_kind)
        return false;
    switch (a.m_kind) {
    case JSONValue::Kind::Object:
        // Copies that share one block compare by pointer; otherwise the sorted member lists are
        // compared, so objects built in different member orders are equal.
        return a.m_object == b.m_object || a.m_object->members == b.m_object->members;
    case JSONValue::Kind::Array:
        return a.m_array == b.m_array || a.m_array->items == b.m_array->items;
    case JSONValue::Kind::String:
        return canonicallyEqual(a.m_string, b.m_string);
    case JSONValue::Kind::Number:
        // Plain double equality: 0.0 equals -0.0, and NaN equals nothing, itself included.
        return a.m_number == b.m_number;
    case JSONValue::Kind::Bool:
        return a.m_bool == b.m_bool;
    case JSONValue::Kind::Null:
        return true;
    }
    return false;
}

size_t qHash(const JSONValue &value, size_t seed)
{
    // The kind is mixed in first, so the string "1" and the number 1 hash differently.
    size_t h = combine(seed, size_t(value.m_kind));
    switch (value.m_kind) {
    case JSONValue::Kind::Object: {
        // Members are kept sorted, but the sum keeps the hash independent of order by design.
        size_t sum = 0;
        for (const auto &member : value.m_object->members)
            sum += combine(qHash(member.key), qHash(member.value));
        return combine(h, sum);
    }
    case JSONValue::Kind::Array:
        h = combine(h, size_t(value.m_array->items.size()));
        for (const auto &item : value.m_array->items)
            h = combine(h, qHash(item));
        return h;
    case JSONValue::Kind::String:
        return combine(h, qHash(canonicalForm(value.m_string)));
    case JSONValue::Kind::Number:
        // 0.0 and -0.0 compare equal, so both are hashed as 0.0 to keep equal values on equal
        // hashes.
        return combine(h, qHash(value.m_number == 0 ? 0.0 : value.m_number));
    case JSONValue::Kind::Bool:
        return combine(h, size_t(value.m_bool));
    case JSONValue::Kind::Null:
        return h;
    }
    return h;
}

// ---- decoding ----

namespace {

// Atomic because a test can set it while a worker thread reads it during a free.
std::atomic<void (*)()> largeTreeFreeObserver{nullptr};

} // namespace

void JSONValue::observeLargeTreeFrees(void (*observer)())
{
    largeTreeFreeObserver.store(observer);
}

class JSONBuilder
{
public:
    // Replies repeat the same member names, and many short values ("tv", "ongoing", "1"), in
    // every object; one QString per distinct text spares an allocation and a conversion for
    // every repeat.
    QString shared(std::string_view text)
    {
        // A direct-mapped cache: a collision only costs a conversion.
        size_t h = text.size();
        const size_t head = std::min<size_t>(text.size(), 8);
        for (size_t i = 0; i < head; ++i)
            h = h * 131 + static_cast<unsigned char>(text[i]);
        if (text.size() > 8)
            h = h * 131 + static_cast<unsigned char>(text.back());
        Slot &slot = m_slots[h % kSlots];
        // A hit hands back the cached QString, which shares its data with earlier uses.
        if (slot.bytes.size() == text.size() && std::memcmp(slot.bytes.data(), text.data(), text.size()) == 0)
            return slot.text;
        // A miss overwrites the slot, so the newest text of each slot is the one kept.
        slot.bytes.assign(text);
        slot.text = QString::fromUtf8(text.data(), qsizetype(text.size()));
        return slot.text;
    }

    // Decoded containers: one whose values below it number at least kHandedOverValues is freed
    // off the GUI thread, since freeing a tree takes about as long as building it.
    static JSONValue arrayValue(JSONValue::Array items, qsizetype values)
    {
        JSONValue out;
        out.m_kind = JSONValue::Kind::Array;
        JSONValue::ArrayData data{std::move(items)};
        // Example: an array of 5000 numbers counts 5001 values including itself, so it gets the
        // HandedOver deleter; an array of 10 numbers is made with make_shared.
        if (values >= kHandedOverValues)
            out.m_array.reset(new JSONValue::ArrayData(std::move(data)), HandedOver<JSONValue::ArrayData>());
        else
            out.m_array = std::make_shared<const JSONValue::ArrayData>(std::move(data));
        return out;
    }

    static JSONValue objectValue(JSONValue::Members sortedMembers, qsizetype values)
    {
        JSONValue out;
        out.m_kind = JSONValue::Kind::Object;
        JSONValue::ObjectData data{std::move(sortedMembers)};
        if (values >= kHandedOverValues)
            out.m_object.reset(new JSONValue::ObjectData(std::move(data)), HandedOver<JSONValue::ObjectData>());
        else
            out.m_object = std::make_shared<const JSONValue::ObjectData>(std::move(data));
        return out;
    }

    static constexpr qsizetype kHandedOverValues = 4096;
    // A long text counts as the values that take as long to free: its memory goes page by page.
    static qsizetype textWeight(qsizetype length) { return length / 256; }

    bool build(simdjson::dom::element element, JSONValue &out, int depth)
    {
        // The depth check runs before counting, so a document nested past kMaxDepth is refused as
        // a whole.
        if (depth > JSONValue::kMaxDepth)
            return false;
        ++m_values;
        using simdjson::dom::element_type;
        switch (element.type()) {
        case element_type::NULL_VALUE:
            out = JSONValue();
            return true;
        case element_type::BOOL:
            out = JSONValue(bool(element.get_bool().value_unsafe()));
            return true;
        case element_type::INT64:
            // Integers are kept as doubles, so magnitudes above 2^53 are rounded to the nearest
            // double.
            out = JSONValue(double(element.get_int64().value_unsafe()));
            return true;
        case element_type::UINT64:
            out = JSONValue(double(element.get_uint64().value_unsafe()));
            return true;
        case element_type::DOUBLE:
            out = JSONValue(element.get_double().value_unsafe());
            return true;
        case element_type::STRING: {
            std::string_view text = element.get_string().value_unsafe();
            m_values += textWeight(qsizetype(text.size()));
            // Only texts of up to 24 bytes go through the cache; longer ones are converted
            // directly.
            out = JSONValue(text.size() <= 24 ? shared(text) : QString::fromUtf8(text.data(), qsizetype(text.size())));
            return true;
        }
        case element_type::ARRAY: {
            simdjson::dom::array array = element.get_array().value_unsafe();
            const qsizetype before = m_values;
            JSONValue::Array items;
            // The list is sized first and each child is built into its own slot, so children are
            // never moved after they are built.
            items.resize(qsizetype(array.size()));
            qsizetype i = 0;
            for (simdjson::dom::element child : array) {
                // On failure the partly built list is dropped and the whole decode fails.
                if (!build(child, items[i++], depth + 1))
                    return false;
            }
            out = arrayValue(std::move(items), m_values - before);
            return true;
        }
        case element_type::OBJECT: {
            simdjson::dom::object object = element.get_object().value_unsafe();
            const qsizetype before = m_values;
            JSONValue::Members members;
            members.reserve(qsizetype(object.size()));
            bool sorted = true;
            for (simdjson::dom::key_value_pair field : object) {
                JSONValue::Member member;
                member.key = shared(field.key);
                if (!build(field.value, member.value, depth + 1))
                    return false;
                // Any pair not strictly increasing clears the flag, so both out-of-order keys and
                // repeated keys take the sortedUnique road.
                if (sorted && !members.isEmpty() && !(members.last().key < member.key))
                    sorted = false;
                members.append(std::move(member));
            }
            // The fast road needs strictly sorted keys that normalization cannot change:
            // {"a":1,"b":2} is kept as read, while {"b":1,"a":2} or {"a":1,"a":2} is sorted and
            // merged.
            out = objectValue(sorted && allCanonical(members) ? std::move(members) : sortedUnique(std::move(members)),
                              m_values - before);
            return true;
        }
        }
        // Reached only for an element type that none of the cases above handles; the decode then
        // fails.
        return false;
    }

private:
    template<typename Data>
    struct HandedOver
    {
        // The pointer is captured by value, and the observer is loaded when the free actually
        // runs, not when the deleter was made.
        void operator()(const Data *data) const
        {
            freeOffGUIThread([data] {
                if (const auto observer = largeTreeFreeObserver.load())
                    observer();
                delete data;
            });
        }
    };

    struct Slot
    {
        std::string bytes;
        QString text;
    };
    // Values built so far: a container's count is the difference across its children.
    qsizetype m_values = 0;
    static constexpr size_t kSlots = 512;
    // 512 slots per builder; the builder lives in a thread_local, so each thread keeps its own
    // cache.
    std::array<Slot, kSlots> m_slots;

    static bool allCanonical(const JSONValue::Members &members)
    {
        return std::none_of(members.cbegin(), members.cend(),
                            [](const JSONValue::Member &m) { return mayChangeUnderNormalization(m.key); });
    }
};

namespace {

// The slow road for documents whose only fault, to simdjson, is an integer beyond 64 bits:
// such a number is valid JSON and reads as the nearest double. `values` counts what is built.
std::optional<JSONValue> fromQt(const QJsonValue &value, int depth, qsizetype &values)
{
    if (depth > JSONValue::kMaxDepth)
        return std::nullopt;
    ++values;
    switch (value.type()) {
    case QJsonValue::Null:
        return JSONValue();
    case QJsonValue::Bool:
        return JSONValue(value.toBool());
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // A number too large for a double is refused rather than kept as infinity, which encode()
        // could not write.
        if (!std::isfinite(number))
            return std::nullopt;
        return JSONValue(number);
    }
    case QJsonValue::String: {
        const QString text = value.toString();
        if (!text.isValidUtf16())
            return std::nullopt;
        values += JSONBuilder::textWeight(text.size());
        return JSONValue(text);
    }
    case QJsonValue::Array: {
        const qsizetype before = values;
        JSONValue::Array items;
        for (const QJsonValue &item : value.toArray()) {
            auto converted = fromQt(item, depth + 1, values);
            if (!converted)
                return std::nullopt;
            items.append(std::move(*converted));
        }
        return JSONBuilder::arrayValue(std::move(items), values - before);
    }
    case QJsonValue::Object: {
        const qsizetype before = values;
        JSONValue::Members members;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!it.key().isValidUtf16())
                return std::nullopt;
            auto converted = fromQt(it.value(), depth + 1, values);
            if (!converted)
                return std::nullopt;
            members.append(JSONValue::Member{it.key(), std::move(*converted)});
        }
        // Always sorted and merged here, since the keys come from Qt in its own order and without
        // NFC.
        return JSONBuilder::objectValue(sortedUnique(std::move(members)), values - before);
    }
    case QJsonValue::Undefined:
        break;
    }
    return std::nullopt;
}

// Whether every number and every string escape of `json` follows the JSON grammar. Qt's
// parser takes "1." or "-.5" and unknown escapes such as "\q"; the slow road must not.
// Structure is left to Qt's parser; this only walks the tokens, once.
bool hasStrictTokens(const QByteArray &json)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto hexDigit = [&](char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    const char *p = json.constData();
    const char *const end = p + json.size();
    while (p < end) {
        const char c = *p;
        // Strings are skipped whole, so digits inside them are never taken for numbers.
        if (c == '"') {
            for (++p;; ++p) {
                if (p == end)
                    return false;
                if (*p == '"')
                    break;
                // A raw control character inside a string is invalid JSON, while Qt's parser would
                // take it.
                if (quint8(*p) < 0x20)
                    return false;
                if (*p != '\\')
                    continue;
                if (++p == end)
                    return false;
                if (*p == 'u') {
                    // p is on the 'u', so four hex digits need p[1] to p[4], that is at least five
                    // bytes left.
                    if (end - p < 5 || !hexDigit(p[1]) || !hexDigit(p[2]) || !hexDigit(p[3]) || !hexDigit(p[4]))
                        return false;
                    p += 4;
                } else if (!std::strchr("\"\\/bfnrt", *p) || *p == 0) {
                    return false;
                }
            }
            // Steps past the closing quote.
            ++p;
        } else if (c == '-' || digit(c)) {
            // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
            if (*p == '-')
                ++p;
            if (p == end || !digit(*p))
                return false;
            // A leading zero stands alone: in "01" the scan stops after the 0, and the delimiter
            // test below refuses the '1'.
            if (*p == '0')
                ++p;
            else
                while (p < end && digit(*p))
                    ++p;
            if (p < end && *p == '.') {
                ++p;
                if (p == end || !digit(*p))
                    return false;
                while (p < end && digit(*p))
                    ++p;
            }
            if (p < end && (*p == 'e' || *p == 'E')) {
                ++p;
                if (p < end && (*p == '+' || *p == '-'))
                    ++p;
                if (p == end || !digit(*p))
                    return false;
                while (p < end && digit(*p))
                    ++p;
            }
            // A number ends at a delimiter; "01" or "1.2.3" do not.
            if (p < end && (digit(*p) || *p == '.' || *p == 'e' || *p == 'E' || *p == '-' || *p == '+'))
                return false;
        } else {
            // Structure, white space and the letters of true, false and null are left to Qt's
            // parser.
            ++p;
        }
    }
    return true;
}

// One parser per thread: it keeps its buffers between documents of ordinary size.
simdjson::dom::parser &threadParser()
{
    // Kept for the thread's life, so ordinary replies reuse its buffers instead of reallocating
    // them.
    thread_local simdjson::dom::parser parser;
    return parser;
}

// Its buffers take about 15 times the document; a parser that grew past what ordinary replies
// need for one large document lets go of them once its tree is built (the heaps give the pages
// back when the large work ends, see heapWorkEnded()).
struct ParserShrinker
{
    ParserShrinker() = default;
    ParserShrinker(const ParserShrinker &) = delete;
    ParserShrinker &operator=(const ParserShrinker &) = delete;
    ~ParserShrinker()
    {
        simdjson::dom::parser &parser = threadParser();
        // A parser that stays within kKeptDecoderBytes keeps its buffers for the next document.
        if (parser.capacity() <= JSONValue::kKeptDecoderBytes)
            return;
        // Assigning a fresh parser releases the grown buffers.
        parser = simdjson::dom::parser();
    }
};

} // namespace

size_t JSONValue::decoderCapacity()
{
    return threadParser().capacity();
}

std::optional<JSONValue> JSONValue::decode(const QByteArray &json)
{
    simdjson::dom::parser &parser = threadParser();
    // Declared first: the shrink comes after the tree, which reads the parser's buffers.
    const ParserShrinker shrinker;
    simdjson::dom::element root;
    const simdjson::error_code error = parser.parse(json.constData(), size_t(json.size())).get(root);
    if (error == simdjson::NUMBER_ERROR) {
        // Structure and UTF-8 were checked before numbers, so only numbers remain in doubt.
        // Qt keeps the last of repeated keys too.
        if (!hasStrictTokens(json))
            return std::nullopt;
        QJsonParseError qtError;
        // The brackets let Qt read a document whose top level is a scalar, and the size check
        // refuses text that holds more than one value: "1,2" becomes a two-element array.
        const QJsonDocument document = QJsonDocument::fromJson("[" + json + "]", &qtError);
        if (qtError.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
            return std::nullopt;
        qsizetype values = 0;
        // The count starts at 0 for this tree, as the builder's running count belongs to the fast
        // road.
        return fromQt(document.array().first(), 0, values);
    }
    if (error != simdjson::SUCCESS)
        return std::nullopt;
    JSONValue value;
    // Kept with the parser, so its shared texts serve later replies of the same shape too.
    thread_local JSONBuilder builder;
    if (!builder.build(root, value, 0))
        return std::nullopt;
    return value;
}

// ---- encoding ----

namespace {

void appendString(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    const char *p = utf8.constData();
    const char *end = p + utf8.size();
    out.append('"');
    while (p != end) {
        // Copy the run that needs no escape in one go.
        const char *run = p;
        // Bytes at or above 0x80 belong to UTF-8 sequences and are copied unchanged, so non-ASCII
        // text is written without escapes.
        while (p != end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\')
            ++p;
        out.append(run, p - run);
        if (p == end)
            break;
        const unsigned char u = static_cast<unsigned char>(*p++);
        switch (u) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '\t': out.append("\\t", 2); break;
        case '\b': out.append("\\b", 2); break;
        case '\f': out.append("\\f", 2); break;
        default: {
            const char escape[6] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 0xF]};
            out.append(escape, 6);
        }
        }
    }
    out.append('"');
}

bool appendNumber(QByteArray &out, double value)
{
    if (!std::isfinite(value))
        return false;
    char buffer[400];
    std::to_chars_result result;
    // Integral values read best as plain digits; beyond 1e21 the exponent form is shorter.
    if (isIntegral(value) && std::fabs(value) < 1e21)
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    else
        result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
    return true;
}

bool appendValue(QByteArray &out, const JSONValue &value)
{
    switch (value.kind()) {
    case JSONValue::Kind::Object: {
        out.append('{');
        bool first = true;
        for (const auto &member : value.members()) {
            if (!first)
                out.append(',');
            first = false;
            appendString(out, member.key);
            out.append(':');
            if (!appendValue(out, member.value))
                return false;
        }
        out.append('}');
        return true;
    }
    case JSONValue::Kind::Array: {
        out.append('[');
        bool first = true;
        for (const auto &item : value.items()) {
            if (!first)
                out.append(',');
            first = false;
            if (!appendValue(out, item))
                return false;
        }
        out.append(']');
        return true;
    }
    case JSONValue::Kind::String:
        // The kind was checked, so the optional holds a value.
        appendString(out, *value.asString());
        return true;
    case JSONValue::Kind::Number:
        return appendNumber(out, *value.asNumber());
    case JSONValue::Kind::Bool:
        out.append(*value.asBool() ? "true" : "false");
        return true;
    case JSONValue::Kind::Null:
        out.append("null");
        return true;
    }
    return false;
}

} // namespace

std::optional<QByteArray> JSONValue::encode() const
{
    QByteArray out;
    // A first guess at the size, so small replies need no regrowth while appending.
    out.reserve(1024);
    if (!appendValue(out, *this))
        return std::nullopt;
    return out;
}

// ---- QML bridge ----

QVariant JSONValue::toVariant() const
{
    // Members are already sorted, and each value converts recursively, so nested containers become
    // nested maps and lists.
    switch (m_kind) {
    case Kind::Object: {
        QVariantMap map;
        for (const auto &member : m_object->members)
            map.insert(member.key, member.value.toVariant());
        return map;
    }
    case Kind::Array: {
        QVariantList list;
        list.reserve(m_array->items.size());
        for (const auto &item : m_array->items)
            list.append(item.toVariant());
        return list;
    }
    case Kind::String:
        return m_string;
    case Kind::Number:
        return m_number;
    case Kind::Bool:
        return m_bool;
    case Kind::Null:
        break;
    }
    return QVariant();
}

JSONValue JSONValue::fromVariant(const QVariant &variant)
{
    // A QVariant that already holds a JSONValue is returned as it is, without conversion.
    if (variant.canConvert<JSONValue>() && variant.metaType() == QMetaType::fromType<JSONValue>())
        return variant.value<JSONValue>();
    switch (variant.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return JSONValue();
    case QMetaType::Bool:
        return JSONValue(variant.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        // Every numeric type becomes a double, so integers beyond 2^53 are rounded.
        return JSONValue(variant.toDouble());
    case QMetaType::QString:
        return JSONValue(variant.toString());
    case QMetaType::QVariantMap: {
        Members members;
        const QVariantMap map = variant.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            members.append(Member{it.key(), fromVariant(it.value())});
        return JSONValue(members);
    }
    case QMetaType::QVariantList:
    // A QStringList converts to a list of QString variants, so each item becomes a JSON string.
    case QMetaType::QStringList: {
        Array items;
        for (const QVariant &item : variant.toList())
            items.append(fromVariant(item));
        return JSONValue(items);
    }
    default:
        // Other types go to the map or list road only when they cannot also convert to text;
        // anything else is kept as its text.
        if (variant.canConvert<QVariantMap>() && !variant.canConvert<QString>())
            return fromVariant(QVariant(variant.toMap()));
        if (variant.canConvert<QVariantList>() && !variant.canConvert<QString>())
            return fromVariant(QVariant(variant.toList()));
        return JSONValue(variant.toString());
    }
}
