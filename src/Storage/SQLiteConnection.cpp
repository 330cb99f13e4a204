#include "Storage/SQLiteConnection.h"

#include <QDeadlineTimer>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// How long a statement waits for a lock that another connection holds.
constexpr int busyTimeoutMs = 3000;

} // namespace

SQLiteConnection::~SQLiteConnection()
{
    close();
}

void SQLiteConnection::close()
{
    for (sqlite3_stmt *statement : std::as_const(m_statements))
        sqlite3_finalize(statement);
    m_statements.clear();
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

bool SQLiteConnection::isLockedOut(int result)
{
    return (result & 0xff) == SQLITE_BUSY || (result & 0xff) == SQLITE_LOCKED;
}

DatabaseResult<void> SQLiteConnection::open(const QString &filePath, int flags)
{
    sqlite3 *handle = nullptr;
    const int result = sqlite3_open_v2(filePath.toUtf8().constData(), &handle, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (result != SQLITE_OK || !handle) {
        const QString message = handle ? SQLiteStatement::messageText(sqlite3_errmsg(handle))
                                       : QStringLiteral("unknown");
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

DatabaseResult<void> SQLiteConnection::reopenReadOnly(const QString &filePath)
{
    close();
    if (auto connected = open(filePath, SQLITE_OPEN_READONLY); !connected.ok())
        return connected;
    return execWaitingOutLocks("SELECT count(*) FROM sqlite_schema;");
}

QString SQLiteConnection::lastError() const
{
    return SQLiteStatement::messageText(sqlite3_errmsg(m_db));
}

DatabaseResult<void> SQLiteConnection::exec(const char *sql, int *result)
{
    char *message = nullptr;
    const int ran = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (result)
        *result = ran;
    if (ran != SQLITE_OK) {
        const QString text = SQLiteStatement::messageText(message);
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
DatabaseResult<void> SQLiteConnection::execWaitingOutLocks(const char *sql, int *result)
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
DatabaseResult<SQLiteStatement> SQLiteConnection::prepare(const char *sql, std::initializer_list<Binding> bindings)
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
    SQLiteStatement statement(m_db, handle);
    if (!statement.bind(bindings))
        return statement.failure();
    return statement;
}

DatabaseResult<void> SQLiteConnection::run(const char *sql, std::initializer_list<Binding> bindings)
{
    return query(sql, bindings, nullptr);
}

DatabaseResult<void> SQLiteConnection::inTransaction(const std::function<DatabaseResult<void>()> &body,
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
