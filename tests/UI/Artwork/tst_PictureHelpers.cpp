// Pictures decoded in helper processes. One hostile file of each kind (made by the stand-in's
// picture maker) is refused at no cost to the app, with an ordinary poster queued behind it still
// decoded; a helper that crashes mid-picture, or that a caller gives up, costs that picture
// alone, once; helpers beyond the first start only while pictures wait and end after a quiet
// spell (on a clock of the test's); the system-call filter and the limits of memory and CPU time hold once a helper is
// ready, and the limits without the filter where the kernel refuses it (a child started with
// "--unfiltered-child"); and helpers end with the app
// whether it quits with decodes running, crashes or is killed (children of this executable,
// started with "--app-child <how>", which this test adopts the orphans of).

#include "UI/Artwork/ArtworkDecoder.h"
#include "UI/Artwork/PictureHelpers.h"
#include "UI/Artwork/PictureWork.h"

#include "HostilePictures.h"
#include "Support/ChildProcess.h"
#include "Support/ManualClock.h"
#include "Support/ResidentMemory.h"
#include "Support/Running.h"
#include "Support/TestImages.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTest>

#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using PictureChannel::Action;

namespace {

const QSize kPosterBox(150, 225);

QByteArray poster()
{
    return TestImages::encoded(TestImages::filled({600, 900}, QColor(20, 200, 180)), "jpeg");
}

// A decode through the helpers as the app's loaders await one: on a picture thread, its limit on
// `clock`, the helper ended when the limit passes.
QCoro::Task<std::optional<PictureHelpers::Decoded>> decoding(QByteArray bytes, Clock &clock, Action action = Action::Decode)
{
    auto abandon = std::make_shared<PictureHelpers::Abandon>();
    PictureWork<std::optional<PictureHelpers::Decoded>> work(
        [bytes, abandon, action]() -> std::optional<PictureHelpers::Decoded> {
            if (action != Action::Decode) {
                PictureHelpers::testAction(action, bytes, abandon);
                return std::nullopt;
            }
            return PictureHelpers::decode(bytes, kPosterBox, ArtworkDecoder::maxPixelSize, abandon);
        },
        ArtworkDecoder::maxDecodeTime, clock, [abandon] { abandon->now(); });
    std::optional<std::optional<PictureHelpers::Decoded>> done = co_await work;
    co_return done ? std::move(*done) : std::nullopt;
}

// Gone: reaped by whoever is its parent, or by this test once it has adopted it.
bool gone(pid_t pid, bool &adopted)
{
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        adopted = true;
        return true;
    }
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The child's side: helpers busy with decodes that never end, their ids on one line, then the
// app ends as `how` says.
int appChild(int argc, char **argv, const char *how)
{
    QGuiApplication app(argc, argv);
    PictureHelpers::enableTestHooks();
    std::vector<std::unique_ptr<Running<std::optional<PictureHelpers::Decoded>>>> held;
    const int helpers = PictureWorkers::pool().maxThreadCount();
    for (int i = 0; i < helpers; ++i)
        held.push_back(std::make_unique<Running<std::optional<PictureHelpers::Decoded>>>(
            decoding(QByteArray::number(i), Clock::system(), Action::Hang)));
    if (!QTest::qWaitFor([helpers] { return PictureHelpers::running().size() == helpers; }, TestTime::eventLimitMs()))
        return 3;
    QByteArray line;
    for (const pid_t pid : PictureHelpers::running())
        line += QByteArray::number(pid) + ' ';
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
    if (std::strcmp(how, "crash") == 0)
        std::abort();
    if (std::strcmp(how, "killed") == 0) {
        for (;;)
            ::pause();
    }
    return 0; // quits with the decodes running
}

// The child's side: helpers whose filter the kernel refuses still decode, under their memory
// limit, and the app says so once. 0 when all of that holds.
int unfilteredChild(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    PictureHelpers::enableTestHooks(true);
    static int lines = 0;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        if (text.contains(u"without their system-call filter"))
            ++lines;
    });
    std::vector<std::unique_ptr<Running<std::optional<PictureHelpers::Decoded>>>> posters;
    for (int i = 0; i < PictureWorkers::pool().maxThreadCount(); ++i)
        posters.push_back(std::make_unique<Running<std::optional<PictureHelpers::Decoded>>>(
            decoding(poster(), Clock::system())));
    for (const auto &each : posters) {
        if (!each->wait() || !each->value())
            return 3;
    }
    if (PictureHelpers::running().size() < 2 || PictureHelpers::filtered() || PictureHelpers::memoryLimitMiB() <= 0)
        return 4;
    const auto opened = PictureHelpers::testAction(Action::OpenFile, QFile::encodeName(app.applicationFilePath()));
    if (!opened || opened->first != PictureChannel::Outcome::Opened)
        return 5;
    return lines == 1 ? 0 : 6;
}

} // namespace

