/*
 * Tests two UI helpers. RatingText formats a rating to one decimal in a locale, or gives no text
 * at all. AsyncAction runs one asynchronous action at a time and exposes busy while it runs. The
 * C++ cases drive coroutines with ManualClock, so time passes only when advanced. The script cases
 * hand JavaScript functions to run through a QJSEngine to check promise handling. Every case
 * checks that busy returns to false however the action ends.
 */
#include "UI/Controls/AsyncAction.h"
#include "UI/RatingText.h"

#include "Support/ManualClock.h"

#include <QJSEngine>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

class TestComponents : public QObject
{
    Q_OBJECT
private slots:
    void ratingText_data();
    void ratingText();
    void actionRunsOnceAtATime();
    void actionOutlivesItsButton();
    void failingActionEndsBusy();
    void scriptActionWaitsForItsPromise();
    void scriptActionWithoutPromise_data();
    void scriptActionWithoutPromise();
};

void TestComponents::ratingText_data()
{
    QTest::addColumn<double>("rating");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("expected"); // null: no badge
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // One decimal is kept even for whole numbers: 9.96 rounds to 10.0 and 0.01 to 0.0. Zero,
    // negatives, NaN and infinity give no value at all rather than an empty string.
    QTest::newRow("russian comma") << 8.66 << russian << "8,7";
    QTest::newRow("english point") << 8.66 << english << "8.7";
    QTest::newRow("whole number keeps its digit") << 9.0 << russian << "9,0";
    QTest::newRow("rounds up to ten") << 9.96 << english << "10.0";
    QTest::newRow("tiny but positive") << 0.01 << english << "0.0";
    QTest::newRow("zero") << 0.0 << russian << QString();
    QTest::newRow("negative") << -1.5 << russian << QString();
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << russian << QString();
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << russian << QString();
}

void TestComponents::ratingText()
{
    QFETCH(double, rating);
    QFETCH(QLocale, locale);
    QFETCH(QString, expected);
    // has_value must agree with whether the expected column is a null QString, so null means no
    // badge.
    const std::optional<QString> text = RatingText::text(rating, locale);
    QCOMPARE(text.has_value(), !expected.isNull());
    if (text)
        QCOMPARE(*text, expected);

    // The QML form follows the current locale.
    const QLocale saved;
    // format reads the default locale, so the row's locale is set for the call and the earlier
    // default restored afterwards, leaving later rows unaffected.
    QLocale::setDefault(locale);
    QCOMPARE(RatingText().format(rating), expected.isNull() ? QString() : expected);
    QLocale::setDefault(saved);
}

void TestComponents::actionRunsOnceAtATime()
{
    ManualClock clock;
    AsyncAction button;
    // busyChanged fires once on start and once on finish, which gives the 2 checked after the
    // first run.
    QSignalSpy busy(&button, &AsyncAction::busyChanged);
    int runs = 0;
    const auto action = [&runs, &clock]() -> QCoro::Task<void> {
        ++runs;
        // The sleep completes only when clock is advanced, so the action stays busy until then.
        co_await sleep(std::chrono::seconds(1), {}, clock);
    };
    QVERIFY(button.run(action));
    QVERIFY(button.busy());
    QVERIFY(!button.run(action)); // a second tap while busy
    QCOMPARE(runs, 1);

    // Advancing resumes the coroutine; busy is polled with QTRY_VERIFY because it may clear only
    // after events are processed.
    clock.advance(std::chrono::seconds(1));
    QTRY_VERIFY(!button.busy());
    QCOMPARE(busy.count(), 2);
    QVERIFY(button.run(action)); // idle again: runs again
    QCOMPARE(runs, 2);
    clock.advance(std::chrono::seconds(1));
    QTRY_VERIFY(!button.busy());
}

void TestComponents::actionOutlivesItsButton()
{
    ManualClock clock;
    bool finished = false;
    auto button = std::make_unique<AsyncAction>();
    button->run([&finished, &clock]() -> QCoro::Task<void> {
        co_await sleep(std::chrono::seconds(2), {}, clock);
        finished = true;
    });
    button.reset(); // the screen is gone
    // The coroutine must keep running after its AsyncAction is destroyed; finished turning true
    // shows it completed.
    clock.advance(std::chrono::seconds(2));
    QTRY_VERIFY(finished);
}

void TestComponents::failingActionEndsBusy()
{
    AsyncAction button;
    button.run([]() -> QCoro::Task<void> {
        // A zero sleep makes the throw happen on resumption, after run has returned, rather than
        // during the call.
        co_await sleep(std::chrono::milliseconds(0));
        throw std::runtime_error("reported by the action itself");
    });
    QTRY_VERIFY(!button.busy());
}

void TestComponents::scriptActionWaitsForItsPromise()
{
    QJSEngine engine;
    // Not deleted here: a parentless object passed to newQObject is owned by the script engine.
    auto *button = new AsyncAction;
    engine.globalObject().setProperty("button", engine.newQObject(button));
    // settle keeps the promise's resolve function, so the test decides when the action finishes.
    engine.evaluate("var runs = 0; var settle = null;"
                    "function action() { runs++; return new Promise(function(resolve, reject) { settle = resolve; }); }");
    QVERIFY(engine.evaluate("button.run(action)").toBool());
    QVERIFY(button->busy());
    // A second run while the promise is pending returns false and does not call action again.
    QCOMPARE(engine.evaluate("button.run(action)").toBool(), false);
    QCOMPARE(engine.evaluate("runs").toInt(), 1);

    engine.evaluate("settle()");
    QTRY_VERIFY(!button->busy());

    // A rejected promise ends the action just the same.
    engine.evaluate("function failing() { return Promise.reject(new Error('no')); }");
    QVERIFY(engine.evaluate("button.run(failing)").toBool());
    QTRY_VERIFY(!button->busy());
}

void TestComponents::scriptActionWithoutPromise_data()
{
    QTest::addColumn<QString>("action");
    // None of these returns a promise, so run calls it at once and busy is already false when run
    // returns, even when the function throws.
    QTest::newRow("returns nothing") << "function() { ran = true; }";
    QTest::newRow("returns a value") << "function() { ran = true; return 5; }";
    QTest::newRow("throws") << "function() { ran = true; throw new Error('no'); }";
}

void TestComponents::scriptActionWithoutPromise()
{
    QFETCH(QString, action);
    QJSEngine engine;
    auto *button = new AsyncAction;
    engine.globalObject().setProperty("button", engine.newQObject(button));
    engine.evaluate("var ran = false;");
    QVERIFY(engine.evaluate("button.run(" + action + ")").toBool());
    QVERIFY(engine.evaluate("ran").toBool());
    QVERIFY(!button->busy());
}

QTEST_GUILESS_MAIN(TestComponents)
#include "tst_Components.moc"
