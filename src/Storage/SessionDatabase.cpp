#include "Storage/SessionDatabase.h"

#include "Core/Uuid.h"
#include "Platform/PrivateFiles.h"
#include "Storage/PrivateFolder.h"
#include "Storage/SessionSearch.h"
#include "Storage/StoredText.h"

#include <sqlite3.h>

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

const char SessionDatabase::schemaScript[] =
    "CREATE TABLE IF NOT EXISTS sessions (\n"
    "    id                        TEXT PRIMARY KEY,\n"
    "    started_at                REAL NOT NULL,\n"
    "    ended_at                  REAL,\n"
    "    mode                      TEXT NOT NULL,\n"
    "    summary                   TEXT,\n"
    "    pending_partial           TEXT,\n"
    "    pending_partial_started_at REAL\n"
    ");\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS segments (\n"
    "    id            TEXT PRIMARY KEY,\n"
    "    session_id    TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,\n"
    "    ordinal       INTEGER NOT NULL,\n"
    "    text          TEXT NOT NULL,\n"
    "    original_text TEXT,\n"
    "    timestamp     REAL NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_segments_session ON segments(session_id, ordinal);\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS responses (\n"
    "    id         TEXT PRIMARY KEY,\n"
    "    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,\n"
    "    ordinal    INTEGER NOT NULL,\n"
    "    kind       TEXT NOT NULL,\n"
    "    text       TEXT NOT NULL,\n"
    "    date       REAL NOT NULL,\n"
    "    over_text  TEXT\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_responses_session ON responses(session_id, ordinal);\n"
    "\n"
    "CREATE INDEX IF NOT EXISTS idx_sessions_started ON sessions(started_at DESC);\n"
    "\n"
    "-- One row per session. Columns are separate so BM25 can weight a\n"
    "-- summary match above one buried in raw speech.\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS session_fts USING fts5(\n"
    "    session_id UNINDEXED,\n"
    "    transcript,\n"
    "    summary,\n"
    "    responses,\n"
    "    tokenize = 'porter unicode61'\n"
    ");";

namespace {

// How long a statement waits for a lock that another connection holds.
constexpr int busyTimeoutMs = 3000;

QString errorText(const char *message)
{
    return message ? StoredText::fromUtf8(message, qsizetype(std::strlen(message))) : QStringLiteral("unknown");
}

bool isLockedOut(int result)
{
    return (result & 0xff) == SQLITE_BUSY || (result & 0xff) == SQLITE_LOCKED;
}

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
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(), [](const StoredResponse &x, const StoredResponse &y) {
        return x.id == y.id && x.kind == y.kind && x.text == y.text && x.overText == y.overText
            && x.date.secondsSince1970 == y.date.secondsSince1970;
    });
}

// Canonical UUID text (8-4-4-4-12 hex digits, either case), the form
// Uuid::parse accepts, read from the column's bytes in one pass: every
// segment and response row of a loaded record carries one, and checking
// the text before parsing it again made up most of the time spent in the
// code that puts a record together.
std::optional<QUuid> canonicalUuid(const char *bytes, int size)
{
    constexpr int length = 36;
    if (!bytes || size != length || bytes[8] != '-' || bytes[13] != '-' || bytes[18] != '-' || bytes[23] != '-')
        return std::nullopt;
    static constexpr std::array<signed char, 256> digitValue = [] {
        std::array<signed char, 256> table{};
        table.fill(-1);
        for (int i = 0; i < 10; ++i)
            table['0' + i] = static_cast<signed char>(i);
        for (int i = 0; i < 6; ++i) {
            table['a' + i] = static_cast<signed char>(10 + i);
            table['A' + i] = static_cast<signed char>(10 + i);
        }
        return table;
    }();
    // Where each of the sixteen bytes' two digits begin.
    static constexpr int byteStarts[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    std::array<char, 16> raw;
    for (int i = 0; i < 16; ++i) {
        const int high = digitValue[uchar(bytes[byteStarts[i]])];
        const int low = digitValue[uchar(bytes[byteStarts[i] + 1])];
        if ((high | low) < 0)
            return std::nullopt;
        raw[i] = char(high << 4 | low);
    }
    return QUuid::fromRfc4122(QByteArrayView(raw.data(), raw.size()));
}

} // namespace

// A cached prepared statement lent out for one use; reset and unbound
// when it goes back, so the next use finds it as freshly prepared.
class SessionDatabase::Statement {
public:
    Statement(sqlite3 *db, sqlite3_stmt *statement) : m_db(db), m_statement(statement) {}
    Statement(Statement &&other) noexcept
        : m_db(other.m_db), m_statement(std::exchange(other.m_statement, nullptr)), m_texts(std::move(other.m_texts))
    {
    }
    Statement &operator=(Statement &&) = delete;
    ~Statement()
    {
        if (!m_statement)
            return;
        // Both only report what the last step already did; the texts bound
        // stay alive until here.
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }

