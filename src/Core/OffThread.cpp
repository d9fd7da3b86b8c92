#include "Core/OffThread.h"

#include <QCoreApplication>
#include <QThread>

#include <malloc.h>

namespace {

void waitForWorkers();
void waitForLargeWork();

QThreadPool *makePool(int threads, void (*waitForIt)())
{
    auto *pool = new QThreadPool;
    pool->setMaxThreadCount(threads);
    // Its threads stay for the app's life: a thread that ends hands its allocator caches back to
    // the heaps under their locks, and these threads end right after the largest frees there are.
    pool->setExpiryTimeout(-1);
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

bool LargeWorkBudget::acquire(int share, const std::atomic<bool> &cancelled)
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [&] { return cancelled.load() || m_available >= share; });
    if (cancelled.load())
        return false;
    m_available -= share;
    return true;
}

void LargeWorkBudget::acquire(int share)
{
    const std::atomic<bool> never = false;
    acquire(share, never);
}

void LargeWorkBudget::release(int share)
{
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_available += share;
    }
    m_changed.notify_all();
}

int LargeWorkBudget::available() const
{
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_available;
}

void LargeWorkBudget::wake()
{
    // Taken, so that a waiter between its look at the flag and its sleep is not missed.
    { const std::lock_guard<std::mutex> guard(m_lock); }
    m_changed.notify_all();
}

LargeWorkBudget &largeWorkBudget()
{
    static LargeWorkBudget budget(int(kLargeWorkBudgetBytes / 1024));
    return budget;
}

std::atomic<int> &largeWorkWaiting()
{
    static std::atomic<int> waiting = 0;
    return waiting;
}

namespace {

std::atomic<int> heapWorkRunning = 0;

} // namespace

void heapWorkStarted()
{
    ++heapWorkRunning;
}

void heapWorkEnded()
{
    // Where it ended: a worker, never the GUI thread (but while quitting).
    if (--heapWorkRunning == 0)
        malloc_trim(0);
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
    heapWorkStarted();
    workerPool().start([job = std::move(job)]() mutable {
        job();
        job = nullptr;
        heapWorkEnded();
    });
}
