#include "Core/OffThread.h"

#include <QCoreApplication>
#include <QThread>

namespace {

void waitForWorkers();
void waitForLargeWork();

QThreadPool *makePool(int threads, void (*waitForIt)())
{
    auto *pool = new QThreadPool;
    pool->setMaxThreadCount(threads);
    // Before the application goes: no work may post to it afterwards.
    qAddPostRoutine(waitForIt);
    return pool;
}

QThreadPool *pool()
{
    static QThreadPool *const made = makePool(2, waitForWorkers);
    return made;
}

QThreadPool *largePool()
{
    // Two at a time at most, within the budget: two pages of megabytes side by side.
    static QThreadPool *const made = makePool(2, waitForLargeWork);
    return made;
}

void waitForWorkers()
{
    pool()->waitForDone();
}

void waitForLargeWork()
{
    largePool()->waitForDone();
}

} // namespace

QThreadPool &workerPool()
{
    return *pool();
}

QThreadPool &largeWorkPool()
{
    return *largePool();
}

QSemaphore &largeWorkBudget()
{
    static QSemaphore budget(int(kLargeWorkBudgetBytes / 1024));
    return budget;
}

std::atomic<int> &largeWorkWaiting()
{
    static std::atomic<int> waiting = 0;
    return waiting;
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
