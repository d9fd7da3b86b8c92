#include "UI/Artwork/PictureWork.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace PictureWorkers {

namespace {

std::atomic<bool> quitHasBegun{false};

// What the application object's end waits for jobs already running: a bounded decode is long
// done by then, work that hangs is left behind.
constexpr std::chrono::milliseconds kRunningJobsWait = std::chrono::seconds(3);

void dropQueuedJobs()
{
    quitHasBegun.store(true);
    pool().clear();
}

// Work still running as the process exits ends with it, there and then: no static destructor
// runs and no plugin is unloaded under it. Registered after nearly every static object was made,
// so it runs before their destructors.
void endIfWorkRuns(int status, void *)
{
    if (pool().waitForDone(0))
        return;
    std::fflush(nullptr);
    _exit(status);
}

// Runs first thing as the application object goes, before Qt's globals and the image plugins.
void stopForExit()
{
    dropQueuedJobs();
    if (!pool().waitForDone(int(kRunningJobsWait.count())))
        on_exit(endIfWorkRuns, nullptr);
}

} // namespace

QThreadPool &pool()
{
    // Left to the end of the process on purpose: destroying a pool waits for its jobs.
    static QThreadPool *const shared = [] {
        auto *made = new QThreadPool;
        made->setObjectName(QStringLiteral("PictureWork"));
        made->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 2, 4));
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

} // namespace PictureWorkers
