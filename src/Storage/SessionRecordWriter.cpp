#include "Storage/SessionRecordWriter.h"

#include "Core/Uuid.h"
#include "Storage/SQLiteConnection.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

// Whether the rows written for the two hold the same values. Exact, unlike
// the records' own equality, which takes canonically equivalent texts as
// equal.
bool sameRow(const TranscriptSegment &a, const TranscriptSegment &b)
{
    return a.timestamp.secondsSince1970 == b.timestamp.secondsSince1970 && a.text == b.text
           && a.originalText == b.originalText && a.id == b.id;
}

bool sameRows(const QList<StoredResponse> &a, const QList<StoredResponse> &b)
{
    // std::equal over both ranges also requires equal lengths, so an added or removed response
    // counts as a change.
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(), [](const StoredResponse &x, const StoredResponse &y) {
        return x.id == y.id && x.kind == y.kind && x.text == y.text && x.overText == y.overText
               && x.date.secondsSince1970 == y.date.secondsSince1970;
    });
}

} // namespace

// With `remember` false, m_lastWritten is neither consulted nor replaced.
DatabaseResult<void> SessionRecordWriter::write(const SessionRecord &record, bool remember)
{
    const QString id = Uuid::text(record.id);
    auto optionalSeconds = [](const std::optional<Instant> &instant) {
        return instant ? std::optional<double>(instant->secondsSince1970) : std::nullopt;
    };

    // Asked before the upsert below: after it the row always exists, so only now does an empty
    // answer mean the session was never stored.
    auto stored = m_fullText.storedSession(id);
    if (!stored.ok())
        return stored.error();
    WrittenSession *previous = nullptr;
    if (remember) {
        auto last = lastWritten(record.id);
        if (!last.ok())
            return last.error();
        // The cache is ignored when no session row was stored, even if it names this id.
        previous = stored.value() ? last.value() : nullptr;
    }

    // ON CONFLICT updates the existing row in place, so columns not listed, such as the full-text
    // locator read above, keep their values.
    auto result =
        m_connection.run("INSERT INTO sessions\n"
                         "    (id, started_at, ended_at, mode, summary, pending_partial, pending_partial_started_at)\n"
                         "VALUES (?, ?, ?, ?, ?, ?, ?)\n"
                         "ON CONFLICT(id) DO UPDATE SET\n"
                         "    started_at = excluded.started_at,\n"
                         "    ended_at = excluded.ended_at,\n"
                         "    mode = excluded.mode,\n"
                         "    summary = excluded.summary,\n"
                         "    pending_partial = excluded.pending_partial,\n"
                         "    pending_partial_started_at = excluded.pending_partial_started_at;",
                         {Binding::text(id), Binding::real(record.startedAt.secondsSince1970),
                          Binding::realOrNull(optionalSeconds(record.endedAt)), Binding::text(toString(record.mode)),
                          Binding::textOrNull(record.summary), Binding::textOrNull(record.pendingPartial),
                          Binding::realOrNull(optionalSeconds(record.pendingPartialStartedAt))});
    if (!result.ok())
        return result;

    QList<qint64> segmentRows;
    bool segmentsWritten = false;
    if (previous) {
        // Returns false, having written nothing, when the transcript shrank or an earlier segment
        // changed id; the full diff below then takes over.
        auto changed = writeChangedSegments(id, record.transcript, *previous);
        if (!changed.ok())
            return changed.error();
        segmentsWritten = changed.value();
    }
    // segmentRows is filled only on this path and becomes the rowid list of the new cache.
    if (!segmentsWritten) {
        if (result = writeSegments(id, record.transcript, stored.value().has_value(), segmentRows); !result.ok())
            return result;
    }

    // With a cache whose responses equal the new ones, nothing below runs. With a cache whose
    // responses differ, they are rewritten without a read. With no cache, the stored rows are read
    // and compared first.
    if (!previous || !sameRows(previous->responses, record.responses)) {
        // Read back when this connection did not write them last: most saves
        // leave the responses as they were.
        auto unchanged = previous ? DatabaseResult<bool>(false) : storedResponsesAre(id, record.responses);
        if (!unchanged.ok())
            return unchanged.error();
        if (!unchanged.value()) {
            if (result = writeResponses(id, record.responses); !result.ok())
                return result;
        }
    }

    // mayDefer is true here, so a long session's full-text row may only be marked as lagging
    // instead of being rewritten.
    if (result = m_fullText.reindex(record, stored.value(), true); !result.ok())
        return result;
    // On the incremental path `previous` points into m_lastWritten and was already updated segment
    // by segment, so only the responses are copied. Otherwise the whole cache is rebuilt from the
    // record and the fresh rowids.
    if (remember) {
        if (segmentsWritten)
            previous->responses = record.responses;
        else
            m_lastWritten = WrittenSession{record.id, record.transcript, std::move(segmentRows), record.responses};
    }
    return {};
}

