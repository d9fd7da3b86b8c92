/*
 * Tests ByteBudget, where claims draw bytes from one shared total. A claim may grow only if,
 * afterwards, every open claim could still reach its declared most. A finished claim is whole but
 * keeps its bytes until it is destroyed. Destroying a claim runs the callbacks registered with
 * onFreed.
 */
#include "Core/Service/ByteBudget.h"

#include <QTest>

class TestByteBudget : public QObject
{
    Q_OBJECT
private slots:
    void growsWhileEveryBodyCanComeWhole_data();
    void growsWhileEveryBodyCanComeWhole();
    void bytesGivenBackWakeTheWaiting();
};

void TestByteBudget::growsWhileEveryBodyCanComeWhole_data()
{
    // A budget of 10: a first body that may come to `firstMost` holds `firstHeld` (and is whole
    // if `firstWhole`); a second that may come to 8 asks for `asked`.
    QTest::addColumn<qint64>("firstMost");
    QTest::addColumn<qint64>("firstHeld");
    QTest::addColumn<bool>("firstWhole");
    QTest::addColumn<qint64>("asked");
    QTest::addColumn<bool>("granted");
    QTest::newRow("both fit whole") << qint64(2) << qint64(2) << false << qint64(8) << true;
    QTest::newRow("neither could come whole") << qint64(8) << qint64(5) << false << qint64(5) << false;
    // Budget 10: the first claim holds 5 of its 8 and the second asks for 2, so 7 are held. The 3
    // that remain let the first reach 8, so the grow is granted. Asking for 5 instead, as in the
    // row above, would leave neither claim able to finish.
    QTest::newRow("the first can, then the second") << qint64(8) << qint64(5) << false << qint64(2) << true;
    QTest::newRow("past the budget") << qint64(2) << qint64(2) << true << qint64(9) << false;
    QTest::newRow("a whole body needs no more") << qint64(8) << qint64(8) << true << qint64(2) << true;
    QTest::newRow("a whole body still holds its bytes") << qint64(8) << qint64(8) << true << qint64(3) << false;
}

void TestByteBudget::growsWhileEveryBodyCanComeWhole()
{
    QFETCH(qint64, firstMost);
    QFETCH(qint64, firstHeld);
    QFETCH(bool, firstWhole);
    QFETCH(qint64, asked);
    QFETCH(bool, granted);
    ByteBudget budget(10);
    // The claim asks for 16, more than the whole budget; limitTo then lowers its most to the row's
    // value.
    ByteBudget::Claim first = budget.claim(16);
    first.limitTo(firstMost);
    QVERIFY(first.grow(firstHeld));
    if (firstWhole)
        first.finish(firstHeld);
    ByteBudget::Claim second = budget.claim(8);
    QCOMPARE(second.grow(asked), granted);
    // A refused grow takes nothing: the claim holds 0, not part of what it asked for.
    QCOMPARE(second.held(), granted ? asked : 0);
    QCOMPARE(budget.held(), firstHeld + second.held());
    // The peak ever held never exceeds the budget.
    QVERIFY(budget.peak() <= budget.bytes());
}

void TestByteBudget::bytesGivenBackWakeTheWaiting()
{
    ByteBudget budget(10);
    // Held in an optional so the test can choose when the claim is destroyed, through reset().
    std::optional<ByteBudget::Claim> first(budget.claim(10));
    QVERIFY(first->grow(10));
    ByteBudget::Claim second = budget.claim(4);
    // All 10 bytes are held by the first claim, so the second is refused.
    QVERIFY(!second.grow(4));
    int woken = 0;
    // The callback retries the refused grow and counts each success.
    const std::shared_ptr<void> waiting = budget.onFreed([&] { woken += second.grow(4) ? 1 : 0; });
    first->finish(10); // whole, but holding all it had
    QCOMPARE(woken, 0);
    // Destroying the claim gives its 10 bytes back and fires the callback once. The retried grow
    // of 4 succeeds, leaving 4 held.
    first.reset();
    QCOMPARE(woken, 1);
    QCOMPARE(budget.held(), 4);
}

QTEST_GUILESS_MAIN(TestByteBudget)
#include "tst_ByteBudget.moc"
