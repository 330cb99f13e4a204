/*
 * Tests a backend that fetches a language model from a model hub, loads it into a local engine and
 * streams chat replies from it. Each fixture test builds a LocalBackend over a FakeModelHub that
 * serves a tiny model, a temporary models folder, and a VirtualScheduler whose virtual clock
 * drives retry waits, countdowns and the memory release. The engine works on threads of its own,
 * so tests pump the Qt event loop with waitUntil until the state they expect appears. Wrapping
 * runtimes sit between the backend and the real llama runtime to record or hold each session's
 * computing ahead. ScriptedRuntime replaces the engine with canned events so the mapping of events
 * to chunks and errors can be checked exactly.
 */
#include "Backends/LocalBackend.h"
#include "Backends/LocalModelTexts.h"

#include "Core/LogStore.h"
#include "Core/Uuid.h"
#include "ModelPreparation/DownloadMeter.h"
#include "Platform/EngineError.h"
#include "Platform/EngineThreads.h"
#include "Platform/Llama/LlamaChatSession.h"
#include "Platform/Llama/LlamaRuntime.h"
#include "Platform/Llama/LlamaTokenizerLoader.h"
#include "Platform/ModelHub/NetworkModelHubClient.h"
#include "models/QwenModelWriter.h"
#include "models/TinyModel.h"
#include "support/FakeModelHub.h"
#include "support/VirtualScheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gguf.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

// The configurations below ask for files matching "*Q4_K_M.gguf", which this name matches and the
// decoy "other-Q8_0.gguf" added in SetUp does not.
const QString repo = QStringLiteral("tester/Tiny-GGUF");
const QString modelName = QStringLiteral("tiny-Q4_K_M.gguf");

// Runs the event loop until `done` holds (120 s at most, in real time: the
// engine works on threads of its own, and a loaded machine slows it down).
template <typename Predicate> bool waitUntil(Predicate done)
{
    // A real clock, not the virtual scheduler: the scheduler only moves when a test advances it,
    // so it could not bound this wait.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 120'000)
            return false;
        // Delivers queued signals and continuations from engine threads to the main thread for at
        // most 5 ms, then sleeps 1 ms so the loop does not spin while nothing is queued.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Keeps only the "LocalBackend" category of the process-wide store; SetUp clears the store, so a
// test sees just its own lines.
QStringList logMessages()
{
    QStringList messages;
    for (const LogStore::Entry &entry : LogStore::instance().entries()) {
        if (entry.category == QLatin1String("LocalBackend"))
            messages << entry.message;
    }
    return messages;
}

// Shared through a shared_ptr because the draining coroutine keeps appending after startStream has
// returned; `ended` turns true only after the last item, and that is what tests wait on.
struct Streamed {
    QList<ChatStreamItem> items;
    bool ended = false;
};

// Everything is taken by value so it lives in the coroutine frame across suspensions; the caller's
// arguments may be gone by the time the stream resumes.
QCoro::Task<> drain(ChatBackend &backend, QList<ChatMessage> messages, QList<MCPToolDefinition> tools,
                    std::shared_ptr<Streamed> out, ChatBackend::PromptProgressHandler onPromptRead = {})
{
    // The prompt-progress handler travels with the request; an empty handler means no reports are
    // wanted.
    auto stream = backend.stream({std::move(messages), std::move(tools), onPromptRead, std::nullopt});
    // Appends every item in arrival order, text chunks and errors alike, so tests can count finals
    // and see where an error stands.
    QCORO_FOREACH(const ChatStreamItem &item, stream)
    out->items.append(item);
    out->ended = true;
}

std::shared_ptr<Streamed> startStream(ChatBackend &backend, QList<ChatMessage> messages = {ChatMessage::user("Hi")},
                                      QList<MCPToolDefinition> tools = {})
{
    auto out = std::make_shared<Streamed>();
    // The returned task is not kept: callers learn the end from out->ended, which drain sets after
    // the last item.
    drain(backend, std::move(messages), std::move(tools), out);
    return out;
}

// The answer's text, and the shares of its prompt told read before it.
std::pair<QString, QList<double>> answerAndReads(ChatBackend &backend, const QList<ChatMessage> &messages)
{
    // Filled from the progress handler, one entry per report, in the order they arrive.
    QList<double> reads;
    auto out = std::make_shared<Streamed>();
    drain(backend, messages, {}, out, [&reads](double share) { reads.append(share); });
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return void and cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(waitUntil([&] { return out->ended; }));
    QString text;
    for (const ChatStreamItem &item : out->items) {
        // Only text deltas are joined; tool calls, the final chunk and any error add nothing to
        // the text.
        if (const auto *chunk = std::get_if<ChatResponseChunk>(&item); chunk && chunk->textDelta)
            text += *chunk->textDelta;
    }
    return {text, reads};
}

// Starts from the backend's own defaults and only caps the context at 96 tokens, keeping the tiny
// model's prompts and replies small and quick.
GenerationSettings shortReplies()
{
    GenerationSettings settings = LocalBackend::generationSettings();
    settings.maxContextTokens = 96;
    return settings;
}

// Each test gets a fresh hub, an empty temporary models folder and a scheduler at virtual time
// zero.
class LocalBackendTest : public testing::Test {
protected:
    // Serves the tiny model's bytes as the wanted file, and a decoy beside it that the pattern
    // must leave alone.
    void SetUp() override
    {
        QFile file(TinyModel::file());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        hub.addFile(repo, modelName, file.readAll());
        hub.addFile(repo, "other-Q8_0.gguf", "not wanted");
        // Clears the process-wide log so logMessages sees only what this test makes happen.
        LogStore::instance().clear();
    }
    // A backend on the real llama runtime with the repository, the file pattern and the fake hub's
    // endpoint; the same scheduler means tests control every timer it starts.
    std::unique_ptr<LocalBackend> makeBackend()
    {
        return std::make_unique<LocalBackend>(
            std::make_shared<LlamaRuntime>(), NetworkModelHubClient::factory(), scheduler, models.path(),
            LanguageModelRuntime::ModelConfiguration{repo, "main", {"*Q4_K_M.gguf"}, hub.endpoint()}, shortReplies(),
            std::make_shared<LlamaTokenizerLoader>());
    }
    // Counts hub requests whose path starts with "/api/"; the retry tests expect one such request
    // per preparation attempt, so it counts attempts.
    int listings() const
    {
        int count = 0;
        for (const auto &request : hub.requests())
            count += request.path.startsWith("/api/") ? 1 : 0;
        return count;
    }

    FakeModelHub hub;
    QTemporaryDir models;
    VirtualScheduler scheduler;
};

TEST_F(LocalBackendTest, PreparesFromTheHubThenAnswersWithExactlyOneFinalChunk)
{
    // 300 000 bytes of another model in the models folder before preparing, so a baseline taken
    // over the whole folder would show at once.
    QFile speechModel(models.path() + "/speech.bin");
    ASSERT_TRUE(speechModel.open(QIODevice::WriteOnly));
    speechModel.write(QByteArray(300'000, 's'));
    speechModel.close();
    const auto backend = makeBackend();
    EXPECT_EQ(backend->label(), "Qwen3.5-4B (on this computer)");
    // Nothing starts on construction: the model stays idle until prepareModel or a request.
    EXPECT_EQ(backend->modelState(), ModelState::idle());
    QList<ModelState> states;
    // Records each announced state; the expected list of exactly preparing then ready also proves
    // the second prepareModel below announces nothing.
    QObject::connect(backend.get(), &LocalBackend::modelStateChanged, [&] { states << backend->modelState(); });
    QList<ModelDownloadProgress> progress;
    QObject::connect(backend.get(), &LocalBackend::modelProgressChanged, [&] { progress << backend->modelProgress(); });

    backend->prepareModel();
    EXPECT_EQ(backend->modelState(), ModelState::preparing());
    backend->prepareModel(); // while preparing: nothing
    ASSERT_TRUE(waitUntil([&] { return !backend->modelState().isPreparing(); }));
    ASSERT_EQ(backend->modelState(), ModelState::ready()) << backend->modelState().toString().toStdString();
    EXPECT_EQ(states, (QList<ModelState>{ModelState::preparing(), ModelState::ready()}));
    ASSERT_FALSE(progress.isEmpty());
    // A default progress with only the fraction set to 1.0: the last report must equal it in every
    // other field too.
    ModelDownloadProgress loaded;
    loaded.fraction = 1.0;
    EXPECT_EQ(progress.last(), loaded);
    // At least one report strictly between 0 and 1, so progress was reported during the download
    // and not only at its end.
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](const auto &p) {
        return p.fraction > 0 && p.fraction < 1;
    })) << "progress arrives while the file does";
    // Only the model's own folder is measured: the speech model beside it
    // is no part of this download, nor where it began.
    EXPECT_LT(progress.first().baselineBytes, 300'000);
    // What is downloaded is counted from the baseline up, never below it.
    EXPECT_GE(progress.first().downloadedBytes, progress.first().baselineBytes);
    EXPECT_TRUE(logMessages().contains("local model ready: " + repo));
    // The decoy file in the same repository is never requested.
    EXPECT_EQ(hub.downloadRequests("other-Q8_0.gguf"), 0);

    const auto reply = startStream(*backend, {ChatMessage::system("Be brief."), ChatMessage::user("Hello")});
    ASSERT_TRUE(waitUntil([&] { return reply->ended; }));
    ASSERT_GE(reply->items.size(), 2);
    int finals = 0;
    for (const ChatStreamItem &item : reply->items) {
        // A plain greeting with no tools must yield chunks only, no error.
        ASSERT_TRUE(std::holds_alternative<ChatResponseChunk>(item));
        finals += std::get<ChatResponseChunk>(item).isFinal ? 1 : 0;
    }
    // Exactly one final chunk, and it is the last item; the first carries text.
    EXPECT_EQ(finals, 1);
    EXPECT_TRUE(std::get<ChatResponseChunk>(reply->items.last()).isFinal);
    EXPECT_TRUE(std::get<ChatResponseChunk>(reply->items.first()).textDelta.has_value());
}

// The prompt is read in steps; how far it got is told on the main thread
// (the latest step when several end between two looks) before the answer's
// first chunk, and the last says all of it.
TEST_F(LocalBackendTest, ReportsHowFarThePromptHasBeenRead)
{
    GenerationSettings settings = shortReplies();
    // Eight tokens per step makes the short prompt take several steps, so several reports can
    // arrive.
    settings.prefillStep = 8;
    LocalBackend backend(std::make_shared<LlamaRuntime>(), NetworkModelHubClient::factory(), scheduler, models.path(),
                         {repo, "main", {"*Q4_K_M.gguf"}, hub.endpoint()}, settings,
                         std::make_shared<LlamaTokenizerLoader>());
    // itemsBefore is how many stream items had arrived at the report, so 0 means it came before
    // the answer's first chunk.
    struct Read {
        double share;
        qsizetype itemsBefore;
        bool onMainThread;
    };
    QList<Read> reads;
    auto out = std::make_shared<Streamed>();
    drain(backend, {ChatMessage::system("Be brief."), ChatMessage::user("Hello there, how are you today?")}, {}, out,
          [&reads, out](double share) {
              reads.append({share, out->items.size(), QThread::currentThread() == qApp->thread()});
          });
    ASSERT_TRUE(waitUntil([&] { return out->ended; }));
    ASSERT_FALSE(out->items.isEmpty());
    EXPECT_TRUE(std::holds_alternative<ChatResponseChunk>(out->items.last()));
    ASSERT_FALSE(reads.isEmpty());
    for (qsizetype i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reads[i].itemsBefore, 0);
        EXPECT_TRUE(reads[i].onMainThread);
        EXPECT_GT(reads[i].share, 0.0);
        if (i > 0) {
            // Shares never fall, though reports may skip steps.
            EXPECT_GE(reads[i].share, reads[i - 1].share);
        }
    }
    // Exactly 1.0, not merely close: the last report is the whole prompt.
    EXPECT_EQ(reads.last().share, 1.0);
}