    // The bindings in order, to positions 1, 2, 3, …; false when SQLite
    // refuses one (a text over its length limit, no memory), which it would
    // otherwise store as NULL.
    bool bind(std::initializer_list<Binding> bindings)
    {
        int position = 0;
        for (const Binding &binding : bindings) {
            if (bindOne(++position, binding) != SQLITE_OK)
                return false;
        }
        return true;
    }

    // SQLITE_ROW, SQLITE_DONE or the failing result code.
    int step() { return sqlite3_step(m_statement); }
    // The connection's message, read before the statement is reset.
    DatabaseError failure() const { return DatabaseError::statement(errorText(sqlite3_errmsg(m_db))); }
    // Whether SQLite failed to hand over a value of the current row (it
    // returns no text when it runs out of memory converting one).
    bool readFailed() const { return m_readFailed; }

    bool isNull(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }
    bool isText(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_TEXT; }
    bool isReal(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_FLOAT; }
    bool isInteger(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_INTEGER; }
    // A REAL column may still hold text or a blob that another program wrote.
    bool isNumber(int column) const { return isReal(column) || isInteger(column); }
    double real(int column) const { return sqlite3_column_double(m_statement, column); }
    qint64 integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    QString text(int column) const
    {
        const char *bytes = textBytes(column);
        return StoredText::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column));
    }
    // The text's UTF-8 bytes as stored.
    QByteArray utf8(int column) const
    {
        const char *bytes = textBytes(column);
        return QByteArray(bytes, bytes ? sqlite3_column_bytes(m_statement, column) : 0);
    }
    // Nothing for NULL or text that is not a canonical UUID.
    std::optional<QUuid> uuid(int column) const
    {
        if (isNull(column))
            return std::nullopt;
        const char *bytes = textBytes(column);
        return canonicalUuid(bytes, sqlite3_column_bytes(m_statement, column));
    }
    // Nothing for NULL: the caller decides whether that skips the row.
    std::optional<QString> optionalText(int column) const
    {
        return isNull(column) ? std::nullopt : std::optional<QString>(text(column));
    }
    std::optional<double> optionalReal(int column) const
    {
        return isNull(column) ? std::nullopt : std::optional<double>(real(column));
    }

private:
    // Texts are bound with their byte length, so an embedded U+0000 is
    // kept, and without a copy: the bytes live in m_texts until the reset.
    int bindOne(int position, const Binding &binding)
    {
        return std::visit(
            [&](const auto &value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    return sqlite3_bind_null(m_statement, position);
                } else if constexpr (std::is_same_v<T, QString>) {
                    m_texts.append(value.toUtf8());
                    return bindUtf8(position, m_texts.last());
                } else if constexpr (std::is_same_v<T, QByteArray>) {
                    // The binding holds the bytes until the statement is reset.
                    return bindUtf8(position, value);
                } else if constexpr (std::is_same_v<T, double>) {
                    return sqlite3_bind_double(m_statement, position, value);
                } else {
                    return sqlite3_bind_int64(m_statement, position, value);
                }
            },
            binding.value());
    }

    int bindUtf8(int position, const QByteArray &utf8)
    {
        return sqlite3_bind_text64(m_statement, position, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_STATIC,
                                   SQLITE_UTF8);
    }

    const char *textBytes(int column) const
    {
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        if (!bytes && sqlite3_column_type(m_statement, column) != SQLITE_NULL)
            m_readFailed = true;
        return bytes;
    }

    sqlite3 *m_db;
    sqlite3_stmt *m_statement;
    QVarLengthArray<QByteArray, 8> m_texts;
    mutable bool m_readFailed = false;
};

DatabaseResult<std::unique_ptr<SessionDatabase>> SessionDatabase::open(const QString &filePath)
{
    std::unique_ptr<SessionDatabase> database(new SessionDatabase(filePath));

    if (const std::error_code error = PrivateFiles::makeFolders(QFileInfo(filePath).absolutePath()))
        return DatabaseError::folder(QString::fromLocal8Bit(error.message().c_str()));

    // SQLite would create it with the umask's mode, and its -wal and -shm
    // files after it.
    PrivateFolder::createFile(filePath);
    if (auto connected = database->connect(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE); !connected.ok())
        return connected.error();

    // On failure the destructor closes the connection.
    QString journalFailure;
    int journalResult = SQLITE_OK;
    if (auto journal = database->execWaitingOutLocks("PRAGMA journal_mode = WAL;", &journalResult); !journal.ok()) {
        // A lock held past the timeout is no reason to read only.
        if (isLockedOut(journalResult))
            return journal.error();
        journalFailure = journal.error().message();
    } else if (sqlite3_db_readonly(database->m_db, "main") == 1) {
        journalFailure = errorText(sqlite3_errstr(SQLITE_READONLY));
    }
    if (!journalFailure.isEmpty()) {
        // A file SQLite can read but not write (a read-only file or folder,
        // a backup in the rollback journal that cannot switch to the
        // write-ahead log) still shows its history.
        if (auto readOnly = database->reopenReadOnly(); !readOnly.ok())
            return DatabaseError::statement(journalFailure);
        database->m_readOnlyReason = journalFailure;
        if (auto keys = database->exec("PRAGMA foreign_keys = ON;"); !keys.ok())
            return keys.error();
        return database;
    }

    // A save that returned survives a crash of the computer too: the log is
    // synced at every commit, whatever default this SQLite was built with.
    for (const char *script : {"PRAGMA synchronous = FULL;", "PRAGMA foreign_keys = ON;", schemaScript}) {
        if (auto ran = database->execWaitingOutLocks(script); !ran.ok())
            return ran.error();
    }
    // A file that cannot take the column (locked past the timeout, a full
    // disk, read-only) is still served: every lookup works without it, and
    // the next open tries again.
    if (auto added = database->addFullTextLocator(); !added.ok())
        database->m_upgradeFailure = added.error();
    // Without the list every save writes its full-text row at once.
    database->m_canDefer = database->addLaggingList().ok();
    // Rows left behind when the process ended before it could catch up; a
    // failure here is retried before the next search.
    (void)database->catchUpFullText();
    return database;
}

