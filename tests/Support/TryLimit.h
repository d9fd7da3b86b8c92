#pragma once

// Included before every test source: the QTRY_* macros wait up to the suite's one event limit
// (Support/EventLimit.h) whatever limit their caller names, Qt's 5 s default included. A limit
// in a test is a guess at the machine's speed; a busy or sanitized machine overran them.

#include "Support/EventLimit.h"

#include <QtTest/qtestcase.h>

// Qt's version checks how much longer a failed wait would have needed by waiting twice as long
// again; at this limit that only delays the failure, so the wait ends at the limit.
#if !defined(QTRY_IMPL) || !defined(QTRY_LOOP_IMPL)
#error "QtTest's QTRY_* layout changed: review Support/TryLimit.h"
#endif
#undef QTRY_IMPL
#define QTRY_IMPL(expr, timeout) \
    const int qt_test_step = 50; \
    const int qt_test_timeoutValue = ::TestTime::eventLimitMs(timeout); \
    { QTRY_LOOP_IMPL(expr, qt_test_timeoutValue, qt_test_step) }