// A request computed ahead (LocalBackend::prewarm with its very messages)
// starts from the whole prompt: the only report of its reading is the last,
// and the answer is the one a backend that computed nothing before gives.
TEST_F(LocalBackendTest, ARequestComputedAheadStartsAtItsEndAndAnswersAsAFreshOne)
{
    GenerationSettings settings = shortReplies();
    // Temperature 0 so both backends below produce the same text for the same prompt and the
    // answers can be compared.
    settings.temperature = 0;
    settings.prefillStep = 16;
    // 256 tokens leave room for the 90-word prompt plus a reply.
    settings.maxContextTokens = 256;
    QStringList words;
    // Ninety words cycling through thirteen forms: long enough for several 16-token steps.
    for (int i = 0; i < 90; ++i)
        words << QStringLiteral("word%1").arg(i % 13);
    const QList<ChatMessage> messages{ChatMessage::system("Paraphrase."), ChatMessage::user(words.join(' '))};
    // Each run builds its own backend on the same models folder and scheduler, so the only
    // difference between them is the prewarm.
    const auto answer = [&](bool ahead) {
        LocalBackend backend(std::make_shared<LlamaRuntime>(), NetworkModelHubClient::factory(), scheduler,
                             models.path(), {repo, "main", {"*Q4_K_M.gguf"}, hub.endpoint()}, settings,
                             std::make_shared<LlamaTokenizerLoader>());
        backend.prepareModel();
        EXPECT_TRUE(waitUntil([&] { return backend.modelState().isReady(); }));
        // Prewarm with the very messages the request then sends.
        if (ahead)
            backend.prewarm(messages, {});
        return answerAndReads(backend, messages);
    };
    const auto [fresh, freshReads] = answer(false);
    const auto [ahead, aheadReads] = answer(true);
    EXPECT_FALSE(fresh.isEmpty());
    EXPECT_EQ(ahead, fresh);
    // The fresh run reports several steps; the prewarmed run reports only the final 1.0, having
    // nothing left to read.
    EXPECT_GT(freshReads.size(), 1) << "read in steps of 16";
    EXPECT_EQ(aheadReads, QList<double>{1.0});
}

// llama.cpp as the backend runs it, with each chat session it opens wrapped
// in a `Session`, made with the state that all of them share.
template <typename Session, typename Shared> class WrappingRuntime : public LanguageModelRuntime {
public:
    // Loads through the real runtime, then wraps the model so every session it opens comes back
    // wrapped in a Session.
    std::shared_ptr<Model> load(const ModelConfiguration &configuration, Downloader &downloader,
                                TokenizerLoader &tokenizerLoader, const ProgressHandler &progress) override
    {
        return std::make_shared<WrappedModel>(m_llama.load(configuration, downloader, tokenizerLoader, progress),
                                              m_shared);
    }

protected:
    // One shared state per runtime, handed to each wrapped model and through it to each session,
    // so records from every session and every reload gather in one place.
    const std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();

private:
    // Forwards the tokenizer untouched; only sessions are wrapped.
    class WrappedModel final : public Model {
    public:
        WrappedModel(std::shared_ptr<Model> inner, std::shared_ptr<Shared> shared)
            : m_inner(std::move(inner))
            , m_shared(std::move(shared))
        {
        }
        std::shared_ptr<LanguageModelTokenizer> tokenizer() const override { return m_inner->tokenizer(); }
        std::unique_ptr<ChatSession> openSession(const std::optional<QString> &instructions,
                                                 const GenerationSettings &settings,
                                                 const std::optional<QList<ToolSpecification>> &tools) override
        {
            // The inner session is opened with the backend's own instructions, settings and tools,
            // so the engine's behaviour is unchanged.
            return std::make_unique<Session>(m_inner->openSession(instructions, settings, tools), m_shared);
        }

    private:
        std::shared_ptr<Model> m_inner;
        std::shared_ptr<Shared> m_shared;
    };

    // The real runtime all loading is delegated to.
    LlamaRuntime m_llama;
};

