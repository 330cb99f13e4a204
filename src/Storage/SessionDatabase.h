#pragma once

#include "Models/SessionRecord.h"
#include "Storage/Binding.h"
#include "Storage/DatabaseResult.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

// The one SQLite connection through which sessions are stored, read,
// deleted and searched. Every public operation runs whole under one lock,
// so operations never interleave; callers wait for the result.
//
// Deleting is `remove` (`delete` is a keyword).
class SessionDatabase {
public:
    // One row of the ranked full-text result.
    struct SearchHit {
        QUuid id;
        double score = 0; // negated BM25: larger is better
        QString excerpt;  // snippet of the transcript column
        friend bool operator==(const SearchHit &, const SearchHit &) = default;
    };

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

    static const char schemaScript[];

private:
    class Statement;

    explicit SessionDatabase(QString filePath) : m_filePath(std::move(filePath)) {}

    // `flags` without the threading mode.
    DatabaseResult<void> connect(int flags);
    // Replaces the connection with one that only reads, and reads the schema
    // through it.
    DatabaseResult<void> reopenReadOnly();
    DatabaseResult<void> exec(const char *sql);
    // `result` receives SQLite's result code.
    DatabaseResult<void> exec(const char *sql, int *result);
    // The same, starting over while the file is locked, up to the busy
    // timeout.
    DatabaseResult<void> execWaitingOutLocks(const char *sql, int *result = nullptr);
    // `sql` is one statement; it stays prepared for the connection's life.
    // A statement is never used twice at once: rows are read in full
    // before the next statement runs.
    DatabaseResult<Statement> prepare(const char *sql, std::initializer_list<Binding> bindings);
    // Runs the statement to its end, handing every row to `eachRow`, a
    // callable taking a `const Statement &`.
    template <typename EachRow>
    DatabaseResult<void> query(const char *sql, std::initializer_list<Binding> bindings, EachRow &&eachRow);
    DatabaseResult<void> run(const char *sql, std::initializer_list<Binding> bindings);
    // A write transaction unless `begin` says otherwise.
    DatabaseResult<void> inTransaction(const std::function<DatabaseResult<void>()> &body,
                                       const char *begin = "BEGIN IMMEDIATE;");
    // What a session row says before a save or delete changes it.
    struct StoredSession {
        std::optional<qint64> fullTextRow; // where its full-text row should be
    };
    struct FullTextRow {
        qint64 rowid = 0;
        QString transcript;
        QString summary;
        QString responses;
    };

    DatabaseResult<void> addFullTextLocator();
    // The list of sessions whose full-text row is behind their segments.
    DatabaseResult<void> addLaggingList();
    // Rewrites the rows of the sessions on that list, in one transaction.
    DatabaseResult<void> catchUpFullText();
    // The ranked query of search(), for a match expression.
    DatabaseResult<QList<SearchHit>> rankedHits(const QString &expression, int limit,
                                                std::optional<QUuid> excluding);
    // What this connection last committed of one session: the controller
    // saves the live session after every utterance, and comparing with
    // this spares reading back each of its segment rows.
    struct WrittenSession {
        QUuid id;
        QList<TranscriptSegment> segments;
        QList<qint64> segmentRows; // the rowid of each segment
        QList<StoredResponse> responses;
    };

    // With `remember`, m_lastWritten is brought up to what the transaction
    // wrote; the caller resets it when the transaction does not commit.
    DatabaseResult<void> writeRecord(const SessionRecord &record, bool remember = false);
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
    DatabaseResult<void> reindex(const SessionRecord &record, const std::optional<StoredSession> &stored,
                                 bool mayDefer);
    DatabaseResult<std::optional<StoredSession>> storedSession(const QString &id);
    DatabaseResult<std::optional<FullTextRow>> locateFullTextRow(const QString &id, const StoredSession &stored);
    // `id` as the row holds it (UTF-8), `uuid` what it reads as (nothing
    // skips the row).
    DatabaseResult<std::optional<SessionRecord>> loadRecord(const QByteArray &id, const std::optional<QUuid> &uuid);
    QString lastError() const;

    sqlite3 *m_db = nullptr;
    QHash<QByteArray, sqlite3_stmt *> m_statements; // by SQL text
    bool m_hasLocator = false; // sessions.fts_rowid exists
    bool m_canDefer = false;   // session_fts_lagging exists
    // The list may hold rows: true from the open until a catch-up finds it
    // empty, and again after each deferral. Rows another live connection
    // defers are caught up by that connection (before its searches, at its
    // close) or at the next open.
    bool m_mayLag = true;
    std::optional<DatabaseError> m_upgradeFailure;
    std::optional<QString> m_readOnlyReason;
    std::optional<WrittenSession> m_lastWritten;
    qint64 m_lastWrittenVersion = 0; // PRAGMA data_version when it was written
    // The segments of the record being loaded, read row by row; kept to
    // spare an allocation per record.
    QList<TranscriptSegment> m_segmentsRead;
    std::mutex m_queue; // held for the whole of every public operation
    QString m_filePath;
};