class TestPictureHelpers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void hostilePicturesCostTheAppNothing_data();
    void hostilePicturesCostTheAppNothing();
    void crashMidPictureCostsThatPictureOnce();
    void givenUpDecodeEndsItsHelper();
    void helpersGrowWhilePicturesWaitAndEndOnceQuiet();
    void filterHoldsOnceReady();
    void limitsHold();
    void withoutTheFilterLimitsStillHold();
    void helpersEndWithTheApp_data();
    void helpersEndWithTheApp();
};

void TestPictureHelpers::initTestCase()
{
    PictureHelpers::enableTestHooks();
    // Helpers orphaned by a child app that dies come to this test, which can then tell whether
    // they ended.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

void TestPictureHelpers::hostilePicturesCostTheAppNothing_data()
{
    using namespace HostilePictures;
    QTest::addColumn<QByteArray>("bytes");
    // Each cost the app hundreds of MB or many seconds when it decoded pictures itself.
    QTest::newRow("PNG of 200 compressed texts of 1 MB") << textChunkPNG(200, 1'000'000);
    QTest::newRow("top-down BMP, 6900 x 6900, one data byte") << topDownBMP({6900, 6900});
    QTest::newRow("JPEG of 100000 empty APP1 segments") << manyMarkerJPEG(poster(), 100'000);
    QTest::newRow("animated WebP of 600000 frames") << manyFrameWebP(600'000);
    QTest::newRow("progressive JPEG of 100 scans") << manyScanJPEG({2504, 2512}, 100);
}

void TestPictureHelpers::hostilePicturesCostTheAppNothing()
{
    QFETCH(QByteArray, bytes);
    // As many copies as there are helpers, then the poster, queued behind them. The limit of each
    // wait is on a clock that stands still: only the helpers decide.
    ManualClock clock;
    const QByteArray ordinary = poster();
    ResidentMemory::resetPeak();
    const qint64 before = ResidentMemory::bytes();
    std::vector<std::unique_ptr<Running<std::optional<PictureHelpers::Decoded>>>> hostile;
    for (int i = 0; i < PictureWorkers::pool().maxThreadCount(); ++i)
        hostile.push_back(std::make_unique<Running<std::optional<PictureHelpers::Decoded>>>(decoding(bytes, clock)));
    Running<std::optional<PictureHelpers::Decoded>> behind(decoding(ordinary, clock));
    QVERIFY(behind.wait());
    QVERIFY(behind.value());
    QCOMPARE(behind.value()->image.size(), QSize(150, 225));
    for (const auto &each : hostile) {
        QVERIFY(each->wait());
        QVERIFY(!each->value());
    }
    // The poster's pixels and the bookkeeping, nothing of the decoders'.
    const qint64 grown = ResidentMemory::peakSinceReset() - before;
    QVERIFY2(grown < 16 * 1024 * 1024, qPrintable(QStringLiteral("the app grew by %1 MB").arg(grown >> 20)));
}

void TestPictureHelpers::crashMidPictureCostsThatPictureOnce()
{
    ManualClock clock;
    const int failedBefore = PictureHelpers::failures();
    const QByteArray picture = QByteArrayLiteral("a picture its helper dies of");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("a picture of .* bytes is refused: it ended on signal ABRT"));
    Running<std::optional<PictureHelpers::Decoded>> crashing(decoding(picture, clock, Action::AbortMidPicture));
    QVERIFY(crashing.wait());
    QCOMPARE(PictureHelpers::failures(), failedBefore + 1);
    // Its helper is replaced: the next picture decodes.
    Running<std::optional<PictureHelpers::Decoded>> next(decoding(poster(), clock));
    QVERIFY(next.wait());
    QVERIFY(next.value());
    // The same bytes again are refused at once, with no helper and no second line.
    QTest::failOnWarning(QRegularExpression("refused"));
    Running<std::optional<PictureHelpers::Decoded>> again(decoding(picture, clock, Action::AbortMidPicture));
    QVERIFY(again.wait());
    QCOMPARE(PictureHelpers::failures(), failedBefore + 1);
}

void TestPictureHelpers::givenUpDecodeEndsItsHelper()
{
    // A helper that spends no CPU time and never answers: the caller's limit ends it.
    ManualClock clock;
    const int failedBefore = PictureHelpers::failures();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("a picture of .* bytes is refused: it was given up"));
    Running<std::optional<PictureHelpers::Decoded>> hanging(decoding("a picture that never ends", clock, Action::Hang));
    QVERIFY(QTest::qWaitFor([] { return PictureHelpers::busy() == 1; }, TestTime::eventLimitMs()));
    clock.advance(ArtworkDecoder::maxDecodeTime);
    QVERIFY(hanging.wait());
    QCOMPARE(hanging.value(), std::nullopt);
    QTRY_COMPARE(PictureHelpers::failures(), failedBefore + 1);
    Running<std::optional<PictureHelpers::Decoded>> next(decoding(poster(), clock));
    QVERIFY(next.wait());
    QVERIFY(next.value());
}

void TestPictureHelpers::helpersGrowWhilePicturesWaitAndEndOnceQuiet()
{
    ManualClock clock;
    constexpr std::chrono::seconds spell(30);
    constexpr std::chrono::milliseconds tick(1);
    PictureHelpers::setQuietSpell(clock, spell);
    const auto restore = qScopeGuard([] { PictureHelpers::setQuietSpell(Clock::system(), PictureHelpers::kQuietSpell); });
    const int failedBefore = PictureHelpers::failures();
    const int most = PictureWorkers::pool().maxThreadCount();
    const auto oneAfterAnother = [&clock](int count) {
        for (int i = 0; i < count; ++i) {
            Running<std::optional<PictureHelpers::Decoded>> one(decoding(poster(), clock));
            if (!one.wait() || !one.value())
                return false;
        }
        return true;
    };
    // Whatever ran before, a quiet spell leaves one helper, and pictures one after another need
    // no more.
    QVERIFY(oneAfterAnother(1));
    clock.advance(spell);
    QCOMPARE(PictureHelpers::running().size(), 1);
    QVERIFY(oneAfterAnother(3));
    QCOMPARE(PictureHelpers::running().size(), 1);

    // Pictures that wait for a helper start more, up to one per picture thread.
    std::vector<std::unique_ptr<Running<std::optional<PictureHelpers::Decoded>>>> held;
    for (int i = 0; i < most; ++i)
        held.push_back(std::make_unique<Running<std::optional<PictureHelpers::Decoded>>>(
            decoding(QByteArray::number(i), clock, Action::Hold)));
    QTRY_VERIFY(PictureHelpers::running().size() == most && PictureHelpers::busy() == most);
    const QList<pid_t> grown = PictureHelpers::running();
    for (const pid_t helper : grown)
        QCOMPARE(::kill(helper, SIGUSR1), 0);
    for (const auto &each : held)
        QVERIFY(each->wait());
    QCOMPARE(PictureHelpers::busy(), 0);

    // A picture within the spell starts it again; once it has passed, the helpers beyond the
    // first end, and are reaped.
    clock.advance(spell - tick);
    QCOMPARE(PictureHelpers::running().size(), most);
    QVERIFY(oneAfterAnother(1));
    clock.advance(spell - tick);
    QCOMPARE(PictureHelpers::running().size(), most);
    clock.advance(tick);
    QCOMPARE(PictureHelpers::running().size(), 1);
    QVERIFY(grown.contains(PictureHelpers::running().constFirst()));
    for (const pid_t helper : grown) {
        if (helper != PictureHelpers::running().constFirst())
            QCOMPARE(::waitpid(helper, nullptr, WNOHANG), -1);
    }
    QCOMPARE(PictureHelpers::failures(), failedBefore);
    QVERIFY(oneAfterAnother(1));
}

void TestPictureHelpers::filterHoldsOnceReady()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    const std::optional<std::pair<PictureChannel::Outcome, int>> opened =
        PictureHelpers::testAction(Action::OpenFile, QFile::encodeName(file.fileName()));
    QVERIFY(opened);
    QVERIFY(PictureHelpers::filtered());
    QCOMPARE(int(opened->first), int(PictureChannel::Outcome::NotOpened));
    QCOMPARE(opened->second, EPERM);
}

