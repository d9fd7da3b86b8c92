#include "UI/Artwork/PictureWork.h"

#include "UI/Artwork/PictureHelpers.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>

namespace PictureWorkers {

namespace {

std::atomic<bool> quitHasBegun{false};

void dropQueuedJobs()
{
    quitHasBegun.store(true);
    pool().clear();
}

// Runs first thing as the application object goes, before Qt's globals and the image plugins:
// nothing that runs then decodes in this process, and what does decode ends with its helper.
void stopForExit()
{
    dropQueuedJobs();
    PictureHelpers::endAll();
    pool().waitForDone();
}

} // namespace

QThreadPool &pool()
{
    // Left to the end of the process on purpose: destroying a pool waits for its jobs.
    static QThreadPool *const shared = [] {
        auto *made = new QThreadPool;
        made->setObjectName(QStringLiteral("PictureWork"));
        made->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 2, 4));
        // Its threads start picture helpers, which die with the thread that started them.
        made->setExpiryTimeout(-1);
        qAddPostRoutine(stopForExit);
        return made;
    }();
    return *shared;
}

QObject &mailbox()
{
    // Never deleted, so a late job can always post to it, even after the application has gone.
    static QObject *const shared = [] {
        auto *made = new QObject;
        if (QCoreApplication *app = QCoreApplication::instance()) {
            made->moveToThread(app->thread());
            QObject::connect(app, &QCoreApplication::aboutToQuit, made, dropQueuedJobs);
        }
        return made;
    }();
    return *shared;
}

bool quitting()
{
    return quitHasBegun.load();
}

void startHelpers()
{
    pool().start([] {
        if (!quitting())
            PictureHelpers::start();
    });
}

} // namespace PictureWorkers
