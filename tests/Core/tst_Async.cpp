/*
 * Checks the coroutine helpers: sleep against a hand-driven clock, cancellation tokens and their
 * subscriptions, KeyedTask runs replaced by key, detached coroutines that outlive their owner,
 * offThread work on a plain pool and on the large-work pool with its byte budget, heap give-back
 * after a burst, and errorMessage texts. Each test wraps a coroutine in Running and moves
 * ManualClock forward to fire alarms instead of waiting real time, then checks the value or the
 * Cancelled error. The pool tests park workers on paired semaphores so work can be cancelled at a
 * known point, and scope guards release them so the pools drain even when a check returns early.
 */
#include "Core/Async.h"
#include "Core/OffThread.h"
#include "Core/Service/APIError.h"
#include "Core/Service/ServiceSession.h"

#include "Support/ManualClock.h"
#include "Support/ResidentMemory.h"
#include "Support/Running.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>

#include <atomic>

using namespace std::chrono_literals;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature, while GCC defines __SANITIZE_ADDRESS__;
// the heap test skips on either.
#define MIVORA_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

// Poll loop of the kind screens run: one tick per interval until cancelled.
QCoro::Task<void> poll(Clock::Duration interval, CancellationToken token, Clock &clock, std::shared_ptr<int> ticks)
{
    // The loop has no exit of its own: the run can only end through the Cancelled that sleep
    // throws, so the Running always finishes with an error, never a value.
    for (;;) {
        co_await sleep(interval, token, clock);
        // A tick is counted only after a full interval, so at 2s the ticks land at 2s, 4s, 6s and
        // so on, never at the start.
        ++*ticks;
    }
}

// A QObject owning a KeyedTask, so deleting it ends the run the task holds; touched is what a
// detached run would change through a guarded pointer.
class Screen : public QObject
{
public:
    KeyedTask task;
    int touched = 0;
};

} // namespace

class TestAsync : public QObject
{
    Q_OBJECT
private slots:
    void sleepWakesOnTime();
    void pollRunsInVirtualTime();
    void cancelWakesSleep();
    void cancelledTokenThrowsAtOnce();
    void subscriptions();
    void keyedTaskCancelsOldRun();
    void keyedTaskKeepsSameKey();
    void destroyingHolderCancels();
    void destroyedOwnerIsNotTouched();
    void detachedWorkOutlivesItsScreen();
    void errorMessages();
    void workCancelledWhileWaitingNeverRuns();
    void largeWorkRunsSideBySideWithinItsBudget_data();
    void largeWorkRunsSideBySideWithinItsBudget();
    void largeWorkCancelledWhileWaitingForItsShareNeverRuns();
    void cancelledLargeWorkGivesBackItsThread_data();
    void cancelledLargeWorkGivesBackItsThread();
    void heapsGiveBackWhatABurstFreed();
};

void TestAsync::sleepWakesOnTime()
{
    ManualClock clock;
    Running run(sleep(5s, {}, clock));
    // sleep has registered a 5s alarm; 4999ms leaves it one millisecond short, so the run must
    // still be pending.
    clock.advance(4999ms);
    QVERIFY(!run.isFinished());
    clock.advance(1ms);
    QVERIFY(run.isFinished());
    QVERIFY(!run.error());
    // Firing the alarm also removes it, so nothing is left registered on the clock.
    QCOMPARE(clock.pendingAlarms(), 0);
}

void TestAsync::pollRunsInVirtualTime()
{
    ManualClock clock;
    CancellationToken token;
    auto ticks = std::make_shared<int>(0);
    Running run(poll(2s, token, clock, ticks));
    // 10s of virtual time at a 2s interval fires at 2, 4, 6, 8 and 10s: five ticks. One more
    // second reaches 11s, short of the next alarm at 12s, so the count stays 5.
    clock.advance(10s);
    QCOMPARE(*ticks, 5);
    clock.advance(1s);
    QCOMPARE(*ticks, 5);
    token.cancel();
    // Cancelling wakes the pending sleep, which throws out of the endless loop and also removes
    // its alarm, as checked below.
    QVERIFY(run.wait());
    QVERIFY(run.errorAs<Cancelled>());
    QCOMPARE(clock.pendingAlarms(), 0);
}

