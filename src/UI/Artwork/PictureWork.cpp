#include "UI/Artwork/PictureWork.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace PictureWorkers {

QThreadPool &pool()
{
    // Left to the end of the process on purpose: destroying a pool waits for its jobs.
    static QThreadPool *const shared = [] {
        auto *made = new QThreadPool;
        made->setObjectName(QStringLiteral("PictureWork"));
        made->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 2, 4));
        return made;
    }();
    return *shared;
}

QObject &mailbox()
{
    // Never deleted, so a late job can always post to it, even after the application has gone.
    static QObject *const shared = [] {
        auto *made = new QObject;
        if (QCoreApplication *app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        return made;
    }();
    return *shared;
}

} // namespace PictureWorkers
