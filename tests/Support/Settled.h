#pragma once

// settled(session): runs the event loop until the code under test has nothing left in flight
// with the service: what it posted so far has run, and every request it sent has been answered
// and read (its reply deleted). What the server saw by then is all the code sends until
// something wakes it again (the clock, a user action), so "nothing more was sent" is shown
// without waiting for time to pass; if the code did send, the request is already counted.
//
//   m_clock.advance(14900ms);                           // the poll is not due yet
//   QVERIFY(settled(m_store->api().session()));
//   QCOMPARE(loads(), 1);
//
// `heldByServer` counts the requests the test server holds unanswered on purpose: their replies
// stay, and a further request held alike keeps the count above it, so the wait never ends.

#include "Support/EventLimit.h"
#include "Support/Posted.h"
#include "Support/SessionReplies.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QTimer>

// False only when more replies than `heldByServer` are still held at the event limit.
[[nodiscard]] inline bool settled(const ServiceSession &session, qsizetype heldByServer = 0)
{
    QDeadlineTimer deadline(TestTime::eventLimit());
    // Sleeps until an event comes; the tick wakes it to check the limit.
    QTimer tick;
    tick.start(50);
    for (;;) {
        deliverPosted();
        // Replies are deleted later; the test function runs outside any event loop of its own.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (SessionReplies::held(session) == heldByServer) {
            // Work that the last answers posted runs too, and may send again.
            deliverPosted();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (SessionReplies::held(session) == heldByServer)
                return true;
        }
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}
