#pragma once

#include "Models/SessionRecord.h"
#include "Storage/DatabaseResult.h"

#include <QByteArray>
#include <QList>
#include <QUuid>

#include <optional>

class SQLiteConnection;

// Puts session records together from their session, segment and response
// rows. A row another program wrote with values this system never writes
// is left out, not read as something it is not.
class SessionRecordReader {
public:
    explicit SessionRecordReader(SQLiteConnection &connection)
        : m_connection(connection)
    {
    }

    // Newest first by start time; every session when no limit is given.
    // The caller holds a transaction around it.
    DatabaseResult<QList<SessionRecord>> newestFirst(std::optional<int> limit);
    // `id` as the row holds it (UTF-8), `uuid` what it reads as (nothing
    // skips the row). Nothing when no usable session row exists.
    DatabaseResult<std::optional<SessionRecord>> record(const QByteArray &id, const std::optional<QUuid> &uuid);

private:
    SQLiteConnection &m_connection;
    // The segments of the record being loaded, read row by row; kept to
    // spare an allocation per record.
    QList<TranscriptSegment> m_segmentsRead;
};
