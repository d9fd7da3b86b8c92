#include "Core/OffThread.h"

#include <QCoreApplication>

namespace {

void waitForWorkers();

QThreadPool *makePool()
{
    auto *pool = new QThreadPool;
    pool->setMaxThreadCount(2);
    // Before the application goes: no work may post to it afterwards.
    qAddPostRoutine(waitForWorkers);
    return pool;
}

QThreadPool *pool()
{
    static QThreadPool *const made = makePool();
    return made;
}

void waitForWorkers()
{
    pool()->waitForDone();
}

} // namespace

QThreadPool &workerPool()
{
    return *pool();
}

void postToEventLoop(std::function<void()> callback)
{
    if (QCoreApplication *application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(callback), Qt::QueuedConnection);
}
