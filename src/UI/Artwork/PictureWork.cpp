#include "UI/Artwork/PictureWork.h"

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

} // namespace PictureWorkers
