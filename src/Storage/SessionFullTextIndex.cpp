#include "Storage/SessionFullTextIndex.h"

#include "Core/Uuid.h"
#include "Storage/SQLiteConnection.h"
#include "Storage/SessionRecordReader.h"
#include "Storage/SessionSchema.h"

#include <QStringList>

#include <algorithm>

namespace {

// From this length on, a stored session's full-text row is rewritten when a
// search needs it rather than at every save (about 130 segments).
constexpr qsizetype longTranscript = 8 * 1024;

qsizetype transcriptLength(const SessionRecord &record)
{
    qsizetype length = std::max<qsizetype>(record.transcript.size() - 1, 0); // the separators
    for (const TranscriptSegment &segment : record.transcript)
        length += segment.text.size();
    return length;
}

} // namespace

DatabaseResult<std::optional<SessionFullTextIndex::StoredSession>> SessionFullTextIndex::storedSession(const QString &id)
{
    std::optional<StoredSession> stored;
    auto asked = m_connection.query(m_schema.hasFullTextLocator() ? "SELECT fts_rowid FROM sessions WHERE id = ?;"
                                                                  : "SELECT NULL FROM sessions WHERE id = ?;",
                                    {Binding::text(id)}, [&](const SQLiteStatement &row) {
                                        stored = StoredSession{};
                                        if (row.isInteger(0))
                                            stored->fullTextRow = row.integer(0);
                                    });
    if (!asked.ok())
        return asked.error();
    return stored;
}

// A row that may not fit the limit, which applies to the whole row, is
// written at once, so that a save which cannot store it fails and says so.
bool SessionFullTextIndex::rowFits(const SessionRecord &record) const
{
    qsizetype length = transcriptLength(record) + record.summary.value_or(QString()).size() + record.responses.size();
    for (const StoredResponse &response : record.responses)
        length += response.text.size();
    constexpr qint64 idAndHeader = 1024;
    // Three UTF-8 bytes at most for each UTF-16 unit.
    return 3 * qint64(length) + idAndHeader <= m_connection.lengthLimit();
}

// Rewriting a full-text row deletes and re-tokenizes all of it, and a long
// session is saved after every utterance: its row is marked as lagging
// instead, in the same transaction, and rewritten once before the next
// search, at close, or at the next open after a crash.
DatabaseResult<void> SessionFullTextIndex::reindex(const SessionRecord &record,
                                                   const std::optional<StoredSession> &stored, bool mayDefer)
{
    const QString id = Uuid::text(record.id);
    if (stored && m_schema.hasLaggingList()) {
        if (mayDefer && stored->fullTextRow && transcriptLength(record) >= longTranscript && rowFits(record)) {
            // Set before the transaction ends: a rollback leaves a needless
            // look at an empty list, never a row left behind.
            m_mayLag = true;
            return m_connection.run("INSERT OR IGNORE INTO session_fts_lagging (session_id) VALUES (?);",
                                    {Binding::text(id)});
        }
        if (auto current =
                m_connection.run("DELETE FROM session_fts_lagging WHERE session_id = ?;", {Binding::text(id)});
            !current.ok())
            return current;
    }
    QStringList responseTexts;
    for (const StoredResponse &response : record.responses)
        responseTexts << response.text;
    const QString transcript = record.transcriptText();
    const QString summary = record.summary.value_or(QString());
    const QString responses = responseTexts.join(QLatin1Char('\n'));

    if (stored) {
        auto located = locateRow(id, *stored);
        if (!located.ok())
            return located.error();
        if (const auto &row = located.value()) {
            if (row->transcript == transcript && row->summary == summary && row->responses == responses)
                return {};
            if (auto removed =
                    m_connection.run("DELETE FROM session_fts WHERE rowid = ?;", {Binding::integer(row->rowid)});
                !removed.ok())
                return removed;
            return m_connection.run("INSERT INTO session_fts (rowid, session_id, transcript, summary, responses)\n"
                                    "VALUES (?, ?, ?, ?, ?);",
                                    {Binding::integer(row->rowid), Binding::text(id), Binding::text(transcript),
                                     Binding::text(summary), Binding::text(responses)});
        }
        // Its row, if it has one, is somewhere the locator does not say.
        if (auto removed = m_connection.run("DELETE FROM session_fts WHERE session_id = ?;", {Binding::text(id)});
            !removed.ok())
            return removed;
    }
    // A session saved for the first time has no full-text row yet.
    if (auto inserted = m_connection.run(
            "INSERT INTO session_fts (session_id, transcript, summary, responses)\n"
            "VALUES (?, ?, ?, ?);",
            {Binding::text(id), Binding::text(transcript), Binding::text(summary), Binding::text(responses)});
        !inserted.ok())
        return inserted;
    if (!m_schema.hasFullTextLocator())
        return {};
    return m_connection.run("UPDATE sessions SET fts_rowid = ? WHERE id = ?;",
                            {Binding::integer(m_connection.lastInsertRowid()), Binding::text(id)});
}

