// How the costs of the session database grow with the stored history: save,
// delete, reload and search with 1,000, 10,000 and 100,000 stored sessions.
// Figures only; nothing here asserts a time.
//
// Each size's database is built once through the list save (the batch path
// of the legacy import) and kept in $PONDERLY_BENCH_DATA (default: a folder
// in the temporary directory), so later runs, and runs of other builds
// against the same files, start at once. Every benchmark works on a fresh
// copy of that file.

#include "Core/Uuid.h"
#include "Storage/SessionDatabase.h"
#include "Storage/SessionStore.h"

#include <QDir>
#include <QHash>
#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

namespace {

const QStringList words = {
    QStringLiteral("budget"),   QStringLiteral("review"),  QStringLiteral("garden"),  QStringLiteral("meeting"),
    QStringLiteral("deadline"), QStringLiteral("holiday"), QStringLiteral("project"), QStringLiteral("kitchen"),
    QStringLiteral("morning"),  QStringLiteral("problem"), QStringLiteral("answer"),  QStringLiteral("question"),
    QStringLiteral("station"),  QStringLiteral("letter"),  QStringLiteral("picture"), QStringLiteral("weather"),
    QStringLiteral("river"),    QStringLiteral("orange"),  QStringLiteral("window"),  QStringLiteral("engine")};

const QUuid idSpace = QUuid::fromString(QStringLiteral("{6f1c2a52-3b7e-4d0a-9a51-0c6a2f4e8b11}"));

// Ids and texts follow from the names, so every build of the bench makes
// the same records and can find them again in a file built by another.
QUuid idFor(const QString &name)
{
    return QUuid::createUuidV5(idSpace, name);
}

QString sentence(quint32 seed)
{
    QStringList picked;
    for (int i = 0; i < 10; ++i) {
        seed = seed * 1'664'525u + 1'013'904'223u;
        picked << words.at(int((seed >> 16) % quint32(words.size())));
    }
    return picked.join(QLatin1Char(' '));
}

// A made-up word shared by about one session in 5,000, so a search for it
// finds a handful of sessions at every size, as a search for a name or a
// topic would; the common words above are in nearly every session.
QString rareWord(int index)
{
    static const char consonants[] = "bdfgklmnprstvz";
    static const char vowels[] = "aeiou";
    int k = index % 5000;
    QString word;
    for (int syllable = 0; syllable < 3; ++syllable) {
        word += QLatin1Char(consonants[k % 14]);
        word += QLatin1Char(vowels[(k / 14) % 5]);
        k /= 70;
    }
    return word + QStringLiteral("x");
}

SessionRecord storedSession(int index, int segments = 10)
{
    SessionRecord record;
    record.id = idFor(QStringLiteral("session %1").arg(index));
    record.startedAt = Instant::fromSeconds(1'600'000'000 + index * 600.0);
    record.endedAt = record.startedAt + 300;
    record.mode = SessionMode::echo;
    for (int i = 0; i < segments; ++i)
        record.transcript << TranscriptSegment{idFor(QStringLiteral("session %1 segment %2").arg(index).arg(i)),
                                               sentence(quint32(index * 1000 + i)), record.startedAt + double(i),
                                               std::nullopt};
    if (!record.transcript.isEmpty())
        record.transcript[0].text += QLatin1Char(' ') + rareWord(index);
    record.responses << StoredResponse{idFor(QStringLiteral("session %1 response").arg(index)), EscalationKind::echo,
                                       sentence(quint32(index) ^ 0x5a5au), record.startedAt + 200, std::nullopt};
    return record;
}

// The one long session of every file, older than the others so that it
// stays out of the newest 500.
SessionRecord longSession(int size)
{
    SessionRecord record = storedSession(size, 1000);
    record.id = idFor(QStringLiteral("long session"));
    record.startedAt = Instant::fromSeconds(1'500'000'000);
    return record;
}

SessionRecord freshSession(qint64 serial)
{
    SessionRecord record = storedSession(int(serial % 1'000'000), 10);
    record.id = QUuid::createUuid();
    for (TranscriptSegment &segment : record.transcript)
        segment.id = QUuid::createUuid();
    for (StoredResponse &response : record.responses)
        response.id = QUuid::createUuid();
    record.startedAt = Instant::fromSeconds(1'900'000'000 + double(serial));
    return record;
}

TranscriptSegment freshSegment(const SessionRecord &record)
{
    return TranscriptSegment{QUuid::createUuid(), sentence(quint32(record.transcript.size())),
                             record.startedAt + double(record.transcript.size()), std::nullopt};
}

QString dataFolder()
{
    const QString configured = qEnvironmentVariable("PONDERLY_BENCH_DATA");
    return configured.isEmpty() ? QDir::temp().filePath(QStringLiteral("ponderly-bench-data")) : configured;
}

// The built file of one size, made on first use.
QString builtFile(int size)
{
    const QString file = QDir(dataFolder()).filePath(QStringLiteral("sessions-%1.sqlite").arg(size));
    if (QFileInfo::exists(file))
        return file;
    QDir().mkpath(dataFolder());
    const QString partial = file + QStringLiteral(".building");
    std::filesystem::remove(partial.toStdString());
    QElapsedTimer timer;
    timer.start();
    {
        auto opened = SessionDatabase::open(partial);
        if (!opened.ok())
            return {};
        SessionDatabase &database = *opened.value();
        QList<SessionRecord> batch;
        for (int i = 0; i < size; ++i) {
            batch << storedSession(i);
            if (batch.size() == 1000 || i + 1 == size) {
                if (!database.save(batch).ok())
                    return {};
                batch.clear();
            }
        }
        if (!database.save(longSession(size)).ok())
            return {};
    }
    std::fprintf(stderr, "built %d sessions through the list save in %.1f s\n", size, double(timer.elapsed()) / 1000);
    std::filesystem::rename(partial.toStdString(), file.toStdString());
    return file;
}

// A private copy of a built file, closed, so no write-ahead log is left behind.
class Copy {
public:
    explicit Copy(int size)
    {
        const QString source = builtFile(size);
        m_ready = !source.isEmpty() && std::filesystem::copy_file(source.toStdString(), file().toStdString());
    }
    bool ready() const { return m_ready; }
    QString folder() const { return m_folder.path(); }
    QString file() const { return m_folder.filePath(QStringLiteral("sessions.sqlite")); }

private:
    QTemporaryDir m_folder;
    bool m_ready = false;
};

std::unique_ptr<SessionDatabase> openCopy(benchmark::State &state, const Copy &copy)
{
    if (!copy.ready()) {
        state.SkipWithError("could not build the database");
        return nullptr;
    }
    auto opened = SessionDatabase::open(copy.file());
    if (!opened.ok()) {
        state.SkipWithError(qPrintable(opened.error().description()));
        return nullptr;
    }
    return std::move(opened).value();
}

void sizes(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
}

// A new ten-segment session, as the controller saves it when a session starts.
void BM_SaveNewSession(benchmark::State &state)
{
    Copy copy(int(state.range(0)));
    auto database = openCopy(state, copy);
    if (!database)
        return;
    qint64 serial = 0;
    for (auto _ : state) {
        if (!database->save(freshSession(++serial)).ok())
            state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SaveNewSession)->Apply(sizes);

// The stored session of the turn, spread over the file, with one more segment.
SessionRecord grownStoredSession(int size, qint64 turn)
{
    SessionRecord record = storedSession(int((turn * 7'919) % size));
    record.transcript << freshSegment(record);
    return record;
}

// A stored ten-segment session saved with one more segment, as after each
// committed utterance.
void BM_SaveWithOneMoreSegment(benchmark::State &state)
{
    const int size = int(state.range(0));
    Copy copy(size);
    auto database = openCopy(state, copy);
    if (!database)
        return;
    qint64 turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const SessionRecord record = grownStoredSession(size, turn++);
        state.ResumeTiming();
        if (!database->save(record).ok())
            state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SaveWithOneMoreSegment)->Apply(sizes);

// The 1,000-segment session saved after each new utterance: every save
// holds one segment more than the one before (so it grows past 1,000 by
// the iteration count).
void BM_SaveLongSessionWithOneMoreSegment(benchmark::State &state)
{
    Copy copy(int(state.range(0)));
    auto database = openCopy(state, copy);
    if (!database)
        return;
    SessionRecord record = longSession(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        record.transcript << freshSegment(record);
        state.ResumeTiming();
        if (!database->save(record).ok())
            state.SkipWithError("save failed");
    }
    state.counters["segments"] = double(record.transcript.size());
}
BENCHMARK(BM_SaveLongSessionWithOneMoreSegment)->Apply(sizes);

// The floors of the saves: a plain connection to a private copy of the
// file, with the pragmas of the database layer, stepping statements
// prepared once through the SQLite C API, texts bound without a copy.
class RawWriter {
public:
    explicit RawWriter(const Copy &copy)
    {
        m_ready =
            copy.ready()
            && sqlite3_open_v2(copy.file().toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
            && sqlite3_exec(m_db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;",
                            nullptr, nullptr, nullptr)
                   == SQLITE_OK;
        m_begin = prepare("BEGIN IMMEDIATE;");
        m_commit = prepare("COMMIT;");
    }
    ~RawWriter()
    {
        for (sqlite3_stmt *statement : std::as_const(m_statements))
            sqlite3_finalize(statement);
        sqlite3_close_v2(m_db);
    }
    RawWriter(const RawWriter &) = delete;
    RawWriter &operator=(const RawWriter &) = delete;

    bool ready() const { return m_ready && !m_statements.contains(nullptr); }
    sqlite3 *db() const { return m_db; }

    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        m_statements << statement;
        return statement;
    }
    static void text(sqlite3_stmt *statement, int position, const QByteArray &bytes)
    {
        sqlite3_bind_text(statement, position, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
    }
    // Steps the statement once and resets it; a failure ends the benchmark.
    void step(benchmark::State &state, sqlite3_stmt *statement)
    {
        const int result = sqlite3_step(statement);
        if (result != SQLITE_DONE && result != SQLITE_ROW)
            state.SkipWithError(sqlite3_errmsg(m_db));
        sqlite3_reset(statement);
    }
    // The statements of `write` in one write transaction.
    void inTransaction(benchmark::State &state, const std::function<void()> &write)
    {
        step(state, m_begin);
        write();
        step(state, m_commit);
    }

private:
    sqlite3 *m_db = nullptr;
    bool m_ready = false;
    QList<sqlite3_stmt *> m_statements;
    sqlite3_stmt *m_begin = nullptr;
    sqlite3_stmt *m_commit = nullptr;
};

const char upsertSessionSql[] =
    "INSERT INTO sessions (id, started_at, ended_at, mode, summary, pending_partial, pending_partial_started_at)\n"
    "VALUES (?, ?, ?, ?, NULL, NULL, NULL)\n"
    "ON CONFLICT(id) DO UPDATE SET started_at = excluded.started_at, ended_at = excluded.ended_at,\n"
    "    mode = excluded.mode, summary = excluded.summary, pending_partial = excluded.pending_partial,\n"
    "    pending_partial_started_at = excluded.pending_partial_started_at;";
const char insertSegmentSql[] = "INSERT INTO segments (id, session_id, ordinal, text, original_text, timestamp)\n"
                                "VALUES (?, ?, ?, ?, NULL, ?);";

// The session row and the record's last segment, as a save of one more
// segment writes them.
void writeSessionAndLastSegment(benchmark::State &state, RawWriter &writer, sqlite3_stmt *upsert, sqlite3_stmt *insert,
                                const SessionRecord &record, const QByteArray &id)
{
    const TranscriptSegment &segment = record.transcript.last();
    const QByteArray segmentId = Uuid::text(segment.id).toUtf8();
    const QByteArray text = segment.text.toUtf8();
    RawWriter::text(upsert, 1, id);
    sqlite3_bind_double(upsert, 2, record.startedAt.secondsSince1970);
    sqlite3_bind_double(upsert, 3, record.endedAt->secondsSince1970);
    sqlite3_bind_text(upsert, 4, "echo", -1, SQLITE_STATIC);
    writer.step(state, upsert);
    RawWriter::text(insert, 1, segmentId);
    RawWriter::text(insert, 2, id);
    sqlite3_bind_int64(insert, 3, record.transcript.size() - 1);
    RawWriter::text(insert, 4, text);
    sqlite3_bind_double(insert, 5, segment.timestamp.secondsSince1970);
    writer.step(state, insert);
}

// The least the long session's save must write, in one transaction: the
// session row, the new segment row and the mark on the long session's
// lagging full-text row.
class LongSessionFloor {
public:
    explicit LongSessionFloor(const Copy &copy)
        : m_writer(copy)
        , m_upsert(m_writer.prepare(upsertSessionSql))
        , m_insert(m_writer.prepare(insertSegmentSql))
        , m_lagging(m_writer.prepare("INSERT OR IGNORE INTO session_fts_lagging (session_id) VALUES (?);"))
    {
    }
    bool ready() const { return m_writer.ready(); }

    void write(benchmark::State &state, const SessionRecord &record, const QByteArray &id)
    {
        m_writer.inTransaction(state, [&] {
            writeSessionAndLastSegment(state, m_writer, m_upsert, m_insert, record, id);
            RawWriter::text(m_lagging, 1, id);
            m_writer.step(state, m_lagging);
        });
    }

private:
    RawWriter m_writer;
    sqlite3_stmt *m_upsert;
    sqlite3_stmt *m_insert;
    sqlite3_stmt *m_lagging;
};

void BM_SaveLongSessionWithOneMoreSegmentFloor(benchmark::State &state)
{
    Copy copy(int(state.range(0)));
    LongSessionFloor floor(copy);
    if (!floor.ready()) {
        state.SkipWithError("could not prepare the statements");
        return;
    }
    SessionRecord record = longSession(int(state.range(0)));
    const QByteArray id = Uuid::text(record.id).toUtf8();
    for (auto _ : state) {
        state.PauseTiming();
        record.transcript << freshSegment(record);
        state.ResumeTiming();
        floor.write(state, record, id);
    }
}
BENCHMARK(BM_SaveLongSessionWithOneMoreSegmentFloor)->Apply(sizes);

// The least the save of a stored ten-segment session with one more segment
// must write, in one transaction: the session row, the new segment row and
// the session's full-text row rewritten in place. Where the full-text row
// is comes from the session row, in `prepare`, outside the timing.
class GrownSessionFloor {
public:
    struct Prepared {
        QByteArray id;
        QByteArray transcript;
        QByteArray responses;
        qint64 rowid = -1;
    };

    explicit GrownSessionFloor(const Copy &copy)
        : m_writer(copy)
        , m_upsert(m_writer.prepare(upsertSessionSql))
        , m_insert(m_writer.prepare(insertSegmentSql))
        , m_locate(m_writer.prepare("SELECT fts_rowid FROM sessions WHERE id = ?;"))
        , m_removeRow(m_writer.prepare("DELETE FROM session_fts WHERE rowid = ?;"))
        , m_insertRow(m_writer.prepare("INSERT INTO session_fts (rowid, session_id, transcript, summary, responses)\n"
                                       "VALUES (?, ?, ?, '', ?);"))
    {
    }
    bool ready() const { return m_writer.ready(); }

    Prepared prepare(const SessionRecord &record)
    {
        Prepared prepared{Uuid::text(record.id).toUtf8(), record.transcriptText().toUtf8(),
                          record.responses.first().text.toUtf8()};
        RawWriter::text(m_locate, 1, prepared.id);
        prepared.rowid = sqlite3_step(m_locate) == SQLITE_ROW ? sqlite3_column_int64(m_locate, 0) : -1;
        sqlite3_reset(m_locate);
        return prepared;
    }

    void write(benchmark::State &state, const SessionRecord &record, const Prepared &prepared)
    {
        m_writer.inTransaction(state, [&] {
            writeSessionAndLastSegment(state, m_writer, m_upsert, m_insert, record, prepared.id);
            sqlite3_bind_int64(m_removeRow, 1, prepared.rowid);
            m_writer.step(state, m_removeRow);
            sqlite3_bind_int64(m_insertRow, 1, prepared.rowid);
            RawWriter::text(m_insertRow, 2, prepared.id);
            RawWriter::text(m_insertRow, 3, prepared.transcript);
            RawWriter::text(m_insertRow, 4, prepared.responses);
            m_writer.step(state, m_insertRow);
        });
    }

private:
    RawWriter m_writer;
    sqlite3_stmt *m_upsert;
    sqlite3_stmt *m_insert;
    sqlite3_stmt *m_locate;
    sqlite3_stmt *m_removeRow;
    sqlite3_stmt *m_insertRow;
};

void BM_SaveWithOneMoreSegmentFloor(benchmark::State &state)
{
    const int size = int(state.range(0));
    Copy copy(size);
    GrownSessionFloor floor(copy);
    if (!floor.ready()) {
        state.SkipWithError("could not prepare the statements");
        return;
    }
    qint64 turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const SessionRecord record = grownStoredSession(size, turn++);
        const GrownSessionFloor::Prepared prepared = floor.prepare(record);
        state.ResumeTiming();
        floor.write(state, record, prepared);
    }
}
BENCHMARK(BM_SaveWithOneMoreSegmentFloor)->Apply(sizes);

// A save and its floor timed in turn, each on its own copy of the file in
// one folder, the one that goes first changing every iteration: both see
// the disk as it is from moment to moment, so their ratio holds where
// either figure alone drifts with the sync of the log from run to run.
// The time reported is the save's; the counters give both medians and the
// median of the iterations' ratios.
// The save goes through the store's database, or through the store itself
// (with its list of the newest sessions, kept up to date at every save).
enum class SavedThrough { database, store };

template <typename Floor> class SaveAgainstFloor {
public:
    SaveAgainstFloor(benchmark::State &state, int size, SavedThrough through = SavedThrough::database)
        : m_state(state)
        , m_saved(size)
        , m_floored(size)
        , m_floor(m_floored)
    {
        if (through == SavedThrough::store && m_saved.ready())
            m_store = std::make_unique<SessionStore>(m_saved.folder());
        else
            m_database = openCopy(state, m_saved);
        if (m_store && !m_store->storageError().isEmpty())
            state.SkipWithError(qPrintable(m_store->storageError()));
        else if ((m_database || m_store) && !m_floor.ready())
            state.SkipWithError("could not prepare the statements");
    }
    bool ready() const { return (m_database || (m_store && m_store->storageError().isEmpty())) && m_floor.ready(); }
    Floor &floor() { return m_floor; }

    // Saves `record` through the store or its database and runs
    // `floorWrite`, once each, in the order of this iteration.
    void time(const SessionRecord &record, const std::function<void()> &floorWrite)
    {
        const auto save = [&] {
            if (m_store) {
                m_store->save(record);
                if (!m_store->storageError().isEmpty())
                    m_state.SkipWithError("save failed");
            } else if (!m_database->save(record).ok()) {
                m_state.SkipWithError("save failed");
            }
        };
        const bool saveFirst = m_saves.size() % 2 == 0;
        const double first = saveFirst ? seconds(save) : seconds(floorWrite);
        const double second = saveFirst ? seconds(floorWrite) : seconds(save);
        m_saves.push_back(saveFirst ? first : second);
        m_floors.push_back(saveFirst ? second : first);
        m_ratios.push_back(m_saves.back() / m_floors.back());
        m_state.SetIterationTime(m_saves.back());
    }

    void report()
    {
        if (m_saves.empty())
            return;
        m_state.counters["save_ms"] = median(m_saves) * 1000;
        m_state.counters["floor_ms"] = median(m_floors) * 1000;
        m_state.counters["ratio"] = median(m_ratios);
    }

private:
    static double seconds(const std::function<void()> &work)
    {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    static double median(std::vector<double> values)
    {
        const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        return *middle;
    }

    benchmark::State &m_state;
    Copy m_saved;
    Copy m_floored;
    std::unique_ptr<SessionDatabase> m_database;
    std::unique_ptr<SessionStore> m_store;
    Floor m_floor;
    std::vector<double> m_saves;
    std::vector<double> m_floors;
    std::vector<double> m_ratios;
};

void pairedSizes(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Arg(1'000)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMillisecond);
}

void BM_SaveLongSessionAgainstItsFloor(benchmark::State &state)
{
    const int size = int(state.range(0));
    SaveAgainstFloor<LongSessionFloor> paired(state, size);
    if (!paired.ready())
        return;
    SessionRecord record = longSession(size);
    const QByteArray id = Uuid::text(record.id).toUtf8();
    for (auto _ : state) {
        record.transcript << freshSegment(record);
        paired.time(record, [&] { paired.floor().write(state, record, id); });
    }
    paired.report();
    state.counters["segments"] = double(record.transcript.size());
}
BENCHMARK(BM_SaveLongSessionAgainstItsFloor)->Apply(pairedSizes);

void BM_SaveWithOneMoreSegmentAgainstItsFloor(benchmark::State &state)
{
    const int size = int(state.range(0));
    SaveAgainstFloor<GrownSessionFloor> paired(state, size);
    if (!paired.ready())
        return;
    qint64 turn = 0;
    for (auto _ : state) {
        const SessionRecord record = grownStoredSession(size, turn++);
        const GrownSessionFloor::Prepared prepared = paired.floor().prepare(record);
        paired.time(record, [&] { paired.floor().write(state, record, prepared); });
    }
    paired.report();
}
BENCHMARK(BM_SaveWithOneMoreSegmentAgainstItsFloor)->Apply(pairedSizes);

// The same save through the store, as the session controller makes it after
// each committed utterance, of sessions among the newest 500 that the store
// lists (as a running session is), each one segment longer at every save.
void BM_SaveThroughTheStoreAgainstItsFloor(benchmark::State &state)
{
    const int size = int(state.range(0));
    SaveAgainstFloor<GrownSessionFloor> paired(state, size, SavedThrough::store);
    if (!paired.ready())
        return;
    QHash<int, SessionRecord> growing;
    qint64 turn = 0;
    for (auto _ : state) {
        const int index = size - 1 - int((turn++ * 7'919) % SessionStore::listLimit);
        auto found = growing.find(index);
        if (found == growing.end())
            found = growing.insert(index, storedSession(index));
        SessionRecord &record = *found;
        record.transcript << TranscriptSegment{QUuid::createUuid(), sentence(quint32(turn)),
                                               record.startedAt + double(record.transcript.size()), std::nullopt};
        const GrownSessionFloor::Prepared prepared = paired.floor().prepare(record);
        paired.time(record, [&] { paired.floor().write(state, record, prepared); });
    }
    paired.report();
}
BENCHMARK(BM_SaveThroughTheStoreAgainstItsFloor)->Apply(pairedSizes);

// Deleting a ten-segment session (saved beforehand, outside the timing).
void BM_DeleteSession(benchmark::State &state)
{
    Copy copy(int(state.range(0)));
    auto database = openCopy(state, copy);
    if (!database)
        return;
    qint64 serial = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const SessionRecord record = freshSession(++serial);
        if (!database->save(record).ok())
            state.SkipWithError("save failed");
        state.ResumeTiming();
        if (!database->remove(record.id).ok())
            state.SkipWithError("delete failed");
    }
}
BENCHMARK(BM_DeleteSession)->Apply(sizes);

// The store's list of the newest 500 sessions, loaded whole.
void BM_Reload(benchmark::State &state)
{
    Copy copy(int(state.range(0)));
    if (!copy.ready()) {
        state.SkipWithError("could not build the database");
        return;
    }
    SessionStore store(copy.folder());
    for (auto _ : state) {
        store.reload();
        benchmark::DoNotOptimize(store.sessions().size());
    }
}
BENCHMARK(BM_Reload)->Apply(sizes);

// The floor under the reload and the search: the statements the database
// layer runs, each prepared once, through the SQLite C API on the same
// file, reading every column it reads.
class RawReader {
public:
    explicit RawReader(const QString &file)
    {
        sqlite3_open_v2(file.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr);
        m_ids = prepare("SELECT id FROM sessions ORDER BY started_at DESC LIMIT ?;");
        m_session = prepare("SELECT started_at, ended_at, mode, summary, pending_partial, pending_partial_started_at\n"
                            "FROM sessions WHERE id = ?;");
        m_segments = prepare("SELECT id, text, original_text, timestamp FROM segments\n"
                             "WHERE session_id = ? ORDER BY ordinal;");
        m_responses = prepare("SELECT id, kind, text, date, over_text FROM responses\n"
                              "WHERE session_id = ? ORDER BY ordinal;");
        m_search = prepare("SELECT session_id,\n"
                           "       bm25(session_fts, 0.0, 1.0, 3.0, 1.5) AS rank,\n"
                           "       snippet(session_fts, 1, '', '', '…', 24)\n"
                           "FROM session_fts\n"
                           "WHERE session_fts MATCH ?\n"
                           "ORDER BY rank\n"
                           "LIMIT ?;");
        m_begin = prepare("BEGIN;");
        m_commit = prepare("COMMIT;");
    }
    ~RawReader()
    {
        for (sqlite3_stmt *statement : {m_ids, m_session, m_segments, m_responses, m_search, m_begin, m_commit})
            sqlite3_finalize(statement);
        sqlite3_close_v2(m_db);
    }
    RawReader(const RawReader &) = delete;
    RawReader &operator=(const RawReader &) = delete;

    bool ready() const { return m_ids && m_session && m_segments && m_responses && m_search && m_begin && m_commit; }

    // `read` inside one read transaction, where each statement would
    // otherwise open and close its own.
    qint64 inOneTransaction(const std::function<qint64()> &read)
    {
        sqlite3_step(m_begin);
        sqlite3_reset(m_begin);
        const qint64 result = read();
        sqlite3_step(m_commit);
        sqlite3_reset(m_commit);
        return result;
    }

    qint64 reload(int limit)
    {
        QList<QByteArray> ids;
        sqlite3_bind_int(m_ids, 1, limit);
        while (sqlite3_step(m_ids) == SQLITE_ROW)
            ids << column(m_ids, 0);
        sqlite3_reset(m_ids);
        qint64 read = 0;
        for (const QByteArray &id : std::as_const(ids))
            read += loadRecord(id);
        return read;
    }

    qint64 search(const QByteArray &expression, int limit)
    {
        QList<QByteArray> ids;
        sqlite3_bind_text(m_search, 1, expression.constData(), int(expression.size()), SQLITE_STATIC);
        sqlite3_bind_int(m_search, 2, limit);
        qint64 read = 0;
        while (sqlite3_step(m_search) == SQLITE_ROW) {
            ids << column(m_search, 0);
            read += qint64(sqlite3_column_double(m_search, 1) != 0) + column(m_search, 2).size();
        }
        sqlite3_reset(m_search);
        for (const QByteArray &id : std::as_const(ids))
            read += loadRecord(id);
        return read;
    }

private:
    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
        return statement;
    }
    static QByteArray column(sqlite3_stmt *statement, int index)
    {
        return QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(statement, index)),
                          sqlite3_column_bytes(statement, index));
    }
    // Every column of the session row and its child rows, as bytes and numbers.
    qint64 loadRecord(const QByteArray &id)
    {
        qint64 read = 0;
        for (sqlite3_stmt *statement : {m_session, m_segments, m_responses}) {
            sqlite3_bind_text(statement, 1, id.constData(), int(id.size()), SQLITE_STATIC);
            while (sqlite3_step(statement) == SQLITE_ROW) {
                for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                    if (sqlite3_column_type(statement, i) == SQLITE_FLOAT)
                        read += qint64(sqlite3_column_double(statement, i) != 0);
                    else
                        read += column(statement, i).size();
                }
            }
            sqlite3_reset(statement);
        }
        return read;
    }

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_ids = nullptr;
    sqlite3_stmt *m_session = nullptr;
    sqlite3_stmt *m_segments = nullptr;
    sqlite3_stmt *m_responses = nullptr;
    sqlite3_stmt *m_search = nullptr;
    sqlite3_stmt *m_begin = nullptr;
    sqlite3_stmt *m_commit = nullptr;
};

// Times `read` on a raw reader of a private copy of the benchmark's file.
void withRawReader(benchmark::State &state, const std::function<qint64(RawReader &)> &read)
{
    Copy copy(int(state.range(0)));
    RawReader reader(copy.file());
    if (!copy.ready() || !reader.ready()) {
        state.SkipWithError("could not read the database");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(read(reader));
}

void BM_ReloadFloor(benchmark::State &state)
{
    withRawReader(state, [](RawReader &reader) { return reader.reload(SessionStore::listLimit); });
}
BENCHMARK(BM_ReloadFloor)->Apply(sizes);

void BM_ReloadFloorInOneTransaction(benchmark::State &state)
{
    withRawReader(state, [](RawReader &reader) {
        return reader.inOneTransaction([&] { return reader.reload(SessionStore::listLimit); });
    });
}
BENCHMARK(BM_ReloadFloorInOneTransaction)->Apply(sizes);

// What the session tools call: the ranked search plus loading each hit.
void search(benchmark::State &state, const QString &query)
{
    Copy copy(int(state.range(0)));
    if (!copy.ready()) {
        state.SkipWithError("could not build the database");
        return;
    }
    SessionStore store(copy.folder());
    qsizetype hits = 0;
    for (auto _ : state) {
        hits = store.search(query, 10).size();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = double(hits);
}

// Words that nearly every session holds: BM25 ranks every one of them.
void BM_SearchCommonWords(benchmark::State &state)
{
    search(state, QStringLiteral("budget review garden"));
}
BENCHMARK(BM_SearchCommonWords)->Apply(sizes);

void BM_SearchRareWord(benchmark::State &state)
{
    search(state, rareWord(123));
}
BENCHMARK(BM_SearchRareWord)->Apply(sizes);

void BM_SearchRareWordFloor(benchmark::State &state)
{
    const QByteArray expression = SessionSearch::ftsQuery(rareWord(123))->toUtf8();
    withRawReader(state, [&](RawReader &reader) { return reader.search(expression, 10); });
}
BENCHMARK(BM_SearchRareWordFloor)->Apply(sizes);

void BM_SearchRareWordFloorInOneTransaction(benchmark::State &state)
{
    const QByteArray expression = SessionSearch::ftsQuery(rareWord(123))->toUtf8();
    withRawReader(state, [&](RawReader &reader) {
        return reader.inOneTransaction([&] { return reader.search(expression, 10); });
    });
}
BENCHMARK(BM_SearchRareWordFloorInOneTransaction)->Apply(sizes);

// Building a history through the list save, from an empty file.
void BM_BuildThroughListSave(benchmark::State &state)
{
    const int size = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        auto opened = SessionDatabase::open(folder.filePath(QStringLiteral("sessions.sqlite")));
        if (!opened.ok()) {
            state.SkipWithError("could not open the database");
            return;
        }
        QList<QList<SessionRecord>> batches(1);
        for (int i = 0; i < size; ++i) {
            if (batches.last().size() == 1000)
                batches.append(QList<SessionRecord>());
            batches.last() << storedSession(i);
        }
        state.ResumeTiming();
        for (const QList<SessionRecord> &batch : std::as_const(batches)) {
            if (!opened.value()->save(batch).ok())
                state.SkipWithError("save failed");
        }
    }
}
BENCHMARK(BM_BuildThroughListSave)->Arg(1'000)->Arg(10'000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