// The connection is used by one thread at a time: every public operation
// holds m_queue for its whole length, and the open runs before anyone else
// can reach the object. SQLite's own per-call mutex would only repeat that
// lock around every column read.
DatabaseResult<void> SessionDatabase::connect(int flags)
{
    sqlite3 *handle = nullptr;
    const int result = sqlite3_open_v2(m_filePath.toUtf8().constData(), &handle, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (result != SQLITE_OK || !handle) {
        const QString message = handle ? errorText(sqlite3_errmsg(handle)) : QStringLiteral("unknown");
        sqlite3_close_v2(handle);
        return DatabaseError::open(message);
    }
    m_db = handle;
    // First of all: the journal switch needs the file's lock, and another
    // process may hold it at this moment.
    if (sqlite3_busy_timeout(m_db, busyTimeoutMs) != SQLITE_OK)
        return DatabaseError::statement(lastError());
    return {};
}

DatabaseResult<void> SessionDatabase::reopenReadOnly()
{
    for (sqlite3_stmt *statement : std::as_const(m_statements))
        sqlite3_finalize(statement);
    m_statements.clear();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    if (auto connected = connect(SQLITE_OPEN_READONLY); !connected.ok())
        return connected;
    return execWaitingOutLocks("SELECT count(*) FROM sqlite_schema;");
}

// Files of earlier builds lack the list; those builds leave it alone, and a
// session they save or delete meanwhile is found up to date (or gone) when
// this build catches up.
DatabaseResult<void> SessionDatabase::addLaggingList()
{
    bool present = false;
    auto asked = query("SELECT 1 FROM sqlite_schema WHERE name = 'session_fts_lagging';", {},
                       [&](const Statement &) { present = true; });
    if (!asked.ok() || present)
        return asked;
    return exec("CREATE TABLE IF NOT EXISTS session_fts_lagging (session_id TEXT PRIMARY KEY) WITHOUT ROWID;");
}

DatabaseResult<void> SessionDatabase::catchUpFullText()
{
    if (!m_canDefer || !m_mayLag)
        return {};
    QStringList ids;
    auto listed = query("SELECT session_id FROM session_fts_lagging;", {}, [&](const Statement &row) {
        ids << row.text(0);
    });
    if (!listed.ok())
        return listed;
    if (ids.isEmpty()) {
        m_mayLag = false;
        return {};
    }
    auto caughtUp = inTransaction([&]() -> DatabaseResult<void> {
        for (const QString &id : std::as_const(ids)) {
            auto stored = storedSession(id);
            if (!stored.ok())
                return stored.error();
            auto loaded = loadRecord(id.toUtf8(), Uuid::parse(id));
            if (!loaded.ok())
                return loaded.error();
            // A session deleted since took its row along; an unreadable one
            // is never a hit.
            if (stored.value() && loaded.value()) {
                if (auto written = reindex(*loaded.value(), stored.value(), false); !written.ok())
                    return written;
            }
            if (auto done = run("DELETE FROM session_fts_lagging WHERE session_id = ?;", {Binding::text(id)});
                !done.ok())
                return done;
        }
        return {};
    });
    m_mayLag = !caughtUp.ok();
    return caughtUp;
}

// The full-text table cannot index its session id, so finding a session's
// row by that id reads the whole table. Each session row therefore keeps
// the rowid of its full-text row. Files without the column get it once,
// filled from the full-text table in one pass; builds that predate it read
// and write such a file unchanged (they only leave the column alone, which
// every lookup below checks against the row it names).
DatabaseResult<void> SessionDatabase::addFullTextLocator()
{
    auto hasLocator = [this]() -> DatabaseResult<bool> {
        bool found = false;
        auto asked = query("SELECT 1 FROM pragma_table_info('sessions') WHERE name = 'fts_rowid';", {},
                           [&](const Statement &) { found = true; });
        if (!asked.ok())
            return asked.error();
        return found;
    };
    auto present = hasLocator();
    if (!present.ok())
        return present.error();
    if (present.value()) {
        m_hasLocator = true;
        return {};
    }
    auto added = inTransaction([&]() -> DatabaseResult<void> {
        // Another process may have added it while this one waited for the lock.
        auto again = hasLocator();
        if (!again.ok())
            return again.error();
        if (again.value())
            return {};
        if (auto added = exec("ALTER TABLE sessions ADD COLUMN fts_rowid INTEGER;"); !added.ok())
            return added;
        return exec("UPDATE sessions SET fts_rowid = located.row\n"
                    "FROM (SELECT session_id, max(rowid) AS row FROM session_fts GROUP BY session_id) AS located\n"
                    "WHERE located.session_id = sessions.id;");
    });
    m_hasLocator = added.ok();
    return added;
}

SessionDatabase::~SessionDatabase()
{
    // So that the file is left with every full-text row current, as
    // earlier builds expect.
    if (m_db)
        (void)catchUpFullText();
    for (sqlite3_stmt *statement : std::as_const(m_statements))
        sqlite3_finalize(statement);
    if (m_db)
        sqlite3_close_v2(m_db);
}

QString SessionDatabase::lastError() const
{
    return errorText(sqlite3_errmsg(m_db));
}

DatabaseResult<void> SessionDatabase::exec(const char *sql)
{
    return exec(sql, nullptr);
}

DatabaseResult<void> SessionDatabase::exec(const char *sql, int *result)
{
    char *message = nullptr;
    const int ran = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (result)
        *result = ran;
    if (ran != SQLITE_OK) {
        const QString text = errorText(message);
        sqlite3_free(message);
        return DatabaseError::statement(text);
    }
    return {};
}

// SQLite gives up on a lock at once, without waiting for the busy timeout,
// where waiting could deadlock: a connection that holds the shared lock and
// wants to write while another does the same, as two processes opening a
// new file both switching it to the write-ahead log. Only at the open, when
// no transaction of this connection is open, is starting over safe.
DatabaseResult<void> SessionDatabase::execWaitingOutLocks(const char *sql, int *result)
{
    const QDeadlineTimer deadline(busyTimeoutMs);
    while (true) {
        int ran = SQLITE_OK;
        auto outcome = exec(sql, &ran);
        if (result)
            *result = ran;
        if (outcome.ok() || !isLockedOut(ran) || deadline.hasExpired())
            return outcome;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Each text is prepared once per connection: a reload or a save runs the
// same few statements hundreds of times.
DatabaseResult<SessionDatabase::Statement> SessionDatabase::prepare(const char *sql,
                                                                    std::initializer_list<Binding> bindings)
{
    const QByteArray key = QByteArray::fromRawData(sql, qsizetype(std::strlen(sql)));
    sqlite3_stmt *handle = m_statements.value(key);
    if (!handle) {
        if (sqlite3_prepare_v3(m_db, sql, int(key.size()), SQLITE_PREPARE_PERSISTENT, &handle, nullptr) != SQLITE_OK
            || !handle) {
            const QString message = lastError();
            sqlite3_finalize(handle);
            return DatabaseError::statement(message);
        }
        m_statements.insert(QByteArray(sql, key.size()), handle);
    }
    Statement statement(m_db, handle);
    if (!statement.bind(bindings))
        return statement.failure();
    return statement;
}

template <typename EachRow>
DatabaseResult<void> SessionDatabase::query(const char *sql, std::initializer_list<Binding> bindings, EachRow &&eachRow)
{
    auto prepared = prepare(sql, bindings);
    if (!prepared.ok())
        return prepared.error();
    Statement &statement = prepared.value();
    int result;
    while ((result = statement.step()) == SQLITE_ROW) {
        if constexpr (!std::is_same_v<std::decay_t<EachRow>, std::nullptr_t>)
            eachRow(statement);
        // A value that could not be read would make the row look other
        // than it is.
        if (statement.readFailed())
            return DatabaseError::statement(errorText(sqlite3_errstr(SQLITE_NOMEM)));
    }
    if (result != SQLITE_DONE)
        return statement.failure();
    return {};
}

DatabaseResult<void> SessionDatabase::run(const char *sql, std::initializer_list<Binding> bindings)
{
    return query(sql, bindings, nullptr);
}

DatabaseResult<void> SessionDatabase::inTransaction(const std::function<DatabaseResult<void>()> &body,
                                                    const char *begin)
{
    if (auto began = run(begin, {}); !began.ok())
        return began;
    auto result = body();
    if (result.ok())
        result = run("COMMIT;", {});
    if (!result.ok()) {
        // Its own failure is not reported: the first error is what matters.
        (void)run("ROLLBACK;", {});
    }
    return result;
}

DatabaseResult<void> SessionDatabase::save(const SessionRecord &record)
{
    std::lock_guard lock(m_queue);
    auto saved = inTransaction([&] { return writeRecord(record, true); });
    // A save that was rolled back left the file as it was before.
    if (!saved.ok())
        m_lastWritten.reset();
    return saved;
}

DatabaseResult<void> SessionDatabase::save(const QList<SessionRecord> &records)
{
    std::lock_guard lock(m_queue);
    m_lastWritten.reset();
    return inTransaction([&]() -> DatabaseResult<void> {
        for (const SessionRecord &record : records) {
            if (auto written = writeRecord(record); !written.ok())
                return written;
        }
        return {};
    });
}

DatabaseResult<QList<std::optional<DatabaseError>>> SessionDatabase::saveEach(const QList<SessionRecord> &records)
{
    std::lock_guard lock(m_queue);
    m_lastWritten.reset();
    QList<std::optional<DatabaseError>> outcomes;
    auto saved = inTransaction([&]() -> DatabaseResult<void> {
        for (const SessionRecord &record : records) {
            if (auto began = exec("SAVEPOINT record;"); !began.ok())
                return began;
            auto written = writeRecord(record);
            if (!written.ok()) {
                if (auto undone = exec("ROLLBACK TO record;"); !undone.ok())
                    return undone;
                outcomes << written.error();
            } else {
                outcomes << std::nullopt;
            }
            if (auto released = exec("RELEASE record;"); !released.ok())
                return released;
        }
        return {};
    });
    if (!saved.ok())
        return saved.error();
    return outcomes;
}

DatabaseResult<void> SessionDatabase::writeRecord(const SessionRecord &record, bool remember)
{
    const QString id = Uuid::text(record.id);
    auto optionalSeconds = [](const std::optional<Instant> &instant) {
        return instant ? std::optional<double>(instant->secondsSince1970) : std::nullopt;
    };

    auto stored = storedSession(id);
    if (!stored.ok())
        return stored.error();
    WrittenSession *previous = nullptr;
    if (remember) {
        auto last = lastWritten(record.id);
        if (!last.ok())
            return last.error();
        previous = stored.value() ? last.value() : nullptr;
    }

    auto result = run("INSERT INTO sessions\n"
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
        auto changed = writeChangedSegments(id, record.transcript, *previous);
        if (!changed.ok())
            return changed.error();
        segmentsWritten = changed.value();
    }
    if (!segmentsWritten) {
        if (result = writeSegments(id, record.transcript, stored.value().has_value(), segmentRows); !result.ok())
            return result;
    }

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

    if (result = reindex(record, stored.value(), true); !result.ok())
        return result;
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
DatabaseResult<bool> SessionDatabase::storedResponsesAre(const QString &sessionId,
                                                         const QList<StoredResponse> &responses)
{
    qsizetype index = 0;
    bool same = true;
    auto read = query("SELECT id, kind, text, date, over_text, ordinal FROM responses\n"
                      "WHERE session_id = ? ORDER BY ordinal;",
                      {Binding::text(sessionId)}, [&](const Statement &row) {
                          if (!same || index >= responses.size()) {
                              same = false;
                              return;
                          }
                          const StoredResponse &response = responses.at(index);
                          same = row.isText(0) && row.text(0) == Uuid::text(response.id) && row.isText(1)
                              && row.text(1) == toString(response.kind) && row.isText(2) && row.text(2) == response.text
                              && row.isReal(3) && row.real(3) == response.date.secondsSince1970
                              && (response.overText ? row.isText(4) && row.text(4) == *response.overText
                                                    : row.isNull(4))
                              && row.isInteger(5) && row.integer(5) == index;
                          ++index;
                      });
    if (!read.ok())
        return read.error();
    return same && index == responses.size();
}

DatabaseResult<void> SessionDatabase::writeResponses(const QString &sessionId, const QList<StoredResponse> &responses)
{
    if (auto removed = run("DELETE FROM responses WHERE session_id = ?;", {Binding::text(sessionId)}); !removed.ok())
        return removed;
    for (qsizetype i = 0; i < responses.size(); ++i) {
        const StoredResponse &response = responses.at(i);
        auto inserted = run("INSERT INTO responses (id, session_id, ordinal, kind, text, date, over_text)\n"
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
DatabaseResult<SessionDatabase::WrittenSession *> SessionDatabase::lastWritten(const QUuid &id)
{
    qint64 version = 0;
    auto asked = query("PRAGMA data_version;", {}, [&](const Statement &row) { version = row.integer(0); });
    if (!asked.ok())
        return asked.error();
    const bool current = m_lastWritten && m_lastWritten->id == id && version == m_lastWrittenVersion;
    m_lastWrittenVersion = version;
    return current ? &*m_lastWritten : nullptr;
}

DatabaseResult<std::optional<SessionDatabase::StoredSession>> SessionDatabase::storedSession(const QString &id)
{
    std::optional<StoredSession> stored;
    auto asked = query(m_hasLocator ? "SELECT fts_rowid FROM sessions WHERE id = ?;"
                                    : "SELECT NULL FROM sessions WHERE id = ?;",
                       {Binding::text(id)}, [&](const Statement &row) {
                           stored = StoredSession{};
                           if (row.isInteger(0))
                               stored->fullTextRow = row.integer(0);
                       });
    if (!asked.ok())
        return asked.error();
    return stored;
}

// Only the rows that differ are written: the controller saves after every
// committed utterance, and a long session would otherwise rewrite all of
// its earlier segments each time.
DatabaseResult<void> SessionDatabase::writeSegments(const QString &sessionId, const QList<TranscriptSegment> &segments,
                                                    bool sessionWasStored, QList<qint64> &rows)
{
    struct Row {
        qint64 rowid;
        qint64 ordinal;
        QString text;
        std::optional<QString> originalText;
        double timestamp;
        bool exact; // every column holds the type this system writes
    };
    QHash<QString, Row> stored;
    QList<qint64> unusable;
    if (sessionWasStored) {
        auto read = query("SELECT rowid, id, ordinal, text, original_text, timestamp FROM segments\n"
                          "WHERE session_id = ?;",
                          {Binding::text(sessionId)}, [&](const Statement &row) {
                              // A row without a text id (another program wrote it) is never kept.
                              if (!row.isText(1)) {
                                  unusable << row.integer(0);
                                  return;
                              }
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

    for (auto row = stored.cbegin(); row != stored.cend(); ++row) {
        if (repeatsAnId || !kept.contains(row.key()))
            unusable << row->rowid;
    }
    for (const qint64 rowid : std::as_const(unusable)) {
        if (auto removed = run("DELETE FROM segments WHERE rowid = ?;", {Binding::integer(rowid)}); !removed.ok())
            return removed;
    }
    rows.clear();
    rows.reserve(segments.size());
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const TranscriptSegment &segment = segments.at(i);
        const auto row = repeatsAnId ? stored.cend() : stored.constFind(Uuid::text(segment.id));
        if (row == stored.cend()) {
            if (auto inserted = insertSegment(sessionId, i, segment); !inserted.ok())
                return inserted;
            rows << sqlite3_last_insert_rowid(m_db);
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

DatabaseResult<bool> SessionDatabase::writeChangedSegments(const QString &sessionId,
                                                           const QList<TranscriptSegment> &segments,
                                                           WrittenSession &previous)
{
    const qsizetype kept = previous.segments.size();
    if (segments.size() < kept)
        return false;
    QList<qsizetype> changed;
    for (qsizetype i = 0; i < kept; ++i) {
        const TranscriptSegment &segment = segments.at(i);
        const TranscriptSegment &written = previous.segments.at(i);
        if (segment.id != written.id)
            return false;
        if (!sameRow(segment, written))
            changed << i;
    }
    // A failure below rolls the transaction back, and the caller then
    // forgets `previous` altogether.
    for (const qsizetype i : std::as_const(changed)) {
        if (auto updated = updateSegment(previous.segmentRows.at(i), i, segments.at(i)); !updated.ok())
            return updated.error();
        previous.segments[i] = segments.at(i);
    }
    // An added segment that repeats an id fails on the key, as in a full rewrite.
    for (qsizetype i = kept; i < segments.size(); ++i) {
        if (auto inserted = insertSegment(sessionId, i, segments.at(i)); !inserted.ok())
            return inserted.error();
        previous.segments << segments.at(i);
        previous.segmentRows << sqlite3_last_insert_rowid(m_db);
    }
    return true;
}

DatabaseResult<void> SessionDatabase::insertSegment(const QString &sessionId, qsizetype ordinal,
                                                    const TranscriptSegment &segment)
{
    return run("INSERT INTO segments (id, session_id, ordinal, text, original_text, timestamp)\n"
               "VALUES (?, ?, ?, ?, ?, ?);",
               {Binding::text(Uuid::text(segment.id)), Binding::text(sessionId), Binding::integer(ordinal),
                Binding::text(segment.text), Binding::textOrNull(segment.originalText),
                Binding::real(segment.timestamp.secondsSince1970)});
}

DatabaseResult<void> SessionDatabase::updateSegment(qint64 rowid, qsizetype ordinal, const TranscriptSegment &segment)
{
    return run("UPDATE segments SET ordinal = ?, text = ?, original_text = ?, timestamp = ?\n"
               "WHERE rowid = ?;",
               {Binding::integer(ordinal), Binding::text(segment.text), Binding::textOrNull(segment.originalText),
                Binding::real(segment.timestamp.secondsSince1970), Binding::integer(rowid)});
}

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

// Whether the session's full-text row is sure to fit under SQLite's length
// limit, which applies to the whole row; a row that may not is written at
// once, so that a save which cannot store it fails and says so.
bool fullTextRowFits(sqlite3 *db, const SessionRecord &record)
{
    qsizetype length = transcriptLength(record) + record.summary.value_or(QString()).size() + record.responses.size();
    for (const StoredResponse &response : record.responses)
        length += response.text.size();
    constexpr qint64 idAndHeader = 1024;
    // Three UTF-8 bytes at most for each UTF-16 unit.
    return 3 * qint64(length) + idAndHeader <= qint64(sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1));
}

} // namespace

// Rewriting a full-text row deletes and re-tokenizes all of it, and a long
// session is saved after every utterance: its row is marked as lagging
// instead, in the same transaction, and rewritten once before the next
// search, at close, or at the next open after a crash.
DatabaseResult<void> SessionDatabase::reindex(const SessionRecord &record, const std::optional<StoredSession> &stored,
                                              bool mayDefer)
{
    const QString id = Uuid::text(record.id);
    if (stored && m_canDefer) {
        if (mayDefer && stored->fullTextRow && transcriptLength(record) >= longTranscript
            && fullTextRowFits(m_db, record)) {
            // Set before the transaction ends: a rollback leaves a needless
            // look at an empty list, never a row left behind.
            m_mayLag = true;
            return run("INSERT OR IGNORE INTO session_fts_lagging (session_id) VALUES (?);", {Binding::text(id)});
        }
        if (auto current = run("DELETE FROM session_fts_lagging WHERE session_id = ?;", {Binding::text(id)});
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
        auto located = locateFullTextRow(id, *stored);
        if (!located.ok())
            return located.error();
        if (const auto &row = located.value()) {
            if (row->transcript == transcript && row->summary == summary && row->responses == responses)
                return {};
            if (auto removed = run("DELETE FROM session_fts WHERE rowid = ?;", {Binding::integer(row->rowid)});
                !removed.ok())
                return removed;
            return run("INSERT INTO session_fts (rowid, session_id, transcript, summary, responses)\n"
                       "VALUES (?, ?, ?, ?, ?);",
                       {Binding::integer(row->rowid), Binding::text(id), Binding::text(transcript),
                        Binding::text(summary), Binding::text(responses)});
        }
        // Its row, if it has one, is somewhere the locator does not say.
        if (auto removed = run("DELETE FROM session_fts WHERE session_id = ?;", {Binding::text(id)}); !removed.ok())
            return removed;
    }
    // A session saved for the first time has no full-text row yet.
    if (auto inserted = run("INSERT INTO session_fts (session_id, transcript, summary, responses)\n"
                            "VALUES (?, ?, ?, ?);",
                            {Binding::text(id), Binding::text(transcript), Binding::text(summary),
                             Binding::text(responses)});
        !inserted.ok())
        return inserted;
    if (!m_hasLocator)
        return {};
    return run("UPDATE sessions SET fts_rowid = ? WHERE id = ?;",
               {Binding::integer(sqlite3_last_insert_rowid(m_db)), Binding::text(id)});
}

// The row the session's locator names, when it is there and is the
// session's own; the locator of a file that an older build wrote to may be
// missing or stale.
DatabaseResult<std::optional<SessionDatabase::FullTextRow>>
SessionDatabase::locateFullTextRow(const QString &id, const StoredSession &stored)
{
    if (!stored.fullTextRow)
        return std::optional<FullTextRow>();
    std::optional<FullTextRow> found;
    auto read = query("SELECT session_id, transcript, summary, responses FROM session_fts WHERE rowid = ?;",
                      {Binding::integer(*stored.fullTextRow)}, [&](const Statement &row) {
                          if (row.isText(0) && row.text(0) == id)
                              found = FullTextRow{*stored.fullTextRow, row.text(1), row.text(2), row.text(3)};
                      });
    if (!read.ok())
        return read.error();
    return found;
}

DatabaseResult<void> SessionDatabase::remove(const QUuid &id)
{
    std::lock_guard lock(m_queue);
    const QString idText = Uuid::text(id);
    // One transaction, so a refused delete never leaves a session without
    // its full-text row.
    return inTransaction([&]() -> DatabaseResult<void> {
        auto stored = storedSession(idText);
        if (!stored.ok())
            return stored.error();
        if (!stored.value())
            return {};
        auto located = locateFullTextRow(idText, *stored.value());
        if (!located.ok())
            return located.error();
        auto removed = located.value()
            ? run("DELETE FROM session_fts WHERE rowid = ?;", {Binding::integer(located.value()->rowid)})
            : run("DELETE FROM session_fts WHERE session_id = ?;", {Binding::text(idText)});
        if (!removed.ok())
            return removed;
        return run("DELETE FROM sessions WHERE id = ?;", {Binding::text(idText)});
    });
}

DatabaseResult<QList<SessionRecord>> SessionDatabase::allSessions(std::optional<int> limit)
{
    std::lock_guard lock(m_queue);
    QList<SessionRecord> records;
    // One read transaction, as for a search.
    auto read = inTransaction(
        [&]() -> DatabaseResult<void> {
            QList<std::pair<QByteArray, std::optional<QUuid>>> ids;
            // A negative limit is none.
            auto listed = query("SELECT id FROM sessions ORDER BY started_at DESC LIMIT ?;",
                                {Binding::integer(limit ? qint64(*limit) : -1)}, [&](const Statement &row) {
                                    if (!row.isNull(0))
                                        ids.append({row.utf8(0), row.uuid(0)});
                                });
            if (!listed.ok())
                return listed;
            records.reserve(ids.size());
            for (const auto &[id, uuid] : std::as_const(ids)) {
                auto loaded = loadRecord(id, uuid);
                if (!loaded.ok())
                    return loaded.error();
                if (loaded.value())
                    records << std::move(*loaded.value());
            }
            return {};
        },
        "BEGIN;");
    if (!read.ok())
        return read.error();
    return records;
}

DatabaseResult<std::optional<SessionRecord>> SessionDatabase::session(const QUuid &id)
{
    std::lock_guard lock(m_queue);
    return loadRecord(Uuid::text(id).toUtf8(), id);
}

DatabaseResult<std::optional<SessionRecord>> SessionDatabase::loadRecord(const QByteArray &id,
                                                                          const std::optional<QUuid> &uuid)
{
    std::optional<SessionRecord> record;
    auto read = query("SELECT started_at, ended_at, mode, summary, pending_partial, pending_partial_started_at\n"
                      "FROM sessions WHERE id = ?;",
                      {Binding::utf8(id)}, [&](const Statement &row) {
                          // A NULL in a NOT NULL column (another program wrote it) skips the row.
                          const auto mode = row.isNull(2) ? std::nullopt : sessionModeFromString(row.text(2));
                          // So do instants that are not numbers: read as 0 they would sort
                          // the session as 1970.
                          const bool instantsRead = row.isNumber(0) && (row.isNull(1) || row.isNumber(1))
                              && (row.isNull(5) || row.isNumber(5));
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

    read = query("SELECT id, text, original_text, timestamp FROM segments\n"
                 "WHERE session_id = ? ORDER BY ordinal;",
                 {Binding::utf8(id)}, [&](const Statement &row) {
                     const auto segmentId = row.uuid(0);
                     if (!segmentId || row.isNull(1) || !row.isNumber(3))
                         return;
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
    m_segmentsRead.clear();
    if (!read.ok())
        return read.error();

    read = query("SELECT id, kind, text, date, over_text FROM responses\n"
                 "WHERE session_id = ? ORDER BY ordinal;",
                 {Binding::utf8(id)}, [&](const Statement &row) {
                     const auto responseId = row.uuid(0);
                     const auto kind = row.isNull(1) ? std::nullopt : escalationKindFromString(row.text(1));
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

DatabaseResult<QList<SessionDatabase::SearchHit>> SessionDatabase::search(const QString &text, int limit,
                                                                          std::optional<QUuid> excluding)
{
    const std::optional<QString> expression = SessionSearch::ftsQuery(text);
    if (!expression)
        return QList<SearchHit>();
    std::lock_guard lock(m_queue);
    (void)catchUpFullText();
    return rankedHits(*expression, limit, excluding);
}

DatabaseResult<QList<SessionDatabase::FoundSession>>
SessionDatabase::searchSessions(const QString &text, int limit, std::optional<QUuid> excluding)
{
    const std::optional<QString> expression = SessionSearch::ftsQuery(text);
    if (!expression)
        return QList<FoundSession>();
    std::lock_guard lock(m_queue);
    QList<FoundSession> found;
    // One read transaction: the hits and their records come from one state
    // of the file, and no statement opens and closes one of its own.
    (void)catchUpFullText();
    auto read = inTransaction(
        [&]() -> DatabaseResult<void> {
            auto hits = rankedHits(*expression, limit, excluding);
            if (!hits.ok())
                return hits.error();
            found.reserve(hits.value().size());
            for (SearchHit &hit : hits.value()) {
                auto loaded = loadRecord(Uuid::text(hit.id).toUtf8(), hit.id);
                if (!loaded.ok())
                    return loaded.error();
                if (loaded.value())
                    found << FoundSession{std::move(hit), std::move(*loaded.value())};
            }
            return {};
        },
        "BEGIN;");
    if (!read.ok())
        return read.error();
    return found;
}

DatabaseResult<QList<SessionDatabase::SearchHit>>
SessionDatabase::rankedHits(const QString &expression, int limit, std::optional<QUuid> excluding)
{
    const int wanted = std::max(limit, 1);
    QList<SearchHit> hits;
    auto ranked = query("SELECT session_id,\n"
                        "       bm25(session_fts, 0.0, 1.0, 3.0, 1.5) AS rank,\n"
                        "       snippet(session_fts, 1, '', '', '…', 24)\n"
                        "FROM session_fts\n"
                        "WHERE session_fts MATCH ?\n"
                        "ORDER BY rank\n"
                        "LIMIT ?;",
                        {Binding::text(expression), Binding::integer(qint64(wanted) + (excluding ? 1 : 0))},
                        [&](const Statement &row) {
                            const auto id = row.uuid(0);
                            if (id && !row.isNull(2))
                                hits << SearchHit{*id, -row.real(1), row.text(2)};
                        });
    if (!ranked.ok())
        return ranked.error();

    if (excluding)
        hits.removeIf([&](const SearchHit &hit) { return hit.id == *excluding; });
    if (hits.size() > wanted)
        hits.resize(wanted);
    return hits;
}
