/*
 * Tests SessionStore, which opens the session database inside a given folder and keeps an
 * in-memory list of the newest sessions for the interface. On opening it imports JSON files from a
 * "Sessions" subfolder and closes sessions left open by an interrupted run. Saves, removes,
 * reloads and searches go through the database, and failures are reported in storageError and in
 * the "SessionStore" log category. Many tests first break the database from outside, by adding
 * triggers, renaming tables, holding a write lock or refusing file writes. They then check that
 * the list, the log lines and the error text stay as described. The fixture passes one virtual
 * clock fixed at a set instant to every store, so recovery times are predictable.
 */
#include "Core/LogStore.h"
#include "Core/Text.h"
#include "Models/SessionRecordJson.h"
#include "ReadOnlyFileSystem.h"
#include "RecordFixtures.h"
#include "SqliteFile.h"
#include "Storage/SessionStore.h"
#include "support/VirtualScheduler.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <system_error>

#include <gtest/gtest.h>

using namespace RecordFixtures;

namespace {

QList<QUuid> idsOf(const QList<SessionRecord> &records)
{
    QList<QUuid> ids;
    for (const SessionRecord &record : records)
        ids << record.id;
    return ids;
}

class SessionStoreTest : public ::testing::Test {
protected:
    // LogStore is process-wide, so clearing it here keeps lines from earlier tests out of
    // storeLog.
    void SetUp() override { LogStore::instance().clear(); }

    QString databasePath() const { return m_folder.filePath(QStringLiteral("sessions.sqlite")); }
    // An empty name gives the legacy folder itself; otherwise the path is that of a file inside
    // it, which may include a subfolder such as "sub/inner.json".
    QString legacyPath(const QString &name = QString()) const
    {
        return m_folder.filePath(QStringLiteral("Sessions") + (name.isEmpty() ? QString() : QLatin1Char('/') + name));
    }

    // Each call builds a new store on the same folder, which models a fresh start of the
    // application.
    std::unique_ptr<SessionStore> openStore() { return std::make_unique<SessionStore>(m_folder.path(), m_clock); }

    // Stores records the way an earlier run would have.
    void storeDirectly(const QList<SessionRecord> &records)
    {
        auto database = SessionDatabase::open(databasePath());
        ASSERT_TRUE(database.ok());
        ASSERT_TRUE(database.value()->save(records).ok());
    }

