#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>

namespace zelvo {

// The row model of every list page: records with an id, kept in the order given. Paged listings
// replace their rows for a new listing (setRows, a reset) and add each fetched page at the end
// (appendRows, an insertion: the view keeps its selection and scroll position). Lists that are
// published whole (the transfers) apply each new list as the removals, insertions and changes
// that turn the shown rows into it, so that a poll that changed two rows repaints two rows;
// only a change of the order of rows that stay resets the model.
template <typename Record>
class RecordRowsModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    const Record& recordAt(int row) const { return m_rows.at(row); }
    const QList<Record>& records() const { return m_rows; }
    // The records of these rows in the order given; rows out of range are skipped.
    QList<Record> recordsAt(const QList<int>& rows) const
    {
        QList<Record> result;
        result.reserve(rows.size());
        for (int row : rows)
            if (row >= 0 && row < m_rows.size())
                result.append(m_rows.at(row));
        return result;
    }

    // Replaces every row: a new listing.
    void setRows(QList<Record> rows) { resetRows(std::move(rows)); }
    // Adds a fetched page after the last row.
    void appendRows(const QList<Record>& rows)
    {
        if (rows.isEmpty())
            return;
        m_rowsIndexed = false;
        const qsizetype first = m_rows.size();
        beginInsertRows({}, int(first), int(first + rows.size() - 1));
        m_rows.append(rows);
        endInsertRows();
    }

protected:
    virtual QString rowId(const Record& record) const = 0;
    // Whether a row shows the same as before (no repaint needed).
    virtual bool sameContent(const Record& shown, const Record& next) const { return shown == next; }

    // Puts a changed record in place of the shown row with its id and repaints that row. False
    // when no row has that id.
    bool updateRow(const Record& next)
    {
        if (!m_rowsIndexed) {
            m_rowOf.clear();
            m_rowOf.reserve(m_rows.size());
            for (qsizetype i = 0; i < m_rows.size(); ++i)
                m_rowOf.insert(rowId(m_rows[i]), i);
            m_rowsIndexed = true;
        }
        const qsizetype row = m_rowOf.value(rowId(next), -1);
        if (row < 0)
            return false;
        if (!sameContent(m_rows[row], next)) {
            m_rows[row] = next;
            emit this->dataChanged(this->index(int(row)), this->index(int(row)));
        }
        return true;
    }

    void applyRows(QList<Record> next)
    {
        m_rowsIndexed = false;
        QHash<QString, qsizetype> position;
        position.reserve(next.size());
        for (qsizetype i = 0; i < next.size(); ++i) {
            if (position.contains(rowId(next[i])))
                return resetRows(std::move(next)); // ids must name one row each
            position.insert(rowId(next[i]), i);
        }

        // Removals, from the end so that the rows before keep their numbers.
        for (qsizetype last = m_rows.size() - 1; last >= 0;) {
            if (position.contains(rowId(m_rows[last]))) {
                --last;
                continue;
            }
            qsizetype first = last;
            while (first > 0 && !position.contains(rowId(m_rows[first - 1])))
                --first;
            beginRemoveRows({}, int(first), int(last));
            m_rows.remove(first, last - first + 1);
            endRemoveRows();
            last = first - 1;
        }

        // The rows that stay must be in the new order; a reorder is rare enough to reset.
        for (qsizetype i = 1; i < m_rows.size(); ++i) {
            if (position.value(rowId(m_rows[i - 1])) > position.value(rowId(m_rows[i])))
                return resetRows(std::move(next));
        }

        // Insertions and changes, in one walk of the new list.
        qsizetype changedFirst = -1;
        const auto flushChanged = [&](qsizetype endRow) {
            if (changedFirst >= 0)
                emit this->dataChanged(this->index(int(changedFirst)), this->index(int(endRow - 1)));
            changedFirst = -1;
        };
        qsizetype row = 0;
        for (qsizetype j = 0; j < next.size();) {
            if (row < m_rows.size() && rowId(m_rows[row]) == rowId(next[j])) {
                if (!sameContent(m_rows[row], next[j])) {
                    m_rows[row] = std::move(next[j]);
                    if (changedFirst < 0)
                        changedFirst = row;
                } else {
                    flushChanged(row);
                }
                ++row;
                ++j;
                continue;
            }
            flushChanged(row);
            qsizetype end = j + 1;
            while (end < next.size() && !(row < m_rows.size() && rowId(m_rows[row]) == rowId(next[end])))
                ++end;
            beginInsertRows({}, int(row), int(row + (end - j) - 1));
            for (qsizetype k = j; k < end; ++k)
                m_rows.insert(row + (k - j), std::move(next[k]));
            endInsertRows();
            row += end - j;
            j = end;
        }
        flushChanged(row);
    }

private:
    void resetRows(QList<Record> next)
    {
        m_rowsIndexed = false;
        beginResetModel();
        m_rows = std::move(next);
        endResetModel();
    }

    QList<Record> m_rows;
    QHash<QString, qsizetype> m_rowOf; // row of each id, valid while m_rowsIndexed
    bool m_rowsIndexed = false;
};

} // namespace zelvo
