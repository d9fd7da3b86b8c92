// Picture work off the GUI thread. Quitting while pictures are being worked on: a picture that
// names a FIFO, and a decode that never ends in its helper, never keep the process from exiting.
// Each such case runs in a child process (this executable, started with "--quit-child <case>
// <fifo>"), which quits with the work in flight. Decodes still queued when the application goes
// never start (a child started with "--exit-child"). Work running as the application goes is
// waited for (a child started with "--running-at-exit-child"). And a wait for picture work ends
// at its time limit.

#include "UI/Artwork/ArtworkDecoder.h"
#include "UI/Artwork/ArtworkLoader.h"
#include "UI/Artwork/PictureHelpers.h"
#include "UI/Artwork/PictureWork.h"

#include "Support/ChildProcess.h"

#include "Support/FileTrap.h"
#include "Support/ManualClock.h"
#include "Support/Running.h"
#include "Support/TestImages.h"
#include "Support/TestServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <cstring>
#include <vector>


namespace {

// The child's side: returns from main with the work in flight.
int quitChild(const QString &which, const QString &fifo)
{
    if (which == u"svg") {
        TestServer server;
        server.route("GET", "/uploads/p.svg", TestServer::reply(200, TestImages::svgNaming({fifo}), "image/svg+xml"));
        auto context = std::make_shared<ArtworkContext>(server.makeSession(ArtworkContext::sessionLimits()),
                                                        APIConfiguration{server.baseURL(), "k"});
        ArtworkLoader loader(context);
        Running run(loader.load(context->configuration().mediaURL("p.svg")));
        run.wait();
        return 0;
    }
    if (which == u"stuck") {
        // A decode that never ends, in a helper; the child quits once the helper has it.
        PictureHelpers::enableTestHooks();
        auto waiting = []() -> QCoro::Task<void> {
            PictureWork<bool> stuck([] { return PictureHelpers::testAction(PictureChannel::Action::Hang, "hang").has_value(); },
                                    std::chrono::hours(1));
            co_await stuck;
        };
        Running run(waiting());
        if (!QTest::qWaitFor([] { return !PictureHelpers::running().isEmpty(); }, TestTime::eventLimitMs()))
            return 3;
        return &PictureWorkers::pool() != QThreadPool::globalInstance() ? 0 : 4;
    }
    return 2;
}

// Decodes of a real photo queued far beyond the pool's threads as the application goes. With
// `waitForQueue`, what was still queued has every chance to start before the process ends;
// otherwise the process ends at once, its static destructors running beside the pool. 5: a
// decode started after the application had gone.
int exitChild(int argc, char **argv, bool waitForQueue)
{
    static std::atomic<int> lateDecodes{0};
    const QByteArray photo = TestImages::encoded(TestImages::filled({1600, 1200}, Qt::green), "jpeg");
    std::vector<QCoro::Task<void>> waiting;
    {
        QGuiApplication app(argc, argv);
        for (int i = 0; i < 64; ++i) {
            waiting.push_back([](QByteArray bytes) -> QCoro::Task<void> {
                PictureWork<bool> decoding(
                    [bytes] {
                        if (!QCoreApplication::instance())
                            ++lateDecodes;
                        return ArtworkDecoder::thumbnail(bytes).has_value();
                    },
                    std::chrono::hours(1));
                co_await decoding;
            }(photo));
        }
    }
    if (waitForQueue)
        PictureWorkers::pool().waitForDone();
    return lateDecodes.load() == 0 ? 0 : 5;
}

// Picture work running as the application goes: held until the application object starts
// going, then a few real decodes; 7 when they ended after the object had gone (nothing waited
// for them).
int runningAtExitChild(int argc, char **argv)
{
    // Never destroyed: the held job waits on them to the end.
    static auto *const started = new QSemaphore;
    static auto *const hold = new QSemaphore;
    static std::atomic<bool> applicationGone{false};
    static std::atomic<int> outcome{-1};
    const QByteArray photo = TestImages::encoded(TestImages::filled({1600, 1200}, Qt::green), "jpeg");
    std::vector<QCoro::Task<void>> waiting;
    {
        QGuiApplication app(argc, argv);
        waiting.push_back([](QByteArray bytes) -> QCoro::Task<void> {
            PictureWork<bool> decoding(
                [bytes] {
                    started->release();
                    hold->acquire();
                    // Far longer than the application's end takes when nothing waits.
                    for (int i = 0; i < 2; ++i)
                        ArtworkDecoder::thumbnail(bytes);
                    outcome = applicationGone ? 7 : 0;
                    return true;
                },
                std::chrono::hours(1));
            co_await decoding;
        }(photo));
        if (!started->tryAcquire(1, TestTime::eventLimitMs()))
            return 3;
        // Runs as the application object starts going, before the picture work's own end (which
        // was registered earlier, with the pool).
        qAddPostRoutine([] { hold->release(); });
    }
    applicationGone = true;
    PictureWorkers::pool().waitForDone();
    return outcome.load();
}

// Starts this executable with `arguments`: it quits by itself, normally and with 0.
void quitsCleanly(const QStringList &arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    ChildProcess::endWithTest(child);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    QVERIFY(child.waitForStarted());
    QVERIFY2(child.waitForFinished(TestTime::eventLimitMs()), "the child hung on quitting");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

} // namespace

class TestPictureWork : public QObject
{
    Q_OBJECT
private slots:
    void quittingNeverWaitsForPictureWork_data();
    void quittingNeverWaitsForPictureWork();
    void queuedDecodesNeverStartAfterQuit_data();
    void queuedDecodesNeverStartAfterQuit();
    void workRunningAtExitIsWaitedFor();
    void waitEndsAtTheLimit();
    void resultComesBackOnce();
};

void TestPictureWork::quittingNeverWaitsForPictureWork_data()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("a picture naming a FIFO") << "svg";
    QTest::newRow("a decode that never ends") << "stuck";
}