void TestAsync::cancelWakesSleep()
{
    ManualClock clock;
    CancellationToken token;
    Running run(sleep(15s, token, clock));
    token.cancel();
    QVERIFY(!run.isFinished()); // resumed from the event loop, not inside cancel()
    QVERIFY(run.wait());
    QVERIFY(run.errorAs<Cancelled>());
}

void TestAsync::cancelledTokenThrowsAtOnce()
{
    CancellationToken token;
    token.cancel();
    // Without a clock argument the default clock is used; a token already cancelled makes sleep
    // throw before any alarm, so the run is finished at once although an hour was asked.
    Running run(sleep(1h, token));
    QVERIFY(run.isFinished());
    QVERIFY(run.errorAs<Cancelled>());
}

void TestAsync::subscriptions()
{
    CancellationToken token;
    // A copy shares the cancellation state: cancelling copy cancels token, and the second cancel()
    // must not call the callback again, so kept stays 1.
    CancellationToken copy = token;
    int kept = 0;
    int dropped = 0;
    auto keep = token.onCancel([&] { ++kept; });
    (void)token.onCancel([&] { ++dropped; }); // subscription dropped at once
    copy.cancel();
    token.cancel();
    QCOMPARE(kept, 1);
    // dropped stays 0 because discarding the returned subscription unsubscribes its callback
    // before the cancel.
    QCOMPARE(dropped, 0);
    QVERIFY(token.isCancelled());
    int late = 0;
    // Subscribing to a token that is already cancelled calls the callback at once.
    auto after = token.onCancel([&] { ++late; });
    QCOMPARE(late, 1);
}

void TestAsync::keyedTaskCancelsOldRun()
{
    ManualClock clock;
    KeyedTask task;
    QList<QString> log;
    // Builds one body per id; the Cancelled is logged and rethrown so the replaced run still ends
    // as cancelled.
    auto work = [&clock, &log](int id) {
        return [&clock, &log, id](CancellationToken token) -> QCoro::Task<void> {
            try {
                co_await sleep(1s, token, clock);
                log.append(QStringLiteral("done %1").arg(id));
            } catch (const Cancelled &) {
                log.append(QStringLiteral("cancelled %1").arg(id));
                throw;
            }
        };
    };
    task.start(1, work(1));
    // Starting with key 2 cancels the run for key 1, so only key 2's sleep is still waiting when
    // the clock moves 1s.
    task.start(2, work(2));
    QCOMPARE(task.key(), QVariant(2));
    clock.advance(1s);
    // QTRY because a cancelled run is resumed later from the event loop; the log shows the
    // cancelled run ending before the replacement's sleep completes.
    QTRY_COMPARE(log, (QList<QString>{"cancelled 1", "done 2"}));
    QVERIFY(!task.isRunning());
}

void TestAsync::keyedTaskKeepsSameKey()
{
    ManualClock clock;
    KeyedTask task;
    int starts = 0;
    auto work = [&](CancellationToken token) -> QCoro::Task<void> {
        ++starts;
        co_await sleep(1s, token, clock);
    };
    // startIfChanged returns whether it started a run: 7 is new, 7 again while running is skipped,
    // 8 replaces it; starts counts entries into the body, so 2.
    QVERIFY(task.startIfChanged(7, work));
    QVERIFY(!task.startIfChanged(7, work));
    QVERIFY(task.startIfChanged(8, work));
    QCOMPARE(starts, 2);
    clock.advance(1s);
    QTRY_VERIFY(!task.isRunning());
    QVERIFY(task.startIfChanged(8, work)); // the same key again after its run ended
    QCOMPARE(starts, 3);
}

void TestAsync::destroyingHolderCancels()
{
    ManualClock clock;
    auto ended = std::make_shared<QString>();
    {
        KeyedTask task;
        // ended is shared because the body finishes after task and this block are gone; the
        // destructor of task at the closing brace cancels the sleep.
        task.start(1, [&clock, ended](CancellationToken token) -> QCoro::Task<void> {
            try {
                co_await sleep(1s, token, clock);
                *ended = "slept";
            } catch (const Cancelled &) {
                *ended = "cancelled";
            }
        });
    }
    // The Cancelled branch runs only once the event loop resumes the coroutine, hence QTRY.
    QTRY_COMPARE(*ended, QStringLiteral("cancelled"));
}

