/*
 * Loads session records from the sessions, segments and responses tables. newestFirst lists ids by
 * start time and passes each to record, which reads the session row and then its segments and
 * responses in ordinal order. A session row that fails a check yields no record at all, while a
 * bad segment or response row is dropped and the rest of the session kept. Segments pass through
 * the reused m_segmentsRead buffer, which record empties on every path that reaches the segment
 * query.
 */
#include "Storage/SessionRecordReader.h"

#include "Storage/SQLiteConnection.h"

#include <utility>

DatabaseResult<QList<SessionRecord>> SessionRecordReader::newestFirst(std::optional<int> limit)
{
    // Each id is kept in two forms: the raw UTF-8 bytes, bound unchanged so the later queries
    // match exactly what the row holds, and the parsed uuid, which record checks.
    QList<std::pair<QByteArray, std::optional<QUuid>>> ids;
    // A negative limit is none.
    auto listed = m_connection.query("SELECT id FROM sessions ORDER BY started_at DESC LIMIT ?;",
                                     {Binding::integer(limit ? qint64(*limit) : -1)}, [&](const SQLiteStatement &row) {
                                         // A NULL id could not be bound back to find its rows, so
                                         // it is skipped here.
                                         if (!row.isNull(0))
                                             ids.append({row.utf8(0), row.uuid(0)});
                                     });
    if (!listed.ok())
        return listed.error();
    QList<SessionRecord> records;
    records.reserve(ids.size());
    // Every id is read before any record is loaded, so the listing query has finished before
    // record runs its own queries.
    for (const auto &[id, uuid] : std::as_const(ids)) {
        auto loaded = record(id, uuid);
        // One failed read aborts the whole list, but a session that record rejects is only left
        // out, so the result can be shorter than the limit.
        if (!loaded.ok())
            return loaded.error();
        if (loaded.value())
            records << std::move(*loaded.value());
    }
    return records;
}

DatabaseResult<std::optional<SessionRecord>> SessionRecordReader::record(const QByteArray &id,
                                                                         const std::optional<QUuid> &uuid)
{
    std::optional<SessionRecord> record;
    auto read =
        m_connection.query("SELECT started_at, ended_at, mode, summary, pending_partial, pending_partial_started_at\n"
                           "FROM sessions WHERE id = ?;",
                           {Binding::utf8(id)}, [&](const SQLiteStatement &row) {
                               // A NULL in a NOT NULL column (another program wrote it) skips the row.
                               const auto mode = row.isNull(2) ? std::nullopt : sessionModeFromString(row.text(2));
                               // So do instants that are not numbers: read as 0 they would sort
                               // the session as 1970.
                               const bool instantsRead = row.isNumber(0) && (row.isNull(1) || row.isNumber(1))
                                                         && (row.isNull(5) || row.isNumber(5));
                               // Any failed check leaves `record` empty, which the code after the
                               // query returns as a plain nothing rather than an error.
                               if (!uuid || !mode || !instantsRead)
                                   return;
                               SessionRecord loaded;
                               loaded.id = *uuid;
                               loaded.startedAt = Instant::fromSeconds(row.real(0));
                               if (const auto ended = row.optionalReal(1))
                                   loaded.endedAt = Instant::fromSeconds(*ended);
                               loaded.mode = *mode;
                               loaded.summary = row.optionalText(3);
                               loaded.pendingPartial = row.optionalText(4);
                               if (const auto pendingStart = row.optionalReal(5))
                                   loaded.pendingPartialStartedAt = Instant::fromSeconds(*pendingStart);
                               record = std::move(loaded);
                           });
    if (!read.ok())
        return read.error();
    if (!record)
        return std::optional<SessionRecord>();

    read = m_connection.query("SELECT id, text, original_text, timestamp FROM segments\n"
                              "WHERE session_id = ? ORDER BY ordinal;",
                              {Binding::utf8(id)}, [&](const SQLiteStatement &row) {
                                  const auto segmentId = row.uuid(0);
                                  // A segment without a parsable id, without text or with a
                                  // non-numeric timestamp is dropped alone; the others keep their
                                  // ordinal order.
                                  if (!segmentId || row.isNull(1) || !row.isNumber(3))
                                      return;
                                  // The shared buffer is empty here, because each earlier call
                                  // that filled it also cleared it.
                                  TranscriptSegment &segment = m_segmentsRead.emplace_back();
                                  segment.id = *segmentId;
                                  segment.text = row.text(1);
                                  segment.originalText = row.optionalText(2);
                                  segment.timestamp = Instant::fromSeconds(row.real(3));
                              });
    // Moved into a list of the exact length: growing the record's own list
    // row by row reallocated it several times for every session.
    record->transcript.reserve(m_segmentsRead.size());
    for (TranscriptSegment &segment : m_segmentsRead)
        record->transcript.append(std::move(segment));
    // Cleared before the error check, so a failed query never leaves segments behind for the next
    // record; the record itself is discarded on that path.
    m_segmentsRead.clear();
    if (!read.ok())
        return read.error();

    read = m_connection.query("SELECT id, kind, text, date, over_text FROM responses\n"
                              "WHERE session_id = ? ORDER BY ordinal;",
                              {Binding::utf8(id)}, [&](const SQLiteStatement &row) {
                                  const auto responseId = row.uuid(0);
                                  const auto kind = row.isNull(1) ? std::nullopt
                                                                  : escalationKindFromString(row.text(1));
                                  // Same rule as for segments: an unknown kind, a missing id or
                                  // text, or a date that is not a number drops only that response.
                                  if (!responseId || !kind || row.isNull(2) || !row.isNumber(3))
                                      return;
                                  StoredResponse response;
                                  response.id = *responseId;
                                  response.kind = *kind;
                                  response.text = row.text(2);
                                  response.date = Instant::fromSeconds(row.real(3));
                                  response.overText = row.optionalText(4);
                                  record->responses << std::move(response);
                              });
    if (!read.ok())
        return read.error();
    return record;
}