void TestPictureWork::quittingNeverWaitsForPictureWork()
{
    QFETCH(QString, which);
    FileTrap trap; // outlives the child: its destructor lets a stuck reader go
    QVERIFY(trap.isValid());
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer elapsed;
    elapsed.start();
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--quit-child"), which, trap.path()});
    QVERIFY(child.waitForStarted());
    const bool exited = child.waitForFinished(TestTime::eventLimitMs());
    if (!exited) {
        child.kill();
        child.waitForFinished();
    }
    QVERIFY2(exited, "the child hung on quitting");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    qInfo("the child ran and quit in %lld ms", elapsed.elapsed());
}

void TestPictureWork::queuedDecodesNeverStartAfterQuit_data()
{
    QTest::addColumn<QString>("after");
    QTest::newRow("the queue left to run") << "wait";
    QTest::newRow("the process ending at once") << "end";
}

void TestPictureWork::queuedDecodesNeverStartAfterQuit()
{
    QFETCH(QString, after);
    quitsCleanly({QStringLiteral("--exit-child"), after});
}

void TestPictureWork::workRunningAtExitIsWaitedFor()
{
    quitsCleanly({QStringLiteral("--running-at-exit-child")});
}

void TestPictureWork::waitEndsAtTheLimit()
{
    // Work that is still running when the limit passes: the wait ends with nothing, and the
    // late result is dropped.
    ManualClock clock;
    auto release = std::make_shared<QSemaphore>();
    auto waiting = [&clock, release]() -> QCoro::Task<std::optional<int>> {
        PictureWork<int> slow([release] { release->acquire(); return 7; }, std::chrono::seconds(20), clock);
        std::optional<int> value = co_await slow;
        co_return value;
    };
    Running run(waiting());
    clock.advance(std::chrono::seconds(19));
    QVERIFY(!run.isFinished());
    clock.advance(std::chrono::seconds(1));
    QVERIFY(run.wait());
    QCOMPARE(run.value(), std::nullopt);
    release->release();
    // Nothing resumes the finished wait again: the late result has nowhere to go.
    QTRY_COMPARE(PictureWorkers::pool().activeThreadCount(), 0);
    QCoreApplication::sendPostedEvents();
}

void TestPictureWork::resultComesBackOnce()
{
    ManualClock clock;
    auto waiting = [&clock]() -> QCoro::Task<std::optional<int>> {
        PictureWork<int> quick([] { return 42; }, std::chrono::seconds(20), clock);
        std::optional<int> value = co_await quick;
        co_return value;
    };
    Running run(waiting());
    QVERIFY(run.wait());
    QCOMPARE(run.value(), std::optional(42));
    // The limit passing later changes nothing.
    QCOMPARE(clock.pendingAlarms(), 0);
    clock.advance(std::chrono::seconds(30));
}

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "--exit-child") == 0)
        return exitChild(argc, argv, std::strcmp(argv[2], "wait") == 0);
    if (argc == 2 && std::strcmp(argv[1], "--running-at-exit-child") == 0)
        return runningAtExitChild(argc, argv);
    QGuiApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--quit-child") == 0)
        return quitChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TestPictureWork test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_PictureWork.moc"
