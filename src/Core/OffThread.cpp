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

namespace {

// Never deleted, so a late job can always post to it, even after the application has gone.
QObject *mailbox()
{
    static QObject *const made = [] {
        auto *object = new QObject;
        if (QCoreApplication *application = QCoreApplication::instance())
            object->moveToThread(application->thread());
        return object;
    }();
    return made;
}

} // namespace

void postToEventLoop(std::function<void()> callback)
{
    QMetaObject::invokeMethod(mailbox(), std::move(callback), Qt::QueuedConnection);
}