void TestAsync::destroyedOwnerIsNotTouched()
{
    ManualClock clock;
    auto finished = std::make_shared<bool>(false);
    // Allocated with new so it can be deleted while the detached run still holds a QPointer to it.
    auto *screen = new Screen;
    // No token: only the guard protects the owner here.
    detach([self = QPointer(screen), &clock, finished]() -> QCoro::Task<void> {
        // Its destructor sets the flag when the coroutine frame is destroyed, which is how the
        // test sees the run ended at all, whichever way alive(self) ends it.
        struct Mark
        {
            std::shared_ptr<bool> flag;
            ~Mark() { *flag = true; }
        } mark{finished};
        co_await sleep(2s, {}, clock);
        // The screen was deleted before the 2s passed, so self is null here; the test passes only
        // if the frame is still destroyed without the deleted screen being used.
        alive(self)->touched += 1;
    });
    delete screen;
    clock.advance(2s);
    QTRY_VERIFY(*finished);
}

void TestAsync::detachedWorkOutlivesItsScreen()
{
    ManualClock clock;
    auto steps = std::make_shared<int>(0);
    auto *screen = new Screen;
    // This run belongs to the screen's KeyedTask, so deleting the screen cancels it and its +1
    // never happens.
    screen->task.start(1, [&clock, steps](CancellationToken token) -> QCoro::Task<void> {
        co_await sleep(1s, token, clock);
        ++*steps;
    });
    // A button action: captured by value, owned by the detached run, not by the screen.
    detach([&clock, steps, text = QStringLiteral("retry")]() -> QCoro::Task<void> {
        co_await sleep(1s, {}, clock);
        if (text == u"retry")
            *steps += 10;
    });
    delete screen;
    clock.advance(1s);
    // 10 rather than 11: only the detached run survives the screen.
    QTRY_COMPARE(*steps, 10);
}

void TestAsync::workCancelledWhileWaitingNeverRuns()
{
    // A pool of one thread, busy: the work waits in its queue when its caller gives up.
    QThreadPool pool;
    // One thread, so the blocking job below takes the only worker and the offThread work can only
    // sit in the queue.
    pool.setMaxThreadCount(1);
    QSemaphore busy;
    QSemaphore release;
    // busy tells the test the worker is taken; release holds it there until the guard lets go.
    pool.start([&] {
        busy.release();
        release.acquire();
    });
    std::atomic<bool> ran = false;
    {
        // The guard frees the blocker and drains the pool even if a QVERIFY returns early, so no
        // pool job outlives the locals it refers to.
        const auto unblock = qScopeGuard([&] {
            release.release();
            pool.waitForDone();
        });
        QVERIFY(busy.tryAcquire(1, TestTime::eventLimitMs()));
        CancellationToken token;
        Running<int> waiting(offThread<int>(
            [&ran] {
                ran = true;
                return 1;
            },
            token, pool));
        // Cancelled while the work is still queued behind the blocker, before any thread reached
        // it.
        token.cancel();
        QVERIFY(waiting.wait());
        QVERIFY(waiting.errorAs<Cancelled>());
    }
    // Checked after the guard drained the pool, so the queued work has had its turn and must have
    // skipped its body.
    QVERIFY(!ran);
}

void TestAsync::largeWorkRunsSideBySideWithinItsBudget_data()
{
    // Each row pairs two byte sizes with whether both may run at once under kLargeWorkBudgetBytes:
    // two halves fill it exactly, three quarters plus a half exceed it, and a job at or past the
    // whole budget leaves no room beside it, though it still runs alone.
    QTest::addColumn<qsizetype>("firstBytes");
    QTest::addColumn<qsizetype>("secondBytes");
    QTest::addColumn<bool>("sideBySide");
    constexpr qsizetype MiB = 1024 * 1024;
    QTest::newRow("two pages of 2 MiB") << 2 * MiB << 2 * MiB << true;
    QTest::newRow("the budget in two halves") << kLargeWorkBudgetBytes / 2 << kLargeWorkBudgetBytes / 2 << true;
    QTest::newRow("past the budget together") << kLargeWorkBudgetBytes * 3 / 4 << kLargeWorkBudgetBytes / 2 << false;
    QTest::newRow("the largest reply, then a page") << kLargeWorkBudgetBytes << 2 * MiB << false;
    QTest::newRow("past the largest reply, then a page") << kLargeWorkBudgetBytes * 2 << 2 * MiB << false;
}

