#pragma once

// deliverPosted(): runs the event loop until everything posted to it so far has been
// delivered. Work a model defers to the event loop has then run, so a test can show that it
// did nothing without waiting for time to pass.
//
//   model.setMoreOnScreen(true);   // defers its decision
//   deliverPosted();
//   QVERIFY(!model.loading());

#include <QCoreApplication>
#include <QMetaObject>

inline void deliverPosted()
{
    bool delivered = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&delivered] { delivered = true; }, Qt::QueuedConnection);
    while (!delivered)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}