void TestPictureHelpers::limitsHold()
{
    // The kernel's, in every build (the helper is never built with the sanitizers).
    const auto allocating = [](int mebibytes) {
        return PictureHelpers::testAction(Action::Allocate, QByteArray::number(mebibytes));
    };
    const auto some = allocating(32);
    QVERIFY(some);
    QCOMPARE(int(some->first), int(PictureChannel::Outcome::Allocated));
    const int limit = PictureHelpers::memoryLimitMiB();
    QVERIFY(limit > 0);
    const auto more = allocating(limit);
    QVERIFY(more);
    QCOMPARE(int(more->first), int(PictureChannel::Outcome::NotAllocated));

    const int failedBefore = PictureHelpers::failures();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("a picture of .* bytes is refused: it took more than its CPU time"));
    QVERIFY(!PictureHelpers::testAction(Action::Spin, "spin"));
    QCOMPARE(PictureHelpers::failures(), failedBefore + 1);
}

void TestPictureHelpers::withoutTheFilterLimitsStillHold()
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    ChildProcess::endWithTest(child);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--unfiltered-child")});
    QVERIFY(child.waitForStarted());
    QVERIFY(child.waitForFinished(TestTime::eventLimitMs()));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

void TestPictureHelpers::helpersEndWithTheApp_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the app quits with decodes running") << "quit";
    QTest::newRow("the app crashes") << "crash";
    QTest::newRow("the app is killed") << "killed";
}

void TestPictureHelpers::helpersEndWithTheApp()
{
    QFETCH(QString, how);
    QProcess child;
    ChildProcess::endWithTest(child);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--app-child"), how});
    QVERIFY(child.waitForStarted());
    QVERIFY(child.waitForReadyRead(TestTime::eventLimitMs()));
    QList<pid_t> helpers;
    for (const QByteArray &each : child.readLine().trimmed().split(' '))
        helpers.append(pid_t(each.toLongLong()));
    QVERIFY(!helpers.isEmpty());
    if (how == u"killed")
        child.kill();
    QVERIFY(child.waitForFinished(TestTime::eventLimitMs()));
    if (how == u"quit") {
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
    for (const pid_t helper : std::as_const(helpers)) {
        bool adopted = false;
        QTRY_VERIFY(gone(helper, adopted));
        // A quitting app ends and reaps its helpers itself; one that dies leaves them to end on
        // their own, and they do.
        QCOMPARE(adopted, how != u"quit");
    }
}

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "--app-child") == 0)
        return appChild(argc, argv, argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "--unfiltered-child") == 0)
        return unfilteredChild(argc, argv);
    QGuiApplication app(argc, argv);
    TestPictureHelpers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_PictureHelpers.moc"