// How each computing ahead and each reply began and what it computed.
struct AheadRecords {
    // ahead is true for a prewarm and false for a reply; start is the inner session's lastStart
    // just after the call; session is the inner session's address, which tells whether calls ran
    // on the same session.
    struct Record {
        bool ahead = false;
        LlamaChatSession::Start start;
        const void *session = nullptr;
    };
    // mutable so the const records() can lock it; sessions append on engine threads while the test
    // reads on the main thread.
    mutable std::mutex lock;
    QList<Record> list;
    // Atomic because progress callbacks bump it on engine threads without taking the lock.
    std::atomic_int steps{0};
    void add(bool ahead, const LanguageModelRuntime::ChatSession &session)
    {
        std::lock_guard locker(lock);
        // The inner session must be a LlamaChatSession: a reference dynamic_cast throws
        // std::bad_cast otherwise.
        list.append({ahead, dynamic_cast<const LlamaChatSession &>(session).lastStart(), &session});
    }
};

class RecordingSession final : public LanguageModelRuntime::ChatSession {
public:
    RecordingSession(std::unique_ptr<ChatSession> inner, std::shared_ptr<AheadRecords> records)
        : m_inner(std::move(inner))
        , m_records(std::move(records))
    {
    }
    void stream(const QString &prompt, const EventHandler &onEvent, const std::atomic_bool &cancelled) override
    {
        // Passes the backend's prompt-progress handler through before streaming, so the request's
        // reports still reach it.
        m_inner->onPromptProgress = onPromptProgress;
        m_inner->stream(prompt, onEvent, cancelled);
        // Recorded after the call returns, so lastStart describes this very reply.
        m_records->add(false, *m_inner);
    }
    void prewarm(const QString &prompt, const std::atomic_bool &cancelled, const std::atomic_bool &superseded) override
    {
        // Computing ahead reports to no backend handler here; each step only bumps the shared
        // counter the tests wait on.
        m_inner->onPromptProgress = [records = m_records](int, int) { ++records->steps; };
        m_inner->prewarm(prompt, cancelled, superseded);
        // Recorded after the prewarm returns, whether it ran to its end or was carried on by a
        // later segment.
        m_records->add(true, *m_inner);
    }

private:
    std::unique_ptr<ChatSession> m_inner;
    std::shared_ptr<AheadRecords> m_records;
};

// llama.cpp as the backend runs it, telling how each computing ahead and
// each reply began and what it computed.
class RecordingRuntime final : public WrappingRuntime<RecordingSession, AheadRecords> {
public:
    using Record = AheadRecords::Record;
    // A copy taken under the lock, so the caller can read it while sessions keep appending.
    QList<Record> records() const
    {
        std::lock_guard locker(m_shared->lock);
        return m_shared->list;
    }
    // Steps taken computing ahead so far.
    int stepsAhead() const { return m_shared->steps; }
};

// A long transcript, then segments committed one after another faster than
// they are computed, while a transcription holds one of the engine threads: computing ahead
// goes on beside it, each segment carries the running work on instead of
// starting it over, and the request finds all of its prompt computed ahead,
// every token of the kept start computed once (none twice, none thrown
// away), and answers as a backend that computed nothing before.
TEST_F(LocalBackendTest, SegmentsComputedAheadBesideATranscriptionAreAllTakenUpOnce)
{
    GenerationSettings settings = shortReplies();
    settings.temperature = 0;
    // A large context so the roughly 660-word prompt of the last segment fits whole.
    settings.maxContextTokens = 4096;
    // A long start, then segments of four words.
    const auto said = [&](int segments) {
        QStringList list;
        for (int i = 0; i < 500 + segments * 4; ++i)
            list << QStringLiteral("word%1").arg(i % 19);
        return QList<ChatMessage>{ChatMessage::system("Paraphrase."), ChatMessage::user(list.join(' '))};
    };
    constexpr int segments = 40;
    // A backend on the given runtime, waited on until its model is ready.
    const auto ready = [&](std::shared_ptr<LanguageModelRuntime> runtime) {
        auto backend = std::make_unique<LocalBackend>(
            std::move(runtime), NetworkModelHubClient::factory(), scheduler, models.path(),
            LanguageModelRuntime::ModelConfiguration{repo, "main", {"*Q4_K_M.gguf"}, hub.endpoint()}, settings,
            std::make_shared<LlamaTokenizerLoader>());
        backend->prepareModel();
        EXPECT_TRUE(waitUntil([&] { return backend->modelState().isReady(); }));
        return backend;
    };
    QString fresh;
    {
        const auto backend = ready(std::make_shared<LlamaRuntime>());
        fresh = answerAndReads(*backend, said(segments)).first;
    }
    ASSERT_FALSE(fresh.isEmpty());

    const auto runtime = std::make_shared<RecordingRuntime>();
    const auto backend = ready(runtime);
    // Holds one engine thread for the rest of the test, as a transcription would, so computing
    // ahead must run on what is left.
    const EngineThreads::Lease transcription = EngineThreads::shared().acquire(1);
    // The next segments come while the long start is being computed.
    backend->prewarm(said(1), {});
    // Two steps taken means the long start is being computed when the next segments arrive.
    ASSERT_TRUE(waitUntil([&] { return runtime->stepsAhead() >= 2; }));
    // Thirty-nine more segments sent back to back, each with one pass of the event loop, far
    // faster than the engine computes them.
    for (int segment = 2; segment <= segments; ++segment) {
        backend->prewarm(said(segment), {});
        QCoreApplication::processEvents();
    }
    const auto [ahead, reads] = answerAndReads(*backend, said(segments));
    EXPECT_EQ(ahead, fresh);
    // The request's only report is the final 1.0, so nothing of its prompt remained to read.
    EXPECT_EQ(reads, QList<double>{1.0}) << "the request found its prompt computed to the end";

    const QList<RecordingRuntime::Record> records = runtime->records();
    ASSERT_GE(records.size(), 2);
    ASSERT_FALSE(records.last().ahead);
    const LlamaChatSession::Start request = records.last().start;
    // whole with nothing decoded: the request started from the full prompt already computed.
    EXPECT_TRUE(request.whole);
    EXPECT_EQ(request.decoded, 0);
    int keptAhead = 0;
    int contextsMade = 0;
    QSet<const void *> sessionsAhead;
    // Every record before the request's must be a prewarm; their kept tokens are summed, their
    // contexts and sessions counted.
    for (const RecordingRuntime::Record &record : records.mid(0, records.size() - 1)) {
        EXPECT_TRUE(record.ahead);
        keptAhead += record.start.decodedKept;
        EXPECT_EQ(record.start.discarded, 0) << "no step stopped halfway";
        contextsMade += record.start.madeContext ? 1 : 0;
        sessionsAhead.insert(record.session);
    }
    // The last one computed the rest of the prompt beside the kept start.
    const LlamaChatSession::Start last = records[records.size() - 2].start;
    EXPECT_GT(request.computedAhead, 1000);
    // Tokens kept by each prewarm, plus what the last computed beyond its own kept start, add up
    // to exactly what the request found computed: no token twice, none lost.
    EXPECT_EQ(keptAhead + last.decoded - last.decodedKept, request.computedAhead)
        << "each token of the prompt computed once";
    // At most one context made across all the prewarms.
    EXPECT_LE(contextsMade, 1) << "one context made for the whole run";
    // Every prewarm ran on the same inner session.
    EXPECT_EQ(sessionsAhead.size(), 1) << "each segment carried the running work on";
}

