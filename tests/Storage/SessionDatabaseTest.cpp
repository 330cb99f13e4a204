/*
 * Exercises SessionDatabase against real SQLite files in temporary folders. Opening covers folder
 * chains, schema, write-ahead log, lock waits, simultaneous creation, read-only files and adding
 * the full-text locator to older files. Saving covers all-or-nothing transactions, rewriting only
 * changed segments, restoring rows after other writers, values over the length limit and deferred
 * full-text rows. Reading covers skipped undecodable rows and every code point; removing and
 * searching are tested too. Most tests open a SqliteFile on the same file to read raw rows or
 * plant odd values and triggers. Table-driven tests give each case its own QTemporaryDir.
 */
#include "ReadOnlyFileSystem.h"
#include "RecordFixtures.h"
#include "SqliteFile.h"
#include "SqliteLengthLimit.h"
#include "Storage/SessionDatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <array>
#include <chrono>
#include <latch>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

using namespace RecordFixtures;

namespace {

// Each test gets one temporary folder, removed with its contents when the fixture is destroyed.
class SessionDatabaseTest : public ::testing::Test {
protected:
    QString path(const QString &relative) const { return m_folder.filePath(relative); }

    // A failed open is reported with the database's own description as a non-fatal failure and
    // yields nullptr, so callers stop with ASSERT_TRUE on the pointer.
    std::unique_ptr<SessionDatabase> open(const QString &relative = QStringLiteral("sessions.sqlite"))
    {
        auto opened = SessionDatabase::open(path(relative));
        EXPECT_TRUE(opened.ok()) << qPrintable(opened.ok() ? QString() : opened.error().description());
        return opened.ok() ? std::move(opened).value() : nullptr;
    }

