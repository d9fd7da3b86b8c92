#pragma once

// Trust in a development certificate authority, for running against the local stand-in. Only
// the run command names one (key "MivoraDevelopmentCA" of the bundle info file); a build without
// it trusts the system's roots alone. Verification always stays on.

#include "Core/JSONValue.h"

#include <QString>

// The development CA file the bundle info names, or empty (also for an unexpanded "$(" value).
QString developmentCAFile(const JSONValue &info);
// The same, from the bundle info file beside the executable.
QString developmentCAFile();

// Adds the PEM certificates of `caFile` to the default TLS configuration's roots; false when the
// file holds none.
bool trustDevelopmentCA(const QString &caFile);
// The file last trusted that way, empty when none: the player's own TLS stack reads it itself.
QString trustedDevelopmentCA();
