#pragma once

// LargeTreeFrees: the threads that free large decoded trees while it lives (one at a time).
//
//   LargeTreeFrees frees;
//   ... decode a large reply, drop it ...
//   workerPool().waitForDone();           // frees handed to a worker have run
//   QVERIFY(frees.count() > 0);
//   QVERIFY(!frees.anyOnGUIThread());

#include "Core/JSONValue.h"

#include <QCoreApplication>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

class LargeTreeFrees
{
public:
    LargeTreeFrees()
    {
        {
            QMutexLocker locker(&mutex());
            threads().clear();
        }
        JSONValue::observeLargeTreeFrees(&record);
    }
    ~LargeTreeFrees() { JSONValue::observeLargeTreeFrees(nullptr); }
    LargeTreeFrees(const LargeTreeFrees &) = delete;
    LargeTreeFrees &operator=(const LargeTreeFrees &) = delete;

    qsizetype count() const
    {
        QMutexLocker locker(&mutex());
        return threads().size();
    }

    bool anyOnGUIThread() const
    {
        QMutexLocker locker(&mutex());
        return threads().contains(QCoreApplication::instance()->thread());
    }

private:
    static void record()
    {
        QMutexLocker locker(&mutex());
        threads().append(QThread::currentThread());
    }
    static QMutex &mutex()
    {
        static QMutex lock;
        return lock;
    }
    static QList<QThread *> &threads()
    {
        static QList<QThread *> seen;
        return seen;
    }
};