// The row the session's locator names, when it is there and is the
// session's own; the locator of a file that an older build wrote to may be
// missing or stale.
DatabaseResult<std::optional<SessionFullTextIndex::FullTextRow>> SessionFullTextIndex::locateRow(
    const QString &id, const StoredSession &stored)
{
    if (!stored.fullTextRow)
        return std::optional<FullTextRow>();
    std::optional<FullTextRow> found;
    auto read =
        m_connection.query("SELECT session_id, transcript, summary, responses FROM session_fts WHERE rowid = ?;",
                           {Binding::integer(*stored.fullTextRow)}, [&](const SQLiteStatement &row) {
                               if (row.isText(0) && row.text(0) == id)
                                   found = FullTextRow{*stored.fullTextRow, row.text(1), row.text(2), row.text(3)};
                           });
    if (!read.ok())
        return read.error();
    return found;
}

DatabaseResult<void> SessionFullTextIndex::removeRow(const QString &id, const StoredSession &stored)
{
    auto located = locateRow(id, stored);
    if (!located.ok())
        return located.error();
    return located.value() ? m_connection.run("DELETE FROM session_fts WHERE rowid = ?;",
                                              {Binding::integer(located.value()->rowid)})
                           : m_connection.run("DELETE FROM session_fts WHERE session_id = ?;", {Binding::text(id)});
}

DatabaseResult<void> SessionFullTextIndex::catchUp()
{
    if (!m_schema.hasLaggingList() || !m_mayLag)
        return {};
    QStringList ids;
    auto listed = m_connection.query("SELECT session_id FROM session_fts_lagging;", {},
                                     [&](const SQLiteStatement &row) { ids << row.text(0); });
    if (!listed.ok())
        return listed;
    if (ids.isEmpty()) {
        m_mayLag = false;
        return {};
    }
    auto caughtUp = m_connection.inTransaction([&]() -> DatabaseResult<void> {
        for (const QString &id : std::as_const(ids)) {
            auto stored = storedSession(id);
            if (!stored.ok())
                return stored.error();
            auto loaded = m_reader.record(id.toUtf8(), Uuid::parse(id));
            if (!loaded.ok())
                return loaded.error();
            // A session deleted since took its row along; an unreadable one
            // is never a hit.
            if (stored.value() && loaded.value()) {
                if (auto written = reindex(*loaded.value(), stored.value(), false); !written.ok())
                    return written;
            }
            if (auto done =
                    m_connection.run("DELETE FROM session_fts_lagging WHERE session_id = ?;", {Binding::text(id)});
                !done.ok())
                return done;
        }
        return {};
    });
    m_mayLag = !caughtUp.ok();
    return caughtUp;
}

DatabaseResult<QList<SessionSearchHit>> SessionFullTextIndex::rankedHits(const QString &expression, int limit,
                                                                         std::optional<QUuid> excluding)
{
    const int wanted = std::max(limit, 1);
    QList<SessionSearchHit> hits;
    auto ranked =
        m_connection.query("SELECT session_id,\n"
                           "       bm25(session_fts, 0.0, 1.0, 3.0, 1.5) AS rank,\n"
                           "       snippet(session_fts, 1, '', '', '…', 24)\n"
                           "FROM session_fts\n"
                           "WHERE session_fts MATCH ?\n"
                           "ORDER BY rank\n"
                           "LIMIT ?;",
                           {Binding::text(expression), Binding::integer(qint64(wanted) + (excluding ? 1 : 0))},
                           [&](const SQLiteStatement &row) {
                               const auto id = row.uuid(0);
                               if (id && !row.isNull(2))
                                   hits << SessionSearchHit{*id, -row.real(1), row.text(2)};
                           });
    if (!ranked.ok())
        return ranked.error();

    if (excluding)
        hits.removeIf([&](const SessionSearchHit &hit) { return hit.id == *excluding; });
    if (hits.size() > wanted)
        hits.resize(wanted);
    return hits;
}
