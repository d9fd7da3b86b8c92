#include "Data/WriteLeftovers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>

#include <chrono>

namespace {
// How long a write may hold its lock before other writers take it over as stale (QLockFile's
// default, which QSettings keeps).
constexpr std::chrono::milliseconds kLongestWrite = std::chrono::seconds(30);
}

void removeWriteLeftovers(const QString &file, const QDateTime &now)
{
    const QFileInfo saved(file);
    if (saved.fileName().isEmpty())
        return;
    // A write of the file takes "<file>.lock" before its temporary file exists and lets it go
    // after the rename, so an interrupted write leaves its lock behind. Taking that lock here also
    // means no other instance is writing now.
    const QString lockPath = saved.absoluteFilePath() + QStringLiteral(".lock");
    const QFileInfo lockInfo(lockPath);
    if (lockInfo.isSymLink() || !lockInfo.isFile())
        return;
    const QDateTime lockedAt = lockInfo.lastModified();
    QLockFile lock(lockPath);
    if (!lock.tryLock(0))
        return;
    const QDir folder = saved.absoluteDir();
    // The temporary file's name: the file's, a dot and six letters (never digits).
    const QRegularExpression leftover(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(saved.fileName()) + QStringLiteral("\\.[A-Za-z]{6}")));
    const QFileInfoList entries =
        folder.entryInfoList({saved.fileName() + QStringLiteral(".??????")},
                             QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !entry.isFile() || !leftover.match(entry.fileName()).hasMatch())
            continue;
        // Written by the write that left the lock: after the lock was taken, and within the time
        // after which any other writer would have taken the lock over as stale.
        const QDateTime written = entry.lastModified();
        if (written < lockedAt || lockedAt.msecsTo(written) > kLongestWrite.count())
            continue;
        if (written.secsTo(now) < 60)
            continue;
        QFile::remove(entry.filePath());
    }
}
