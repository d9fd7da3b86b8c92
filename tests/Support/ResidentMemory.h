#pragma once

// ResidentMemory: the process's resident size as the kernel counts it (Linux).
//
//   ResidentMemory::resetPeak();                        // the peak starts again from now
//   const qint64 before = ResidentMemory::bytes();
//   ... work ...
//   const qint64 cost = ResidentMemory::peakSinceReset() - before;
//   ResidentMemory::peak();                            // the whole run's, resets or not

#include <QByteArray>
#include <QFile>

#include <algorithm>

namespace ResidentMemory {

// A value of /proc/self/<file> ("status": "VmRSS:", "VmHWM:"; "smaps_rollup": "Pss:") in bytes,
// or -1.
inline qint64 statusBytes(const QByteArray &key, const char *file = "status")
{
    QFile status(QStringLiteral("/proc/self/%1").arg(QLatin1String(file)));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

inline qint64 bytes()
{
    return statusBytes("VmRSS:");
}

// The process's share of the pages it shares with others, counted in.
inline qint64 proportionalBytes()
{
    return statusBytes("Pss:", "smaps_rollup");
}

inline qint64 peakSinceReset()
{
    return statusBytes("VmHWM:");
}

// The highest peak before the last reset.
inline qint64 &earlierPeak()
{
    static qint64 peak = 0;
    return peak;
}

inline qint64 peak()
{
    return std::max(earlierPeak(), peakSinceReset());
}

// Brings the kernel's peak down to the present size; false where the kernel does not let it.
inline bool resetPeak()
{
    earlierPeak() = peak();
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace ResidentMemory
