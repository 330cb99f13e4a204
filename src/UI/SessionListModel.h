#pragma once

#include "Models/SessionRecord.h"

#include <QAbstractListModel>
#include <QList>
#include <QUuid>

#include <optional>

// The history sidebar's rows over the store's listing, in its order: when
// each session started, its mode, and its duration or "· in progress".
// Rows that stay keep their place as the listing changes, so that the
// view keeps its selection and its scroll position.
class SessionListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole, // QUuid
        StartTextRole,
        ModeTextRole,
        StatusTextRole,
        InProgressRole, // bool: the session has no end time
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void setSessions(const QList<SessionRecord> &sessions);
    // The row of the session, if it is listed.
    std::optional<int> row(const QUuid &id) const;

private:
    struct Row {
        QUuid id;
        Instant startedAt;
        std::optional<Instant> endedAt;
        SessionMode mode;
        QString startText;
        QString modeText;
        QString statusText;

        static Row of(const SessionRecord &record);
        // Saves of a running session mostly change what the row does not show.
        bool showsAlike(const SessionRecord &record) const;
    };

    QList<Row> m_rows;
};
