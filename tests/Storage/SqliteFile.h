#pragma once

#include <QString>
#include <QStringList>

#include <sqlite3.h>

// A second, plain connection to a database file, for setting up states the
// application never writes itself (foreign rows, triggers that refuse
// writes) and for reading rows back as text.
class SqliteFile {
public:
    explicit SqliteFile(const QString &path)
    {
        sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_busy_timeout(m_db, 3000);
    }
    ~SqliteFile() { sqlite3_close_v2(m_db); }
    SqliteFile(const SqliteFile &) = delete;
    SqliteFile &operator=(const SqliteFile &) = delete;

    // Empty on success, SQLite's message otherwise.
    QString exec(const QString &sql)
    {
        char *message = nullptr;
        if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message) == SQLITE_OK)
            return {};
        const QString text = QString::fromUtf8(message ? message : "unknown");
        sqlite3_free(message);
        return text.isEmpty() ? QStringLiteral("unknown") : text;
    }

    // Every row's columns joined with "|" (NULL written as "NULL").
    QStringList rows(const QString &sql)
    {
        QStringList result;
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK)
            return {QStringLiteral("prepare failed: ") + QString::fromUtf8(sqlite3_errmsg(m_db))};
        while (sqlite3_step(statement) == SQLITE_ROW) {
            QStringList columns;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                if (sqlite3_column_type(statement, i) == SQLITE_NULL) {
                    columns << QStringLiteral("NULL");
                } else {
                    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, i));
                    columns << QString::fromUtf8(text, sqlite3_column_bytes(statement, i));
                }
            }
            result << columns.join(QLatin1Char('|'));
        }
        sqlite3_finalize(statement);
        return result;
    }

    QString value(const QString &sql)
    {
        const QStringList all = rows(sql);
        return all.isEmpty() ? QString() : all.first();
    }

private:
    sqlite3 *m_db = nullptr;
};