// Segments computed ahead one after another, each to its end, then the
// request: for the last segment's very prompt it computes nothing, for one
// that grew since it takes up the kept start and computes only the rest,
// with or without tools (the computing ahead leaves an unreadable schema out
// quietly, the request with a report: the same prompt either way).
TEST_F(LocalBackendTest, ARequestTakesUpWhatTheSegmentsComputedAheadAndComputesOnlyTheRest)
{
    GenerationSettings settings = shortReplies();
    settings.temperature = 0;
    settings.maxContextTokens = 1024;
    // said(n, more) has 120 + 5n words cycling through seventeen forms, with `more` appended to
    // the user message; an empty `more` is the last segment's exact prompt.
    const auto said = [](int segments, const QString &more = {}) {
        QStringList list;
        for (int i = 0; i < 120 + segments * 5; ++i)
            list << QStringLiteral("word%1").arg(i % 17);
        return QList<ChatMessage>{ChatMessage::system("Paraphrase."), ChatMessage::user(list.join(' ') + more)};
    };
    // One readable schema and one that is not JSON, so both the prewarm and the request must drop
    // the second and build the same prompt.
    const QList<MCPToolDefinition> tools{
        {"search_notes", "Finds notes.", R"({"type":"object","properties":{"query":{"type":"string"}}})", {}},
        {"broken", "Its schema cannot be read.", "{not json", {}}};
    struct Case {
        const char *name;
        QList<MCPToolDefinition> tools;
        QString more; // what the request adds after the last segment
    };
    const QList<Case> cases{
        {"the last segment's prompt", {}, {}},
        {"grown after the last segment", {}, QStringLiteral(" and then the last few words")},
        {"the last segment's prompt, with tools", tools, {}},
        {"grown, with tools", tools, QStringLiteral(" and then the last few words")},
    };
    // Three segments of five more words each.
    constexpr int segments = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new runtime and backend per case, so records start empty and no context carries over.
        const auto runtime = std::make_shared<RecordingRuntime>();
        LocalBackend backend(runtime, NetworkModelHubClient::factory(), scheduler, models.path(),
                             {repo, "main", {"*Q4_K_M.gguf"}, hub.endpoint()}, settings,
                             std::make_shared<LlamaTokenizerLoader>());
        backend.prepareModel();
        ASSERT_TRUE(waitUntil([&] { return backend.modelState().isReady(); }));
        for (int segment = 1; segment <= segments; ++segment) {
            backend.prewarm(said(segment), c.tools);
            // Waits for each prewarm's record before sending the next, so each runs to its end
            // rather than being carried on.
            ASSERT_TRUE(waitUntil([&] { return runtime->records().size() >= segment; }));
        }
        const auto out = startStream(backend, said(segments, c.more), c.tools);
        ASSERT_TRUE(waitUntil([&] { return out->ended; }));
        ASSERT_FALSE(out->items.isEmpty());
        EXPECT_TRUE(std::holds_alternative<ChatResponseChunk>(out->items.last()));

        const QList<RecordingRuntime::Record> records = runtime->records();
        // Three prewarm records and the request's, nothing more.
        ASSERT_EQ(records.size(), segments + 1);
        const LlamaChatSession::Start request = records.last().start;
        ASSERT_FALSE(records.last().ahead);
        // The third prewarm, the one the request follows.
        const LlamaChatSession::Start last = records[segments - 1].start;
        ASSERT_TRUE(records[segments - 1].ahead);
        EXPECT_GT(last.computedAhead, 100) << "each segment went on from the one before";
        EXPECT_FALSE(request.madeContext) << "it answered in the context computed ahead";
        if (c.more.isEmpty()) {
            EXPECT_TRUE(request.whole);
            EXPECT_EQ(request.decoded, 0);
            // The request takes up all the last prewarm had, its kept start plus what it decoded,
            // and decodes nothing.
            EXPECT_EQ(request.computedAhead, last.computedAhead + last.decoded);
        } else {
            // The kept start of the last segment, then its own words, the
            // kept start's margin and the end of the turn.
            EXPECT_FALSE(request.whole);
            // Only the last prewarm's kept start is taken up; its remaining tokens and the new
            // words are decoded again.
            EXPECT_EQ(request.computedAhead, last.computedAhead + last.decodedKept);
            EXPECT_GT(request.decoded, 0);
            EXPECT_LT(request.decoded, 40) << "only what the segments did not compute";
        }
    }
}

TEST_F(LocalBackendTest, RetriesAfter2And4And6VirtualSecondsThenSucceedsOrGivesUp)
{
    // Three failures leave the fourth attempt to succeed; four use every attempt and the model
    // fails.
    const struct {
        const char *name;
        int failures;
        bool ready;
    } cases[] = {{"three failures, then the model", 3, true}, {"four failures", 4, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty models folder each round, so nothing left by the previous case is found on
        // disk.
        QDir(models.path()).removeRecursively();
        hub.clearRequests();
        // The next c.failures requests for the model file answer 404.
        hub.failNext(modelName, FakeModelHub::Fault::notFound, c.failures);
        LogStore::instance().clear();
        const auto backend = makeBackend();
        backend->prepareModel();
        // At most three waits: there are four attempts in all, so the fourth failure ends the
        // preparation with no wait after it.
        for (int attempt = 1; attempt <= std::min(c.failures, 3); ++attempt) {
            // The wait is shown as one: the next attempt, its wait and why.
            ASSERT_TRUE(waitUntil([&] {
                const ModelDownloadProgress progress = backend->modelProgress();
                return progress.isWaitingToRetry() && progress.attempt == attempt + 1;
            })) << "progress tells which attempt comes next";
            // The wait itself, and the tick that counts it down.
            ASSERT_TRUE(waitUntil([&] { return scheduler.pendingCount() == 2; })) << "attempt " << attempt;
            // One listing per attempt made so far; the next is not sent before the wait ends.
            EXPECT_EQ(listings(), attempt);
            // Waits of 2, 4 and 6 virtual seconds for attempts 1, 2 and 3.
            EXPECT_DOUBLE_EQ(backend->modelProgress().retryWait, attempt * 2.0);
            EXPECT_TRUE(backend->modelProgress().retryReason.contains("404"))
                << backend->modelProgress().retryReason.toStdString();
            // Just short of the wait: nothing fires yet.
            scheduler.advance(attempt * 2.0 - 0.01);
            EXPECT_EQ(scheduler.pendingCount(), 2) << "still waiting";
            EXPECT_EQ(listings(), attempt) << "still waiting";
            // The last hundredth of a second fires the retry.
            scheduler.advance(0.01);
        }
        ASSERT_TRUE(waitUntil([&] { return !backend->modelState().isPreparing(); }));
        EXPECT_EQ(listings(), 4) << "no fifth attempt";
        const QStringList logs = logMessages();
        // Attempts 2 to 4 are each logged with the 404 that led to them.
        for (int attempt = 2; attempt <= 4; ++attempt) {
            EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const QString &line) {
                return line.startsWith(QStringLiteral("model download attempt %1 after: ").arg(attempt))
                       && line.contains("HTTP 404");
            })) << attempt;
        }
        if (c.ready) {
            EXPECT_EQ(backend->modelState(), ModelState::ready());
        } else {
            ASSERT_TRUE(backend->modelState().isFailed());
            EXPECT_TRUE(backend->modelState().message.contains("HTTP 404"));
            EXPECT_TRUE(logs.contains("local model unavailable: " + backend->modelState().message));
            // A request does not start the download over: it says why at once.
            const auto reply = startStream(*backend);
            ASSERT_TRUE(waitUntil([&] { return reply->ended; }));
            ASSERT_EQ(reply->items.size(), 1);
            ASSERT_TRUE(std::holds_alternative<ChatBackendError>(reply->items.first()));
            // The request's error text is the failure's message as a sentence after the fixed
            // prefix.
            EXPECT_EQ(std::get<ChatBackendError>(reply->items.first()).description(),
                      "The language model (Qwen3.5-4B) could not be loaded: "
                          + ModelState::sentence(backend->modelState().message));
            EXPECT_EQ(listings(), 4) << "no fifth attempt for the request";
            // Nothing scheduled once failed.
            EXPECT_EQ(scheduler.pendingCount(), 0);
        }
    }
}

