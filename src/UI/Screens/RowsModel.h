#pragma once

// RowsModel: rows (maps) for a QML list that replaces them in place. A model that makes its rows
// anew at every load hands each new list to replace(): rows whose key value and content stay are
// left alone, rows changed where they stand are updated there, and only rows that came or went
// are inserted or removed. So a list that loads again keeps its delegates and its scroll
// position, where a new array as the view's model would rebuild it from the top.
//
//   RowsModel *rows = new RowsModel(QStringLiteral("number"), this);   // a screen model's member
//   new RowsModel([](const QVariant &row) { return row.value<Anime>().id; }, this);
//   rows->replace(newRows);
//   ListView { model: detail.episodeList; delegate: Row { required property var modelData } }
//
// Each row is the role "modelData". Everything runs on the GUI thread.

#include <QAbstractListModel>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>

// How many rows at the start and at the end of `before` keep their place in `after`, by the key
// `key` gives each row: what a list replaced in place leaves where it is (the rows between them
// go, the new ones between them come). Linear in the rows.
struct KeptEnds
{
    qsizetype head = 0;
    qsizetype tail = 0;
};

template<typename Before, typename After, typename Key>
KeptEnds keptEnds(const Before &before, const After &after, Key key)
{
    KeptEnds kept;
    const qsizetype from = before.size();
    const qsizetype to = after.size();
    while (kept.head < from && kept.head < to && key(before.at(kept.head)) == key(after.at(kept.head)))
        ++kept.head;
    while (kept.tail < from - kept.head && kept.tail < to - kept.head
           && key(before.at(from - 1 - kept.tail)) == key(after.at(to - 1 - kept.tail)))
        ++kept.tail;
    return kept;
}

class RowsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { RowRole = Qt::UserRole + 1 };

    // `key`: the field of a row that names it (rows with the same value are the same row).
    explicit RowsModel(const QString &key, QObject *parent = nullptr);
    // `key` gives the value that names a row (rows of gadgets).
    explicit RowsModel(std::function<QVariant(const QVariant &)> key, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QVariantList &rows() const { return m_rows; }
    void replace(const QVariantList &rows);

signals:
    void countChanged();

private:
    std::function<QVariant(const QVariant &)> m_key;
    QVariantList m_rows;
};
