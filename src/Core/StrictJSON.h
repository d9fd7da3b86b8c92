#pragma once

// Strict readings for the JSON the app writes itself (library file, offline list).
//
// Unlike the lenient readings of JSONValue, each gives no value unless the member is present
// with exactly its JSON type, so a decoder can fail the whole value on the first bad member:
//   auto id = StrictJSON::integer(object, "id"); if (!id) return std::nullopt;

#include "Core/JSONValue.h"

#include <optional>

namespace StrictJSON {

std::optional<QString> string(const JSONValue &object, const char *key);
// An integral number that fits in 64 bits (3 and 3.0 do, 3.5 and 1e19 do not).
std::optional<qint64> integer(const JSONValue &object, const char *key);
// A finite number, integral or not.
std::optional<double> number(const JSONValue &object, const char *key);
std::optional<bool> boolean(const JSONValue &object, const char *key);

} // namespace StrictJSON