    void writeLegacy(const QString &name, const QByteArray &contents)
    {
        // Creates any missing parent folders, so names with a subfolder also work.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(legacyPath(name)).absolutePath()));
        QFile file(legacyPath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    static QByteArray legacyJson(const SessionRecord &record)
    {
        // The form the legacy import reads, with ISO 8601 dates.
        return SessionRecordJson(SessionRecordJson::DateForm::iso8601).write(record);
    }

    // Only the store's own category is kept, so log lines from the database or other components do
    // not affect exact comparisons.
    static QStringList storeLog()
    {
        QStringList lines;
        for (const LogStore::Entry &entry : LogStore::instance().entries()) {
            if (entry.category == QLatin1String("SessionStore"))
                lines << entry.message;
        }
        return lines;
    }

    QTemporaryDir m_folder;
    VirtualScheduler m_clock{Instant::fromSeconds(1'800'000'000)};
};

TEST_F(SessionStoreTest, WithoutDatabaseEveryOperationIsInert)
{
    struct Case {
        const char *name;
        std::function<QString(const QTemporaryDir &)> prepare; // gives the store's folder
        QString errorStart;
    };
    // Each case yields a folder where the database cannot open, together with the expected start
    // of the error text. The first case puts 4096 bytes of 'x' at the database path, which SQLite
    // rejects as not a database. The second makes the store's folder a plain file, so the error
    // begins with the system's not-a-directory message.
    const QList<Case> cases = {
        {"not a database",
         [](const QTemporaryDir &dir) {
             QFile file(dir.filePath(QStringLiteral("sessions.sqlite")));
             file.open(QIODevice::WriteOnly);
             file.write(QByteArray(4096, 'x'));
             return dir.path();
         },
         QStringLiteral("Database error: file is not a database")},
        {"a plain file where the folder should be",
         [](const QTemporaryDir &dir) {
             QFile file(dir.filePath(QStringLiteral("app")));
             file.open(QIODevice::WriteOnly);
             return dir.filePath(QStringLiteral("app"));
         },
         QString::fromLocal8Bit(std::make_error_code(std::errc::not_a_directory).message().c_str())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogStore::instance().clear();
        QTemporaryDir dir;
        SessionStore store(c.prepare(dir), m_clock);
        // A store without a database reports null here, instead of failing to construct.
        EXPECT_FALSE(store.database());
        EXPECT_TRUE(store.storageError().startsWith(c.errorStart)) << qPrintable(store.storageError());
        // Exactly one log line, carrying the same text as storageError.
        EXPECT_EQ(storeLog(), QStringList({QStringLiteral("database unavailable: ") + store.storageError()}));

        // None of these calls may fail or change anything. The list stays empty, the search finds
        // nothing, and the original error text is kept rather than replaced.
        store.save(session(5, {QStringLiteral("lost")}));
        store.reload();
        EXPECT_TRUE(store.sessions().isEmpty());
        EXPECT_TRUE(store.search(QStringLiteral("lost"), 5).isEmpty());
        EXPECT_TRUE(store.storageError().startsWith(c.errorStart));
    }
}

TEST_F(SessionStoreTest, LegacyFolderIsLeftAloneWithoutDatabase)
{
    writeLegacy(QStringLiteral("old.json"), legacyJson(session(1)));
    // A non-database file at the database path keeps the database from opening. The import then
    // never runs, and the legacy file must survive for a later start.
    QFile blocker(databasePath());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write(QByteArray(4096, 'x'));
    blocker.close();

    SessionStore store(m_folder.path(), m_clock);
    EXPECT_FALSE(store.database());
    EXPECT_TRUE(QFile::exists(legacyPath(QStringLiteral("old.json"))));
}

TEST_F(SessionStoreTest, SavesKeepTheListNewestFirst)
{
    auto store = openStore();
    QSignalSpy changes(store.get(), &SessionStore::sessionsChanged);
    SessionRecord a = session(100);
    const SessionRecord b = session(200);
    const SessionRecord older = session(50);
    // A different session with the same start time as b, used to test how ties are placed.
    const SessionRecord tiesWithB = session(200);

    store->save(a);
    store->save(b);
    store->save(older);
    EXPECT_EQ(idsOf(store->sessions()), QList<QUuid>({b.id, a.id, older.id}));
    // A new record goes before existing records with the same start time. This gives {tiesWithB,
    // b, a, older}.
    store->save(tiesWithB); // a new record goes in front of an equal start time
    EXPECT_EQ(idsOf(store->sessions()), QList<QUuid>({tiesWithB.id, b.id, a.id, older.id}));

    a.summary = QStringLiteral("changed in place");
    // Resaving with an unchanged start time replaces the entry where it stands.
    store->save(a);
    EXPECT_EQ(idsOf(store->sessions()), QList<QUuid>({tiesWithB.id, b.id, a.id, older.id}));
    EXPECT_EQ(store->sessions()[2], a);
    a.startedAt = Instant::fromSeconds(300);
    // A later start time moves the record to the front, ahead of the 200-second pair.
    store->save(a);
    EXPECT_EQ(idsOf(store->sessions()), QList<QUuid>({a.id, tiesWithB.id, b.id, older.id}));
    a.startedAt = older.startedAt; // moved back past the others, in front of its equal
    store->save(a);
    EXPECT_EQ(idsOf(store->sessions()), QList<QUuid>({tiesWithB.id, b.id, a.id, older.id}));
    // One sessionsChanged signal for each of the seven saves above, whether or not the position
    // changed.
    EXPECT_EQ(changes.count(), 7);

    // What the list shows is what a fresh start reads back.
    auto reopened = openStore();
    EXPECT_EQ(reopened->sessions().size(), 4);
    EXPECT_EQ(reopened->find(a.id), a);
}

TEST_F(SessionStoreTest, StartUpListsTheNewest500AndSavesGrowTheList)
{
    QList<SessionRecord> records;
    // The records start 1000 to 1599 seconds in, so records[599] is the newest.
    for (int i = 0; i < 600; ++i)
        records << session(1000 + i);
    storeDirectly(records);

    auto store = openStore();
    // At start-up only the newest 500 are listed, from records[599] down to records[100]. The
    // remaining 100 are stored but not in the list.
    ASSERT_EQ(store->sessions().size(), 500);
    EXPECT_EQ(store->sessions().first().id, records[599].id);
    EXPECT_EQ(store->sessions().last().id, records[100].id);
    store->save(session(5000));
    // A later save adds to the list even past 500, so the cap applies only when the list is read.
    EXPECT_EQ(store->sessions().size(), 501);
}

TEST_F(SessionStoreTest, FindsTheListedSessionWithAnID)
{
    QList<SessionRecord> records;
    // One record more than the list limit, which leaves the oldest one, records[0], outside the
    // list.
    for (int i = 0; i <= SessionStore::listLimit; ++i)
        records << session(1000 + i);
    storeDirectly(records);
    auto store = openStore();

    EXPECT_EQ(store->find(records.last().id), records.last());
    EXPECT_EQ(store->find(records[1].id), records[1]);
    // find looks only in the list, so a session that is stored but not listed is not found.
    EXPECT_EQ(store->find(records[0].id), std::nullopt) << "stored, but past the list";
    SessionRecord changed = records[1];
    changed.summary = QStringLiteral("changed");
    store->save(changed);
    EXPECT_EQ(store->find(changed.id), changed);
    // After a remove, find no longer returns the session.
    store->remove(changed);
    EXPECT_EQ(store->find(changed.id), std::nullopt);
}

TEST_F(SessionStoreTest, LegacyImportTakesOnlyWhatItSaved)
{
    const QList<SessionRecord> good = {session(10, {QStringLiteral("one")}), session(20, {QStringLiteral("two")}),
                                       session(30, {QStringLiteral("three")})};
    // Legacy files are imported only when they lie directly in the folder and end in lower-case
    // ".json", hidden names included. The rest survive: an invalid id, an upper-case extension, a
    // subfolder and another extension.
    writeLegacy(QStringLiteral("a.json"), legacyJson(good[0]));
    writeLegacy(QStringLiteral("b.json"), legacyJson(good[1]));
    writeLegacy(QStringLiteral(".hidden.json"), legacyJson(good[2]));
    writeLegacy(QStringLiteral("bad.json"), QByteArray(R"({"id":"not a uuid","startedAt":"2024-01-01T00:00:00Z"})"));
    writeLegacy(QStringLiteral("upper.JSON"), legacyJson(session(40)));
    writeLegacy(QStringLiteral("sub/inner.json"), legacyJson(session(50)));
    writeLegacy(QStringLiteral("notes.txt"), "keep me");

    auto store = openStore();
    // The three imported records listed newest first, from start time 30 down to 10.
    QList<QUuid> expected = {good[2].id, good[1].id, good[0].id};
    EXPECT_EQ(idsOf(store->sessions()), expected);
    EXPECT_EQ(store->sessions()[0], good[2]);
    EXPECT_TRUE(storeLog().contains(QStringLiteral("migrated 3 session(s) from JSON to SQLite")));
    // Each imported file is deleted, while each file that was not imported stays.
    for (const char *gone : {"a.json", "b.json", ".hidden.json"})
        EXPECT_FALSE(QFile::exists(legacyPath(QLatin1String(gone)))) << gone;
    for (const char *kept : {"bad.json", "upper.JSON", "sub/inner.json", "notes.txt"})
        EXPECT_TRUE(QFile::exists(legacyPath(QLatin1String(kept)))) << kept;
}

// A file left behind by an earlier run (its removal failed) must not
// overwrite what the user changed in its session since.
TEST_F(SessionStoreTest, LegacyImportNeverOverwritesAStoredSession)
{
    const SessionRecord original = session(10, {QStringLiteral("as imported")});
    SessionRecord corrected = original;
    corrected.transcript[0].correct(QStringLiteral("as corrected"));
    // The database already holds a corrected version of the session, while the legacy file holds
    // the original with the same id.
    storeDirectly({corrected});
    writeLegacy(QStringLiteral("a.json"), legacyJson(original));

    auto store = openStore();
    ASSERT_EQ(store->sessions().size(), 1);
    EXPECT_EQ(store->sessions()[0], corrected);
    // The file is deleted and, since nothing else is in it, the whole folder goes. Yet it is not
    // counted as migrated, because the stored session was kept.
    EXPECT_FALSE(QFile::exists(legacyPath()));
    EXPECT_TRUE(storeLog().contains(QStringLiteral("migrated 0 session(s) from JSON to SQLite")));
}

TEST_F(SessionStoreTest, EmptyLegacyFolderIsRemoved)
{
    // An empty legacy folder still counts as an import of zero sessions and is deleted.
    ASSERT_TRUE(QDir().mkpath(legacyPath()));
    auto store = openStore();
    EXPECT_FALSE(QFileInfo::exists(legacyPath()));
    EXPECT_TRUE(storeLog().contains(QStringLiteral("migrated 0 session(s) from JSON to SQLite")));
}

TEST_F(SessionStoreTest, FailedLegacySaveKeepsEverythingForTheNextStart)
{
    // Creates the schema first, so that the trigger below has a sessions table to attach to.
    storeDirectly({});
    {
        SqliteFile raw(databasePath());
        // A trigger that aborts every insert into sessions, so each import save fails.
        ASSERT_EQ(raw.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON sessions "
                                          "BEGIN SELECT RAISE(ABORT, 'refused'); END;")),
                  QString());
    }
    const SessionRecord first = session(10);
    const SessionRecord second = session(20);
    writeLegacy(QStringLiteral("a.json"), legacyJson(first));
    writeLegacy(QStringLiteral("b.json"), legacyJson(second));

    {
        auto store = openStore();
        EXPECT_TRUE(store->sessions().isEmpty());
        // The log names the file that failed, a.json, with the database's message. Both files stay
        // on disk for the next start.
        EXPECT_TRUE(storeLog().contains(
            QStringLiteral("JSON migration failed, will retry next launch: a.json: Database error: refused")));
        EXPECT_TRUE(QFile::exists(legacyPath(QStringLiteral("a.json"))));
        EXPECT_TRUE(QFile::exists(legacyPath(QStringLiteral("b.json"))));
    }
    // The inner block has destroyed its store by this point. The trigger is then dropped through a
    // separate connection, and the next start imports both files and removes the folder.
    SqliteFile(databasePath()).exec(QStringLiteral("DROP TRIGGER refuse;"));
    auto store = openStore();
    EXPECT_EQ(idsOf(store->sessions()), QList<QUuid>({second.id, first.id}));
    EXPECT_FALSE(QFileInfo::exists(legacyPath()));
}

// A legacy record that decodes but cannot be stored stays in its file and
// is named in the log, at every start-up; the others are imported and
// their files removed.
TEST_F(SessionStoreTest, LegacyRecordsThatCannotBeSavedNoLongerBlockTheOthers)
{
    const SessionRecord first = session(10, {QStringLiteral("first")});
    SessionRecord repeatsAnId = session(20, {QStringLiteral("one"), QStringLiteral("two")});
    // Two segments with one id inside the same session, which violates the unique segment id.
    repeatsAnId.transcript[1].id = repeatsAnId.transcript[0].id;
    SessionRecord borrowsAnId = session(30, {QStringLiteral("borrowed")});
    // Reuses a segment id already taken by the first session. This fails only once a.json has been
    // imported, because the files are processed in name order.
    borrowsAnId.transcript[0].id = first.transcript[0].id;
    const SessionRecord last = session(40, {QStringLiteral("last")});
    writeLegacy(QStringLiteral("a.json"), legacyJson(first));
    writeLegacy(QStringLiteral("b.json"), legacyJson(repeatsAnId));
    writeLegacy(QStringLiteral("c.json"), legacyJson(borrowsAnId));
    writeLegacy(QStringLiteral("d.json"), legacyJson(last));

    const QStringList failures = {QStringLiteral("JSON migration failed, will retry next launch: b.json: "
                                                 "Database error: UNIQUE constraint failed: segments.id"),
                                  QStringLiteral("JSON migration failed, will retry next launch: c.json: "
                                                 "Database error: UNIQUE constraint failed: segments.id")};
    {
        auto store = openStore();
        EXPECT_EQ(store->sessions(), QList<SessionRecord>({last, first}));
        // The failures are logged in file order, and the migration count comes last. It counts
        // only the two imported files, a.json and d.json.
        EXPECT_EQ(storeLog(), failures + QStringList{QStringLiteral("migrated 2 session(s) from JSON to SQLite")});
    }
    EXPECT_EQ(QDir(legacyPath()).entryList(QDir::Files),
              QStringList({QStringLiteral("b.json"), QStringLiteral("c.json")}));

    // A second start retries the kept files and fails the same way. It must not import a.json or
    // d.json again, so the count is zero and the list is unchanged.
    LogStore::instance().clear();
    auto store = openStore();
    EXPECT_EQ(store->sessions(), QList<SessionRecord>({last, first}));
    EXPECT_EQ(storeLog(), failures + QStringList{QStringLiteral("migrated 0 session(s) from JSON to SQLite")});
    EXPECT_EQ(QDir(legacyPath()).entryList(QDir::Files),
              QStringList({QStringLiteral("b.json"), QStringLiteral("c.json")}));
}

// Files that cannot be imported are named to the user in one text; nothing
// is said when every file went in.
TEST_F(SessionStoreTest, LegacyFilesKeptBackAreNamedInStorageError)
{
    const SessionRecord first = session(10, {QStringLiteral("first")});
    SessionRecord repeatsAnId = session(20, {QStringLiteral("one"), QStringLiteral("two")});
    repeatsAnId.transcript[1].id = repeatsAnId.transcript[0].id;
    writeLegacy(QStringLiteral("a.json"), legacyJson(first));
    writeLegacy(QStringLiteral("b.json"), legacyJson(repeatsAnId));
    writeLegacy(QStringLiteral("c.json"), "not json");
    // One message names the folder with native separators and lists the kept files
    // comma-separated. b.json fails to save and c.json fails to decode, yet both are listed the
    // same way.
    const QString told = QStringLiteral("Some earlier sessions could not be imported; their files were kept in “%1”: "
                                        "b.json, c.json")
                             .arg(QDir::toNativeSeparators(legacyPath()));
    // The text is the same on two starts in a row, since the kept files fail again each time.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        auto store = openStore();
        EXPECT_EQ(store->storageError().toStdString(), told.toStdString());
        EXPECT_EQ(store->sessions(), QList<SessionRecord>({first}));
    }

    // Once the blocking files are gone, a start whose import succeeds leaves storageError empty.
    ASSERT_TRUE(QFile::remove(legacyPath(QStringLiteral("b.json"))));
    ASSERT_TRUE(QFile::remove(legacyPath(QStringLiteral("c.json"))));
    writeLegacy(QStringLiteral("d.json"), legacyJson(session(30)));
    EXPECT_EQ(openStore()->storageError(), QString());
}

// A file from before the full-text locator whose upgrade cannot be written
// at launch (another writer holds the lock past the busy timeout) is served
// as it is; a later start upgrades it.
TEST_F(SessionStoreTest, AnUpgradeThatCannotBeWrittenKeepsTheHistoryAndIsRetried)
{
    const QList<SessionRecord> stored = {session(10, {QStringLiteral("older")}),
                                         session(20, {QStringLiteral("newer")})};
    storeDirectly(stored);
    SqliteFile raw(databasePath());
    // Dropping the locator column makes the file look like one from before that column existed,
    // which start-up must upgrade.
    ASSERT_EQ(raw.exec(QStringLiteral("ALTER TABLE sessions DROP COLUMN fts_rowid;")), QString());
    const QString hasLocator =
        QStringLiteral("SELECT count(*) FROM pragma_table_info('sessions') WHERE name = 'fts_rowid'");
    {
        SqliteFile writer(databasePath());
        // BEGIN IMMEDIATE takes the write lock on a second connection. The store can still read,
        // but it cannot write the upgrade.
        ASSERT_EQ(writer.exec(QStringLiteral("BEGIN IMMEDIATE;")), QString());
        auto store = openStore();
        EXPECT_EQ(store->sessions(), QList<SessionRecord>({stored[1], stored[0]}));
        // The history is listed and searchable even though the upgrade failed. The error ends with
        // SQLite's locked message, and the column is still missing.
        EXPECT_TRUE(store->storageError().endsWith(QStringLiteral("Database error: database is locked")))
            << qPrintable(store->storageError());
        EXPECT_EQ(store->search(QStringLiteral("older"), 5).size(), 1);
        EXPECT_EQ(raw.value(hasLocator), QStringLiteral("0"));
        // Once the lock is released, the same store saves normally on the file that has not been
        // upgraded.
        ASSERT_EQ(writer.exec(QStringLiteral("COMMIT;")), QString());
        store->save(session(30, {QStringLiteral("while unmigrated")}));
        EXPECT_EQ(store->sessions().size(), 3);
    }
    auto store = openStore();
    // The next start performs the upgrade and clears the error. Each of the three sessions,
    // including the one saved before the upgrade, is then joined to its full-text row by both
    // rowid and id.
    EXPECT_EQ(store->storageError(), QString());
    EXPECT_EQ(raw.value(hasLocator), QStringLiteral("1"));
    EXPECT_EQ(raw.value(QStringLiteral("SELECT count(*) FROM sessions s JOIN session_fts f "
                                       "ON f.rowid = s.fts_rowid AND f.session_id = s.id")),
              QStringLiteral("3"));
}

// A history on a file that can only be read (a backup in the rollback
// journal on a read-only file system) is listed and searched; that nothing
// new can be saved is said once, in storageError and the log, however many
// saves and deletes follow, and the interrupted session in it stays as it is.
TEST_F(SessionStoreTest, AHistoryThatCanOnlyBeReadIsShownAndSaidOnce)
{
    SessionRecord open = session(30, {QStringLiteral("still running")});
    // An open session is one a start-up would normally close out. Here it must stay open, because
    // nothing can be written.
    open.endedAt.reset();
    const QList<SessionRecord> stored = {session(10, {QStringLiteral("older")}), session(20, {QStringLiteral("newer")}),
                                         open};
    storeDirectly(stored);
    // Switches the file to a rollback journal, the set-up the comment above describes, and checks
    // that the switch took effect.
    SqliteFile(databasePath()).exec(QStringLiteral("PRAGMA journal_mode = DELETE;"));
    ASSERT_EQ(SqliteFile(databasePath()).value(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("delete"));

    // Refuses file writes from here on, so the store opens on a file it can only read.
    const ReadOnlyFileSystem readOnly(ReadOnlyFileSystem::Refuses::writing);
    auto store = openStore();
    // The spy starts after opening, so the read-only message set at start-up is not counted. The
    // later check of zero shows that none of the following calls changed the error.
    QSignalSpy errors(store.get(), &SessionStore::storageErrorChanged);
    const QList<SessionRecord> listed = {stored[2], stored[1], stored[0]};
    EXPECT_EQ(store->sessions(), listed);
    const QString said = store->storageError();
    EXPECT_TRUE(said.startsWith(QStringLiteral("The session database can only be read"))) << qPrintable(said);
    EXPECT_EQ(store->search(QStringLiteral("older"), 5).size(), 1);

    // None of the save, change, remove or reload calls may alter the list, the database or the
    // error text. Together they add no log lines beyond the first.
    store->save(session(40, {QStringLiteral("not kept")}));
    SessionRecord changed = stored[0];
    changed.summary = QStringLiteral("not kept either");
    store->save(changed);
    store->remove(stored[1]);
    store->reload();
    EXPECT_EQ(store->sessions(), listed);
    EXPECT_EQ(store->database()->allSessions().value(), listed);
    EXPECT_EQ(store->storageError(), said);
    EXPECT_EQ(errors.count(), 0);
    QStringList told = storeLog();
    EXPECT_EQ(told.size(), 1) << qPrintable(told.join(QLatin1Char('\n')));
    EXPECT_TRUE(told.value(0).startsWith(QStringLiteral("database is read-only: ")));
}

TEST_F(SessionStoreTest, StartUpClosesOutInterruptedSessionsOnce)
{
    SessionRecord open = session(100, {QStringLiteral("said")});
    open.endedAt.reset();
    // The partial has surrounding whitespace and its own start time, which recovery uses as the
    // end time.
    open.pendingPartial = QStringLiteral("  still saying \n");
    open.pendingPartialStartedAt = Instant::fromSeconds(150);
    SessionRecord empty = session(200);
    empty.endedAt.reset();
    const SessionRecord ended = session(300, {QStringLiteral("done")});
    storeDirectly({open, empty, ended});

    {
        auto store = openStore();
        // The record's own recovery computed at the clock's time, for comparison with what the
        // store did.
        const SessionRecord repaired = *open.recoveringInterruptedSession(m_clock.now());
        ASSERT_EQ(store->sessions().size(), 3);
        const SessionRecord &closed = store->sessions()[2];
        // The trimmed partial is appended as transcript text, and the session ends at the
        // partial's start of 150 seconds. The session with no partial ends at the clock's current
        // time.
        EXPECT_EQ(closed.transcriptText(), QStringLiteral("said still saying"));
        EXPECT_EQ(closed.endedAt, Instant::fromSeconds(150));
        EXPECT_FALSE(closed.pendingPartial);
        EXPECT_EQ(store->sessions()[1].endedAt, m_clock.now());
        EXPECT_EQ(store->sessions()[0], ended);
        EXPECT_EQ(closed.endedAt, repaired.endedAt);
        // Two sessions were open, and the one that had already ended is left as it was.
        EXPECT_TRUE(storeLog().contains(QStringLiteral("recovered 2 interrupted session(s)")));
    }
    LogStore::instance().clear();
    auto again = openStore();
    // The recovery was saved at the first start. A second start finds nothing left to close and
    // does not append the partial again.
    EXPECT_EQ(again->sessions()[2].transcriptText(), QStringLiteral("said still saying"));
    EXPECT_EQ(again->recoverInterruptedSessions(), 0);
    EXPECT_TRUE(storeLog().filter(QStringLiteral("recovered")).isEmpty());
}

TEST_F(SessionStoreTest, FailuresLandInStorageErrorAndStay)
{
    auto store = openStore();
    QSignalSpy errors(store.get(), &SessionStore::storageErrorChanged);
    const SessionRecord kept = session(10, {QStringLiteral("kept")});
    store->save(kept);

    SqliteFile raw(databasePath());
    // Refuses inserts into segments only, so that only saves that write segments fail.
    ASSERT_EQ(raw.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON segments "
                                      "BEGIN SELECT RAISE(ABORT, 'refused'); END;")),
              QString());
    SessionRecord changed = kept;
    changed.summary = QStringLiteral("never stored");
    changed.transcript << segment(QStringLiteral("refused line"), 12);
    // The failed save leaves the listed record as it was, without the new summary, and sets the
    // error text.
    store->save(changed);
    EXPECT_EQ(store->storageError(), QStringLiteral("Database error: refused"));
    EXPECT_EQ(store->sessions(), QList<SessionRecord>({kept}));
    EXPECT_TRUE(storeLog().contains(QStringLiteral("save failed: Database error: refused")));

    // A success does not clear the earlier error, which stays until another failure replaces it.
    store->save(session(20)); // no segments, so the trigger lets it through
    EXPECT_EQ(store->sessions().size(), 2);
    EXPECT_EQ(store->storageError(), QStringLiteral("Database error: refused"));

    // Renaming the table makes the reload fail. The list keeps its two sessions, and the reload's
    // message replaces the stored error.
    ASSERT_EQ(raw.exec(QStringLiteral("ALTER TABLE segments RENAME TO moved;")), QString());
    store->reload();
    EXPECT_EQ(store->storageError(), QStringLiteral("Database error: no such table: segments"));
    EXPECT_EQ(store->sessions().size(), 2);
    EXPECT_TRUE(storeLog().contains(QStringLiteral("reload failed: Database error: no such table: segments")));
    // Two signals, one for each failure. The successful save in between emitted none.
    EXPECT_EQ(errors.count(), 2);
}

TEST_F(SessionStoreTest, RemoveDropsTheSessionOnlyWhenTheDatabaseDid)
{
    auto store = openStore();
    const SessionRecord first = session(10, {QStringLiteral("first")});
    const SessionRecord second = session(20, {QStringLiteral("second")});
    store->save(first);
    store->save(second);

    store->remove(first);
    EXPECT_EQ(idsOf(store->sessions()), QList<QUuid>({second.id}));
    EXPECT_FALSE(store->database()->session(first.id).value());
    EXPECT_TRUE(store->storageError().isEmpty());

    // A trigger aborting deletes on sessions, so the next remove fails in the database.
    SqliteFile(databasePath())
        .exec(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE DELETE ON sessions BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    store->remove(second);
    // The session stays listed and searchable, because the store drops it only after the database
    // removed it.
    EXPECT_EQ(idsOf(store->sessions()), QList<QUuid>({second.id}));
    EXPECT_EQ(store->storageError(), QStringLiteral("Database error: refused"));
    EXPECT_EQ(store->search(QStringLiteral("second"), 5).size(), 1);
}

TEST_F(SessionStoreTest, SearchJoinsHitsWithTheirRecords)
{
    auto store = openStore();
    QList<SessionRecord> filler;
    for (int i = 0; i < 20; ++i)
        filler << session(i, {QStringLiteral("nothing to see %1").arg(i)});
    // Saved directly, so these rows are searchable but not in the store's list. The search reads
    // the database, not the list.
    storeDirectly(filler);
    const SessionRecord plain = session(100, {QStringLiteral("the otter swam")});
    // This transcript is only whitespace, so its snippet comes out blank although the summary
    // matches.
    SessionRecord blankTranscript = session(101, {QStringLiteral("  "), QStringLiteral("\n")});
    blankTranscript.summary = QStringLiteral("otter notes");
    const SessionRecord unreadable = session(102, {QStringLiteral("otter otter")});
    store->save(plain);
    store->save(blankTranscript);
    store->save(unreadable);
    // Overwrites the session's mode in the database with 'loud'.
    SqliteFile(databasePath())
        .exec(QStringLiteral("UPDATE sessions SET mode = 'loud' WHERE id = '%1'").arg(Uuid::text(unreadable.id)));

    // The database still ranks all three sessions, with the summary match first and a blank
    // excerpt.
    auto raw = store->database()->search(QStringLiteral("otters"), 5);
    ASSERT_TRUE(raw.ok());
    ASSERT_EQ(raw.value().size(), 3);
    ASSERT_EQ(raw.value()[0].id, blankTranscript.id);
    ASSERT_TRUE(Text::trimmed(raw.value()[0].excerpt).isEmpty()) << qPrintable(raw.value()[0].excerpt);

    const QList<SessionSearch::Hit> hits = store->search(QStringLiteral("otters"), 5);
    ASSERT_EQ(hits.size(), 2);
    EXPECT_EQ(hits[0].record, blankTranscript);
    // The blank snippet is replaced by the transcript text, the segments "  " and "\n" joined by a
    // space. The session whose mode was overwritten is left out, while the other two hits remain.
    EXPECT_EQ(hits[0].excerpt, QStringLiteral("   \n")) << "a blank snippet gives the transcript text";
    EXPECT_EQ(hits[1].record, plain);
    EXPECT_EQ(hits[1].excerpt, QStringLiteral("the otter swam"));
    EXPECT_GT(hits[0].score, hits[1].score);
}

// The store's hits are the database's ranked hits, in their order (ties
// included), each joined with the record that session(id:) loads.
TEST_F(SessionStoreTest, SearchKeepsTheRankedOrderOfTheDatabase)
{
    auto store = openStore();
    QList<SessionRecord> records;
    for (int i = 0; i < 12; ++i) {
        // Pairs of identical texts tie in score.
        records << session(i, {QStringLiteral("the heron waited %1").arg(i / 2),
                               i % 3 == 0 ? QStringLiteral("a heron again") : QStringLiteral("grey water")});
    }
    records[4].summary = QStringLiteral("heron notes");
    records[7].responses = {response(EscalationKind::full, QStringLiteral("about the heron"), 7)};
    storeDirectly(records);
    // The records were written past the store, so its list is reloaded. The search does not depend
    // on this.
    store->reload();

    struct Case {
        const char *name;
        QString query;
        int limit;
        std::optional<QUuid> excluding;
    };
    const QList<Case> cases = {
        {"every hit", QStringLiteral("heron"), 20, std::nullopt},
        {"cut by the limit inside a tie", QStringLiteral("heron"), 3, std::nullopt},
        {"one excluded", QStringLiteral("heron"), 5, records[4].id},
        {"two terms", QStringLiteral("water waited"), 20, std::nullopt},
        {"no limit given", QStringLiteral("heron"), 0, records[0].id},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto ranked = store->database()->search(c.query, c.limit, c.excluding);
        ASSERT_TRUE(ranked.ok());
        QList<SessionSearch::Hit> expected;
        for (const SessionDatabase::SearchHit &hit : ranked.value())
            expected << SessionSearch::Hit{*store->database()->session(hit.id).value(), hit.score, hit.excerpt};
        // A non-empty expectation keeps the comparison below from passing on two empty lists.
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(store->search(c.query, c.limit, c.excluding), expected);
    }
}

// A failing search, or a failing load of one of its records, empties the
// whole result and is only logged.
TEST_F(SessionStoreTest, FailedSearchIsLoggedAndGivesNothing)
{
    struct Case {
        const char *name;
        QString breakIt;
        QString logLine;
    };
    const QList<Case> cases = {
        {"the full-text query", QStringLiteral("ALTER TABLE session_fts RENAME TO moved;"),
         QStringLiteral("search failed: Database error: no such table: session_fts")},
        {"loading a hit's record", QStringLiteral("ALTER TABLE responses RENAME TO moved;"),
         QStringLiteral("search failed: Database error: no such table: responses")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder and store for each case, so one broken table cannot carry into the next
        // case.
        QTemporaryDir folder;
        SessionStore store(folder.path(), m_clock);
        store.save(session(10, {QStringLiteral("the badger dug")}));
        store.save(session(20, {QStringLiteral("another badger")}));
        // Proves the search works before the break, so the later empty result comes from the break
        // alone.
        ASSERT_EQ(store.search(QStringLiteral("badger"), 5).size(), 2);
        LogStore::instance().clear();

        // Renaming session_fts breaks the ranking query itself. Renaming responses breaks only the
        // loading of each hit's record.
        ASSERT_EQ(SqliteFile(folder.filePath(QStringLiteral("sessions.sqlite"))).exec(c.breakIt), QString());
        EXPECT_TRUE(store.search(QStringLiteral("badger"), 5).isEmpty());
        EXPECT_EQ(storeLog(), QStringList({c.logLine}));
        // A failed search is logged once and leaves storageError empty, unlike a failed save or
        // reload.
        EXPECT_TRUE(store.storageError().isEmpty()) << qPrintable(store.storageError());
    }
}

} // namespace