// What a request would meet, as it changes: the download, each retry's wait
// counted down second by second, the failure, and after a new preparation
// the download again until the model is ready.
TEST_F(LocalBackendTest, ItsUnavailabilityFollowsTheModelAsItChanges)
{
    // A file the listing named but the hub does not send may be back later:
    // tried again each time.
    hub.failNext(modelName, FakeModelHub::Fault::notFound, 4);
    // The hub's next four requests for the model file will fail, one per attempt.
    const auto backend = makeBackend();
    EXPECT_EQ(backend->unavailability(), std::nullopt) << "not started: a request would start it";
    // Every value announced, in order, including nullopt once nothing stands in the way.
    QList<std::optional<BackendUnavailability>> announced;
    QObject::connect(backend.get(), &LocalBackend::unavailabilityChanged,
                     [&] { announced << backend->unavailability(); });
    // Whether it has said `text` by now; the engine's reports arrive in
    // bursts, so a state may have passed before the test looks.
    const auto said = [&](const QString &text) {
        return waitUntil([&] {
            return std::any_of(announced.begin(), announced.end(),
                               [&](const auto &one) { return one && one->text.contains(text); });
        });
    };
    // Unlike `said`, looks at the current value only.
    const auto saying = [&](const QString &text) {
        return waitUntil([&] { return backend->unavailability() && backend->unavailability()->text.contains(text); });
    };
    // Every text starts with this prefix.
    const QString model = "The language model (Qwen3.5-4B) ";

    backend->prepareModel();
    ASSERT_TRUE(said(model + "is still downloading (")) << "the download, with its progress";
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        // 2, 4 and 6 seconds, as in the retry test.
        const int wait = attempt * 2;
        // The text numbers the attempt that failed out of four in all.
        ASSERT_TRUE(saying(QStringLiteral("Attempt %1 of 4 failed: ").arg(attempt)));
        const BackendUnavailability waiting = *backend->unavailability();
        EXPECT_TRUE(waiting.text.startsWith(model + "is still downloading. ")) << waiting.text.toStdString();
        EXPECT_TRUE(waiting.text.endsWith(QStringLiteral("Retrying in %1 s.").arg(wait))) << waiting.text.toStdString();
        EXPECT_FALSE(waiting.failed);
        // Each second is announced as it passes.
        for (int left = wait - 1; left >= 1; --left) {
            // Each virtual second announces the new count: for a 4-second wait, 3, 2, then 1.
            scheduler.advance(1);
            ASSERT_TRUE(announced.last());
            EXPECT_TRUE(announced.last()->text.endsWith(QStringLiteral("Retrying in %1 s.").arg(left)))
                << announced.last()->text.toStdString();
            EXPECT_EQ(announced.last(), backend->unavailability());
        }
        // The last second fires the retry, and the next attempt fails again until the fourth.
        scheduler.advance(1);
    }
    ASSERT_TRUE(waitUntil([&] { return backend->modelState().isFailed(); }));
    ASSERT_TRUE(backend->unavailability());
    // The failed text carries failed = true, unlike the waiting ones.
    EXPECT_EQ(*backend->unavailability(),
              (BackendUnavailability{
                  model + "could not be loaded: " + ModelState::sentence(backend->modelState().message), true}));
    EXPECT_EQ(scheduler.pendingCount(), 0) << "no countdown once failed";
    EXPECT_EQ(announced.last(), backend->unavailability()) << "each change is announced";

    // "Try again": the download again, then nothing in the way.
    backend->prepareModel();
    // Right after prepareModel, before any event loop runs: the change to downloading is already
    // in place, not failed.
    ASSERT_TRUE(backend->unavailability());
    EXPECT_FALSE(backend->unavailability()->failed);
    EXPECT_TRUE(backend->unavailability()->text.startsWith(model + "is still downloading ("))
        << backend->unavailability()->text.toStdString();
    // The hub's four failures are used up, so this download succeeds.
    ASSERT_TRUE(waitUntil([&] { return backend->modelState().isReady(); }));
    EXPECT_EQ(backend->unavailability(), std::nullopt);
    EXPECT_EQ(announced.last(), std::nullopt);
    // No value announced twice in a row.
    for (qsizetype i = 1; i < announced.size(); ++i)
        EXPECT_NE(announced[i], announced[i - 1]) << "announced only when it changed, at " << i;
}

// A hub that has no such repository answers the same however often it is
// asked: one listing, no waits, and the failure says so.
TEST_F(LocalBackendTest, ARepositoryTheHubDoesNotHaveFailsAtOnce)
{
    // A repository the hub does not hold.
    auto backend = std::make_unique<LocalBackend>(
        std::make_shared<LlamaRuntime>(), NetworkModelHubClient::factory(), scheduler, models.path(),
        LanguageModelRuntime::ModelConfiguration{"tester/Missing-GGUF", "main", {"*Q4_K_M.gguf"}, hub.endpoint()},
        shortReplies(), std::make_shared<LlamaTokenizerLoader>());
    backend->prepareModel();
    ASSERT_TRUE(waitUntil([&] { return !backend->modelState().isPreparing(); }));
    ASSERT_TRUE(backend->modelState().isFailed());
    EXPECT_TRUE(backend->modelState().message.contains("HTTP 404")) << backend->modelState().message.toStdString();
    // A single listing: a missing repository is not retried.
    EXPECT_EQ(listings(), 1);
    EXPECT_EQ(scheduler.pendingCount(), 0);
    const QStringList logs = logMessages();
    // No retry was logged.
    EXPECT_FALSE(std::any_of(logs.begin(), logs.end(),
                             [](const QString &line) { return line.startsWith("model download attempt"); }));
}

TEST_F(LocalBackendTest, ReleasesThreeHundredSecondsAfterTheLatestRequestAndReloadsFromDisk)
{
    const auto backend = makeBackend();
    backend->prepareModel();
    ASSERT_TRUE(waitUntil([&] { return backend->modelState().isReady(); }));
    // Preparing alone starts no release timer; only use does.
    EXPECT_EQ(scheduler.pendingCount(), 0) << "preparing starts no release";

    const auto first = startStream(*backend);
    ASSERT_TRUE(waitUntil([&] { return first->ended; }));
    // 200 s after the first request, the second restarts the 300 s count.
    scheduler.advance(200);
    const auto second = startStream(*backend);
    ASSERT_TRUE(waitUntil([&] { return second->ended; }));
    // 499 s after the first request, 299 after the second: still loaded.
    scheduler.advance(299);
    EXPECT_TRUE(backend->isModelLoaded()) << "300 s after the second request, not the first";
    // The 300th second after the second request releases it.
    scheduler.advance(1);
    EXPECT_FALSE(backend->isModelLoaded());
    EXPECT_EQ(backend->modelState(), ModelState::idle());
    // Progress goes back to a default value along with the idle state.
    EXPECT_EQ(backend->modelProgress(), ModelDownloadProgress());
    EXPECT_TRUE(logMessages().contains("local model unloaded to reclaim memory"));

    // The next request loads it again, from the models folder alone.
    hub.clearRequests();
    QList<ModelState> states;
    // States are recorded only from here, so the list shows the reload alone.
    QObject::connect(backend.get(), &LocalBackend::modelStateChanged, [&] { states << backend->modelState(); });
    const auto third = startStream(*backend);
    ASSERT_TRUE(waitUntil([&] { return third->ended; }));
    EXPECT_EQ(states, (QList<ModelState>{ModelState::preparing(), ModelState::ready()}));
    EXPECT_TRUE(std::get<ChatResponseChunk>(third->items.last()).isFinal);
    // The reload made no hub request at all.
    EXPECT_TRUE(hub.requests().isEmpty());
}

