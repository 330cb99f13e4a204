/*
 * Holds the creation script for the session tables and the two later additions, each made by its
 * own call that records whether the file now has it. Every statement of the script uses IF NOT
 * EXISTS, so it can run against a file that already has those tables. The fts_rowid column and the
 * session_fts_lagging table are not in the script; they come only from addFullTextLocator and
 * addLaggingList. Callers read hasFullTextLocator and hasLaggingList to choose between a path that
 * uses an addition and one that works without it.
 */
#pragma once

#include "Storage/DatabaseResult.h"

class SQLiteConnection;

// The tables of the session file, and the additions that files written by
// earlier builds lack, made once per file at its open.
class SessionSchema {
public:
    // ON DELETE CASCADE on segments and responses takes effect only on a connection with SQLite
    // foreign keys turned on. session_id in session_fts is UNINDEXED, so it can be read back from
    // a row but finding a row by it means scanning the table.
    static constexpr char script[] =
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

    // Keeps a reference, so the connection must outlive the schema.
    explicit SessionSchema(SQLiteConnection &connection)
        : m_connection(connection)
    {
    }

    // Each session row keeps the rowid of its full-text row.
    DatabaseResult<void> addFullTextLocator();
    // The list of sessions whose full-text row is behind their segments.
    DatabaseResult<void> addLaggingList();

    // sessions.fts_rowid exists.
    bool hasFullTextLocator() const { return m_hasFullTextLocator; }
    // session_fts_lagging exists.
    bool hasLaggingList() const { return m_hasLaggingList; }

private:
    DatabaseResult<bool> locatorPresent();

    SQLiteConnection &m_connection;
    // Stays false until addFullTextLocator succeeds, and that includes the case where the column
    // was already there.
    bool m_hasFullTextLocator = false;
    // Set from addLaggingList's outcome: true when the table was found or created, false when
    // either step failed.
    bool m_hasLaggingList = false;
};
