/*
 * Keeps a list model of display rows in step with a list of session records. Each row's texts are
 * computed once, when the row is built, and served through custom roles and two accessibility
 * roles. setSessions reconciles the rows with a new listing by removing, refreshing and inserting
 * rows, each with its matching notification. When the result does not match the listing's order,
 * it falls back to a full reset.
 */
#include "UI/SessionListModel.h"

#include "UI/HistoryTexts.h"

#include <QSet>

SessionListModel::Row SessionListModel::Row::of(const SessionRecord &record)
{
    return Row{record.id,
               record.startedAt,
               record.endedAt,
               record.mode,
               HistoryTexts::rowStartLabel(record.startedAt),
               displayName(record.mode),
               HistoryTexts::rowStatus(record)};
}

bool SessionListModel::Row::showsAlike(const SessionRecord &record) const
{
    return startedAt == record.startedAt && endedAt == record.endedAt && mode == record.mode;
}

int SessionListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SessionListModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid indexes and any index with a valid parent, so at() below only ever gets an
    // existing row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case IdRole:
        return row.id;
    case StartTextRole:
    case Qt::AccessibleTextRole:
        return row.startText;
    case ModeTextRole:
        return row.modeText;
    case StatusTextRole:
        return row.statusText;
    case InProgressRole:
        // Derived from the stored end time: a row with no end time counts as in progress.
        return !row.endedAt.has_value();
    case Qt::AccessibleDescriptionRole:
        return row.modeText + QLatin1Char(' ') + row.statusText;
    default:
        return {};
    }
}

std::optional<int> SessionListModel::row(const QUuid &id) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).id == id)
            return row;
    }
    return std::nullopt;
}

// The store keeps its order (newest start first), so rows that stay keep
// their order too: drop the rows that went, add the ones that came, and
// leave the others in place.
void SessionListModel::setSessions(const QList<SessionRecord> &sessions)
{
    QSet<QUuid> wanted;
    wanted.reserve(sessions.size());
    for (const SessionRecord &record : sessions)
        wanted.insert(record.id);
    // Walks backwards, so a removal leaves the indexes still to be checked intact. Each run of
    // unwanted rows goes in one notification: rows A B C D with only A and D wanted remove rows 1
    // to 2 at once.
    for (int last = int(m_rows.size()) - 1; last >= 0; --last) {
        if (wanted.contains(m_rows.at(last).id))
            continue;
        int first = last;
        while (first > 0 && !wanted.contains(m_rows.at(first - 1).id))
            --first;
        beginRemoveRows({}, first, last);
        m_rows.remove(first, last - first + 1);
        endRemoveRows();
        // The loop's decrement then checks the row just above the removed run.
        last = first;
    }
    for (int row = 0; row < sessions.size(); ++row) {
        const SessionRecord &record = sessions.at(row);
        // Only wanted rows remain here, in their old order. A row already matching at this
        // position is kept, and rebuilt only if what it shows differs.
        if (row < m_rows.size() && m_rows.at(row).id == record.id) {
            if (!m_rows.at(row).showsAlike(record)) {
                m_rows[row] = Row::of(record);
                emit dataChanged(index(row), index(row));
            }
            continue;
        }
        // Any mismatch inserts, so a row the listing moved earlier ends up inserted twice. Rows A
        // B against listing B A give B A B, which the check below then resets.
        beginInsertRows({}, row, row);
        m_rows.insert(row, Row::of(record));
        endInsertRows();
    }
    // A row that came back out of order would now stand twice: start over.
    bool inOrder = m_rows.size() == sessions.size();
    for (int row = 0; row < sessions.size() && inOrder; ++row)
        inOrder = m_rows.at(row).id == sessions.at(row).id;
    if (inOrder)
        return;
    beginResetModel();
    m_rows.clear();
    for (const SessionRecord &record : sessions)
        m_rows.append(Row::of(record));
    endResetModel();
}
