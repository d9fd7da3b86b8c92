/*
 * Builds bookmark fixtures and reads and writes whole files for tests; a failed write aborts the
 * run.
 */
#include "Support/LibraryFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

PlaybackBookmark bookmarkOf(qint64 animeID, qint64 episode, double position, double duration)
{
    Anime anime;
    anime.id = animeID;
    anime.title = QStringLiteral("Тайтл %1").arg(animeID);
    // The fixed time makes anything built from the same arguments identical on every run.
    return PlaybackBookmark{anime, episode, position, duration,
                            QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5, 600), Qt::UTC)};
}

QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &contents)
{
    // Parent folders are made first, so a path in a folder that does not exist yet can be written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
        qFatal("cannot write test file %s", qPrintable(path));
}
