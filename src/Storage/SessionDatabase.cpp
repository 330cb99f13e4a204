#include "Storage/SessionDatabase.h"

#include "Core/Uuid.h"
#include "Platform/PrivateFiles.h"
#include "Storage/PrivateFolder.h"
#include "Storage/SessionSearch.h"

#include <sqlite3.h>

#include <QFileInfo>

#include <system_error>

DatabaseResult<std::unique_ptr<SessionDatabase>> SessionDatabase::open(const QString &filePath)
{
    std::unique_ptr<SessionDatabase> database(new SessionDatabase(filePath));
    SQLiteConnection &connection = database->m_connection;

    if (const std::error_code error = PrivateFiles::makeFolders(QFileInfo(filePath).absolutePath()))
        return DatabaseError::folder(QString::fromLocal8Bit(error.message().c_str()));

    // SQLite would create it with the umask's mode, and its -wal and -shm
    // files after it.
    PrivateFolder::createFile(filePath);
    if (auto connected = connection.open(filePath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE); !connected.ok())
        return connected.error();

    // On failure the destructor closes the connection.
    QString journalFailure;
    int journalResult = SQLITE_OK;
    if (auto journal = connection.execWaitingOutLocks("PRAGMA journal_mode = WAL;", &journalResult); !journal.ok()) {
        // A lock held past the timeout is no reason to read only.
        if (SQLiteConnection::isLockedOut(journalResult))
            return journal.error();
        journalFailure = journal.error().message();
    } else if (connection.isReadOnly()) {
        journalFailure = SQLiteStatement::messageText(sqlite3_errstr(SQLITE_READONLY));
    }
    if (!journalFailure.isEmpty()) {
        // A file SQLite can read but not write (a read-only file or folder,
        // a backup in the rollback journal that cannot switch to the
        // write-ahead log) still shows its history.
        if (auto readOnly = connection.reopenReadOnly(filePath); !readOnly.ok())
            return DatabaseError::statement(journalFailure);
        database->m_readOnlyReason = journalFailure;
        if (auto keys = connection.exec("PRAGMA foreign_keys = ON;"); !keys.ok())
            return keys.error();
        return database;
    }

    // A save that returned survives a crash of the computer too: the log is
    // synced at every commit, whatever default this SQLite was built with.
    for (const char *script : {"PRAGMA synchronous = FULL;", "PRAGMA foreign_keys = ON;", SessionSchema::script}) {
        if (auto ran = connection.execWaitingOutLocks(script); !ran.ok())
            return ran.error();
    }
    // A file that cannot take the column (locked past the timeout, a full
    // disk, read-only) is still served: every lookup works without it, and
    // the next open tries again.
    if (auto added = database->m_schema.addFullTextLocator(); !added.ok())
        database->m_upgradeFailure = added.error();
    (void)database->m_schema.addLaggingList();
    // Rows left behind when the process ended before it could catch up; a
    // failure here is retried before the next search.
    (void)database->m_fullText.catchUp();
    return database;
}

SessionDatabase::~SessionDatabase()
{
    // So that the file is left with every full-text row current, as
    // earlier builds expect.
    if (m_connection.isOpen())
        (void)m_fullText.catchUp();
}

DatabaseResult<void> SessionDatabase::save(const SessionRecord &record)
{
    std::lock_guard lock(m_queue);
    auto saved = m_connection.inTransaction([&] { return m_writer.write(record, true); });
    // A save that was rolled back left the file as it was before.
    if (!saved.ok())
        m_writer.forget();
    return saved;
}

DatabaseResult<void> SessionDatabase::save(const QList<SessionRecord> &records)
{
    std::lock_guard lock(m_queue);
    m_writer.forget();
    return m_connection.inTransaction([&]() -> DatabaseResult<void> {
        for (const SessionRecord &record : records) {
            if (auto written = m_writer.write(record); !written.ok())
                return written;
        }
        return {};
    });
}

DatabaseResult<QList<std::optional<DatabaseError>>> SessionDatabase::saveEach(const QList<SessionRecord> &records)
{
    std::lock_guard lock(m_queue);
    m_writer.forget();
    QList<std::optional<DatabaseError>> outcomes;
    auto saved = m_connection.inTransaction([&]() -> DatabaseResult<void> {
        for (const SessionRecord &record : records) {
            if (auto began = m_connection.exec("SAVEPOINT record;"); !began.ok())
                return began;
            auto written = m_writer.write(record);
            if (!written.ok()) {
                if (auto undone = m_connection.exec("ROLLBACK TO record;"); !undone.ok())
                    return undone;
                outcomes << written.error();
            } else {
                outcomes << std::nullopt;
            }
            if (auto released = m_connection.exec("RELEASE record;"); !released.ok())
                return released;
        }
        return {};
    });
    if (!saved.ok())
        return saved.error();
    return outcomes;
}

DatabaseResult<void> SessionDatabase::remove(const QUuid &id)
{
    std::lock_guard lock(m_queue);
    const QString idText = Uuid::text(id);
    // One transaction, so a refused delete never leaves a session without
    // its full-text row.
    return m_connection.inTransaction([&]() -> DatabaseResult<void> {
        auto stored = m_fullText.storedSession(idText);
        if (!stored.ok())
            return stored.error();
        if (!stored.value())
            return {};
        if (auto removed = m_fullText.removeRow(idText, *stored.value()); !removed.ok())
            return removed;
        return m_connection.run("DELETE FROM sessions WHERE id = ?;", {Binding::text(idText)});
    });
}

DatabaseResult<QList<SessionRecord>> SessionDatabase::allSessions(std::optional<int> limit)
{
    std::lock_guard lock(m_queue);
    QList<SessionRecord> records;
    // One read transaction, as for a search.
    auto read = m_connection.inTransaction(
        [&]() -> DatabaseResult<void> {
            auto listed = m_reader.newestFirst(limit);
            if (!listed.ok())
                return listed.error();
            records = std::move(listed).value();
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
    return m_reader.record(Uuid::text(id).toUtf8(), id);
}

DatabaseResult<QList<SessionDatabase::SearchHit>> SessionDatabase::search(const QString &text, int limit,
                                                                          std::optional<QUuid> excluding)
{
    const std::optional<QString> expression = SessionSearch::ftsQuery(text);
    if (!expression)
        return QList<SearchHit>();
    std::lock_guard lock(m_queue);
    (void)m_fullText.catchUp();
    return m_fullText.rankedHits(*expression, limit, excluding);
}

DatabaseResult<QList<SessionDatabase::FoundSession>> SessionDatabase::searchSessions(const QString &text, int limit,
                                                                                     std::optional<QUuid> excluding)
{
    const std::optional<QString> expression = SessionSearch::ftsQuery(text);
    if (!expression)
        return QList<FoundSession>();
    std::lock_guard lock(m_queue);
    QList<FoundSession> found;
    // One read transaction: the hits and their records come from one state
    // of the file, and no statement opens and closes one of its own.
    (void)m_fullText.catchUp();
    auto read = m_connection.inTransaction(
        [&]() -> DatabaseResult<void> {
            auto hits = m_fullText.rankedHits(*expression, limit, excluding);
            if (!hits.ok())
                return hits.error();
            found.reserve(hits.value().size());
            for (SearchHit &hit : hits.value()) {
                auto loaded = m_reader.record(Uuid::text(hit.id).toUtf8(), hit.id);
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
