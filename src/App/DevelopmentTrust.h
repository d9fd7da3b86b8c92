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
// The same on a thread of its own, so that loading the TLS library and reading the file do not
// hold up the window. Once only, before any request: awaitDevelopmentTrust() then waits for it.
void trustDevelopmentCALater(const QString &caFile);
// Waits for the trust started by trustDevelopmentCALater (at once when none is under way); false
// when its file held no certificate.
bool awaitDevelopmentTrust();
// The file last trusted, empty when none (after waiting for one under way): the player's and the
// downloads' own TLS stacks read it themselves.
QString trustedDevelopmentCA();