// The speech model downloads into the same models folder meanwhile, and
// another quantization of the model may be kept in its own folder: the
// language model's progress counts its own files alone.
TEST_F(LocalBackendTest, ItsProgressCountsItsOwnFilesAndNoOtherModels)
{
    // Larger than the whole language model, so any of its bytes counted shows.
    const qint64 otherSize = QFileInfo(TinyModel::file()).size() + (1 << 20);
    // The folder the client stores this repository's files in, where the other quantization is
    // placed beside the wanted file.
    const QString ownFolder = NetworkModelHubClient(models.path(), hub.endpoint()).snapshotFolder(repo);
    // One large file elsewhere in the models folder and one in the model's own folder; each is
    // written in whole 1 MiB blocks up to at least otherSize.
    for (const QString &otherFile :
         {models.filePath("models/ggerganov/whisper.cpp/ggml-small.en-q5_1.bin"), ownFolder + "/tiny-Q8_0.gguf"}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(otherFile).path()));
        QFile otherModel(otherFile);
        ASSERT_TRUE(otherModel.open(QIODevice::WriteOnly));
        for (qint64 written = 0; written < otherSize; written += 1 << 20)
            ASSERT_EQ(otherModel.write(QByteArray(1 << 20, 'w')), 1 << 20);
    }
    // Measured after the other quantization is written, so it is subtracted from what the meter
    // sees later.
    const qint64 before = DownloadMeter::directorySize(ownFolder);
    // The hub sends the file paced, so the download spans several meter readings.
    hub.setPace(modelName, 16 << 20);

    const auto backend = makeBackend();
    QList<ModelDownloadProgress> samples;
    QObject::connect(backend.get(), &LocalBackend::modelProgressChanged, [&] { samples << backend->modelProgress(); });
    backend->prepareModel();
    // Each turn a virtual second on, so the meter measures again.
    ASSERT_TRUE(waitUntil([&] {
        scheduler.advance(1);
        return backend->modelState().isReady();
    }));

    // What the download added to the model's own folder.
    const qint64 own = DownloadMeter::directorySize(ownFolder) - before;
    ASSERT_GT(own, 0);
    // Smaller than either other file, so counting either of them would push a sample above `own`.
    ASSERT_LT(own, otherSize);
    qsizetype measured = 0;
    for (const ModelDownloadProgress &sample : samples) {
        // No sample ever exceeds the model's own bytes.
        EXPECT_LE(sample.downloadedBytes, own) << sample.summary().toStdString();
        measured += sample.downloadedBytes > 0 ? 1 : 0;
    }
    EXPECT_GT(measured, 0) << "the download was measured as it went";
}

// Computing ahead that goes on until the test lets it end.
struct AheadGate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    // How many prewarm calls are blocked on the gate right now.
    std::atomic_int waiting{0};
};

class HeldAheadSession final : public LanguageModelRuntime::ChatSession {
public:
    HeldAheadSession(std::unique_ptr<ChatSession> inner, std::shared_ptr<AheadGate> gate)
        : m_inner(std::move(inner))
        , m_gate(std::move(gate))
    {
    }
    // Replies run through the real session untouched.
    void stream(const QString &prompt, const EventHandler &onEvent, const std::atomic_bool &cancelled) override
    {
        m_inner->stream(prompt, onEvent, cancelled);
    }
    // Never computes: it blocks until the gate opens, then returns with nothing done.
    void prewarm(const QString &, const std::atomic_bool &, const std::atomic_bool &) override
    {
        // Counted before taking the lock, so the test sees the call as blocked as soon as it
        // starts waiting.
        ++m_gate->waiting;
        std::unique_lock locker(m_gate->lock);
        // The predicate guards against spurious wakeups; once open, the gate stays open and later
        // prewarms return at once.
        m_gate->opened.wait(locker, [this] { return m_gate->open; });
        --m_gate->waiting;
    }

private:
    std::unique_ptr<ChatSession> m_inner;
    std::shared_ptr<AheadGate> m_gate;
};

// llama.cpp as the backend runs it, except that computing ahead goes on
// until the test lets it end.
class HeldAheadRuntime final : public WrappingRuntime<HeldAheadSession, AheadGate> {
public:
    // Read without the lock, since the counter is atomic.
    int computingAhead() const { return m_shared->waiting; }
    void letComputingAheadEnd()
    {
        std::lock_guard locker(m_shared->lock);
        // Set under the lock before notifying, so a waiter cannot miss it between checking the
        // flag and starting to wait.
        m_shared->open = true;
        m_shared->opened.notify_all();
    }
};

// A running session computes ahead at each segment: that is use of the
// model, so it is not released while the computing goes on (here longer
// than the release's 300 s), and 300 s after the last use has ended.
TEST_F(LocalBackendTest, ComputingAheadKeepsTheModelUntil300SecondsAfterItEnds)
{
    const auto runtime = std::make_shared<HeldAheadRuntime>();
    const auto backend = std::make_unique<LocalBackend>(
        runtime, NetworkModelHubClient::factory(), scheduler, models.path(),
        LanguageModelRuntime::ModelConfiguration{repo, "main", {"*Q4_K_M.gguf"}, hub.endpoint()}, shortReplies(),
        std::make_shared<LlamaTokenizerLoader>());
    backend->prepareModel();
    ASSERT_TRUE(waitUntil([&] { return backend->modelState().isReady(); }));
    const QList<ChatMessage> said{ChatMessage::system("Paraphrase."), ChatMessage::user("one two three")};

    // A request at virtual time 0 starts the release count.
    const auto first = startStream(*backend);
    ASSERT_TRUE(waitUntil([&] { return first->ended; }));
    scheduler.advance(200);
    // At 200 s the prewarm starts and blocks on the gate.
    backend->prewarm(said, {});
    ASSERT_TRUE(waitUntil([&] { return runtime->computingAhead() == 1; }));
    scheduler.advance(200);
    // Segments that continue it carry the running work on.
    backend->prewarm({said[0], ChatMessage::user("one two three four")}, {});
    // 800 s after the request in all, far past the 300 s release.
    scheduler.advance(400);
    EXPECT_TRUE(backend->isModelLoaded()) << "kept while it computes, 800 s after the request";

    runtime->letComputingAheadEnd();
    // The prewarm has ended and the release timer is the one thing pending.
    ASSERT_TRUE(waitUntil([&] { return runtime->computingAhead() == 0 && scheduler.pendingCount() == 1; }));
    // 299 s after the prewarm's end: still loaded.
    scheduler.advance(299);
    EXPECT_TRUE(backend->isModelLoaded()) << "300 s after its end, not its start";
    scheduler.advance(1);
    EXPECT_FALSE(backend->isModelLoaded());
    EXPECT_TRUE(logMessages().contains("local model unloaded to reclaim memory"));
}