// Whether the response rows hold exactly what writeResponses would write,
// each column in the type it writes.
DatabaseResult<bool> SessionRecordWriter::storedResponsesAre(const QString &sessionId,
                                                             const QList<StoredResponse> &responses)
{
    qsizetype index = 0;
    bool same = true;
    auto read = m_connection.query(
        "SELECT id, kind, text, date, over_text, ordinal FROM responses\n"
        "WHERE session_id = ? ORDER BY ordinal;",
        {Binding::text(sessionId)}, [&](const SQLiteStatement &row) {
            // Rows are matched to the list by position. Example: two responses against three rows:
            // the third row finds index 2 past the end and sets same to false. Against one row,
            // index ends at 1 and the final check fails.
            if (!same || index >= responses.size()) {
                same = false;
                return;
            }
            const StoredResponse &response = responses.at(index);
            // Types are checked as well as values, so a date stored as an integer or an ordinal
            // stored as text counts as different and gets rewritten in the types writeResponses
            // binds.
            same = row.isText(0) && row.text(0) == Uuid::text(response.id) && row.isText(1)
                   && row.text(1) == toString(response.kind) && row.isText(2) && row.text(2) == response.text
                   && row.isReal(3) && row.real(3) == response.date.secondsSince1970
                   && (response.overText ? row.isText(4) && row.text(4) == *response.overText : row.isNull(4))
                   && row.isInteger(5) && row.integer(5) == index;
            ++index;
        });
    if (!read.ok())
        return read.error();
    return same && index == responses.size();
}

DatabaseResult<void> SessionRecordWriter::writeResponses(const QString &sessionId,
                                                         const QList<StoredResponse> &responses)
{
    // Every old row goes first, then each response is inserted with its list position as ordinal,
    // so no row is left over from a longer list.
    if (auto removed = m_connection.run("DELETE FROM responses WHERE session_id = ?;", {Binding::text(sessionId)});
        !removed.ok())
        return removed;
    for (qsizetype i = 0; i < responses.size(); ++i) {
        const StoredResponse &response = responses.at(i);
        auto inserted =
            m_connection.run("INSERT INTO responses (id, session_id, ordinal, kind, text, date, over_text)\n"
                             "VALUES (?, ?, ?, ?, ?, ?, ?);",
                             {Binding::text(Uuid::text(response.id)), Binding::text(sessionId), Binding::integer(i),
                              Binding::text(toString(response.kind)), Binding::text(response.text),
                              Binding::real(response.date.secondsSince1970), Binding::textOrNull(response.overText)});
        if (!inserted.ok())
            return inserted;
    }
    return {};
}

// PRAGMA data_version changes only when another connection commits: while
// it stands still, the file holds exactly what this connection last wrote.
DatabaseResult<SessionRecordWriter::WrittenSession *> SessionRecordWriter::lastWritten(const QUuid &id)
{
    qint64 version = 0;
    auto asked =
        m_connection.query("PRAGMA data_version;", {}, [&](const SQLiteStatement &row) { version = row.integer(0); });
    if (!asked.ok())
        return asked.error();
    const bool current = m_lastWritten && m_lastWritten->id == id && version == m_lastWrittenVersion;
    // Example: this connection saves at version 5 and caches the record. Another connection
    // commits, and the next call reads 6 and returns nothing but stores 6. That save rebuilds the
    // cache, so the save after it can match again.
    m_lastWrittenVersion = version;
    return current ? &*m_lastWritten : nullptr;
}

