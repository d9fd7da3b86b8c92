#include "Core/PagePrefault.h"
#include "Support/EventLimit.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A fresh mapping: none of its pages is resident before it is touched. Its pages are the
// system's base pages whatever the transparent huge page setting, so a write faults one page in.
struct FreshPages
{
    explicit FreshPages(qsizetype size)
        : size(size), data(static_cast<char *>(mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE,
                                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)))
    {
        if (data != MAP_FAILED)
            madvise(data, size_t(size), MADV_NOHUGEPAGE);
    }
    ~FreshPages()
    {
        if (data != MAP_FAILED)
            munmap(data, size_t(size));
    }
    FreshPages(const FreshPages &) = delete;
    FreshPages &operator=(const FreshPages &) = delete;

    qsizetype pages() const { return size / sysconf(_SC_PAGESIZE); }

    const qsizetype size;
    char *const data;
};

// The page faults this thread has taken so far.
qint64 threadFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return qint64(usage.ru_minflt) + qint64(usage.ru_majflt);
}

// The faults this thread takes writing a byte at the start of each page.
qint64 faultsWritingEachPage(const FreshPages &buffer)
{
    const qsizetype page = sysconf(_SC_PAGESIZE);
    const qint64 before = threadFaults();
    for (qsizetype at = 0; at < buffer.size; at += page)
        reinterpret_cast<volatile char *>(buffer.data)[at] = 'x';
    return threadFaults() - before;
}

constexpr qsizetype kBufferBytes = 16 * 1024 * 1024;

} // namespace

class TestPagePrefault : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void pagesAreMadeResidentOffThisThread();
    void whatTheBufferHoldsStays();
    void stoppedBeforeItRunsTouchesNothing();
    void bufferUnderASliceIsLeftToItsWrites();
};

void TestPagePrefault::initTestCase()
{
#ifdef MADV_POPULATE_WRITE
    FreshPages probe(sysconf(_SC_PAGESIZE));
    if (madvise(probe.data, size_t(probe.size), MADV_POPULATE_WRITE) != 0)
        QSKIP("this kernel cannot make pages resident without writing them");
#else
    QSKIP("this system cannot make pages resident without writing them");
#endif
}

void TestPagePrefault::pagesAreMadeResidentOffThisThread()
{
    FreshPages buffer(kBufferBytes);
    QVERIFY(buffer.data != MAP_FAILED);
    PagePrefault prefault;
    prefault.start(buffer.data, buffer.size);
    QVERIFY(PagePrefault::pool().waitForDone(TestTime::eventLimitMs()));
    const qint64 faults = faultsWritingEachPage(buffer);
    // Without it every page faults here; a sanitized build also reads its shadow of the buffer.
    QVERIFY2(faults < buffer.pages() / 4, qPrintable(QString::number(faults)));
}

void TestPagePrefault::whatTheBufferHoldsStays()
{
    FreshPages buffer(kBufferBytes);
    QVERIFY(buffer.data != MAP_FAILED);
    const qsizetype written = kBufferBytes / 2 + 123;
    memset(buffer.data, 'a', size_t(written));
    PagePrefault prefault;
    // Not page-aligned on either end: only the whole pages inside are its to touch.
    prefault.start(buffer.data + 7, buffer.size - 7);
    QVERIFY(PagePrefault::pool().waitForDone(TestTime::eventLimitMs()));
    prefault.stop();
    const QByteArray held(buffer.data, buffer.size);
    QCOMPARE(held.count('a'), written);
    QCOMPARE(held.indexOf('a'), 0);
    QCOMPARE(held.lastIndexOf('a'), written - 1);
}

void TestPagePrefault::stoppedBeforeItRunsTouchesNothing()
{
    // The prefault's worker is busy, so the prefault waits there while it is stopped.
    QSemaphore busy;
    QSemaphore release;
    PagePrefault::pool().start([&] {
        busy.release();
        release.acquire();
    });
    const auto unblock = qScopeGuard([&] {
        release.release();
        PagePrefault::pool().waitForDone();
    });
    QVERIFY(busy.tryAcquire(1, TestTime::eventLimitMs()));
    FreshPages buffer(kBufferBytes);
    QVERIFY(buffer.data != MAP_FAILED);
    PagePrefault prefault;
    prefault.start(buffer.data, buffer.size);
    prefault.stop();
    release.release();
    QVERIFY(PagePrefault::pool().waitForDone(TestTime::eventLimitMs()));
    QVERIFY(faultsWritingEachPage(buffer) >= buffer.pages());
}

void TestPagePrefault::bufferUnderASliceIsLeftToItsWrites()
{
    // A reply of a few pages: no trip to the worker for it.
    FreshPages buffer(PagePrefault::kSliceBytes / 2);
    QVERIFY(buffer.data != MAP_FAILED);
    PagePrefault prefault;
    prefault.start(buffer.data, buffer.size);
    QVERIFY(PagePrefault::pool().waitForDone(TestTime::eventLimitMs()));
    QVERIFY(faultsWritingEachPage(buffer) >= buffer.pages());
}

QTEST_GUILESS_MAIN(TestPagePrefault)
#include "tst_PagePrefault.moc"