// A file the hub lists and sends intact, but that the engine would abort the
// application on as soon as it computes: the check refuses it, and the
// model fails at once with the engine's reason. The copy is kept and not
// fetched again, not even by "Try again", for the hub holds exactly that
// file; once the hub lists another, that one is fetched and checked.
TEST_F(LocalBackendTest, AModelTheEngineWouldEndOnIsKeptUntilTheHubListsAnother)
{
    // Written in the models folder, sent to the hub and removed, so the hub holds the only copy.
    const QString crafted = models.filePath("crafted.gguf");
    // A tiny model written from the tiny vocabulary, with one metadata value overwritten by the
    // callback; that value is what the engine would end on.
    QwenModelWriter::write(TinyModel::vocabularyFile(), crafted, QwenModelWriter::tiny(), 7,
                           [](gguf_context *m) { gguf_set_val_u32(m, "qwen35.rope.dimension_count", 7); });
    QFile craftedFile(crafted);
    ASSERT_TRUE(craftedFile.open(QIODevice::ReadOnly));
    hub.addFile(repo, modelName, craftedFile.readAll());
    craftedFile.close();
    QFile::remove(crafted);

    const auto backend = makeBackend();
    const QString refusal = QStringLiteral("The language model could not run on this computer: the engine ended on it");
    // Where the download lands: the repository's snapshot folder plus the file's name.
    const QString copy = NetworkModelHubClient(models.path(), hub.endpoint()).snapshotFolder(repo) + "/" + modelName;
    int fetch = 0; // the requests one download makes
    // The same refusal on the first preparation and on "Try again".
    for (const char *attempt : {"first", "try again"}) {
        SCOPED_TRACE(attempt);
        hub.clearRequests();
        backend->prepareModel();
        ASSERT_TRUE(waitUntil([&] { return !backend->modelState().isPreparing(); }));
        EXPECT_TRUE(backend->modelState().isFailed());
        EXPECT_TRUE(backend->modelState().message.startsWith(refusal))
            << backend->modelState().toString().toStdString();
        // A refused file is no transient failure: no retry wait.
        EXPECT_FALSE(backend->modelProgress().isWaitingToRetry());
        // The first round records how many requests one download takes; the second must make none.
        if (std::string(attempt) == "first")
            fetch = hub.downloadRequests(modelName);
        else
            EXPECT_EQ(hub.downloadRequests(modelName), 0) << "not fetched again";
        EXPECT_TRUE(QFileInfo::exists(copy)) << "the copy the hub lists is kept";
    }
    // No second download attempt was logged in either round.
    EXPECT_FALSE(logMessages().join("\n").contains("model download attempt 2"));

    QFile intact(TinyModel::file());
    ASSERT_TRUE(intact.open(QIODevice::ReadOnly));
    // The hub now lists the intact tiny model under the same name.
    hub.addFile(repo, modelName, intact.readAll());
    hub.clearRequests();
    backend->prepareModel();
    ASSERT_TRUE(waitUntil([&] { return !backend->modelState().isPreparing(); }));
    EXPECT_EQ(backend->modelState(), ModelState::ready()) << backend->modelState().toString().toStdString();
    ASSERT_GT(fetch, 0);
    // Exactly one download's worth of requests: the changed file is fetched once.
    EXPECT_EQ(hub.downloadRequests(modelName), fetch) << "the file the hub changed";
    const auto reply = startStream(*backend);
    ASSERT_TRUE(waitUntil([&] { return reply->ended; }));
    EXPECT_TRUE(std::get<ChatResponseChunk>(reply->items.last()).isFinal);
}

TEST_F(LocalBackendTest, ARequestDuringTheFirstPreparationFailsAtOnce)
{
    const auto backend = makeBackend();
    // One failure, so the preparation waits once and then succeeds.
    hub.failNext(modelName, FakeModelHub::Fault::notFound, 1);
    backend->prepareModel();
    // Sent while the first preparation is still under way.
    const auto reply = startStream(*backend);
    ASSERT_TRUE(waitUntil([&] { return reply->ended; }));
    ASSERT_EQ(reply->items.size(), 1);
    ASSERT_TRUE(std::holds_alternative<ChatBackendError>(reply->items.first()));
    // An error of kind modelUnavailable, ending the stream at once; the request neither waits nor
    // starts another preparation.
    EXPECT_EQ(std::get<ChatBackendError>(reply->items.first()).kind, ChatBackendError::Kind::modelUnavailable);
    EXPECT_TRUE(std::get<ChatBackendError>(reply->items.first())
                    .description()
                    .startsWith("The language model (Qwen3.5-4B) is still downloading"))
        << std::get<ChatBackendError>(reply->items.first()).description().toStdString();
    // The preparation goes on after the request has failed.
    EXPECT_TRUE(backend->modelState().isPreparing());
    // The preparation goes on after its wait (counted down beside it).
    ASSERT_TRUE(waitUntil([&] { return scheduler.pendingCount() == 2; }));
    // Two virtual seconds: the first retry wait.
    scheduler.advance(2);
    ASSERT_TRUE(waitUntil([&] { return backend->modelState().isReady(); }));
}

// A runtime whose model replies with scripted events, for the mapping of
// events to chunks.
class ScriptedRuntime final : public LanguageModelRuntime {
public:
    // Passed to the handler in order on every stream call.
    QList<LanguageModelEvent> events;
    // Thrown after the events when set, so items already sent stay in the reply.
    std::optional<QString> failure;
    bool replyIncomplete = false; // the failure is the reply's own end, not the engine's
    // instructions, tools and settings record what the last openSession received; prompt what the
    // last stream received.
    std::optional<QString> instructions;
    std::optional<QList<ToolSpecification>> tools;
    std::optional<GenerationSettings> settings;
    QString prompt;

    // Ignores the configuration, downloader and tokenizer loader, so no hub request is made and
    // the model is ready at once.
    std::shared_ptr<Model> load(const ModelConfiguration &, Downloader &, TokenizerLoader &,
                                const ProgressHandler &) override
    {
        // The model keeps a raw pointer back to the runtime, so the runtime must outlive every
        // model and session it hands out.
        return std::make_shared<ScriptedModel>(this);
    }

private:
    class ScriptedSession final : public ChatSession {
    public:
        explicit ScriptedSession(ScriptedRuntime *runtime)
            : m_runtime(runtime)
        {
        }
        // Ignores cancellation; the prompt is recorded before any event so it is kept even when
        // the reply fails.
        void stream(const QString &prompt, const EventHandler &onEvent, const std::atomic_bool &) override
        {
            m_runtime->prompt = prompt;
            for (const LanguageModelEvent &event : m_runtime->events)
                onEvent(event);
            // With replyIncomplete the failure is thrown as IncompleteReply; otherwise as
            // EngineError.
            if (m_runtime->failure && m_runtime->replyIncomplete)
                throw IncompleteReply(*m_runtime->failure);
            if (m_runtime->failure)
                throw EngineError(*m_runtime->failure);
        }

    private:
        ScriptedRuntime *m_runtime;
    };
    class ScriptedModel final : public Model {
    public:
        explicit ScriptedModel(ScriptedRuntime *runtime)
            : m_runtime(runtime)
        {
        }
        // No tokenizer: the backend must manage without one here.
        std::shared_ptr<LanguageModelTokenizer> tokenizer() const override { return nullptr; }
        std::unique_ptr<ChatSession> openSession(const std::optional<QString> &instructions,
                                                 const GenerationSettings &settings,
                                                 const std::optional<QList<ToolSpecification>> &tools) override
        {
            // Overwritten on every session, so each check sees only the latest request.
            m_runtime->settings = settings;
            m_runtime->instructions = instructions;
            m_runtime->tools = tools;
            return std::make_unique<ScriptedSession>(m_runtime);
        }

    private:
        ScriptedRuntime *m_runtime;
    };
};

TEST(LocalBackendTexts, ARequestThatCannotBeAnsweredSaysWhatTheModelIsDoing)
{
    // Downloading at 42%, loaded to 100%, and waiting to retry after the first attempt.
    ModelDownloadProgress downloading;
    downloading.fraction = 0.42;
    ModelDownloadProgress loading;
    loading.fraction = 1;
    ModelDownloadProgress waiting;
    waiting.attempt = 2;
    waiting.retryWait = 2;
    waiting.retryReason = "The model hub could not be reached: Connection refused";
    const struct {
        ModelState state;
        ModelDownloadProgress progress;
        std::optional<QString> text;
    } cases[] = {
        {ModelState::ready(), {}, std::nullopt},
        {ModelState::idle(), {}, std::nullopt}, // loaded (again) by the request
        {ModelState::preparing(), downloading,
         "The language model (Qwen3.5-4B) is still downloading (42%). Echo and Assist answer once it is ready."},
        {ModelState::preparing(), loading, "The language model (Qwen3.5-4B) is loading. Try again in a moment."},
        {ModelState::preparing(), waiting,
         "The language model (Qwen3.5-4B) is still downloading. Attempt 1 of 4 failed: The model hub could not be "
         "reached: Connection refused. Retrying in 2 s."},
        {ModelState::failed("Disk full"), downloading,
         "The language model (Qwen3.5-4B) could not be loaded: Disk full."},
        {ModelState::failed(""), downloading, "The language model (Qwen3.5-4B) could not be loaded."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state.toString().toStdString());
        // Each case's state and progress give exactly its text, or none.
        EXPECT_EQ(LocalModelTexts::unavailableText(c.state, c.progress), c.text);
    }
}

