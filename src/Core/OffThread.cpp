#include "Core/OffThread.h"

#include <QCoreApplication>
#include <QThread>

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

void freeOffGUIThread(std::function<void()> job)
{
    QCoreApplication *application = QCoreApplication::instance();
    // While quitting the pool is being drained for the last time: free where we are.
    if (!application || QCoreApplication::closingDown() || QThread::currentThread() != application->thread()) {
        job();
        return;
    }
    workerPool().start(std::move(job));
}
