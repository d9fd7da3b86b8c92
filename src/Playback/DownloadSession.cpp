/*
 * Each new session registers its task id and optional error text with Qt's meta-type system, so
 * its signals can carry them.
 */
#include "Playback/DownloadSession.h"

DownloadSession::DownloadSession(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<DownloadSession::TaskId>("DownloadSession::TaskId");
    qRegisterMetaType<std::optional<QString>>();
}
