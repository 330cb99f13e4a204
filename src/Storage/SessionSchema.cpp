#include "Storage/SessionSchema.h"

#include "Storage/SQLiteConnection.h"

// Files of earlier builds lack the list; those builds leave it alone, and a
// session they save or delete meanwhile is found up to date (or gone) when
// this build catches up. Without the list every save writes its full-text
// row at once.
DatabaseResult<void> SessionSchema::addLaggingList()
{
    bool present = false;
    auto added = m_connection.query("SELECT 1 FROM sqlite_schema WHERE name = 'session_fts_lagging';", {},
                                    [&](const SQLiteStatement &) { present = true; });
    if (added.ok() && !present)
        added = m_connection.exec(
            "CREATE TABLE IF NOT EXISTS session_fts_lagging (session_id TEXT PRIMARY KEY) WITHOUT ROWID;");
    m_hasLaggingList = added.ok();
    return added;
}

DatabaseResult<bool> SessionSchema::locatorPresent()
{
    bool found = false;
    auto asked = m_connection.query("SELECT 1 FROM pragma_table_info('sessions') WHERE name = 'fts_rowid';", {},
                                    [&](const SQLiteStatement &) { found = true; });
    if (!asked.ok())
        return asked.error();
    return found;
}

// The full-text table cannot index its session id, so finding a session's
// row by that id reads the whole table. Each session row therefore keeps
// the rowid of its full-text row. Files without the column get it once,
// filled from the full-text table in one pass; builds that predate it read
// and write such a file unchanged (they only leave the column alone, which
// every lookup checks against the row it names).
DatabaseResult<void> SessionSchema::addFullTextLocator()
{
    auto present = locatorPresent();
    if (!present.ok())
        return present.error();
    if (present.value()) {
        m_hasFullTextLocator = true;
        return {};
    }
    auto added = m_connection.inTransaction([&]() -> DatabaseResult<void> {
        // Another process may have added it while this one waited for the lock.
        auto again = locatorPresent();
        if (!again.ok())
            return again.error();
        if (again.value())
            return {};
        if (auto added = m_connection.exec("ALTER TABLE sessions ADD COLUMN fts_rowid INTEGER;"); !added.ok())
            return added;
        return m_connection.exec(
            "UPDATE sessions SET fts_rowid = located.row\n"
            "FROM (SELECT session_id, max(rowid) AS row FROM session_fts GROUP BY session_id) AS located\n"
            "WHERE located.session_id = sessions.id;");
    });
    m_hasFullTextLocator = added.ok();
    return added;
}
