#include "Core/Service/BodyParts.h"

#include "Support/EventLimit.h"
#include "Support/ResidentMemory.h"

#include <QIODevice>
#include <QTest>
#include <QThreadPool>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// A socket's read side: what was fed is available until it is read. Reading allocates nothing,
// so that the faults a read takes are the body's own.
class Arriving final : public QIODevice
{
public:
    Arriving() { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_pending.size() - m_at + QIODevice::bytesAvailable(); }
    void feed(const QByteArray &bytes)
    {
        m_pending = m_pending.mid(m_at) + bytes;
        m_at = 0;
    }

protected:
    qint64 readData(char *data, qint64 size) override
    {
        const qint64 n = std::min<qint64>(size, m_pending.size() - m_at);
        memcpy(data, m_pending.constData() + m_at, size_t(n));
        m_at += qsizetype(n);
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_pending;
    qsizetype m_at = 0;
};

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

qint64 threadFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return qint64(usage.ru_minflt) + qint64(usage.ru_majflt);
}

bool prefaultDone()
{
    return PagePrefault::pool().waitForDone(TestTime::eventLimitMs());
}

} // namespace

class TestBodyParts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void holdsWhatArrivedAndASliceAhead_data();
    void holdsWhatArrivedAndASliceAhead();
    void stalledRepliesCostWhatArrived();
    void fillingBodyIsWrittenIntoResidentPages();
};

void TestBodyParts::initTestCase()
{
    // Every part is a mapping of its own, fresh when it is made and gone when it is freed: what
    // a part costs is what it touched, whatever earlier tests freed.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
}

void TestBodyParts::holdsWhatArrivedAndASliceAhead_data()
{
    QTest::addColumn<qint64>("declared");
    QTest::addColumn<qint64>("arrived");
    QTest::addColumn<int>("piece");
    QTest::addColumn<qint64>("mostReserved");
    QTest::newRow("16 MiB declared, 1 000 bytes sent") << 16 * MiB << qint64(1000) << 1000 << 1000 + BodyParts::kAheadBytes;
    QTest::newRow("16 MiB declared, 3 MiB sent") << 16 * MiB << 3 * MiB << 64 * 1024 << 3 * MiB + BodyParts::kAheadBytes;
    QTest::newRow("a small body, part sent") << qint64(5000) << qint64(1000) << 1000 << qint64(5000);
    QTest::newRow("no length declared") << qint64(-1) << 2 * MiB << 64 * 1024 << 2 * MiB;
    QTest::newRow("shorter than sent") << qint64(1000) << qint64(3000) << 1500 << qint64(3000);
}

void TestBodyParts::holdsWhatArrivedAndASliceAhead()
{
    QFETCH(qint64, declared);
    QFETCH(qint64, arrived);
    QFETCH(int, piece);
    QFETCH(qint64, mostReserved);
    const QByteArray sent = pattern(qsizetype(arrived));
    Arriving socket;
    BodyParts body;
    for (qsizetype at = 0; at < sent.size(); at += piece) {
        socket.feed(sent.mid(at, piece));
        body.read(socket, declared);
        QVERIFY2(body.reservedBytes() <= body.size() + BodyParts::kAheadBytes, qPrintable(QString::number(body.reservedBytes())));
    }
    QCOMPARE(body.size(), arrived);
    QVERIFY2(body.reservedBytes() <= mostReserved, qPrintable(QString::number(body.reservedBytes())));
    QVERIFY(prefaultDone());
    QCOMPARE(BodyParts::joined(body.takeParts()), sent);
    QCOMPARE(body.reservedBytes(), 0);
}

void TestBodyParts::stalledRepliesCostWhatArrived()
{
    // Six replies that declare 16 MiB each, send 1 000 bytes and stall.
    constexpr int kReplies = 6;
    constexpr qint64 kSent = 1000;
    std::vector<std::unique_ptr<BodyParts>> bodies;
    Arriving socket;
    QVERIFY(prefaultDone());
    const qint64 before = ResidentMemory::bytes();
    for (int i = 0; i < kReplies; ++i) {
        bodies.push_back(std::make_unique<BodyParts>());
        socket.feed(pattern(kSent));
        bodies.back()->read(socket, 16 * MiB);
    }
    QVERIFY(prefaultDone());
    const qint64 cost = ResidentMemory::bytes() - before;
    // What arrived and the slice ahead of it, and a little room for the test's own pages.
    const qint64 most = kReplies * (kSent + BodyParts::kAheadBytes) + 4 * MiB;
    QVERIFY2(cost < most, qPrintable(QStringLiteral("%1 MiB").arg(double(cost) / MiB)));
}

void TestBodyParts::fillingBodyIsWrittenIntoResidentPages()
{
    // A body that fills: each piece is written into room made ready ahead of it, never into a
    // buffer grown (and copied) as it goes.
    constexpr qint64 kDeclared = 8 * MiB;
    constexpr int kPiece = 64 * 1024;
    const QByteArray sent = pattern(qsizetype(kDeclared));
    Arriving socket;
    BodyParts body;
    qint64 faults = 0;
    for (qsizetype at = 0; at < sent.size(); at += kPiece) {
        socket.feed(sent.mid(at, kPiece));
        // The slice ahead of a new part has been made ready by the time its bytes come.
        QVERIFY(prefaultDone());
        const qint64 before = threadFaults();
        body.read(socket, kDeclared);
        faults += threadFaults() - before;
    }
    QCOMPARE(body.size(), kDeclared);
    QCOMPARE(body.reservedBytes(), kDeclared);
    // Writing into fresh pages would fault once for every page; a sanitized build also writes its
    // shadow of each new part and reads the shadow of what it copies from.
    const qint64 pages = kDeclared / sysconf(_SC_PAGESIZE);
    QVERIFY2(faults < pages / 2, qPrintable(QString::number(faults)));
    QCOMPARE(BodyParts::joined(body.takeParts()), sent);
}

QTEST_GUILESS_MAIN(TestBodyParts)
#include "tst_BodyParts.moc"
