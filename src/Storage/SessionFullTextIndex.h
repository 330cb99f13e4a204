#pragma once

#include "Models/SessionRecord.h"
#include "Storage/DatabaseResult.h"
#include "Storage/SessionSearchHit.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class SQLiteConnection;
class SessionRecordReader;
class SessionSchema;

// The full-text row of each session: where it is (the session row's
// locator), rewriting it when the session changes or deferring that for a
// long session, catching deferred rows up, and the ranked search over them.
class SessionFullTextIndex {
public:
    // What a session row says before a save or delete changes it.
    struct StoredSession {
        std::optional<qint64> fullTextRow; // where its full-text row should be
    };

    SessionFullTextIndex(SQLiteConnection &connection, const SessionSchema &schema, SessionRecordReader &reader)
        : m_connection(connection)
        , m_schema(schema)
        , m_reader(reader)
    {
    }

    // Nothing when the session is not stored.
    DatabaseResult<std::optional<StoredSession>> storedSession(const QString &id);
    // Brings the session's full-text row to what `record` holds, inside the
    // caller's transaction; with `mayDefer`, a long session's row is marked
    // as lagging instead.
    DatabaseResult<void> reindex(const SessionRecord &record, const std::optional<StoredSession> &stored,
                                 bool mayDefer);
    // Deletes the stored session's full-text row, inside the caller's
    // transaction.
    DatabaseResult<void> removeRow(const QString &id, const StoredSession &stored);
    // Rewrites the rows of the sessions on the lagging list, in one
    // transaction.
    DatabaseResult<void> catchUp();
    // Best first, at most max(limit, 1) hits, never the excluded session,
    // for a match expression.
    DatabaseResult<QList<SessionSearchHit>> rankedHits(const QString &expression, int limit,
                                                       std::optional<QUuid> excluding);

private:
    struct FullTextRow {
        qint64 rowid = 0;
        QString transcript;
        QString summary;
        QString responses;
    };

    DatabaseResult<std::optional<FullTextRow>> locateRow(const QString &id, const StoredSession &stored);
    // Whether the session's full-text row is sure to fit under SQLite's
    // length limit.
    bool rowFits(const SessionRecord &record) const;

    SQLiteConnection &m_connection;
    const SessionSchema &m_schema;
    SessionRecordReader &m_reader;
    // The list may hold rows: true from the open until a catch-up finds it
    // empty, and again after each deferral. Rows another live connection
    // defers are caught up by that connection (before its searches, at its
    // close) or at the next open.
    bool m_mayLag = true;
};
