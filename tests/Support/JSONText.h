#pragma once

// JSON fixtures written inline: parsed(R"({"id": 1})"). Invalid text aborts the test run,
// since it is a fault of the test itself.

#include "Core/JSONValue.h"

JSONValue parsed(const QByteArray &text);
