/*
 * Makes a FIFO, then probes it with a non-blocking open of its write end to learn whether anyone
 * is reading it.
 */
#include "Support/FileTrap.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool makeFifo(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // An existing path counts only when it is already a FIFO; lstat does not follow a symlink
    // there, and a regular file fails.
    if (::lstat(name.constData(), &info) == 0)
        return S_ISFIFO(info.st_mode);
    return ::mkfifo(name.constData(), 0600) == 0;
}

} // namespace

FileTrap::FileTrap() : m_path(m_folder.filePath(QStringLiteral("trap.png")))
{
    m_valid = m_folder.isValid() && makeFifo(m_path);
}

FileTrap::FileTrap(const QString &path) : m_path(path)
{
    // The unused temporary folder is dropped, since this trap lives at the caller's path.
    m_folder.remove();
    m_valid = makeFifo(m_path);
}

FileTrap::~FileTrap()
{
    // Nobody may stay stuck on it once the test is over.
    opened();
}

bool FileTrap::opened() const
{
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno != ENXIO;
    ::close(fd);
    return true;
}
