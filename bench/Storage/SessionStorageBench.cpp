// Save, reload and search costs of the session database. Figures only;
// nothing here asserts a time.

#include "Core/Uuid.h"
#include "Storage/SessionDatabase.h"
#include "Storage/SessionStore.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

const QStringList vocabulary = {
    QStringLiteral("budget"),   QStringLiteral("review"),  QStringLiteral("garden"),  QStringLiteral("meeting"),
    QStringLiteral("deadline"), QStringLiteral("holiday"), QStringLiteral("project"), QStringLiteral("kitchen"),
    QStringLiteral("morning"),  QStringLiteral("problem"), QStringLiteral("answer"),  QStringLiteral("question"),
    QStringLiteral("station"),  QStringLiteral("letter"),  QStringLiteral("picture"), QStringLiteral("weather")};

// A sentence of ten words picked by `seed`, so sessions differ but are reproducible.
QString sentence(quint32 seed)
{
    QStringList words;
    for (int i = 0; i < 10; ++i) {
        // Linear congruential step; the word is taken from bits 16 and up, because the low bits of
        // this generator repeat with a short period. With 16 words, (seed >> 16) % 16 uses bits 16
        // to 19.
        seed = seed * 1'664'525u + 1'013'904'223u;
        words << vocabulary.at(int((seed >> 16) % quint32(vocabulary.size())));
    }
    return words.join(QLatin1Char(' '));
}

// Sessions start 600 s apart and last 300 s, with segment i at start + i seconds and the single
// response at start + 200. Segment seeds are index * 1000 + i, so record 2, segment 5 uses seed
// 2005, and segments stay distinct across records while fewer than 1000.
SessionRecord makeRecord(int index, int segments)
{
    SessionRecord record;
    record.id = Uuid::fresh();
    record.startedAt = Instant::fromSeconds(1'700'000'000 + index * 600.0);
    record.endedAt = record.startedAt + 300;
    record.mode = SessionMode::echo;
    for (int i = 0; i < segments; ++i)
        record.transcript << TranscriptSegment{Uuid::fresh(), sentence(quint32(index * 1000 + i)),
                                               record.startedAt + double(i), std::nullopt};
    record.responses << StoredResponse{Uuid::fresh(), EscalationKind::echo, sentence(quint32(index)),
                                       record.startedAt + 200, std::nullopt};
    return record;
}

void BM_SaveRecord(benchmark::State &state)
{
    QTemporaryDir folder;
    auto database = SessionDatabase::open(folder.filePath(QStringLiteral("sessions.sqlite")));
    if (!database.ok()) {
        state.SkipWithError("could not open the database");
        return;
    }
    // One record is built outside the loop, so every iteration saves the same record with the same
    // id and only the save is timed.
    const SessionRecord record = makeRecord(1, int(state.range(0)));
    for (auto _ : state) {
        if (!database.value()->save(record).ok())
            state.SkipWithError("save failed");
    }
    // Counts segments, not saves, so the items-per-second figure reads as segments written per
    // second for each of 10, 100 and 1000.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveRecord)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// 10,000 stored sessions of 20 segments each, made once for the benchmarks below.
class LargeDatabase {
public:
    static LargeDatabase &instance()
    {
        // A function-local static, built on the first call, so the 10,000 sessions are written
        // once, shared by every benchmark below, and created before any timed loop begins.
        static LargeDatabase large;
        return large;
    }
    QString folder() const { return m_folder.path(); }
    QString file() const { return m_folder.filePath(QStringLiteral("sessions.sqlite")); }

private:
    // m_folder is a member, so it is constructed before this body runs and file() already points
    // inside a live temporary folder.
    LargeDatabase()
    {
        auto database = SessionDatabase::open(file());
        QList<SessionRecord> batch;
        for (int i = 0; i < 10'000; ++i) {
            batch << makeRecord(i, 20);
            // Writes in batches of 500; 10,000 divides evenly, so no partial batch is left unsaved
            // after the loop.
            if (batch.size() == 500) {
                (void)database.value()->save(batch);
                batch.clear();
            }
        }
    }
    QTemporaryDir m_folder;
};

void BM_ReloadNewest500Of10000(benchmark::State &state)
{
    LargeDatabase &large = LargeDatabase::instance();
    SessionStore store(large.folder());
    for (auto _ : state) {
        // Each iteration reloads from the same shared file; DoNotOptimize keeps the session count
        // from being discarded as unused.
        store.reload();
        benchmark::DoNotOptimize(store.sessions().size());
    }
}
BENCHMARK(BM_ReloadNewest500Of10000)->Unit(benchmark::kMillisecond);

const QString query = QStringLiteral("budget review garden");

void BM_SearchOver10000(benchmark::State &state)
{
    LargeDatabase &large = LargeDatabase::instance();
    // Opens its own connection to the shared file, apart from any SessionStore.
    auto database = SessionDatabase::open(large.file());
    for (auto _ : state) {
        auto hits = database.value()->search(query, 10);
        benchmark::DoNotOptimize(hits.ok());
    }
}
BENCHMARK(BM_SearchOver10000)->Unit(benchmark::kMillisecond);

// What the session tools call: the search plus loading each hit's record.
void BM_StoreSearchOver10000(benchmark::State &state)
{
    SessionStore store(LargeDatabase::instance().folder());
    for (auto _ : state)
        benchmark::DoNotOptimize(store.search(query, 10).size());
}
BENCHMARK(BM_StoreSearchOver10000)->Unit(benchmark::kMillisecond);

// The same statement timed inside the sqlite3 shell (its own ".timer"), as
// the floor that the database layer adds to. The shell runs it twice and
// the second run counts, so its connection is as warm as ours.
void BM_SearchOver10000InSqliteShell(benchmark::State &state)
{
    LargeDatabase &large = LargeDatabase::instance();
    // The FTS query built from the search words is placed inside the MATCH quotes, and the whole
    // script, including ".timer on", is repeated so the shell runs the statement twice and prints
    // two timings.
    const QString sql = QStringLiteral(".timer on\n"
                                       "SELECT session_id, bm25(session_fts, 0.0, 1.0, 3.0, 1.5) AS rank, "
                                       "snippet(session_fts, 1, '', '', '…', 24) FROM session_fts "
                                       "WHERE session_fts MATCH '%1' ORDER BY rank LIMIT 10;\n")
                            .arg(*SessionSearch::ftsQuery(query))
                            .repeated(2);
    // Static so the pattern is compiled once rather than on every iteration.
    static const QRegularExpression runTime(QStringLiteral("Run Time: real ([0-9.]+)"));
    for (auto _ : state) {
        QProcess shell;
        shell.start(QStringLiteral("sqlite3"), {large.file()});
        shell.write(sql.toUtf8());
        shell.closeWriteChannel();
        shell.waitForFinished();
        QStringList timings;
        for (const auto &match : runTime.globalMatch(QString::fromUtf8(shell.readAllStandardOutput())))
            timings << match.captured(1);
        // Anything other than exactly two timings, for example when the sqlite3 program cannot
        // start, stops the benchmark rather than recording a wrong figure.
        if (timings.size() != 2) {
            state.SkipWithError("the sqlite3 shell printed no timing");
            return;
        }
        // The last match is the second, warm run; the shell reports seconds, which is the unit
        // SetIterationTime takes.
        state.SetIterationTime(timings.last().toDouble());
    }
}
// Manual time makes only the shell's own figure count, so process start-up is excluded; iterations
// are fixed at 30 because each one starts a new process.
BENCHMARK(BM_SearchOver10000InSqliteShell)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

} // namespace
