/*
 * Reads one member of a JSON object as a single type, giving nothing when that reading fails, so a
 * decoder can reject a whole value on its first bad member. integer and number narrow what
 * asNumber gives.
 */
#include "Core/StrictJSON.h"

#include <cmath>

namespace StrictJSON {

std::optional<QString> string(const JSONValue &object, const char *key)
{
    return object[key].asString();
}

std::optional<qint64> integer(const JSONValue &object, const char *key)
{
    const std::optional<double> value = object[key].asNumber();
    // NaN fails the trunc test because NaN never equals itself, and an infinity fails the range
    // test. 2^63 is excluded because it is the first double above qint64's maximum.
    if (!value || *value != std::trunc(*value) || *value < -9223372036854775808.0 || *value >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(*value);
}

std::optional<double> number(const JSONValue &object, const char *key)
{
    const std::optional<double> value = object[key].asNumber();
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

std::optional<bool> boolean(const JSONValue &object, const char *key)
{
    return object[key].asBool();
}

} // namespace StrictJSON
