#include "Core/PagePrefault.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

struct PagePrefault::Shared
{
    std::mutex lock;
    bool wanted = true;
};

// A thread of its own, so that making pages resident never holds back the workers' reading.
QThreadPool &PagePrefault::pool()
{
    static QThreadPool *const made = [] {
        auto *pool = new QThreadPool;
        pool->setMaxThreadCount(1);
        // Before the application goes: what is left of a slice ends soon after.
        qAddPostRoutine([] { PagePrefault::pool().waitForDone(); });
        return pool;
    }();
    return *made;
}

PagePrefault::PagePrefault(PagePrefault &&other) noexcept : m_shared(std::move(other.m_shared)) {}

PagePrefault &PagePrefault::operator=(PagePrefault &&other) noexcept
{
    if (this != &other) {
        stop();
        m_shared = std::move(other.m_shared);
    }
    return *this;
}

PagePrefault::~PagePrefault()
{
    stop();
}

void PagePrefault::start(char *data, qsizetype size)
{
    stop();
#ifdef MADV_POPULATE_WRITE
    // A buffer under one slice is filled before a worker would have reached it.
    if (!QCoreApplication::instance() || QCoreApplication::closingDown() || size < kSliceBytes)
        return;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (uintptr_t(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(data) + uintptr_t(size)) & ~(page - 1);
    if (end <= first)
        return;
    m_shared = std::make_shared<Shared>();
    pool().start([shared = m_shared, first, end] {
        for (uintptr_t at = first; at < end; at += uintptr_t(kSliceBytes)) {
            const std::lock_guard<std::mutex> guard(shared->lock);
            if (!shared->wanted)
                return;
            // Faults the pages in writable as a write would, without writing; a kernel that
            // does not know this advice refuses it, and the writes fault the pages in as before.
            if (madvise(reinterpret_cast<void *>(at), std::min(uintptr_t(kSliceBytes), end - at), MADV_POPULATE_WRITE) != 0)
                return;
        }
    });
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

void PagePrefault::stop()
{
    if (!m_shared)
        return;
    {
        const std::lock_guard<std::mutex> guard(m_shared->lock);
        m_shared->wanted = false;
    }
    m_shared.reset();
}
