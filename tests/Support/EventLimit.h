#pragma once

// How long a test waits for an event before it calls it a hang: one generous limit for every
// wait (QTRY_*, Running::wait, awaited, signal spies, helpers' qWaitFor). A wait that ends as
// soon as its event comes costs nothing extra, so the limit never guesses the machine's speed;
// a hang is caught either way. Slow builds (the sanitizers) stretch it with the factor
// MIVORA_TEST_TIME_SCALE, which CTest passes to every test.
//
//   QVERIFY(spy.wait(TestTime::eventLimitMs()));
//   QVERIFY(run.wait());                        // Running's default is this limit

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <chrono>

namespace TestTime {

inline double scale()
{
    bool ok = false;
    const double factor = qgetenv("MIVORA_TEST_TIME_SCALE").toDouble(&ok);
    return ok && factor > 1 ? factor : 1.0;
}

// The limit of a wait for an event; a longer limit a test asks for is scaled and kept.
inline int eventLimitMs(int atLeast = 0)
{
    constexpr int kBase = 120'000;
    return int(std::max(kBase, atLeast) * scale());
}

inline std::chrono::milliseconds eventLimit(std::chrono::milliseconds atLeast = {})
{
    return std::chrono::milliseconds(eventLimitMs(int(atLeast.count())));
}

} // namespace TestTime
