// Rows replaced in place: what a view sees of each new list (rows updated where they stand,
// inserted, removed), so its delegates and its scroll stay.

#include "UI/Screens/RowsModel.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Builds one map per number, holding the number and a title of the number followed by `suffix`;
// for example {1, 2} gives titles "1" and "2".
QVariantList rows(const QList<int> &numbers, const QString &suffix = QString())
{
    QVariantList list;
    for (const int number : numbers)
        list.append(QVariantMap{{QStringLiteral("number"), number}, {QStringLiteral("title"), QString::number(number) + suffix}});
    return list;
}

} // namespace

class tst_RowsModel : public QObject
{
    Q_OBJECT

private slots:
    void replacesInPlace_data();
    void replacesInPlace();
};

void tst_RowsModel::replacesInPlace_data()
{
    // The rows shown, the next list (the rows of `changed` with a new title), and what the
    // view is told: rows updated, inserted, removed.
    QTest::addColumn<QList<int>>("before");
    QTest::addColumn<QList<int>>("after");
    QTest::addColumn<QList<int>>("changed");
    QTest::addColumn<int>("updated");
    QTest::addColumn<int>("inserted");
    QTest::addColumn<int>("removed");
    QTest::newRow("same rows") << QList<int>{1, 2, 3} << QList<int>{1, 2, 3} << QList<int>{} << 0 << 0 << 0;
    QTest::newRow("one row changed") << QList<int>{1, 2, 3} << QList<int>{1, 2, 3} << QList<int>{2} << 1 << 0 << 0;
    QTest::newRow("rows added at the end") << QList<int>{1, 2} << QList<int>{1, 2, 3, 4} << QList<int>{} << 0 << 2 << 0;
    // Row 3 moves up from index 2 to index 1 and gets a new title, so the view is expected to see
    // one removal and one update, with nothing inserted.
    QTest::newRow("a row in the middle gone") << QList<int>{1, 2, 3} << QList<int>{1, 3} << QList<int>{3} << 1 << 0 << 1;
    QTest::newRow("first list") << QList<int>{} << QList<int>{1, 2} << QList<int>{} << 0 << 2 << 0;
    // With no number in common, both old rows are expected to go and all three new ones to come
    // in.
    QTest::newRow("all new") << QList<int>{1, 2} << QList<int>{5, 6, 7} << QList<int>{} << 0 << 3 << 2;
}

void tst_RowsModel::replacesInPlace()
{
    QFETCH(QList<int>, before);
    QFETCH(QList<int>, after);
    QFETCH(QList<int>, changed);
    QFETCH(int, updated);
    QFETCH(int, inserted);
    QFETCH(int, removed);
    // Rows are told apart by their "number" entry.
    RowsModel model(QStringLiteral("number"));
    model.replace(rows(before));
    // The spies are made after the first list is in, so only the signals of the second replace are
    // counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy updates(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
    QVariantList next = rows(after);
    // Rows whose number is in `changed` keep their number but get a different title, so the model
    // meets the same row with new content.
    for (QVariant &row : next) {
        QVariantMap map = row.toMap();
        if (changed.contains(map.value(QStringLiteral("number")).toInt()))
            map.insert(QStringLiteral("title"), QStringLiteral("новое"));
        row = map;
    }
    model.replace(next);
    QCOMPARE(model.rows(), next);
    // A reset would lose the view's delegates and its scroll, so every case must be told through
    // finer signals.
    QCOMPARE(resets.size(), 0);
    QCOMPARE(updates.size(), updated);
    int insertedRows = 0;
    // rowsInserted carries the parent, then the first and last row; for first 2 and last 3 that
    // counts 2 rows.
    for (const QList<QVariant> &signal : inserts)
        insertedRows += signal.at(2).toInt() - signal.at(1).toInt() + 1;
    int removedRows = 0;
    for (const QList<QVariant> &signal : removes)
        removedRows += signal.at(2).toInt() - signal.at(1).toInt() + 1;
    QCOMPARE(insertedRows, inserted);
    QCOMPARE(removedRows, removed);
    // Each row read through RowRole must be the whole map at that index of the new list.
    for (int i = 0; i < next.size(); ++i)
        QCOMPARE(model.data(model.index(i), RowsModel::RowRole), next.at(i));
}

QTEST_MAIN(tst_RowsModel)
#include "tst_RowsModel.moc"
