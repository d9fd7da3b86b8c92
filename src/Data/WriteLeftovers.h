#pragma once

// What an interrupted save of a file leaves beside it, and its removal. A save that holds
// "<file>.lock" while its QSaveFile writes (as QSettings does) leaves the lock behind when it
// is killed, and that lock tells its temporary file from the user's own files of the same shape.
//
//   removeWriteLeftovers(settings.fileName(), QDateTime::currentDateTimeUtc());   // at start-up

#include <QDateTime>
#include <QString>

// Removes the files named like `file` plus "." and six letters (a save's temporary file), only
// while the save's lock ("<file>.lock") is still there, stale, and only those written during
// that save; the lock goes with them. Another file of that shape ("s.ini.backup") stays, and so
// does one changed within the minute before `now`.
void removeWriteLeftovers(const QString &file, const QDateTime &now);
