#pragma once

#include "Models/SessionRecord.h"
#include "Storage/DatabaseResult.h"
#include "Storage/SQLiteConnection.h"
#include "Storage/SessionFullTextIndex.h"
#include "Storage/SessionRecordReader.h"
#include "Storage/SessionRecordWriter.h"
#include "Storage/SessionSchema.h"
#include "Storage/SessionSearchHit.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <mutex>
#include <optional>

// The one SQLite connection through which sessions are stored, read,
// deleted and searched. Every public operation runs whole under one lock,
// so operations never interleave; callers wait for the result.
//
// Deleting is `remove` (`delete` is a keyword).
class SessionDatabase {
public:
    // One row of the ranked full-text result.
    using SearchHit = SessionSearchHit;

    // Creates the folder chain and the file when needed (for the user
    // only), then sets the busy timeout (first, so that a lock held by
    // another process is waited for), the journal and foreign keys, runs the
    // schema script and, once per file, gives each session row the rowid of
    // its full-text row (a failure of that last step does not fail the open;
    // see upgradeFailure()). A file that SQLite can read but not write is
    // opened to be read only (see readOnlyReason()).
    static DatabaseResult<std::unique_ptr<SessionDatabase>> open(const QString &filePath);
    ~SessionDatabase();

    SessionDatabase(const SessionDatabase &) = delete;
    SessionDatabase &operator=(const SessionDatabase &) = delete;

    const QString &filePath() const { return m_filePath; }
    // Why the once-per-file addition of the full-text locator failed at this
    // open; the file is served without it and the next open tries again.
    const std::optional<DatabaseError> &upgradeFailure() const { return m_upgradeFailure; }
    // Why the file can only be read (SQLite's words), when it can: every
    // read works, every write fails.
    const std::optional<QString> &readOnlyReason() const { return m_readOnlyReason; }

    // Replaces the stored state of the session in one transaction, writing
    // only the segment rows and the full-text row that changed. A long
    // session's full-text row may lag until the next search or close.
    DatabaseResult<void> save(const SessionRecord &record);
    // All or none, in list order, in one transaction.
    DatabaseResult<void> save(const QList<SessionRecord> &records);
    // Every record that can be stored, in list order, in one transaction; a
    // record that fails is left out whole and the others are kept. One
    // entry per record: its failure, or nothing when it was stored.
    DatabaseResult<QList<std::optional<DatabaseError>>> saveEach(const QList<SessionRecord> &records);
    // The session, its segments, responses and full-text row, in one
    // transaction. An id that is not stored is no failure.
    DatabaseResult<void> remove(const QUuid &id);
    // Newest first by start time; every session when no limit is given.
    DatabaseResult<QList<SessionRecord>> allSessions(std::optional<int> limit = std::nullopt);
    // Nothing when no usable session row exists.
    DatabaseResult<std::optional<SessionRecord>> session(const QUuid &id);
    // Best first, at most max(limit, 1) hits, never the excluded session;
    // lagging full-text rows are brought up to date first.
    DatabaseResult<QList<SearchHit>> search(const QString &text, int limit,
                                            std::optional<QUuid> excluding = std::nullopt);
    // A hit of the search with its session's record.
    struct FoundSession {
        SearchHit hit;
        SessionRecord record;
    };
    // The same search, each hit with its record, read in one transaction; a
    // hit whose session row cannot be read is left out.
    DatabaseResult<QList<FoundSession>> searchSessions(const QString &text, int limit,
                                                       std::optional<QUuid> excluding = std::nullopt);

    static constexpr const auto &schemaScript = SessionSchema::script;

private:
    explicit SessionDatabase(QString filePath)
        : m_filePath(std::move(filePath))
    {
    }

    // Declared first, so that it is closed after everything that uses it.
    SQLiteConnection m_connection;
    SessionSchema m_schema{m_connection};
    SessionRecordReader m_reader{m_connection};
    SessionFullTextIndex m_fullText{m_connection, m_schema, m_reader};
    SessionRecordWriter m_writer{m_connection, m_fullText};
    std::optional<DatabaseError> m_upgradeFailure;
    std::optional<QString> m_readOnlyReason;
    std::mutex m_queue; // held for the whole of every public operation
    QString m_filePath;
};