    // A record with every member set, texts that SQLite handles specially
    // (an embedded U+0000, quotes) and sub-second times.
    static SessionRecord fullRecord()
    {
        // The fractions .125, .875, .5 and .25 are sums of powers of two. These times therefore
        // survive a REAL column exactly, and the reloaded record can be compared with plain
        // equality.
        SessionRecord record = session(
            1'700'000'000.125,
            {QStringLiteral("first line"), QStringLiteral("nul\u0000inside"), QStringLiteral("it's \"quoted\"")},
            SessionMode::fullAssistant);
        // Segment 0 carries a corrected text together with the text it replaced.
        record.transcript[0].originalText = QStringLiteral("frist line");
        record.summary = QStringLiteral("a summary");
        record.pendingPartial = QStringLiteral("still talking");
        record.pendingPartialStartedAt = Instant::fromSeconds(1'700'000'009.875);
        // session() sets an end time. Clearing it gives a session still running, with uncommitted
        // text pending.
        record.endedAt = std::nullopt;
        record.responses = {response(EscalationKind::echo, QStringLiteral("you said"), 1'700'000'002.5),
                            response(EscalationKind::full, QStringLiteral("an answer"), 1'700'000'003.25),
                            response(EscalationKind::summary, QStringLiteral("in short"), 1'700'000'004)};
        // Only the middle response records the text it answered, so overText round-trips both set
        // and unset.
        record.responses[1].overText = QStringLiteral("first line");
        return record;
    }

    QTemporaryDir m_folder;
};

TEST_F(SessionDatabaseTest, OpeningCreatesFolderChainAndSchemaAndReopensUnchanged)
{
    const QString file = QStringLiteral("a/b/c/sessions.sqlite");
    {
        auto database = open(file);
        ASSERT_TRUE(database);
        ASSERT_TRUE(database->save(session(10, {QStringLiteral("hello")})).ok());
    }
    SqliteFile raw(path(file));
    // The pattern hides the full-text module's own tables, whose names start with session_fts_,
    // and session_fts_lagging with them. Only the tables and indexes the schema names directly are
    // compared.
    const QString schema = QStringLiteral("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'session_fts_%' "
                                          "ORDER BY type, name");
    // The sqlite_autoindex_ entries are the indexes SQLite builds itself for each table's text
    // primary key.
    const QStringList expected = {QStringLiteral("index|idx_responses_session"),
                                  QStringLiteral("index|idx_segments_session"),
                                  QStringLiteral("index|idx_sessions_started"),
                                  QStringLiteral("index|sqlite_autoindex_responses_1"),
                                  QStringLiteral("index|sqlite_autoindex_segments_1"),
                                  QStringLiteral("index|sqlite_autoindex_sessions_1"),
                                  QStringLiteral("table|responses"),
                                  QStringLiteral("table|segments"),
                                  QStringLiteral("table|session_fts"),
                                  QStringLiteral("table|sessions")};
    EXPECT_EQ(raw.rows(schema), expected);
    // The journal mode is stored in the file, so this second connection sees wal without setting
    // it.
    EXPECT_EQ(raw.value(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    EXPECT_TRUE(QFile::exists(path(file) + QStringLiteral("-wal")));

    // Opening the existing file again must leave the schema unchanged and find the one saved
    // session.
    auto again = open(file);
    ASSERT_TRUE(again);
    EXPECT_EQ(raw.rows(schema), expected);
    EXPECT_EQ(again->allSessions().value().size(), 1);
}

TEST_F(SessionDatabaseTest, OpenFailuresCarryTheirDescription)
{
    struct Case {
        const char *name;
        std::function<void(const QTemporaryDir &)> prepare;
        QString file;
        DatabaseError::Kind kind;
        QString descriptionStart;
        // Empty when the case makes nothing the failed open could leave behind.
        QString createdFile; // must not exist afterwards
    };
    const QList<Case> cases = {
        {"not a database",
         [](const QTemporaryDir &dir) {
             QFile file(dir.filePath(QStringLiteral("sessions.sqlite")));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             // 4096 bytes of 'x' form no SQLite header. The open is expected to fail as a
             // statement error, with SQLite's message after the prefix.
             file.write(QByteArray(4096, 'x'));
         },
         QStringLiteral("sessions.sqlite"), DatabaseError::Kind::statement,
         QStringLiteral("Database error: file is not a database"), QString()},
        {"plain file where the folder should be",
         [](const QTemporaryDir &dir) {
             // An empty file named app occupies the place the folder chain needs, so making the
             // folder fails with "not a directory".
             QFile file(dir.filePath(QStringLiteral("app")));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         QStringLiteral("app/sessions.sqlite"), DatabaseError::Kind::folder,
         // The file system's own words, nothing added.
         QString::fromLocal8Bit(std::make_error_code(std::errc::not_a_directory).message().c_str()),
         QStringLiteral("app/sessions.sqlite")},
        {"folder where the file should be",
         [](const QTemporaryDir &dir) { ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("sessions.sqlite"))); },
         QStringLiteral("sessions.sqlite"), DatabaseError::Kind::open,
         QStringLiteral("Could not open the session database: "), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        c.prepare(dir);
        auto opened = SessionDatabase::open(dir.filePath(c.file));
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().kind(), c.kind);
        EXPECT_TRUE(opened.error().description().startsWith(c.descriptionStart))
            << qPrintable(opened.error().description());
        // For a folder failure the whole description must be the system's message, with no prefix.
        if (c.kind == DatabaseError::Kind::folder) {
            EXPECT_EQ(opened.error().description(), c.descriptionStart);
        }
        if (!c.createdFile.isEmpty()) {
            // The database file beneath the plain file must not exist after the failure.
            EXPECT_FALSE(QFile::exists(dir.filePath(c.createdFile)));
        }
    }
}

TEST_F(SessionDatabaseTest, SavedRecordLoadsBackWhole)
{
    auto database = open();
    ASSERT_TRUE(database);
    const SessionRecord record = fullRecord();
    ASSERT_TRUE(database->save(record).ok());

    auto loaded = database->session(record.id);
    ASSERT_TRUE(loaded.ok());
    ASSERT_TRUE(loaded.value());
    EXPECT_EQ(*loaded.value(), record);
    // Spelled out so the NUL is known to sit in the middle: "nul", U+0000, "inside", 10
    // characters, none lost on the way in or out.
    EXPECT_EQ(loaded.value()->transcript[1].text, QStringLiteral("nul") + QChar(0) + QStringLiteral("inside"));
    EXPECT_EQ(loaded.value()->startedAt.secondsSince1970, 1'700'000'000.125);

    SqliteFile raw(database->filePath());
    // SQLite's length() counts a text's characters only up to its first NUL. Cast to BLOB it
    // counts every byte, so this shows the full-text row holds the whole UTF-8 transcript. The
    // responses column joins the three response texts with newlines.
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT summary, length(CAST(transcript AS BLOB)), responses FROM session_fts")),
              QStringList({QStringLiteral("a summary|%1|you said\nan answer\nin short")
                               .arg(record.transcriptText().toUtf8().size())}));
}

TEST_F(SessionDatabaseTest, ResavingReplacesChildRowsAndTheIndexRow)
{
    auto database = open();
    ASSERT_TRUE(database);
    SessionRecord record = fullRecord();
    ASSERT_TRUE(database->save(record).ok());
    // An identical second save must change nothing.
    ASSERT_TRUE(database->save(record).ok());
    // Removing the middle segment must leave ordinals 0 and 1, renumbered without a gap.
    record.transcript.removeAt(1);
    record.responses.clear();
    record.summary.reset();
    ASSERT_TRUE(database->save(record).ok());

    EXPECT_EQ(*database->session(record.id).value(), record);
    SqliteFile raw(database->filePath());
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT ordinal FROM segments ORDER BY ordinal")),
              QStringList({QStringLiteral("0"), QStringLiteral("1")}));
    EXPECT_EQ(raw.value(QStringLiteral("SELECT count(*) FROM responses")), QStringLiteral("0"));
    // With no summary and no responses, both columns read empty after the two-line transcript.
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT transcript, summary, responses FROM session_fts")),
              QStringList({record.transcriptText() + QStringLiteral("||")}));
    // Three saves of one id leave a single session row.
    EXPECT_EQ(raw.value(QStringLiteral("SELECT count(*) FROM sessions")), QStringLiteral("1"));
}

TEST_F(SessionDatabaseTest, FailedSaveRollsBackEverything)
{
    auto database = open();
    ASSERT_TRUE(database);
    const SessionRecord other = session(1, {QStringLiteral("other")});
    ASSERT_TRUE(database->save(other).ok());
    SessionRecord record = session(2, {QStringLiteral("before")});
    ASSERT_TRUE(database->save(record).ok());
    const SessionRecord before = record;

    record.summary = QStringLiteral("changed");
    record.transcript << segment(QStringLiteral("new"), 5);
    // This segment's id is already stored under the other session, so the save fails on the unique
    // segment id. The new summary, the new segment and the full-text row must all be undone with
    // it.
    record.transcript << other.transcript.first(); // its id belongs to the other session
    auto saved = database->save(record);
    ASSERT_FALSE(saved.ok());
    // SQLite's own message follows the "Database error: " prefix.
    EXPECT_EQ(saved.error().description(), QStringLiteral("Database error: UNIQUE constraint failed: segments.id"));
    EXPECT_EQ(*database->session(record.id).value(), before);
    SqliteFile raw(database->filePath());
    // Both full-text rows stay as they were, with empty summaries.
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT transcript, summary FROM session_fts ORDER BY transcript")),
              QStringList({QStringLiteral("before|"), QStringLiteral("other|")}));
}

// Fails the nth row written inside a save, for every n the save reaches:
// each attempt either stores the new state whole or leaves the old one.
TEST_F(SessionDatabaseTest, SaveFailingAtAnyRowLeavesTheEarlierState)
{
    auto database = open();
    ASSERT_TRUE(database);
    SessionRecord record = session(100, {QStringLiteral("one"), QStringLiteral("two")});
    ASSERT_TRUE(database->save(record).ok());
    const SessionRecord before = record;
    SessionRecord changed = record;
    changed.transcript = {segment(QStringLiteral("uno"), 101), segment(QStringLiteral("dos"), 102),
                          segment(QStringLiteral("tres"), 103)};
    changed.responses = {response(EscalationKind::echo, QStringLiteral("eco"), 104),
                         response(EscalationKind::full, QStringLiteral("lleno"), 105)};
    changed.summary = QStringLiteral("resumen");

    SqliteFile raw(database->filePath());
    // A one-row counter table on the same file, shared by the triggers made below.
    ASSERT_EQ(raw.exec(QStringLiteral("CREATE TABLE writes (n INTEGER); INSERT INTO writes VALUES (0);")), QString());
    // SQLite has no triggers on the full-text table, so its row is not counted.
    const int rowsPerSave = 1 + 3 + 2; // session, segments, responses
    for (int failAt = 1; failAt <= rowsPerSave; ++failAt) {
        SCOPED_TRACE(failAt);
        // Reset before each pass so counting begins at zero.
        raw.exec(QStringLiteral("UPDATE writes SET n = 0;"));
        for (const char *table : {"sessions", "segments", "responses"}) {
            // Before each insert into its table, each trigger adds one to the shared counter and
            // aborts that insert when the count reaches failAt. With failAt 3, the first two
            // inserts go through and the third fails, whichever table it is in.
            ASSERT_EQ(raw.exec(QStringLiteral("CREATE TRIGGER count_%1 BEFORE INSERT ON %1 BEGIN "
                                              "UPDATE writes SET n = n + 1; "
                                              "SELECT RAISE(ABORT, 'injected') WHERE (SELECT n FROM writes) = %2; END;")
                                   .arg(QLatin1String(table))
                                   .arg(failAt)),
                      QString());
        }
        auto saved = database->save(changed);
        EXPECT_FALSE(saved.ok());
        // Whichever row failed, the session reads back as before and its full-text row still holds
        // the old transcript.
        EXPECT_EQ(*database->session(record.id).value(), before);
        EXPECT_EQ(raw.rows(QStringLiteral("SELECT transcript FROM session_fts")),
                  QStringList({QStringLiteral("one two")}));
        EXPECT_EQ(raw.value(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        // Dropped so the next pass can make them again with the next failAt.
        for (const char *table : {"sessions", "segments", "responses"})
            raw.exec(QStringLiteral("DROP TRIGGER count_%1;").arg(QLatin1String(table)));
    }
    // Without triggers the same change saves. So each failure came from the injection and left the
    // connection usable.
    ASSERT_TRUE(database->save(changed).ok());
    EXPECT_EQ(*database->session(record.id).value(), changed);
}

TEST_F(SessionDatabaseTest, ListSavesAllOrNone)
{
    auto database = open();
    ASSERT_TRUE(database);
    const SessionRecord first = session(1, {QStringLiteral("a")});
    SessionRecord clash = session(2, {QStringLiteral("b")});
    // The second session reuses the first one's segment id, so the list save breaks the unique id.
    // Nothing of either session may remain.
    clash.transcript[0].id = first.transcript[0].id;
    EXPECT_FALSE(database->save(QList<SessionRecord>{first, clash}).ok());
    EXPECT_TRUE(database->allSessions().value().isEmpty());

    const SessionRecord second = session(2, {QStringLiteral("b")});
    ASSERT_TRUE(database->save(QList<SessionRecord>{first, second}).ok());
    // Listing is newest first: the session started at 2 comes before the one started at 1.
    EXPECT_EQ(database->allSessions().value(), QList<SessionRecord>({second, first}));
}

TEST_F(SessionDatabaseTest, ListingHonoursLimitAndSkipsUnreadableRows)
{
    auto database = open();
    ASSERT_TRUE(database);
    QList<SessionRecord> records;
    // Five sessions started at 1000 to 1004, saved in one list.
    for (int i = 0; i < 5; ++i)
        records << session(1000 + i, {QStringLiteral("line %1").arg(i)});
    ASSERT_TRUE(database->save(records).ok());
    SqliteFile raw(database->filePath());
    // The newest session gets a mode that no version of this application writes.
    ASSERT_EQ(raw.exec(QStringLiteral("UPDATE sessions SET mode = 'Silent' WHERE started_at = 1004")), QString());

    struct Case {
        std::optional<int> limit;
        QList<double> startTimes;
    };
    // Limit 0 gives an empty list. A limit of 500, more than is stored, gives the four readable
    // sessions, as no limit does.
    const QList<Case> cases = {{std::nullopt, {1003, 1002, 1001, 1000}},
                               {0, {}},
                               {2, {1003}}, // the unreadable row counts against the limit
                               {500, {1003, 1002, 1001, 1000}}};
    for (const Case &c : cases) {
        // -1 marks the case without a limit in the trace.
        SCOPED_TRACE(c.limit.value_or(-1));
        auto listed = database->allSessions(c.limit);
        ASSERT_TRUE(listed.ok());
        QList<double> startTimes;
        for (const SessionRecord &record : listed.value())
            startTimes << record.startedAt.secondsSince1970;
        EXPECT_EQ(startTimes, c.startTimes);
    }
    // Loading the unreadable session by id succeeds and returns no record, rather than failing.
    EXPECT_FALSE(database->session(records[4].id).value());
}

TEST_F(SessionDatabaseTest, UnreadableChildRowsAreDroppedAndTheRestKeepTheirOrder)
{
    auto database = open();
    ASSERT_TRUE(database);
    SessionRecord record = session(1, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    record.responses = {response(EscalationKind::echo, QStringLiteral("r0"), 2),
                        response(EscalationKind::full, QStringLiteral("r1"), 3),
                        response(EscalationKind::summary, QStringLiteral("r2"), 4)};
    ASSERT_TRUE(database->save(record).ok());
    SqliteFile raw(database->filePath());
    // A kind spelled 'Echo' makes response r1 unreadable, and an id that is no UUID does the same
    // for segment b.
    ASSERT_EQ(raw.exec(QStringLiteral("UPDATE responses SET kind = 'Echo' WHERE text = 'r1';"
                                      "UPDATE segments SET id = 'not-a-uuid' WHERE text = 'b';")),
              QString());

    const SessionRecord loaded = *database->session(record.id).value();
    // Only the unreadable rows go; segment c and response r2 keep their places after their
    // neighbours.
    EXPECT_EQ(loaded.transcript, QList<TranscriptSegment>({record.transcript[0], record.transcript[2]}));
    EXPECT_EQ(loaded.responses, QList<StoredResponse>({record.responses[0], record.responses[2]}));
}

// Row ids are read as Uuid::parse reads text: canonical hex in either case,
// nothing else, whatever type the column holds.
TEST_F(SessionDatabaseTest, RowIdsReadLikeUuidText)
{
    struct Case {
        const char *name;
        QString idExpression; // SQL, over the row's own id
        bool loads;
    };
    const QList<Case> cases = {
        {"as written", QStringLiteral("id"), true},
        {"lower case", QStringLiteral("lower(id)"), true},
        {"as a blob", QStringLiteral("CAST(id AS BLOB)"), true},
        {"in braces", QStringLiteral("'{' || id || '}'"), false},
        {"with a trailing newline", QStringLiteral("id || char(10)"), false},
        {"with a trailing NUL", QStringLiteral("CAST(id || char(0) AS BLOB)"), false},
        {"a digit short", QStringLiteral("substr(id, 2)"), false},
        {"a letter past f", QStringLiteral("'G' || substr(id, 2)"), false},
        {"a letter past f, lower case", QStringLiteral("'g' || substr(id, 2)"), false},
        {"a non-ASCII digit", QStringLiteral("'٣' || substr(id, 2)"), false},
        {"a dash moved", QStringLiteral("substr(id, 1, 7) || '-' || substr(id, 8, 1) || substr(id, 10)"), false},
        {"without dashes", QStringLiteral("replace(id, '-', '')"), false},
        {"an integer", QStringLiteral("12345"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        auto opened = SessionDatabase::open(dir.filePath(QStringLiteral("sessions.sqlite")));
        ASSERT_TRUE(opened.ok());
        SessionDatabase &database = *opened.value();
        SessionRecord record = session(1, {QStringLiteral("a"), QStringLiteral("b")});
        record.responses = {response(EscalationKind::echo, QStringLiteral("r0"), 2),
                            response(EscalationKind::full, QStringLiteral("r1"), 3)};
        ASSERT_TRUE(database.save(record).ok());
        SqliteFile raw(database.filePath());
        // The same expression replaces the id of segment b and of response r1, the second row of
        // each table.
        ASSERT_EQ(raw.exec(QStringLiteral("UPDATE segments SET id = %1 WHERE text = 'b';"
                                          "UPDATE responses SET id = %1 WHERE text = 'r1';")
                               .arg(c.idExpression)),
                  QString());
        // The stored id is read back as text and given to Uuid::parse first, so each case's
        // expectation is checked against the parser before the database is.
        const QString stored = raw.value(QStringLiteral("SELECT id FROM segments WHERE text = 'b'"));
        ASSERT_EQ(Uuid::parse(stored).has_value(), c.loads) << qPrintable(stored);

        const SessionRecord loaded = *database.session(record.id).value();
        // A readable id keeps the whole record; any other drops only segment b and response r1.
        if (c.loads) {
            EXPECT_EQ(loaded, record);
        } else {
            EXPECT_EQ(loaded.transcript, QList<TranscriptSegment>({record.transcript[0]}));
            EXPECT_EQ(loaded.responses, QList<StoredResponse>({record.responses[0]}));
        }
    }
}

// Another program may have made the tables without the NOT NULL
// constraints; a NULL where a value is required skips that row.
TEST_F(SessionDatabaseTest, NullInRequiredColumnSkipsTheRow)
{
    {
        // The tables are made without NOT NULL, in a scope that closes this raw connection before
        // the database opens the file.
        SqliteFile raw(path(QStringLiteral("sessions.sqlite")));
        ASSERT_EQ(raw.exec(QStringLiteral(
                      "CREATE TABLE sessions (id TEXT PRIMARY KEY, started_at REAL, ended_at REAL, mode TEXT, "
                      "summary TEXT, pending_partial TEXT, pending_partial_started_at REAL);"
                      "CREATE TABLE segments (id TEXT PRIMARY KEY, session_id TEXT, ordinal INTEGER, text TEXT, "
                      "original_text TEXT, timestamp REAL);"
                      "CREATE TABLE responses (id TEXT PRIMARY KEY, session_id TEXT, ordinal INTEGER, kind TEXT, "
                      "text TEXT, date REAL, over_text TEXT);")),
                  QString());
    }
    auto database = open();
    ASSERT_TRUE(database);
    const SessionRecord record = session(50, {QStringLiteral("kept"), QStringLiteral("dropped")});
    ASSERT_TRUE(database->save(record).ok());
    // Two sessions without segments, to receive a NULL mode and a NULL start time.
    const SessionRecord nullMode = session(60);
    const SessionRecord nullStart = session(70);
    ASSERT_TRUE(database->save(QList<SessionRecord>{nullMode, nullStart}).ok());

    SqliteFile raw(database->filePath());
    ASSERT_EQ(raw.exec(QStringLiteral("UPDATE segments SET text = NULL WHERE text = 'dropped';"
                                      "UPDATE sessions SET mode = NULL WHERE started_at = 60;"
                                      "UPDATE sessions SET started_at = NULL WHERE started_at = 70;")),
              QString());

    auto listed = database->allSessions();
    ASSERT_TRUE(listed.ok());
    // Only the session started at 50 remains, without the segment whose text became NULL.
    ASSERT_EQ(listed.value().size(), 1);
    EXPECT_EQ(listed.value()[0].transcript, QList<TranscriptSegment>({record.transcript[0]}));
}

TEST_F(SessionDatabaseTest, RemoveTakesChildrenAndIndexRowAlong)
{
    auto database = open();
    ASSERT_TRUE(database);
    const SessionRecord kept = fullRecord();
    SessionRecord removed = fullRecord();
    // A second copy of the record needs fresh ids throughout, because segment and response ids are
    // unique across sessions.
    removed.id = Uuid::fresh();
    for (auto &segment : removed.transcript)
        segment.id = Uuid::fresh();
    for (auto &response : removed.responses)
        response.id = Uuid::fresh();
    ASSERT_TRUE(database->save(QList<SessionRecord>{kept, removed}).ok());

    EXPECT_TRUE(database->remove(Uuid::fresh()).ok()) << "an id that is not stored is no failure";
    ASSERT_TRUE(database->remove(removed.id).ok());
    SqliteFile raw(database->filePath());
    const QString id = Uuid::text(removed.id);
    // Ids are stored as Uuid::text, so this text comparison finds any row left behind in the child
    // tables or the full-text table.
    for (const char *table : {"segments", "responses", "session_fts"})
        EXPECT_EQ(
            raw.value(QStringLiteral("SELECT count(*) FROM %1 WHERE session_id = '%2'").arg(QLatin1String(table), id)),
            QStringLiteral("0"))
            << table;
    // The kept session is listed unchanged.
    EXPECT_EQ(database->allSessions().value(), QList<SessionRecord>({kept}));
}

TEST_F(SessionDatabaseTest, RefusedRemoveKeepsTheIndexRow)
{
    auto database = open();
    ASSERT_TRUE(database);
    const SessionRecord record = session(1, {QStringLiteral("zebra crossing")});
    ASSERT_TRUE(database->save(record).ok());
    SqliteFile raw(database->filePath());
    // The trigger aborts every delete from sessions, so the remove fails.
    ASSERT_EQ(raw.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON sessions "
                                      "BEGIN SELECT RAISE(ABORT, 'refused'); END;")),
              QString());

    auto removed = database->remove(record.id);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().description(), QStringLiteral("Database error: refused"));
    EXPECT_TRUE(database->session(record.id).value());
    // The full-text row is still there: a search for a word of the transcript finds the session.
    EXPECT_EQ(database->search(QStringLiteral("zebra"), 5).value().size(), 1);
}

// The shell is another writer of the same file format: a database it made
// from the schema script opens and reads.
TEST_F(SessionDatabaseTest, DatabaseMadeByTheShellOpensAndReads)
{
    const QString file = path(QStringLiteral("shell.sqlite"));
    const QString id = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000ABCD");
    // The schema script is followed by one session, one segment and its full-text row, inserted as
    // another writer would. The full-text row takes the session id first and empty summary and
    // responses.
    const QString script =
        QString::fromUtf8(SessionDatabase::schemaScript)
        + QStringLiteral(
              "\nINSERT INTO sessions (id, started_at, ended_at, mode) VALUES ('%1', 10.5, 20, 'echo');"
              "\nINSERT INTO segments VALUES ('0A1B2C3D-0000-4000-8000-000000000001', '%1', 0, 'spoken', NULL, 11);"
              "\nINSERT INTO session_fts VALUES ('%1', 'spoken', '', '');\n")
              .arg(id);
    QProcess shell;
    // The shell reads the script from standard input. Closing the write channel ends that input,
    // so the shell finishes.
    shell.start(QStringLiteral("sqlite3"), {file});
    ASSERT_TRUE(shell.waitForStarted()) << "the sqlite3 shell is installed by scripts/setup";
    shell.write(script.toUtf8());
    shell.closeWriteChannel();
    ASSERT_TRUE(shell.waitForFinished());
    // A failing statement shows as a non-zero exit, with the shell's error text in the message.
    ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().constData();

    auto database = open(QStringLiteral("shell.sqlite"));
    ASSERT_TRUE(database);
    auto loaded = database->session(*Uuid::parse(id));
    ASSERT_TRUE(loaded.ok());
    ASSERT_TRUE(loaded.value());
    EXPECT_EQ(loaded.value()->mode, SessionMode::echo);
    // The hand-written start time 10.5 and lower-case mode 'echo' read back as the record's
    // values.
    EXPECT_EQ(loaded.value()->startedAt, Instant::fromSeconds(10.5));
    EXPECT_EQ(loaded.value()->transcriptText(), QStringLiteral("spoken"));
    EXPECT_EQ(database->search(QStringLiteral("spoken"), 1).value().size(), 1);
}

// Another process holding the file while this one opens it: the open waits
// under the busy timeout like any later statement, and fails only when the
// lock outlasts it.
TEST_F(SessionDatabaseTest, OpeningWaitsForALockHeldByAnotherConnection)
{
    struct Case {
        const char *name;
        std::optional<std::chrono::milliseconds> releaseAfter; // held to the end without one
        QString failure; // empty: the open succeeds
    };
    for (const Case &c :
         {Case{"released while the open waits", std::chrono::milliseconds(300), QString()},
          Case{"held past the busy timeout", std::nullopt, QStringLiteral("Database error: database is locked")}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("sessions.sqlite"));
        SqliteFile holder(file);
        // The table makes the file a real database. BEGIN EXCLUSIVE then holds its lock until a
        // COMMIT.
        ASSERT_EQ(holder.exec(QStringLiteral("CREATE TABLE other (n INTEGER); BEGIN EXCLUSIVE;")), QString());
        std::thread releaser;
        if (c.releaseAfter) {
            // The releaser commits after 300 ms, while the open is still waiting.
            releaser = std::thread([&holder, delay = *c.releaseAfter] {
                std::this_thread::sleep_for(delay);
                holder.exec(QStringLiteral("COMMIT;"));
            });
        }
        QElapsedTimer waited;
        waited.start();
        auto opened = SessionDatabase::open(file);
        const qint64 elapsed = waited.elapsed();
        // Joined before the checks and before holder leaves scope, since the thread uses holder.
        if (releaser.joinable())
            releaser.join();
        if (c.failure.isEmpty()) {
            ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().description());
            // Once the lock is gone, the connection saves and lists normally.
            EXPECT_TRUE(opened.value()->save(session(1, {QStringLiteral("after the lock")})).ok());
            EXPECT_EQ(opened.value()->allSessions().value().size(), 1);
        } else {
            ASSERT_FALSE(opened.ok());
            EXPECT_EQ(opened.error().description(), c.failure);
            // The open gave up only after at least 2900 ms of waiting.
            EXPECT_GE(elapsed, 2900) << "it gave up before the busy timeout";
        }
    }
}

// Saving a session rewrites only the segment rows that differ from what is
// stored; the reloaded record is the saved one either way.
// Checked twice: after this connection's own save of the session (compared
// with what it wrote) and after another connection wrote to the file (read
// back from the rows).
TEST_F(SessionDatabaseTest, SavingWritesOnlyTheSegmentsThatChanged)
{
    struct Case {
        const char *name;
        std::function<void(SessionRecord &)> change;
        // Each entry is "what|ordinal" as the triggers below log it, in the order the writes were
        // made.
        QStringList writes;
        // Whether the save is expected to succeed.
        bool saves = true;
    };
    // From segments one, two, three and four, removing "three" deletes its row at ordinal 2. It
    // then moves "four" from ordinal 3 to 2, logged as an update with the new ordinal. A swap
    // updates both rows, and changes outside the transcript write no segment row.
    const QList<Case> cases = {
        {"one segment added",
         [](SessionRecord &r) { r.transcript << segment(QStringLiteral("five"), 15); },
         {QStringLiteral("insert|4")}},
        {"one segment corrected",
         [](SessionRecord &r) { r.transcript[1].correct(QStringLiteral("TWO")); },
         {QStringLiteral("update|1")}},
        {"one corrected, two added",
         [](SessionRecord &r) {
             r.transcript[3].correct(QStringLiteral("FOUR"));
             r.transcript << segment(QStringLiteral("five"), 15) << segment(QStringLiteral("six"), 16);
         },
         {QStringLiteral("update|3"), QStringLiteral("insert|4"), QStringLiteral("insert|5")}},
        {"the middle segment removed",
         [](SessionRecord &r) { r.transcript.removeAt(2); },
         {QStringLiteral("delete|2"), QStringLiteral("update|2")}},
        {"two segments swapped",
         [](SessionRecord &r) { r.transcript.swapItemsAt(0, 1); },
         {QStringLiteral("update|0"), QStringLiteral("update|1")}},
        {"only the uncommitted text changed", [](SessionRecord &r) { r.pendingPartial = QStringLiteral("and"); }, {}},
        {"only a response added",
         [](SessionRecord &r) { r.responses << response(EscalationKind::echo, QStringLiteral("heard"), 20); },
         {}},
        {"two segments with one id",
         [](SessionRecord &r) {
             r.transcript << TranscriptSegment{r.transcript[0].id, QStringLiteral("again"), Instant::fromSeconds(16),
                                               std::nullopt};
         },
         {},
         false}, // refused whole, as before
        {"an added segment repeated",
         [](SessionRecord &r) {
             r.transcript << segment(QStringLiteral("five"), 15);
             r.transcript << r.transcript.last();
         },
         {},
         false},
    };
    for (const bool afterAnotherConnection : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(afterAnotherConnection ? "after another connection wrote" : "after its own save");
            QTemporaryDir dir;
            auto opened = SessionDatabase::open(dir.filePath(QStringLiteral("sessions.sqlite")));
            ASSERT_TRUE(opened.ok());
            SessionDatabase &database = *opened.value();
            SqliteFile raw(database.filePath());
            // Triggers log every insert, update and delete on segments with the row's ordinal,
            // into a table whose seq keeps the order.
            const QString logWrites =
                QStringLiteral("CREATE TABLE writes (seq INTEGER PRIMARY KEY, what TEXT, ordinal INTEGER);"
                               "CREATE TRIGGER log_insert AFTER INSERT ON segments BEGIN "
                               "INSERT INTO writes (what, ordinal) VALUES ('insert', new.ordinal); END;"
                               "CREATE TRIGGER log_update AFTER UPDATE ON segments BEGIN "
                               "INSERT INTO writes (what, ordinal) VALUES ('update', new.ordinal); END;"
                               "CREATE TRIGGER log_delete AFTER DELETE ON segments BEGIN "
                               "INSERT INTO writes (what, ordinal) VALUES ('delete', old.ordinal); END;");
            // In the first pass the log exists before any save, so the only writes the database
            // sees are its own.
            if (!afterAnotherConnection) {
                ASSERT_EQ(raw.exec(logWrites), QString());
            }
            SessionRecord stored = session(
                10, {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four")});
            stored.responses = {response(EscalationKind::echo, QStringLiteral("said"), 12)};
            ASSERT_TRUE(database.save(stored).ok());
            // In the second pass the log's table and triggers are made after the save. That is a
            // write by another connection, so the next save cannot rely on what this connection
            // last wrote.
            if (afterAnotherConnection) {
                ASSERT_EQ(raw.exec(logWrites), QString());
            }
            // Only writes after this point belong to the changed save; coalesce gives 0 while the
            // log is empty.
            const QString before = raw.value(QStringLiteral("SELECT coalesce(max(seq), 0) FROM writes"));

            SessionRecord changed = stored;
            c.change(changed);
            const bool saved = database.save(changed).ok();
            EXPECT_EQ(
                raw.rows(QStringLiteral("SELECT what, ordinal FROM writes WHERE seq > %1 ORDER BY seq").arg(before)),
                c.writes);
            EXPECT_EQ(saved, c.saves);
            // A refused save must leave the stored record as it was.
            const SessionRecord &expected = saved ? changed : stored;
            EXPECT_EQ(*database.session(stored.id).value(), expected);
            QStringList responseTexts;
            for (const StoredResponse &each : expected.responses)
                responseTexts << each.text;
            // The full-text row holds the transcript text, then the response texts joined by
            // newlines.
            EXPECT_EQ(raw.rows(QStringLiteral("SELECT transcript, responses FROM session_fts")),
                      QStringList({expected.transcriptText() + u'|' + responseTexts.join(u'\n')}));

            // The next save starts from what this one left.
            SessionRecord grown = expected;
            grown.transcript << segment(QStringLiteral("seven"), 17);
            ASSERT_TRUE(database.save(grown).ok());
            EXPECT_EQ(*database.session(stored.id).value(), grown);
        }
    }
}

// A save compares with this connection's last save of the session only
// while nothing else has written the file: each change below must be
// undone by the next save, which holds the session as this build saved it
// plus one segment.
TEST_F(SessionDatabaseTest, SaveAfterOtherWritesRestoresEveryRow)
{
    struct Case {
        const char *name;
        std::function<void(SessionDatabase &, SqliteFile &, const SessionRecord &)> interfere;
    };
    // The same record with one segment text and one response text changed, saved through a path of
    // this connection other than a single save.
    const auto edited = [](SessionRecord record) {
        record.transcript[1].text = QStringLiteral("edited elsewhere");
        record.responses[0].text = QStringLiteral("answered elsewhere");
        return record;
    };
    const QList<Case> cases = {
        {"another connection edits a segment",
         [](SessionDatabase &, SqliteFile &raw, const SessionRecord &) {
             EXPECT_EQ(raw.exec(QStringLiteral("UPDATE segments SET text = 'edited elsewhere' WHERE ordinal = 1;")),
                       QString());
         }},
        {"another connection deletes a segment",
         [](SessionDatabase &, SqliteFile &raw, const SessionRecord &) {
             EXPECT_EQ(raw.exec(QStringLiteral("DELETE FROM segments WHERE ordinal = 2;")), QString());
         }},
        {"another connection edits a response",
         [](SessionDatabase &, SqliteFile &raw, const SessionRecord &) {
             EXPECT_EQ(raw.exec(QStringLiteral("UPDATE responses SET text = 'answered elsewhere';")), QString());
         }},
        {"another connection deletes the session",
         [](SessionDatabase &, SqliteFile &raw, const SessionRecord &record) {
             // SQLite connections start with foreign-key enforcement off. It is turned on so that
             // any foreign-key rule of the schema applies to this delete.
             EXPECT_EQ(raw.exec(QStringLiteral("PRAGMA foreign_keys = ON; DELETE FROM sessions WHERE id = '%1';")
                                    .arg(Uuid::text(record.id))),
                       QString());
         }},
        {"a list save of this connection",
         [&](SessionDatabase &database, SqliteFile &, const SessionRecord &record) {
             EXPECT_TRUE(database.save(QList<SessionRecord>({edited(record)})).ok());
         }},
        {"a save of each of this connection",
         [&](SessionDatabase &database, SqliteFile &, const SessionRecord &record) {
             EXPECT_TRUE(database.saveEach({edited(record)}).ok());
         }},
        {"a delete of this connection",
         [](SessionDatabase &database, SqliteFile &, const SessionRecord &record) {
             EXPECT_TRUE(database.remove(record.id).ok());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        auto opened = SessionDatabase::open(dir.filePath(QStringLiteral("sessions.sqlite")));
        ASSERT_TRUE(opened.ok());
        SessionDatabase &database = *opened.value();
        SessionRecord record = session(10, {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
        record.responses = {response(EscalationKind::echo, QStringLiteral("said"), 12)};
        ASSERT_TRUE(database.save(record).ok());
        SqliteFile raw(database.filePath());
        c.interfere(database, raw, record);

        // The next save adds "four". Afterwards every row must match this record, whatever the
        // interference changed or removed.
        record.transcript << segment(QStringLiteral("four"), 14);
        ASSERT_TRUE(database.save(record).ok());
        EXPECT_EQ(*database.session(record.id).value(), record);
        // The segments must read one to four at ordinals 0 to 3, exactly as this save wrote them.
        EXPECT_EQ(raw.rows(QStringLiteral("SELECT ordinal, text FROM segments ORDER BY ordinal")),
                  QStringList({QStringLiteral("0|one"), QStringLiteral("1|two"), QStringLiteral("2|three"),
                               QStringLiteral("3|four")}));
        EXPECT_EQ(raw.rows(QStringLiteral("SELECT text FROM responses")), QStringList({QStringLiteral("said")}));
    }
}

// A REAL column holding text reads as 0: such a row is skipped like the
// other undecodable rows rather than dated 1970.
TEST_F(SessionDatabaseTest, InstantsThatAreNotNumbersSkipTheirRow)
{
    struct Case {
        const char *sql;
        bool sessionListed;
        int segments;
        int responses;
    };
    // A bad session-level time drops the whole session. A bad segment time drops that segment,
    // leaving one of two with the response, and a bad response date drops the response, leaving
    // both segments.
    for (const Case &c :
         {Case{"UPDATE sessions SET started_at = 'yesterday' WHERE id = '%1'", false, 0, 0},
          Case{"UPDATE sessions SET ended_at = 'later' WHERE id = '%1'", false, 0, 0},
          Case{"UPDATE sessions SET pending_partial_started_at = x'00' WHERE id = '%1'", false, 0, 0},
          Case{"UPDATE segments SET timestamp = 'soon' WHERE session_id = '%1' AND ordinal = 0", true, 1, 1},
          Case{"UPDATE responses SET date = 'today' WHERE session_id = '%1'", true, 2, 0}}) {
        SCOPED_TRACE(c.sql);
        QTemporaryDir dir;
        auto opened = SessionDatabase::open(dir.filePath(QStringLiteral("sessions.sqlite")));
        ASSERT_TRUE(opened.ok());
        SessionDatabase &database = *opened.value();
        SessionRecord odd = session(10, {QStringLiteral("a"), QStringLiteral("b")});
        odd.pendingPartialStartedAt = Instant::fromSeconds(12);
        odd.responses << response(EscalationKind::echo, QStringLiteral("r"), 13);
        const SessionRecord newer = session(20);
        ASSERT_TRUE(database.save(QList<SessionRecord>{odd, newer}).ok());
        // %1 in each statement is the odd session's id.
        ASSERT_EQ(SqliteFile(database.filePath()).exec(QString::fromLatin1(c.sql).arg(Uuid::text(odd.id))), QString());

        const QList<SessionRecord> listed = database.allSessions().value();
        const auto loaded = database.session(odd.id).value();
        if (!c.sessionListed) {
            // Only newer is listed, and loading odd by id finds nothing.
            EXPECT_EQ(listed, QList<SessionRecord>({newer}));
            EXPECT_FALSE(loaded);
            continue;
        }
        ASSERT_EQ(listed.size(), 2);
        // Newest first: newer, started at 20, comes before odd at 10.
        EXPECT_EQ(listed[0].id, newer.id);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->transcript.size(), c.segments);
        EXPECT_EQ(loaded->responses.size(), c.responses);
    }
}

// A file written before each session row kept the rowid of its full-text
// row: the column is added and filled once, in one transaction; searches
// rank and cut exactly as before; and the statements of the builds before
// it still read and write the file without confusing the later ones.
TEST_F(SessionDatabaseTest, FileWithoutTheRowLocatorIsMigratedOnceAndStaysCompatible)
{
    const QString file = path(QStringLiteral("sessions.sqlite"));
    const QStringList ids = {QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000A"),
                             QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000B"),
                             QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000C")};
    const QStringList texts = {QStringLiteral("the garden river at dawn"), QStringLiteral("a river crossing"),
                               QStringLiteral("garden garden weeds")};
    // Indexes a session the way builds without the locator did. It deletes the session's full-text
    // row, then inserts a new one, which gets whatever rowid the table hands out next.
    auto oldStyleIndex = [](const QString &id, const QString &text) {
        return QStringLiteral("DELETE FROM session_fts WHERE session_id = '%1';"
                              "INSERT INTO session_fts (session_id, transcript, summary, responses) "
                              "VALUES ('%1', '%2', '', '');")
            .arg(id, text);
    };
    SqliteFile raw(file);
    {
        QString script = QString::fromUtf8(SessionDatabase::schemaScript);
        for (int i = 0; i < 3; ++i) {
            script += QStringLiteral("INSERT INTO sessions (id, started_at, mode) VALUES ('%1', %2, 'echo');"
                                     "INSERT INTO segments VALUES ('%1-s', '%1', 0, '%3', NULL, %2);")
                          .arg(ids[i])
                          .arg(i + 1)
                          .arg(texts[i]);
        }
        // Full-text rows in another order than the sessions, one saved twice.
        for (int i : {2, 0, 1, 0})
            script += oldStyleIndex(ids[i], texts[i]);
        ASSERT_EQ(raw.exec(script), QString());
    }
    // Ranking recorded with raw SQL before migration. It takes the session id and the negated bm25
    // to 15 significant digits, with weights 0, 1, 3 and 1.5 for session_id, transcript, summary
    // and responses. It also takes a transcript snippet of up to 24 tokens. The search after
    // migration must give exactly these rows.
    const QString ranked = QStringLiteral(
        "SELECT session_id, printf('%.15g', -bm25(session_fts, 0.0, 1.0, 3.0, 1.5)), "
        "snippet(session_fts, 1, '', '', '…', 24) FROM session_fts "
        "WHERE session_fts MATCH '\"garden\" OR \"river\"' ORDER BY bm25(session_fts, 0.0, 1.0, 3.0, 1.5)");
    const QStringList rankedBefore = raw.rows(ranked);
    ASSERT_EQ(rankedBefore.size(), 3);

    // Counts sessions whose fts_rowid names the full-text row of that same session.
    const QString located = QStringLiteral("SELECT count(*) FROM sessions s JOIN session_fts f "
                                           "ON f.rowid = s.fts_rowid AND f.session_id = s.id");
    // 1 once sessions has the fts_rowid column, 0 before.
    const QString hasLocator =
        QStringLiteral("SELECT count(*) FROM pragma_table_info('sessions') WHERE name = 'fts_rowid'");
    // A migration that fails part-way leaves the file as it was, and the
    // file is still read, searched and written without the column.
    ASSERT_EQ(raw.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON sessions "
                                      "BEGIN SELECT RAISE(ABORT, 'refused'); END;")),
              QString());
    const SessionRecord added = session(50, {QStringLiteral("garden added meanwhile")});
    {
        auto refused = SessionDatabase::open(file);
        ASSERT_TRUE(refused.ok()) << qPrintable(refused.error().description());
        SessionDatabase &database = *refused.value();
        // The open itself succeeds, and the failed upgrade is reported separately.
        ASSERT_TRUE(database.upgradeFailure());
        EXPECT_EQ(database.upgradeFailure()->description(), QStringLiteral("Database error: refused"));
        // The column is not kept either: adding it and filling it are undone together.
        EXPECT_EQ(raw.value(hasLocator), QStringLiteral("0"));
        EXPECT_EQ(database.allSessions().value().size(), 3);
        EXPECT_EQ(database.search(QStringLiteral("river"), 10).value().size(), 2);
        ASSERT_TRUE(database.save(added).ok());
        EXPECT_EQ(database.session(added.id).value(), added);
        // A save into the unmigrated file does not add the column.
        EXPECT_EQ(raw.value(hasLocator), QStringLiteral("0"));
    }
    ASSERT_EQ(raw.exec(QStringLiteral("DROP TRIGGER refuse;")), QString());
    // The session saved meanwhile is removed by hand. The next open then migrates the same three
    // sessions the ranking was recorded over.
    ASSERT_EQ(
        raw.exec(QStringLiteral(
                     "DELETE FROM session_fts WHERE session_id = '%1'; DELETE FROM segments WHERE session_id = '%1';"
                     "DELETE FROM sessions WHERE id = '%1';")
                     .arg(Uuid::text(added.id))),
        QString());

    {
        auto database = open();
        ASSERT_TRUE(database);
        // After migration all three sessions locate their full-text rows, whatever order those
        // rows were written in.
        EXPECT_EQ(raw.value(located), QStringLiteral("3"));
        QStringList rankedAfter;
        const auto hits = database->search(QStringLiteral("garden river"), 10);
        ASSERT_TRUE(hits.ok());
        for (const auto &hit : hits.value())
            rankedAfter << QStringLiteral("%1|%2|%3")
                               .arg(Uuid::text(hit.id), QString::asprintf("%.15g", hit.score), hit.excerpt);
        // Compared as std::string so that a failure prints both lists whole.
        EXPECT_EQ(rankedAfter.join(QLatin1Char('\n')).toStdString(),
                  rankedBefore.join(QLatin1Char('\n')).toStdString());
    }

    // Only once: a locator cleared since is not filled by the next open...
    ASSERT_EQ(raw.exec(QStringLiteral("UPDATE sessions SET fts_rowid = NULL WHERE id = '%1';").arg(ids[0])), QString());
    auto database = open();
    ASSERT_TRUE(database);
    // Two, not three: the open that followed left the cleared locator empty.
    EXPECT_EQ(raw.value(located), QStringLiteral("2"));

    // ...and builds that predate the column keep reading and writing the file.
    ASSERT_EQ(raw.exec(QString::fromUtf8(SessionDatabase::schemaScript)), QString());
    // The schema script runs again, as an earlier build's open does, and must succeed on the
    // migrated file. That build then re-indexes session 1 by delete and insert, moving its
    // full-text row to a rowid its locator does not name.
    ASSERT_EQ(raw.exec(oldStyleIndex(ids[1], QStringLiteral("moved by an older build"))), QString());
    EXPECT_EQ(raw.value(QStringLiteral("SELECT mode FROM sessions WHERE id = '%1'").arg(ids[1])),
              QStringLiteral("echo"));

    // This build finds each session's row wherever those writes left it.
    for (const QString &id : {ids[0], ids[1]}) {
        // Session 0 has no locator and session 1 a stale one. Each save must still replace that
        // session's single full-text row, and the removal must take session 2's.
        SessionRecord record = *database->session(*Uuid::parse(id)).value();
        record.summary = QStringLiteral("resaved");
        ASSERT_TRUE(database->save(record).ok());
    }
    ASSERT_TRUE(database->remove(*Uuid::parse(ids[2])).ok());
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT session_id, summary FROM session_fts ORDER BY session_id")),
              QStringList({ids[0] + QStringLiteral("|resaved"), ids[1] + QStringLiteral("|resaved")}));
    // Both resaved sessions are located again.
    EXPECT_EQ(raw.value(located), QStringLiteral("2"));
    EXPECT_EQ(raw.value(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
}

// Every way of writing keeps one full-text row per session, found through
// the session row; a delete takes it along.
TEST_F(SessionDatabaseTest, EverySessionRowLocatesItsOwnFullTextRow)
{
    auto database = open();
    ASSERT_TRUE(database);
    QList<SessionRecord> records;
    for (int i = 0; i < 4; ++i)
        records << session(100 + i, {QStringLiteral("line %1").arg(i)});
    // Four sessions in one list; one grows and is saved twice, one is removed and one is added.
    // That leaves 4 + 1 − 1 = 4 full-text rows.
    ASSERT_TRUE(database->save(records).ok());
    records[1].transcript << segment(QStringLiteral("more"), 200);
    ASSERT_TRUE(database->save(records[1]).ok());
    ASSERT_TRUE(database->save(records[1]).ok());
    ASSERT_TRUE(database->remove(records[2].id).ok());
    ASSERT_TRUE(database->save(session(300, {QStringLiteral("newest")})).ok());

    SqliteFile raw(database->filePath());
    EXPECT_EQ(raw.value(QStringLiteral("SELECT count(*) FROM session_fts")), QStringLiteral("4"));
    EXPECT_EQ(raw.value(QStringLiteral("SELECT count(*) FROM sessions s JOIN session_fts f "
                                       "ON f.rowid = s.fts_rowid AND f.session_id = s.id")),
              QStringLiteral("4"));
    // The grown session's full-text row holds its whole current transcript.
    EXPECT_EQ(raw.value(QStringLiteral("SELECT transcript FROM session_fts WHERE session_id = '%1'")
                            .arg(Uuid::text(records[1].id))),
              records[1].transcriptText());
}

} // namespace

namespace {

// Long enough that its full-text row is rewritten only when needed.
SessionRecord longSession(double startedAt, const QString &word)
{
    QStringList lines;
    // 200 lines. The 67 with i divisible by 3 (0, 3, …, 198) name the given word and the other 133
    // the garden, so sessions built with different words rank apart in a search for one of them.
    for (int i = 0; i < 200; ++i)
        lines << QStringLiteral("line %1 about the %2 and the weather")
                     .arg(i)
                     .arg(i % 3 ? QStringLiteral("garden") : word);
    return session(startedAt, lines);
}

// Each hit becomes id, score to 15 significant digits and excerpt, so the rankings of two files
// compare as plain lists.
QStringList ranked(SessionDatabase &database, const QString &query)
{
    QStringList rows;
    const auto hits = database.search(query, 10);
    EXPECT_TRUE(hits.ok());
    for (const auto &hit : hits.value())
        rows << QStringLiteral("%1|%2|%3").arg(Uuid::text(hit.id), QString::asprintf("%.15g", hit.score), hit.excerpt);
    return rows;
}

// %1 is a session id as Uuid::text.
const QString transcriptOf = QStringLiteral("SELECT transcript FROM session_fts WHERE session_id = '%1'");

} // namespace

// A long session saved after every utterance does not rewrite its whole
// full-text row each time; a search, a close and the next open find every
// row current, ranked as if it had been written at each save.
TEST_F(SessionDatabaseTest, LongSessionsFullTextRowCatchesUpBeforeSearchAndAtClose)
{
    QList<SessionRecord> records = {longSession(10, QStringLiteral("river")),
                                    session(20, {QStringLiteral("a river walk")}),
                                    longSession(30, QStringLiteral("kitchen"))};
    auto database = open();
    ASSERT_TRUE(database);
    ASSERT_TRUE(database->save(records).ok());
    SqliteFile raw(database->filePath());
    const QString id = Uuid::text(records[0].id);

    records[0].transcript << segment(QStringLiteral("a heron by the river"), 500);
    records[0].summary = QStringLiteral("river notes");
    ASSERT_TRUE(database->save(records[0]).ok());
    // Right after the save, the full-text row still holds the first 200 lines. A longSession
    // started at another time has the same text.
    EXPECT_EQ(raw.value(transcriptOf.arg(id)), longSession(0, QStringLiteral("river")).transcriptText())
        << "the save rewrote the long row";
    EXPECT_EQ(*database->session(records[0].id).value(), records[0]);

    // The same records written by a fresh file, where every row is new.
    auto reference = open(QStringLiteral("reference.sqlite"));
    ASSERT_TRUE(reference);
    ASSERT_TRUE(reference->save(records).ok());
    for (const QString &query :
         {QStringLiteral("heron"), QStringLiteral("river notes"), QStringLiteral("garden weather")}) {
        SCOPED_TRACE(qPrintable(query));
        const QStringList expected = ranked(*reference, query);
        ASSERT_FALSE(expected.isEmpty());
        // Searching must give the reference's ids, scores and excerpts, so the deferred row is
        // brought up to date before the search runs.
        EXPECT_EQ(ranked(*database, query), expected);
    }
    EXPECT_EQ(raw.value(transcriptOf.arg(id)), records[0].transcriptText());
    // Once caught up, no session is listed as lagging.
    EXPECT_EQ(raw.value(QStringLiteral("SELECT count(*) FROM session_fts_lagging")), QStringLiteral("0"));

    records[0].transcript << segment(QStringLiteral("last words"), 600);
    ASSERT_TRUE(database->save(records[0]).ok());
    // Destroying the database closes it. The row saved last must be current afterwards, without
    // any search.
    database.reset();
    EXPECT_EQ(raw.value(transcriptOf.arg(id)), records[0].transcriptText());
    // FTS5's own integrity check must pass on the caught-up index.
    EXPECT_EQ(raw.exec(QStringLiteral("INSERT INTO session_fts(session_fts) VALUES('integrity-check');")), QString());
}

// A file this build left with lagging rows (the process was killed), then
// written by a build that knows nothing of them, reads and searches
// correctly at the next open. The earlier build's writes are replayed as
// it makes them.
TEST_F(SessionDatabaseTest, LaggingRowsLeftByAKillSurviveEditsOfAnEarlierBuild)
{
    QList<SessionRecord> records = {longSession(10, QStringLiteral("river")),
                                    longSession(20, QStringLiteral("kitchen")),
                                    longSession(30, QStringLiteral("station"))};
    const QString file = path(QStringLiteral("sessions.sqlite"));
    {
        auto database = open();
        ASSERT_TRUE(database);
        ASSERT_TRUE(database->save(records).ok());
    }
    SqliteFile raw(file);
    const auto rowidOf = [&](const SessionRecord &record) {
        return raw.value(QStringLiteral("SELECT fts_rowid FROM sessions WHERE id = '%1'").arg(Uuid::text(record.id)));
    };
    // What a save of this build leaves when it is killed before catching up:
    // new segments, the session on the lagging list, the old row.
    for (SessionRecord &record : records) {
        record.transcript << segment(QStringLiteral("heron number %1").arg(record.transcript.size()), 900);
        // The new segment takes the next ordinal, the transcript size minus one after the append,
        // and 900 as its time.
        ASSERT_EQ(raw.exec(QStringLiteral("INSERT INTO segments VALUES ('%1', '%2', %3, '%4', NULL, 900);"
                                          "INSERT INTO session_fts_lagging VALUES ('%2');")
                               .arg(Uuid::text(record.transcript.last().id), Uuid::text(record.id))
                               .arg(record.transcript.size() - 1)
                               .arg(record.transcript.last().text)),
                  QString());
    }
    // The earlier build saves the first session with one more segment (its
    // whole row rewritten in place) and deletes the second.
    records[0].transcript << segment(QStringLiteral("egret"), 950);
    // The earlier build writes the segment and replaces the full-text row at the same rowid with
    // the whole transcript, heron and egret included.
    ASSERT_EQ(raw.exec(QStringLiteral("INSERT INTO segments VALUES ('%1', '%2', %3, 'egret', NULL, 950);"
                                      "DELETE FROM session_fts WHERE rowid = %4;"
                                      "INSERT INTO session_fts (rowid, session_id, transcript, summary, responses) "
                                      "VALUES (%4, '%2', '%5', '', '');")
                           .arg(Uuid::text(records[0].transcript.last().id), Uuid::text(records[0].id))
                           .arg(records[0].transcript.size() - 1)
                           .arg(rowidOf(records[0]), records[0].transcriptText())),
              QString());
    // Foreign-key enforcement is turned on for this connection before it deletes the second
    // session's full-text row and then the session.
    ASSERT_EQ(raw.exec(QStringLiteral("PRAGMA foreign_keys = ON; DELETE FROM session_fts WHERE rowid = %1;"
                                      "DELETE FROM sessions WHERE id = '%2';")
                           .arg(rowidOf(records[1]), Uuid::text(records[1].id))),
              QString());
    // Removed from the expectation too, so records now holds the sessions started at 10 and 30.
    records.removeAt(1);

    auto database = open();
    ASSERT_TRUE(database);
    // The open works through the lagging list and leaves it empty.
    EXPECT_EQ(raw.value(QStringLiteral("SELECT count(*) FROM session_fts_lagging")), QStringLiteral("0"));
    auto listed = database->allSessions();
    ASSERT_TRUE(listed.ok());
    // Newest first: the session started at 30, then the one at 10, each with its hand-written
    // segments.
    EXPECT_EQ(listed.value(), QList<SessionRecord>({records[1], records[0]}));
    for (const SessionRecord &record : std::as_const(records))
        EXPECT_EQ(raw.value(transcriptOf.arg(Uuid::text(record.id))), record.transcriptText());
    EXPECT_EQ(raw.value(QStringLiteral("SELECT count(*) FROM session_fts")), QStringLiteral("2"));

    auto reference = open(QStringLiteral("reference.sqlite"));
    ASSERT_TRUE(reference);
    ASSERT_TRUE(reference->save(records).ok());
    // The ranking over the caught-up file must match that of a file written fresh with the same
    // records.
    EXPECT_EQ(ranked(*database, QStringLiteral("heron egret kitchen")),
              ranked(*reference, QStringLiteral("heron egret kitchen")));
    EXPECT_EQ(raw.value(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
}

namespace {

// Empty when the file cannot be opened.
QByteArray contentsOf(const QString &file)
{
    QFile opened(file);
    return opened.open(QIODevice::ReadOnly) ? opened.readAll() : QByteArray();
}

// The ids of up to ten hits, in rank order. A failed search counts as a non-fatal failure and
// gives an empty list.
QList<QUuid> hitIds(SessionDatabase &database, const QString &query)
{
    QList<QUuid> ids;
    const auto hits = database.search(query, 10);
    EXPECT_TRUE(hits.ok()) << qPrintable(hits.ok() ? QString() : hits.error().description());
    if (hits.ok()) {
        for (const auto &hit : hits.value())
            ids << hit.id;
    }
    return ids;
}

} // namespace

// SQLite stores a text over its length limit as NULL when nobody looks at
// the bind's result. Whichever value is too long, the save fails whole with
// SQLite's reason, and the file keeps the session's earlier state (or no
// session), its full-text row and every other session; the connection
// saves normally afterwards.
TEST_F(SessionDatabaseTest, ASaveThatCannotStoreAValueFailsWholeAndSaysWhy)
{
    // 16 × 1024 = 16,384 characters.
    constexpr int limit = 16 * 1024;
    const SqliteLengthLimit lengthLimit(limit);
    // 16,385 ASCII characters, and so 16,385 bytes of UTF-8: one over the limit.
    const QString tooLong(limit + 1, QLatin1Char('w'));
    // 10,000 characters of transcript: long enough that a save may defer
    // its full-text row, short enough to be stored.
    QStringList lines;
    // Each line is "lineN " (6 characters) plus 1994 x's, 2000 in all. Five of them make the
    // 10,000 characters.
    for (int i = 0; i < 5; ++i)
        lines << QStringLiteral("line%1 ").arg(i) + QString(1994, QLatin1Char('x'));
    SessionRecord earlier = session(100, lines);
    earlier.summary = QStringLiteral("a short summary");
    earlier.responses << response(EscalationKind::echo, QStringLiteral("you said"), 150);
    earlier.responses[0].overText = QStringLiteral("line0");

    struct Case {
        const char *name;
        bool stored; // the earlier state was saved first
        std::function<void(SessionRecord &)> change;
    };
    const QList<Case> cases = {
        {"summary of a new session", false, [&](SessionRecord &r) { r.summary = tooLong; }},
        {"summary", true, [&](SessionRecord &r) { r.summary = tooLong; }},
        {"segment text", true, [&](SessionRecord &r) { r.transcript << segment(tooLong, 120); }},
        {"original text of a corrected line", true, [&](SessionRecord &r) { r.transcript[1].originalText = tooLong; }},
        {"uncommitted text", true,
         [&](SessionRecord &r) {
             r.pendingPartial = tooLong;
             r.pendingPartialStartedAt = Instant::fromSeconds(130);
         }},
        {"response text", true, [&](SessionRecord &r) { r.responses << response(EscalationKind::full, tooLong, 160); }},
        {"text a response answered", true, [&](SessionRecord &r) { r.responses[0].overText = tooLong; }},
        {"full-text row of a session grown past the limit, every segment under it", true,
         [&](SessionRecord &r) {
             for (int i = 5; i < 9; ++i)
                 r.transcript << segment(QStringLiteral("line%1 ").arg(i) + QString(1994, QLatin1Char('y')), 100 + i);
         }},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A file per case, so no case sees another's rows.
        const QString file = QStringLiteral("case%1.sqlite").arg(index++);
        auto database = open(file);
        ASSERT_TRUE(database);
        // A neighbour session that every case must leave untouched and searchable.
        const SessionRecord other = session(1, {QStringLiteral("neighbour words")});
        ASSERT_TRUE(database->save(other).ok());
        SessionRecord record = earlier;
        record.id = Uuid::fresh();
        if (c.stored) {
            ASSERT_TRUE(database->save(record).ok());
        }
        const SessionRecord before = record;

        c.change(record);
        auto saved = database->save(record);
        ASSERT_FALSE(saved.ok()) << "stored as if it fitted";
        EXPECT_EQ(saved.error().description(), QStringLiteral("Database error: string or blob too big"));

        // A second connection reads what is committed in the file, not what the writer remembers.
        auto reader = open(file);
        ASSERT_TRUE(reader);
        auto stored = reader->session(record.id);
        ASSERT_TRUE(stored.ok());
        EXPECT_EQ(stored.value(), c.stored ? std::optional<SessionRecord>(before) : std::nullopt);
        EXPECT_EQ(reader->session(other.id).value(), std::optional<SessionRecord>(other));
        // The earlier state is searchable only where it was stored; a session never stored must
        // leave no full-text row.
        EXPECT_EQ(hitIds(*reader, QStringLiteral("line4")), c.stored ? QList<QUuid>{record.id} : QList<QUuid>());
        EXPECT_EQ(hitIds(*reader, QStringLiteral("neighbour")), QList<QUuid>{other.id});

        // The next save starts from the earlier state plus one segment. It must succeed through
        // the connection that failed, and search must find it.
        SessionRecord next = before;
        next.transcript << segment(QStringLiteral("after the failure"), 140);
        ASSERT_TRUE(database->save(next).ok());
        EXPECT_EQ(reader->session(next.id).value(), std::optional<SessionRecord>(next));
        EXPECT_EQ(hitIds(*database, QStringLiteral("failure")), QList<QUuid>{next.id});
    }
}

// Every code point stored comes back from every text column, a leading
// U+FEFF included: UTF-8 decoders take it for a byte-order mark and drop it.
TEST_F(SessionDatabaseTest, EveryCodePointStoredIsReadBack)
{
    const QString mark(QChar(0xFEFF));
    const QStringList texts = {mark + QStringLiteral("after a mark"), mark + mark + QStringLiteral("two marks"),
                               QStringLiteral("a mark ") + mark + QStringLiteral(" inside"), mark};
    // The six text columns of a record with one segment and one response, with "-" standing for an
    // absent value.
    const auto columnsOf = [](const SessionRecord &record) {
        QStringList columns = {record.transcript.value(0).text, record.transcript.value(0).originalText.value_or("-"),
                               record.summary.value_or("-"), record.pendingPartial.value_or("-")};
        for (const StoredResponse &response : record.responses)
            columns << response.text << response.overText.value_or("-");
        return columns;
    };
    int index = 0;
    for (const QString &text : texts) {
        // The text is traced as UTF-8 hex, since U+FEFF prints as nothing.
        SCOPED_TRACE(qPrintable(text.toUtf8().toHex()));
        SessionRecord record = session(10, {text});
        record.transcript[0].originalText = text;
        record.summary = text;
        record.pendingPartial = text;
        record.pendingPartialStartedAt = Instant::fromSeconds(12);
        record.responses << response(EscalationKind::echo, text, 13);
        record.responses[0].overText = text;
        const QStringList expected(6, text);
        // Confirms the record carries the text in all six places before it is saved.
        ASSERT_EQ(columnsOf(record), expected);

        const QString file = QStringLiteral("marks%1.sqlite").arg(index++);
        {
            // Written and closed before reading, so the reader decodes from the file.
            auto writer = open(file);
            ASSERT_TRUE(writer);
            ASSERT_TRUE(writer->save(record).ok());
        }
        auto reader = open(file);
        ASSERT_TRUE(reader);
        auto loaded = reader->session(record.id);
        ASSERT_TRUE(loaded.ok() && loaded.value());
        EXPECT_EQ(columnsOf(*loaded.value()), expected);
        auto listed = reader->allSessions();
        ASSERT_TRUE(listed.ok());
        ASSERT_EQ(listed.value().size(), 1);
        // The listing reads the same columns again and must keep the marks too.
        EXPECT_EQ(columnsOf(listed.value().first()), expected);
    }
}

// A file SQLite can read but not write shows its whole history, searches
// included: a backup made with VACUUM INTO (so in the rollback journal,
// which cannot switch to the write-ahead log there) on a read-only file
// system, or beside it in a folder that takes no new file. Nothing is
// written to it, and every write fails.
TEST_F(SessionDatabaseTest, AFileThatCanOnlyBeReadShowsItsHistory)
{
    const QList<SessionRecord> records = {session(10, {QStringLiteral("a river walk")}),
                                          session(20, {QStringLiteral("kitchen talk")}), fullRecord()};
    const QString backup = path(QStringLiteral("backup/sessions.sqlite"));
    {
        auto database = open();
        ASSERT_TRUE(database);
        ASSERT_TRUE(database->save(records).ok());
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("backup"))));
        SqliteFile raw(database->filePath());
        // VACUUM INTO writes a compact copy of the database to the backup path.
        ASSERT_EQ(raw.exec(QStringLiteral("VACUUM INTO '%1';").arg(backup)), QString());
    }
    // The copy is in rollback-journal mode, not write-ahead log.
    ASSERT_EQ(SqliteFile(backup).value(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("delete"));
    // Its bytes are kept to show afterwards that nothing was written.
    const QByteArray contents = contentsOf(backup);

    for (const auto refuses : {ReadOnlyFileSystem::Refuses::writing, ReadOnlyFileSystem::Refuses::creatingBesideIt}) {
        SCOPED_TRACE(refuses == ReadOnlyFileSystem::Refuses::writing ? "read-only file" : "read-only folder");
        // While readOnly exists, its file system is SQLite's default and refuses as the case says.
        // Its destructor makes the previous default current again before the next case.
        const ReadOnlyFileSystem readOnly(refuses);
        {
            auto opened = SessionDatabase::open(backup);
            ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().description());
            SessionDatabase &database = *opened.value();
            // The database reports a reason for being read-only.
            EXPECT_TRUE(database.readOnlyReason());
            auto listed = database.allSessions();
            ASSERT_TRUE(listed.ok()) << qPrintable(listed.error().description());
            // Newest first: fullRecord, started near 1.7 billion seconds, then the sessions at 20
            // and 10.
            EXPECT_EQ(listed.value(), QList<SessionRecord>({records[2], records[1], records[0]}));
            EXPECT_EQ(database.session(records[2].id).value(), std::optional<SessionRecord>(records[2]));
            EXPECT_EQ(hitIds(database, QStringLiteral("kitchen")), QList<QUuid>{records[1].id});
            EXPECT_FALSE(database.save(session(30, {QStringLiteral("new words")})).ok());
            EXPECT_FALSE(database.remove(records[0].id).ok());
        }
        // Byte for byte as before, and no journal, log or shared-memory file is left beside it.
        EXPECT_EQ(contentsOf(backup), contents);
        EXPECT_EQ(QDir(path(QStringLiteral("backup"))).entryList(QDir::Files), QStringList{"sessions.sqlite"});
    }
}

// Two processes starting at the same moment both create the file: the one
// that finds the other switching the journal waits for it, as every other
// statement waits out a lock, instead of running without a database.
TEST_F(SessionDatabaseTest, TwoConnectionsCreatingOneFileAtOnceBothOpen)
{
    // Forty trials, each on a new file in a new folder, so the two opens meet at varying points.
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        const QString file = path(QStringLiteral("race%1/sessions.sqlite").arg(trial));
        // The latch lets each thread call open only once both have arrived, so the opens start
        // together.
        std::latch start(2);
        std::array<std::unique_ptr<SessionDatabase>, 2> opened;
        std::array<QString, 2> failures;
        const auto openOne = [&](int i) {
            start.arrive_and_wait();
            auto result = SessionDatabase::open(file);
            if (result.ok())
                opened[i] = std::move(result).value();
            else
                failures[i] = result.error().description();
        };
        std::thread first(openOne, 0);
        std::thread second(openOne, 1);
        first.join();
        second.join();
        ASSERT_TRUE(opened[0]) << qPrintable(failures[0]);
        ASSERT_TRUE(opened[1]) << qPrintable(failures[1]);
        // Both connections write to the one file, and each then sees the other's session.
        ASSERT_TRUE(opened[0]->save(session(1, {QStringLiteral("first")})).ok());
        ASSERT_TRUE(opened[1]->save(session(2, {QStringLiteral("second")})).ok());
        EXPECT_EQ(opened[0]->allSessions().value().size(), 2);
    }
}

namespace {

// Connections of this process start with the log synced at no commit, as a
// SQLite built with another default would have them; the handle of the last
// one opened is kept.
class UnsyncedByDefault {
public:
    // sqlite3_auto_extension has apply run for every connection this process opens afterwards; the
    // API takes the entry point in this cast form.
    UnsyncedByDefault() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&apply)); }
    // Cancelled in the destructor, so connections opened by later tests keep SQLite's own default.
    ~UnsyncedByDefault() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&apply)); }
    UnsyncedByDefault(const UnsyncedByDefault &) = delete;
    UnsyncedByDefault &operator=(const UnsyncedByDefault &) = delete;

    static sqlite3 *lastOpened() { return s_last; }

private:
    // Runs inside each connection's open, before the opener's own statements. Whatever the
    // database sets after opening therefore decides the final value.
    static int apply(sqlite3 *db, const char **, const struct sqlite3_api_routines *)
    {
        s_last = db;
        return sqlite3_exec(db, "PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr);
    }
    static inline sqlite3 *s_last = nullptr;
};

} // namespace

// A save that returned must survive a crash of the computer, whatever
// default the SQLite it runs on was built with.
TEST_F(SessionDatabaseTest, EveryCommitSyncsTheLogWhateverSqlitesDefault)
{
    const UnsyncedByDefault unsynced;
    auto database = open();
    ASSERT_TRUE(database);
    // The extension ran for the database's connection.
    ASSERT_TRUE(UnsyncedByDefault::lastOpened());
    sqlite3_stmt *statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(UnsyncedByDefault::lastOpened(), "PRAGMA synchronous;", -1, &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    // The OFF set by the extension must have been raised by the open.
    EXPECT_EQ(sqlite3_column_int(statement, 0), 2); // FULL
    sqlite3_finalize(statement);
    EXPECT_TRUE(database->save(session(1, {QStringLiteral("kept")})).ok());
}
