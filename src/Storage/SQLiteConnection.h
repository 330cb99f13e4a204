#pragma once

#include "Storage/Binding.h"
#include "Storage/DatabaseResult.h"
#include "Storage/SQLiteStatement.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <initializer_list>
#include <type_traits>

// One SQLite connection and the statements prepared on it. It is used by
// one thread at a time (its owner serialises every use), so SQLite's own
// per-call mutex is left out.
class SQLiteConnection {
public:
    SQLiteConnection() = default;
    ~SQLiteConnection();

    SQLiteConnection(const SQLiteConnection &) = delete;
    SQLiteConnection &operator=(const SQLiteConnection &) = delete;

    // `flags` without the threading mode; sets the busy timeout first of
    // all, so that a lock held by another process is waited for.
    DatabaseResult<void> open(const QString &filePath, int flags);
    // Replaces the connection with one that only reads, and reads the schema
    // through it.
    DatabaseResult<void> reopenReadOnly(const QString &filePath);
    bool isOpen() const { return m_db != nullptr; }
    // Whether SQLite opened the main file to be read only.
    bool isReadOnly() const { return sqlite3_db_readonly(m_db, "main") == 1; }
    // Whether the result code says that another connection holds the lock.
    static bool isLockedOut(int result);

    // `result`, when given, receives SQLite's result code.
    DatabaseResult<void> exec(const char *sql, int *result = nullptr);
    // The same, starting over while the file is locked, up to the busy
    // timeout.
    DatabaseResult<void> execWaitingOutLocks(const char *sql, int *result = nullptr);
    // `sql` is one statement; it stays prepared for the connection's life.
    // A statement is never used twice at once: rows are read in full
    // before the next statement runs.
    DatabaseResult<SQLiteStatement> prepare(const char *sql, std::initializer_list<Binding> bindings);
    // Runs the statement to its end, handing every row to `eachRow`, a
    // callable taking a `const SQLiteStatement &`.
    template <typename EachRow>
    DatabaseResult<void> query(const char *sql, std::initializer_list<Binding> bindings, EachRow &&eachRow);
    DatabaseResult<void> run(const char *sql, std::initializer_list<Binding> bindings);
    // A write transaction unless `begin` says otherwise.
    DatabaseResult<void> inTransaction(const std::function<DatabaseResult<void>()> &body,
                                       const char *begin = "BEGIN IMMEDIATE;");

    qint64 lastInsertRowid() const { return sqlite3_last_insert_rowid(m_db); }
    // SQLite's limit on the length of a text or a row.
    qint64 lengthLimit() const { return sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, -1); }

private:
    void close();
    QString lastError() const;

    sqlite3 *m_db = nullptr;
    QHash<QByteArray, sqlite3_stmt *> m_statements; // by SQL text
};

template <typename EachRow>
DatabaseResult<void> SQLiteConnection::query(const char *sql, std::initializer_list<Binding> bindings,
                                             EachRow &&eachRow)
{
    auto prepared = prepare(sql, bindings);
    if (!prepared.ok())
        return prepared.error();
    SQLiteStatement &statement = prepared.value();
    int result;
    while ((result = statement.step()) == SQLITE_ROW) {
        if constexpr (!std::is_same_v<std::decay_t<EachRow>, std::nullptr_t>)
            eachRow(statement);
        // A value that could not be read would make the row look other
        // than it is.
        if (statement.readFailed())
            return DatabaseError::statement(SQLiteStatement::messageText(sqlite3_errstr(SQLITE_NOMEM)));
    }
    if (result != SQLITE_DONE)
        return statement.failure();
    return {};
}