void TestAsync::largeWorkRunsSideBySideWithinItsBudget()
{
    QFETCH(qsizetype, firstBytes);
    QFETCH(qsizetype, secondBytes);
    QFETCH(bool, sideBySide);
    QSemaphore firstStarted;
    QSemaphore firstMayEnd;
    std::atomic<bool> firstEnded = false;
    // The first goes on until the second has started, or, when the second cannot start beside it,
    // until the test lets it end.
    Running<bool> first(offThread<bool>(
        [&] {
            firstStarted.release();
            // Returns true if a release came within the limit, from the second job or from the
            // test; firstEnded then tells the second whether it ran after the first.
            const bool let = firstMayEnd.tryAcquire(1, TestTime::eventLimitMs());
            firstEnded = true;
            return let;
        },
        {}, largeWorkPool(), firstBytes));
    QVERIFY(firstStarted.tryAcquire(1, TestTime::eventLimitMs()));
    Running<bool> second(offThread<bool>(
        [&] {
            const bool afterTheFirst = firstEnded;
            firstMayEnd.release();
            return afterTheFirst;
        },
        {}, largeWorkPool(), secondBytes));
    // When the second cannot start beside the first, wait until it is counted as waiting for its
    // share, then let the first end so the second runs after it and reads firstEnded as true.
    if (!sideBySide) {
        QTRY_COMPARE(largeWorkWaiting().load(), 1);
        firstMayEnd.release();
    }
    QVERIFY(first.wait());
    QVERIFY(second.wait());
    QVERIFY(first.value());
    QCOMPARE(second.value(), !sideBySide);
    largeWorkPool().waitForDone();
    // The budget counts KiB, so the whole budget back means bytes divided by 1024 available again.
    QCOMPARE(largeWorkBudget().available(), int(kLargeWorkBudgetBytes / 1024));
}

void TestAsync::largeWorkCancelledWhileWaitingForItsShareNeverRuns()
{
    QSemaphore firstStarted;
    QSemaphore firstMayEnd;
    Running<int> first(offThread<int>(
        [&] {
            firstStarted.release();
            firstMayEnd.acquire();
            return 1;
        },
        {}, largeWorkPool(), kLargeWorkBudgetBytes));
    const auto unblock = qScopeGuard([&] {
        firstMayEnd.release();
        largeWorkPool().waitForDone();
    });
    QVERIFY(firstStarted.tryAcquire(1, TestTime::eventLimitMs()));
    std::atomic<bool> ran = false;
    CancellationToken token;
    Running<int> waiting(offThread<int>(
        [&ran] {
            ran = true;
            return 1;
        },
        token, largeWorkPool(), 2 * 1024 * 1024));
    // A waiting count of 1 means the job reached a thread and now waits for its share, which is
    // the point at which it is cancelled.
    QTRY_COMPARE(largeWorkWaiting().load(), 1);
    token.cancel();
    QVERIFY(waiting.wait());
    QVERIFY(waiting.errorAs<Cancelled>());
    firstMayEnd.release();
    QVERIFY(first.wait());
    largeWorkPool().waitForDone();
    QVERIFY(!ran);
}

void TestAsync::cancelledLargeWorkGivesBackItsThread_data()
{
    QTest::addColumn<bool>("reachedAThread");
    QTest::newRow("waiting for its share") << true;
    QTest::newRow("still queued") << false;
}

