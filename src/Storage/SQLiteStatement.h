#pragma once

#include "Storage/Binding.h"
#include "Storage/DatabaseError.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <QVarLengthArray>

#include <initializer_list>
#include <optional>
#include <utility>

// A cached prepared statement lent out for one use; reset and unbound
// when it goes back, so the next use finds it as freshly prepared.
class SQLiteStatement {
public:
    SQLiteStatement(sqlite3 *db, sqlite3_stmt *statement)
        : m_db(db)
        , m_statement(statement)
    {
    }
    SQLiteStatement(SQLiteStatement &&other) noexcept
        : m_db(other.m_db)
        , m_statement(std::exchange(other.m_statement, nullptr))
        , m_texts(std::move(other.m_texts))
    {
    }
    SQLiteStatement &operator=(SQLiteStatement &&) = delete;
    ~SQLiteStatement();

    // SQLite's message as text; "unknown" when it gave none.
    static QString messageText(const char *message);

    // The bindings in order, to positions 1, 2, 3, …; false when SQLite
    // refuses one (a text over its length limit, no memory), which it would
    // otherwise store as NULL.
    bool bind(std::initializer_list<Binding> bindings);

    // SQLITE_ROW, SQLITE_DONE or the failing result code.
    int step() { return sqlite3_step(m_statement); }
    // The connection's message, read before the statement is reset.
    DatabaseError failure() const { return DatabaseError::statement(messageText(sqlite3_errmsg(m_db))); }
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
    QString text(int column) const;
    // The text's UTF-8 bytes as stored.
    QByteArray utf8(int column) const
    {
        const char *bytes = textBytes(column);
        return QByteArray(bytes, bytes ? sqlite3_column_bytes(m_statement, column) : 0);
    }
    // Nothing for NULL or text that is not a canonical UUID.
    std::optional<QUuid> uuid(int column) const;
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
    int bindOne(int position, const Binding &binding);
    int bindUtf8(int position, const QByteArray &utf8);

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