TEST_F(LocalBackendTest, MapsEventsToChunksWithFreshIdsAndEndsOnErrorsWithoutAFinalChunk)
{
    auto runtime = std::make_shared<ScriptedRuntime>();
    // Default generation settings and a pattern matching any file.
    LocalBackend backend(runtime, NetworkModelHubClient::factory(), scheduler, models.path(),
                         {repo, "main", {"*"}, hub.endpoint()});
    // Key order is kept in the arguments' JSON.
    const QList<QPair<QString, QJsonValue>> arguments{{"query", "zebra"}, {"limit", 3}, {"exact", true}};
    // An empty text chunk still becomes a chunk; generationInfo becomes none; the repeated call is
    // kept as a second call.
    runtime->events = {LanguageModelEvent::textChunk(""), LanguageModelEvent::textChunk("Looking"),
                       LanguageModelEvent::generationInfo({}), LanguageModelEvent::toolCall("search", arguments),
                       LanguageModelEvent::toolCall("search", arguments)};
    // The broken schema is not JSON, so it is dropped from the tools passed on.
    const QList<MCPToolDefinition> tools{{"search", "Find", R"({"type":"object"})", {}},
                                         {"broken", "", "not json", {}}};
    // System messages are interleaved with the rest to check they are gathered wherever they
    // stand.
    const auto reply = startStream(backend,
                                   {ChatMessage::system("A"), ChatMessage::user("a"), ChatMessage::assistant("b"),
                                    ChatMessage::system("B"), ChatMessage::toolResult("call-1", "c")},
                                   tools);
    ASSERT_TRUE(waitUntil([&] { return reply->ended; }));
    // Two text chunks, two tool calls and the final chunk: five in all.
    ASSERT_EQ(reply->items.size(), 5);
    EXPECT_EQ(std::get<ChatResponseChunk>(reply->items[0]).textDelta, "");
    EXPECT_EQ(std::get<ChatResponseChunk>(reply->items[1]).textDelta, "Looking");
    const ToolCall one = *std::get<ChatResponseChunk>(reply->items[2]).toolCall;
    const ToolCall two = *std::get<ChatResponseChunk>(reply->items[3]).toolCall;
    EXPECT_EQ(one.name, "search");
    // Arguments rendered as compact JSON in their given order.
    EXPECT_EQ(one.argumentsJSON, R"({"query":"zebra","limit":3,"exact":true})");
    EXPECT_NE(one.id, two.id) << "a repeated call gets a new id";
    // Ids are upper-case and parse as UUIDs.
    EXPECT_EQ(one.id, one.id.toUpper());
    EXPECT_TRUE(Uuid::parse(one.id).has_value());
    EXPECT_TRUE(std::get<ChatResponseChunk>(reply->items[4]).isFinal);

    // Both system messages joined with a blank line, in order, as the instructions.
    EXPECT_EQ(runtime->instructions, "A\n\nB");
    // The other messages become the prompt: the user's text bare, the assistant's and the tool
    // result's after a label, joined with blank lines.
    EXPECT_EQ(runtime->prompt, "a\n\nAssistant: b\n\nTool result: c");
    ASSERT_TRUE(runtime->tools.has_value());
    // Only the readable schema survives.
    ASSERT_EQ(runtime->tools->size(), 1);
    EXPECT_EQ(runtime->tools->first().name, "search");
    // The dropped tool is logged by name.
    EXPECT_TRUE(logMessages().contains("tool broken has an unreadable schema"));

    // Second run: one text chunk, then an engine failure.
    runtime->events = {LanguageModelEvent::textChunk("half")};
    runtime->failure = QStringLiteral("The language model failed while computing (-1).");
    const auto failed = startStream(backend, {ChatMessage::user("x")}, {{"broken", "", "[]", {}}});
    ASSERT_TRUE(waitUntil([&] { return failed->ended; }));
    // The text chunk and then the error; no final chunk.
    ASSERT_EQ(failed->items.size(), 2);
    EXPECT_EQ(std::get<ChatResponseChunk>(failed->items[0]).textDelta, "half");
    ASSERT_TRUE(std::holds_alternative<ChatBackendError>(failed->items[1]));
    EXPECT_TRUE(std::get<ChatBackendError>(failed->items[1]).description().contains("failed while computing"));
    // A new session with no system message gets no instructions at all.
    EXPECT_FALSE(runtime->instructions.has_value()) << "no system message, no instructions";
    // "[]" is not a schema object either, so the list passed on is empty rather than absent.
    ASSERT_TRUE(runtime->tools.has_value()) << "every schema unreadable: an empty tool list";
    EXPECT_TRUE(runtime->tools->isEmpty());

    // A reply cut inside a tool call: no call, and the user reads why.
    runtime->events = {LanguageModelEvent::textChunk("Let me look.")};
    runtime->failure = QStringLiteral("the reply ended inside a call to the tool 'search'");
    runtime->replyIncomplete = true;
    const auto cut = startStream(backend, {ChatMessage::user("x")}, tools);
    ASSERT_TRUE(waitUntil([&] { return cut->ended; }));
    ASSERT_EQ(cut->items.size(), 2);
    ASSERT_TRUE(std::holds_alternative<ChatBackendError>(cut->items[1]));
    // An incomplete reply becomes a decoding error carrying its message unchanged.
    EXPECT_EQ(std::get<ChatBackendError>(cut->items[1]),
              ChatBackendError::decoding("the reply ended inside a call to the tool 'search'"));
    // The following runs end normally.
    runtime->failure.reset();

    runtime->prompt.clear();
    // Set to an empty list beforehand, so seeing nullopt afterwards proves openSession overwrote
    // it.
    runtime->tools = QList<ToolSpecification>{};
    const auto plain = startStream(backend, {ChatMessage::user("x")}, {});
    ASSERT_TRUE(waitUntil([&] { return plain->ended; }));
    // A single user message is the prompt as it stands.
    EXPECT_EQ(runtime->prompt, "x");
    // With no tools requested the session gets none, not an empty list.
    EXPECT_FALSE(runtime->tools.has_value()) << "no tools, no tool list";
}

} // namespace

// The check that the model answers at all needs a word, not a reply: it is
// cut after its few tokens; every other request runs to the model's end.
TEST_F(LocalBackendTest, OnlyALimitedRequestCutsItsReply)
{
    // The scripted runtime, so the check sees exactly the settings each session was opened with.
    auto runtime = std::make_shared<ScriptedRuntime>();
    LocalBackend backend(runtime, NetworkModelHubClient::factory(), scheduler, models.path(),
                         {repo, "main", {"*"}, hub.endpoint()});
    runtime->events = {LanguageModelEvent::textChunk(" ok ")};
    // A completion capped at 8 new tokens; waitFor runs an event loop until the task is done.
    const auto limited = QCoro::waitFor(backend.complete({ChatMessage::user("Reply with: ok")}, {}, 8));
    // The reply " ok " comes back trimmed.
    EXPECT_EQ(std::get<QString>(limited), "ok");
    ASSERT_TRUE(runtime->settings);
    EXPECT_EQ(runtime->settings->maxNewTokens, 8);
    // Apart from the cap, the default settings are left as they are.
    EXPECT_DOUBLE_EQ(runtime->settings->temperature, LocalBackend::generationSettings().temperature);

    const auto whole = startStream(backend);
    ASSERT_TRUE(waitUntil([&] { return whole->ended; }));
    ASSERT_TRUE(runtime->settings);
    // A streamed request carries no cap on new tokens.
    EXPECT_EQ(runtime->settings->maxNewTokens, std::nullopt);
}