// Work whose caller gave up never holds one of the two threads while other work holds the
// budget: it is skipped, not made to wait its turn first.
void TestAsync::cancelledLargeWorkGivesBackItsThread()
{
    // True: the job is on a thread waiting for budget when cancelled; false: both threads are
    // taken, by the first job and a blocker, so it is still queued.
    QFETCH(bool, reachedAThread);
    QSemaphore firstStarted;
    QSemaphore firstMayEnd;
    Running<int> first(offThread<int>(
        [&] {
            firstStarted.release();
            firstMayEnd.acquire();
            return 1;
        },
        {}, largeWorkPool(), kLargeWorkBudgetBytes));
    QSemaphore otherStarted;
    QSemaphore otherMayEnd;
    QSemaphore laterRan;
    std::atomic<bool> ran = false;
    const auto unblock = qScopeGuard([&] {
        firstMayEnd.release();
        otherMayEnd.release();
        largeWorkPool().waitForDone();
    });
    QVERIFY(firstStarted.tryAcquire(1, TestTime::eventLimitMs()));
    // Still queued: the other thread is busy until the work is cancelled.
    if (!reachedAThread) {
        largeWorkPool().start([&] {
            otherStarted.release();
            otherMayEnd.acquire();
        });
        QVERIFY(otherStarted.tryAcquire(1, TestTime::eventLimitMs()));
    }
    CancellationToken token;
    Running<int> cancelled(offThread<int>(
        [&ran] {
            ran = true;
            return 1;
        },
        token, largeWorkPool(), 2 * 1024 * 1024));
    if (reachedAThread)
        QTRY_COMPARE(largeWorkWaiting().load(), 1);
    token.cancel();
    QVERIFY(cancelled.wait());
    QVERIFY(cancelled.errorAs<Cancelled>());
    otherMayEnd.release();
    // While the first still holds the budget, the thread runs other work.
    largeWorkPool().start([&] { laterRan.release(); });
    QVERIFY(laterRan.tryAcquire(1, TestTime::eventLimitMs()));
    // Nothing is left waiting for a share after the cancellation.
    QCOMPARE(largeWorkWaiting().load(), 0);
    firstMayEnd.release();
    QVERIFY(first.wait());
    largeWorkPool().waitForDone();
    QVERIFY(!ran);
    QCOMPARE(largeWorkBudget().available(), int(kLargeWorkBudgetBytes / 1024));
}

// A decode of megabytes makes tens of MB of small blocks on a worker; once the tree is freed
// (on another worker) and the burst is over, those pages are given back, even with a block made
// after them still in use, which keeps the heap from simply shrinking.
void TestAsync::heapsGiveBackWhatABurstFreed()
{
#if defined(__SANITIZE_ADDRESS__) || defined(MIVORA_ADDRESS_SANITIZER)
    QSKIP("the address sanitizer keeps freed blocks in quarantine and has heaps of its own");
#endif
    struct Made
    {
        QList<QByteArray> tree;
        QByteArray survivor;
    };
    // 400,000 blocks of 100 bytes are 40,000,000 bytes of payload, just under 40 MiB, so the check
    // on held also counts the per-block overhead.
    constexpr qsizetype kBlocks = 400'000;
    const qint64 before = ResidentMemory::bytes();
    std::optional<Running<Made>> making;
    making.emplace(offThread<Made>(
        [] {
            Made made;
            made.tree.reserve(kBlocks);
            for (qsizetype i = 0; i < kBlocks; ++i)
                made.tree.append(QByteArray(100, char('a' + i % 26)));
            made.survivor = QByteArray(100, 'z');
            return made;
        },
        {}, largeWorkPool(), 16 * 1024 * 1024));
    QVERIFY(making->wait());
    Made made = making->value();
    // Dropping the Running leaves made as the only holder of the blocks.
    making.reset();
    const qint64 held = ResidentMemory::bytes() - before;
    QVERIFY2(held > 40 * 1024 * 1024, qPrintable(QString::number(held)));
    // The tree is freed on a worker while survivor, made after it, stays alive here; both pools
    // are then drained before the resident size is read again.
    releaseOffGUIThread(std::move(made.tree));
    QVERIFY(workerPool().waitForDone(TestTime::eventLimitMs()));
    QVERIFY(largeWorkPool().waitForDone(TestTime::eventLimitMs()));
    const qint64 kept = ResidentMemory::bytes() - before;
    // Less than a quarter of what the burst took may remain resident.
    QVERIFY2(kept < held / 4, qPrintable(QStringLiteral("%1 of %2 MiB kept").arg(kept >> 20).arg(held >> 20)));
    QCOMPARE(made.survivor.count('z'), 100);
}

void TestAsync::errorMessages()
{
    // Cancelled yields no message; an API error yields its user-facing text and a transport error
    // the text it was built with.
    QVERIFY(!errorMessage(std::make_exception_ptr(Cancelled())));
    QCOMPARE(errorMessage(std::make_exception_ptr(APIError::authentication())),
             std::optional(QStringLiteral("Войдите в аккаунт Mivora.")));
    QCOMPARE(errorMessage(std::make_exception_ptr(TransportError(QNetworkReply::TimeoutError, "Время истекло"))),
             std::optional(QStringLiteral("Время истекло")));
}

QTEST_GUILESS_MAIN(TestAsync)
#include "tst_Async.moc"
