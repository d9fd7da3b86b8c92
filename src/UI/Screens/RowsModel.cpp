#include "UI/Screens/RowsModel.h"

#include <utility>

RowsModel::RowsModel(const QString &key, QObject *parent)
    : RowsModel([key](const QVariant &row) { return row.toMap().value(key); }, parent)
{
}

RowsModel::RowsModel(std::function<QVariant(const QVariant &)> key, QObject *parent)
    : QAbstractListModel(parent), m_key(std::move(key))
{
}

int RowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RowsModel::data(const QModelIndex &index, int role) const
{
    if (role != RowRole || !index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    return m_rows.at(index.row());
}

QHash<int, QByteArray> RowsModel::roleNames() const
{
    return {{RowRole, "modelData"}};
}

void RowsModel::replace(const QVariantList &rows)
{
    // A reader that found nothing changed hands back the shown list itself.
    if (rows.isSharedWith(m_rows))
        return;
    const qsizetype before = m_rows.size();
    const auto [head, tail] = keptEnds(m_rows, rows, m_key);
    // Between them, rows that went, then rows that came.
    const qsizetype gone = before - head - tail;
    const qsizetype came = rows.size() - head - tail;
    if (gone > 0) {
        beginRemoveRows(QModelIndex(), int(head), int(head + gone - 1));
        m_rows.remove(head, gone);
        endRemoveRows();
    }
    if (came > 0) {
        beginInsertRows(QModelIndex(), int(head), int(head + came - 1));
        // One pass, however many rows come before how many kept ones.
        QVariantList next = m_rows.first(head);
        next.reserve(rows.size());
        next.append(rows.mid(head, came));
        next.append(m_rows.last(tail));
        m_rows = std::move(next);
        endInsertRows();
    }
    // The rows kept, updated where they stand.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (m_rows.at(i) != rows.at(i)) {
            m_rows[i] = rows.at(i);
            const QModelIndex changed = index(int(i));
            emit dataChanged(changed, changed, {RowRole});
        }
    }
    if (m_rows.size() != before)
        emit countChanged();
}
