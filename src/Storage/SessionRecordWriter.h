#pragma once

#include "Models/SessionRecord.h"
#include "Storage/DatabaseResult.h"
#include "Storage/SessionFullTextIndex.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class SQLiteConnection;

// Writes a session record over its stored rows inside the caller's
// transaction, touching only the segment and response rows that differ.
// It remembers what it last committed of one session: the controller
// saves the live session after every utterance, and comparing with that
// spares reading back each of its segment rows.
class SessionRecordWriter {
public:
    SessionRecordWriter(SQLiteConnection &connection, SessionFullTextIndex &fullText)
        : m_connection(connection)
        , m_fullText(fullText)
    {
    }

    // With `remember`, what is remembered is brought up to what the
    // transaction wrote; the caller calls forget() when the transaction does
    // not commit.
    DatabaseResult<void> write(const SessionRecord &record, bool remember = false);
    void forget() { m_lastWritten.reset(); }

private:
    struct WrittenSession {
        QUuid id;
        QList<TranscriptSegment> segments;
        QList<qint64> segmentRows; // the rowid of each segment
        QList<StoredResponse> responses;
    };

    // What this connection wrote of the session, when no other connection
    // has written the file since; read inside the write transaction.
    DatabaseResult<WrittenSession *> lastWritten(const QUuid &id);
    // Fills `rows` with the rowid of each segment as stored.
    DatabaseResult<void> writeSegments(const QString &sessionId, const QList<TranscriptSegment> &segments,
                                       bool sessionWasStored, QList<qint64> &rows);
    // The same, for segments that only grew or changed in place since
    // `previous`, which is brought up to date (it is kept, not copied: a long
    // session would otherwise copy and free all of its segments at every
    // save); false, with `previous` untouched, when they did otherwise.
    DatabaseResult<bool> writeChangedSegments(const QString &sessionId, const QList<TranscriptSegment> &segments,
                                              WrittenSession &previous);
    DatabaseResult<void> insertSegment(const QString &sessionId, qsizetype ordinal, const TranscriptSegment &segment);
    DatabaseResult<void> updateSegment(qint64 rowid, qsizetype ordinal, const TranscriptSegment &segment);
    DatabaseResult<void> writeResponses(const QString &sessionId, const QList<StoredResponse> &responses);
    DatabaseResult<bool> storedResponsesAre(const QString &sessionId, const QList<StoredResponse> &responses);

    SQLiteConnection &m_connection;
    SessionFullTextIndex &m_fullText;
    std::optional<WrittenSession> m_lastWritten;
    qint64 m_lastWrittenVersion = 0; // PRAGMA data_version when it was written
};