// Only the rows that differ are written: the controller saves after every
// committed utterance, and a long session would otherwise rewrite all of
// its earlier segments each time.
DatabaseResult<void> SessionRecordWriter::writeSegments(const QString &sessionId,
                                                        const QList<TranscriptSegment> &segments, bool sessionWasStored,
                                                        QList<qint64> &rows)
{
    struct Row {
        qint64 rowid;
        qint64 ordinal;
        QString text;
        std::optional<QString> originalText;
        double timestamp;
        bool exact; // every column holds the type this system writes
    };
    // Stored rows are keyed by their text id and keep their rowid, so a kept segment is updated in
    // place rather than deleted and inserted again.
    QHash<QString, Row> stored;
    QList<qint64> unusable;
    if (sessionWasStored) {
        auto read = m_connection.query("SELECT rowid, id, ordinal, text, original_text, timestamp FROM segments\n"
                                       "WHERE session_id = ?;",
                                       {Binding::text(sessionId)}, [&](const SQLiteStatement &row) {
                                           // A row without a text id (another program wrote it) is never kept.
                                           if (!row.isText(1)) {
                                               unusable << row.integer(0);
                                               return;
                                           }
                                           // exact is false when a column holds a type other than
                                           // the one insertSegment and updateSegment bind, even if
                                           // its value compares equal; such a row is rewritten
                                           // below.
                                           const bool exact = row.isInteger(2) && row.isText(3)
                                                              && (row.isNull(4) || row.isText(4)) && row.isReal(5);
                                           stored.insert(row.text(1), Row{row.integer(0), row.integer(2), row.text(3),
                                                                          row.optionalText(4), row.real(5), exact});
                                       });
        if (!read.ok())
            return read;
    }

    QSet<QString> kept;
    kept.reserve(segments.size());
    for (const TranscriptSegment &segment : segments)
        kept.insert(Uuid::text(segment.id));
    // Two segments with one id: the inserts below fail on the key, as a full
    // rewrite would.
    const bool repeatsAnId = kept.size() != segments.size();

    // When ids repeat, every stored row is deleted and every segment goes to insert, so the
    // duplicate fails on the key just as it would in a full rewrite.
    for (auto row = stored.cbegin(); row != stored.cend(); ++row) {
        if (repeatsAnId || !kept.contains(row.key()))
            unusable << row->rowid;
    }
    // All deletions run before any insert or update, so no later write meets a row that is about
    // to go.
    for (const qint64 rowid : std::as_const(unusable)) {
        if (auto removed = m_connection.run("DELETE FROM segments WHERE rowid = ?;", {Binding::integer(rowid)});
            !removed.ok())
            return removed;
    }
    // rows receives one rowid per segment, in order, whether the row was kept, updated or
    // inserted; the caller caches it to address segments by position later.
    rows.clear();
    rows.reserve(segments.size());
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const TranscriptSegment &segment = segments.at(i);
        // Example: stored A at 0, B at 1, C at 2 and new segments A, C, D. B was deleted above, A
        // is left as it is, C is updated to ordinal 1 and D is inserted at 2.
        const auto row = repeatsAnId ? stored.cend() : stored.constFind(Uuid::text(segment.id));
        if (row == stored.cend()) {
            if (auto inserted = insertSegment(sessionId, i, segment); !inserted.ok())
                return inserted;
            rows << m_connection.lastInsertRowid();
            continue;
        }
        if (!row->exact || row->ordinal != i || row->text != segment.text || row->originalText != segment.originalText
            || row->timestamp != segment.timestamp.secondsSince1970) {
            if (auto updated = updateSegment(row->rowid, i, segment); !updated.ok())
                return updated;
        }
        rows << row->rowid;
    }
    return {};
}

DatabaseResult<bool> SessionRecordWriter::writeChangedSegments(const QString &sessionId,
                                                               const QList<TranscriptSegment> &segments,
                                                               WrittenSession &previous)
{
    const qsizetype kept = previous.segments.size();
    // A shorter transcript means segments were removed, which this path cannot express, so
    // returning false leaves the whole job to writeSegments.
    if (segments.size() < kept)
        return false;
    QList<qsizetype> changed;
    for (qsizetype i = 0; i < kept; ++i) {
        const TranscriptSegment &segment = segments.at(i);
        const TranscriptSegment &written = previous.segments.at(i);
        // The whole prefix is checked before anything is written, so a false answer has changed no
        // row.
        if (segment.id != written.id)
            return false;
        if (!sameRow(segment, written))
            changed << i;
    }
    // A failure below rolls the transaction back, and the caller then
    // forgets `previous` altogether.
    for (const qsizetype i : std::as_const(changed)) {
        // The rowid comes from the cache, so no read is needed; the cached segment is replaced
        // only after its row is updated.
        if (auto updated = updateSegment(previous.segmentRows.at(i), i, segments.at(i)); !updated.ok())
            return updated.error();
        previous.segments[i] = segments.at(i);
    }
    // An added segment that repeats an id fails on the key, as in a full rewrite.
    for (qsizetype i = kept; i < segments.size(); ++i) {
        // Example: ten cached segments and eleven new ones, with the tenth's text changed, give
        // one update at the rowid cached for position 9 and one insert at ordinal 10, and the
        // cache grows to eleven.
        if (auto inserted = insertSegment(sessionId, i, segments.at(i)); !inserted.ok())
            return inserted.error();
        previous.segments << segments.at(i);
        previous.segmentRows << m_connection.lastInsertRowid();
    }
    return true;
}

DatabaseResult<void> SessionRecordWriter::insertSegment(const QString &sessionId, qsizetype ordinal,
                                                        const TranscriptSegment &segment)
{
    // The id is bound as text, the ordinal as an integer and the timestamp as a real, which are
    // the types the exact check in writeSegments expects.
    return m_connection.run("INSERT INTO segments (id, session_id, ordinal, text, original_text, timestamp)\n"
                            "VALUES (?, ?, ?, ?, ?, ?);",
                            {Binding::text(Uuid::text(segment.id)), Binding::text(sessionId), Binding::integer(ordinal),
                             Binding::text(segment.text), Binding::textOrNull(segment.originalText),
                             Binding::real(segment.timestamp.secondsSince1970)});
}

DatabaseResult<void> SessionRecordWriter::updateSegment(qint64 rowid, qsizetype ordinal,
                                                        const TranscriptSegment &segment)
{
    // id and session_id stay as they are: the segment keeps its row, and only its position and
    // contents change.
    return m_connection.run("UPDATE segments SET ordinal = ?, text = ?, original_text = ?, timestamp = ?\n"
                            "WHERE rowid = ?;",
                            {Binding::integer(ordinal), Binding::text(segment.text),
                             Binding::textOrNull(segment.originalText),
                             Binding::real(segment.timestamp.secondsSince1970), Binding::integer(rowid)});
}
