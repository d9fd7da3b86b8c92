#pragma once

// Data rows for strict stored forms: a valid object spoiled one member at a time.

#include "Core/JSONValue.h"

#include <QStringList>

namespace BrokenMembers {

// Adds rows (column "json", a JSONValue) where one member of `valid` is missing, null,
// of another JSON type, or, for the members named in `integers`, a non-integral number
// or one beyond 64 bits.
void addRows(const JSONValue &valid, const QStringList &integers);

} // namespace BrokenMembers
