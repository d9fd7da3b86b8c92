#pragma once

// FileTrap: a FIFO standing for a local file the app must never open. Hostile pictures name it;
// a test then checks that nobody did.
//
//   FileTrap trap;                      // in a temporary folder of its own
//   ... an SVG naming trap.path() goes through the app ...
//   QVERIFY(!trap.opened());
//
// A FIFO with no writer makes a blocking open() wait until one comes, so whoever tried to read it
// still holds it open when the test looks. opened() opens the write end without blocking: that
// fails with ENXIO exactly when no one has it open for reading. When someone does, the check
// closes its write end again, so the stuck reader goes on and reads an empty file.

#include <QString>
#include <QTemporaryDir>

class FileTrap
{
public:
    FileTrap();
    // The FIFO at `path` (made when missing), for a folder another process shares.
    explicit FileTrap(const QString &path);
    ~FileTrap();
    FileTrap(const FileTrap &) = delete;
    FileTrap &operator=(const FileTrap &) = delete;

    bool isValid() const { return m_valid; }
    QString path() const { return m_path; }
    // Someone holds the FIFO open for reading now (which the check also ends).
    bool opened() const;

private:
    QTemporaryDir m_folder;
    QString m_path;
    bool m_valid = false;
};
