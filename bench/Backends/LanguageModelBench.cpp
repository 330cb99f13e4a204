// Speed of the on-device language model: prompt (prefill) and generation
// tokens per second on 2 and 8 threads, the time to the first word of an
// echo of a 300-word transcript (cold, after growth, and computed ahead
// segment by segment for 300 and 3,000 words), two generations side by side
// on 2 cores, generation on the application's thread rule alone, beside a
// transcription and beside stress-ng, the most generation reaches beside
// stress-ng on fixed threads and scheduling settings, our runtime's prompt speed against
// the raw engine's where nothing was computed ahead, the reading of a long tool call's
// markup, and what the check of the file in a child process adds to a launch
// (ModelCheck, in ModelCheckBench, against LoadModel, the tokenizer's and the
// weights' load that follow it; ModelCheckRecorded, a launch after one whose
// check passed). Runs on a random-weight model of Qwen3.5-4B's shapes (all 32
// layers, Q4_K_M-like types; weights do not change the speed), written once
// into the build folder, or on the real model when PONDERLY_BENCH_LLM names
// its GGUF file. The threads wait as in the application (a short
// GOMP_SPINCOUNT); OMP_WAIT_POLICY or GOMP_SPINCOUNT set by hand measures
// another policy.

#include "Backends/BenchModelFile.h"
#include "Backends/LocalBackend.h"
#include "Backends/LocalModelRequest.h"
#include "Core/Scheduler.h"
#include "Models/EscalationKind.h"
#include "Platform/EngineThreads.h"
#include "Platform/Llama/LlamaChatSession.h"
#include "Platform/Llama/LlamaModel.h"
#include "Platform/Llama/LlamaTokenizer.h"
#include "Platform/Llama/QwenOutputParser.h"
#include "Platform/ModelFileCheck.h"
#include "Platform/ModelHub/NetworkModelHubClient.h"
#include "Platform/ModelManifest.h"
#include "Platform/WhisperCpp/WhisperCppRecognizer.h"
#include "Response/Prompts.h"
#include "models/WhisperModelWriter.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <llama.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::shared_ptr<LlamaModel> model()
{
    static std::shared_ptr<LlamaModel> loaded = [] {
        const QString file = benchModelFile();
        return std::make_shared<LlamaModel>(file, LlamaTokenizer::fromFile(file));
    }();
    return loaded;
}

QString transcript(int words)
{
    static const QStringList vocabulary =
        QStringLiteral(
            "so I was thinking about the garden and whether we should move the tomatoes to the sunny side before "
            "the weather turns because last year they never ripened and honestly I would rather plant beans there")
            .split(' ');
    QStringList text;
    for (int i = 0; i < words; ++i)
        text << vocabulary[i % vocabulary.size()];
    return text.join(' ') + '.';
}

std::vector<llama_token> promptTokens(int count)
{
    const auto tokenizer = model()->tokenizer();
    QList<int> ids = tokenizer->encode(transcript(count), false);
    ids.resize(count);
    return std::vector<llama_token>(ids.begin(), ids.end());
}

llama_context *context(int threads, int length)
{
    llama_context_params params = llama_context_default_params();
    params.n_ctx = uint32_t(length);
    params.n_batch = params.n_ubatch = 512;
    params.n_threads = params.n_threads_batch = threads;
    params.no_perf = true;
    return llama_init_from_model(model()->handle(), params);
}

// 512 prompt tokens on range(0) threads, in steps of range(1) tokens (the
// speed of the small steps computing ahead takes against whole ones).
void Prefill(benchmark::State &state)
{
    const int threads = int(state.range(0));
    const int step = int(state.range(1));
    std::vector<llama_token> tokens = promptTokens(512);
    for (auto _ : state) {
        llama_context *ctx = context(threads, 1024);
        for (int at = 0; at < int(tokens.size()); at += step) {
            if (llama_decode(ctx, llama_batch_get_one(tokens.data() + at, std::min(step, int(tokens.size()) - at)))
                != 0)
                state.SkipWithError("decode failed");
        }
        llama_free(ctx);
    }
    state.counters["tokens/s"] =
        benchmark::Counter(double(tokens.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Generation speed, one token at a time after a short prompt, as the
// application runs it: threads from engine threads (the shared ones follow
// the free cores when it starts and share with a transcription), asked
// again before every token.
double decodeRateByRule(int tokensToGenerate, int *threadsUsed, EngineThreads &pool = EngineThreads::shared())
{
    EngineThreads::Lease lease = pool.acquire(pool.total());
    std::vector<llama_token> tokens = promptTokens(32);
    llama_context *ctx = context(lease.threads(), 512);
    llama_decode(ctx, llama_batch_get_one(tokens.data(), int(tokens.size())));
    llama_sampler *greedy = llama_sampler_init_greedy();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < tokensToGenerate; ++i) {
        llama_token next = llama_sampler_sample(greedy, ctx, -1);
        const int share = lease.threads();
        *threadsUsed = share;
        llama_set_n_threads(ctx, share, share);
        llama_decode(ctx, llama_batch_get_one(&next, 1));
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    llama_sampler_free(greedy);
    llama_free(ctx);
    return tokensToGenerate / seconds;
}

// On a fixed number of threads, whatever else runs.
double decodeRate(int threads, int tokensToGenerate)
{
    EngineThreads pool(threads);
    int used = 0;
    return decodeRateByRule(tokensToGenerate, &used, pool);
}

void Decode(benchmark::State &state)
{
    double rate = 0;
    for (auto _ : state)
        rate = decodeRate(int(state.range(0)), 32);
    state.counters["tokens/s"] = rate;
}

// A transcription engine: Whisper small.en's shapes, random weights, its
// threads from the shared engine threads as in the application.
WhisperCppRecognizer &whisper()
{
    static QTemporaryDir dir;
    static std::unique_ptr<WhisperCppRecognizer> loaded = [] {
        const QString path = dir.filePath(QStringLiteral("small.en-q5_1.bin"));
        WhisperModelWriter::write(path, WhisperModelWriter::Shape::smallEnglishQ5_1(),
                                  WhisperModelWriter::Weights::Random);
        // Decoding held to 3.5 tokens a second of speech, as random weights
        // never end the text by themselves.
        return std::make_unique<WhisperCppRecognizer>(path, 0, 3.5);
    }();
    return *loaded;
}

const std::vector<float> &tenSecondsOfSpeech()
{
    static const std::vector<float> samples = [] {
        std::vector<float> audio(160000);
        for (size_t i = 0; i < audio.size(); ++i) {
            const double t = double(i) / 16000;
            audio[i] = float(0.2 * std::sin(2 * M_PI * 180 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)));
        }
        return audio;
    }();
    return samples;
}

// Seconds of transcription per second of speech.
double transcriptionFactor()
{
    QElapsedTimer clock;
    clock.start();
    benchmark::DoNotOptimize(whisper().transcribe(tenSecondsOfSpeech()));
    return double(clock.nsecsElapsed()) / 1e9 / 10;
}

void GenerationByRule(benchmark::State &state)
{
    double rate = 0;
    int threads = 0;
    for (auto _ : state)
        rate = decodeRateByRule(32, &threads);
    state.counters["tokens/s"] = rate;
    state.counters["threads"] = threads;
}

void TranscriptionAlone(benchmark::State &state)
{
    whisper();
    double factor = 0;
    for (auto _ : state)
        factor = transcriptionFactor();
    state.counters["x_utterance"] = factor;
}

// Both engines at once: transcriptions of 10 s one after another while a
// generation runs; each figure against its solo one above.
void GenerationBesideTranscription(benchmark::State &state)
{
    whisper();
    double rate = 0;
    double factor = 0;
    int threads = 0;
    for (auto _ : state) {
        std::atomic_bool generating{true};
        int transcriptions = 0;
        double factors = 0;
        std::thread transcribing([&] {
            while (generating) {
                factors += transcriptionFactor();
                ++transcriptions;
            }
        });
        // Let the transcription take its threads first, as when the user
        // speaks on while an answer is asked for.
        QThread::msleep(200);
        rate = decodeRateByRule(32, &threads);
        generating = false;
        transcribing.join();
        factor = factors / std::max(1, transcriptions);
    }
    state.counters["tokens/s"] = rate;
    state.counters["threads"] = threads;
    state.counters["x_utterance"] = factor;
}

// stress-ng keeping `workers` CPUs (every one by default) busy while it
// lives, for `seconds` at most (nothing when it is not installed or does not
// start).
class StressLoad {
public:
    explicit StressLoad(int workers = QThread::idealThreadCount(), int seconds = 120)
    {
        const QString stress = QStandardPaths::findExecutable(QStringLiteral("stress-ng"));
        if (stress.isEmpty())
            return;
        m_process.start(stress, {QStringLiteral("--cpu"), QString::number(workers), QStringLiteral("--timeout"),
                                 QString::number(seconds)});
        if (m_process.waitForStarted())
            QThread::msleep(1000); // its workers on every CPU
    }
    ~StressLoad()
    {
        m_process.terminate();
        m_process.waitForFinished();
    }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
};

// Generation while stress-ng keeps every CPU busy, on the application's rule
// (range 0) and on all the cores regardless (range 1, the engine's default).
void GenerationBesideStress(benchmark::State &state)
{
    StressLoad load;
    if (!load.running()) {
        state.SkipWithError("stress-ng is not installed or did not start");
        return;
    }
    double rate = 0;
    int threads = EngineThreads::physicalCores();
    for (auto _ : state)
        rate = state.range(0) == 0 ? decodeRateByRule(16, &threads) : decodeRate(threads, 16);
    state.counters["tokens/s"] = rate;
    state.counters["threads"] = threads;
}

// sched_setattr(2)'s argument; glibc 2.36 has no wrapper.
struct SchedulingAttributes {
    uint32_t size = sizeof(SchedulingAttributes);
    uint32_t policy = SCHED_OTHER;
    uint64_t flags = 0;
    int32_t nice = 0;
    uint32_t priority = 0;
    uint64_t runtime = 0; // for SCHED_OTHER/BATCH (EEVDF, 6.12+): the time slice asked for, 0 the default
    uint64_t deadline = 0;
    uint64_t period = 0;
};

// Sets every thread of this process (the engine's OpenMP workers too) to
// `policy` with time slices of `slice` ns; returns how many took it.
int scheduleEveryThread(int policy, uint64_t slice)
{
    int done = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        SchedulingAttributes attributes;
        attributes.policy = uint32_t(policy);
        attributes.runtime = slice;
        if (syscall(SYS_sched_setattr, task.toInt(), &attributes, 0) == 0)
            ++done;
    }
    return done;
}

// What generation reaches at best beside stress-ng, against alone: on a
// fixed number of threads (range 0), with a time slice asked of the kernel
// for every thread here (range 1, microseconds; 0 the kernel's default,
// 2.8 ms on 8 CPUs), SCHED_BATCH (range 2: 1) or not, beside stress-ng
// (range 3: 1) or alone. The threads wait as the environment says
// (OMP_WAIT_POLICY, GOMP_SPINCOUNT), so a wait policy is measured by a run
// with it set. Nothing of this runs in the application: under fair sharing
// no setting measured here came within twice the time alone.
void GenerationCeiling(benchmark::State &state)
{
    const int threads = int(state.range(0));
    std::optional<StressLoad> load;
    if (state.range(3)) {
        load.emplace();
        if (!load->running()) {
            state.SkipWithError("stress-ng is not installed or did not start");
            return;
        }
    }
    // The workers exist once a step ran on this many threads; stress-ng was
    // started before, so it keeps the default.
    decodeRate(threads, 1);
    const int scheduled =
        scheduleEveryThread(state.range(2) ? SCHED_BATCH : SCHED_OTHER, uint64_t(state.range(1)) * 1000);
    double rate = 0;
    for (auto _ : state)
        rate = decodeRate(threads, 16);
    scheduleEveryThread(SCHED_OTHER, 0);
    state.counters["tokens/s"] = rate;
    state.counters["threads set"] = scheduled;
}

// Streams `prompt` until the answer's first word, then cancels.
void streamToTheFirstWord(LlamaChatSession &session, const QString &prompt)
{
    std::atomic_bool cancelled{false};
    session.stream(
        prompt,
        [&](const LanguageModelEvent &event) {
            if (event.kind == LanguageModelEvent::Kind::text)
                cancelled = true;
        },
        cancelled);
}

// The first word of an echo, as the backend asks for it: instructions and
// the transcript rendered, prefilled in steps of 512, the first text piece.
// Threads: PONDERLY_ENGINE_THREADS, else every physical core.
void EchoFirstWord(benchmark::State &state)
{
    GenerationSettings settings;
    settings.temperature = 0; // the random model's first word comes as fast either way
    const QString instructions = Prompts::systemPrompt(EscalationKind::echo);
    int promptTokens = 0;
    int round = 0;
    for (auto _ : state) {
        // A new start every round: nothing computed before is reused.
        const QString prompt =
            Prompts::userMessage(EscalationKind::echo, QStringLiteral("Round %1: ").arg(++round) + transcript(300));
        LlamaChatSession session(model(), instructions, settings, std::nullopt);
        promptTokens = int(session.promptTokens(prompt).size());
        streamToTheFirstWord(session, prompt);
    }
    state.counters["prompt tokens"] = promptTokens;
    state.counters["threads"] = EngineThreads::shared().total();
}

// The same when the previous echo's transcript was the first 280 of these
// 300 words: its computed start is reused.
void EchoFirstWordAfterGrowth(benchmark::State &state)
{
    GenerationSettings settings;
    settings.temperature = 0;
    const QString instructions = Prompts::systemPrompt(EscalationKind::echo);
    const auto firstWord = [&](const QString &prompt) {
        LlamaChatSession session(model(), instructions, settings, std::nullopt);
        streamToTheFirstWord(session, prompt);
    };
    for (auto _ : state) {
        state.PauseTiming();
        firstWord(Prompts::userMessage(EscalationKind::echo, transcript(280)));
        state.ResumeTiming();
        firstWord(Prompts::userMessage(EscalationKind::echo, transcript(300)));
    }
    state.counters["threads"] = EngineThreads::shared().total();
}

// The first word of an echo after the transcript was computed ahead as the
// user spoke it, in segments of 25 words, as the session does after each
// committed segment. Only the request after the pause is timed; its parts
// are counters: rendering the prompt, up to the first token (threads, the
// prompt's rest, the sampler) and up to the first text; "ahead s" is the
// computing ahead of all the segments.
void EchoFirstWordComputedAhead(benchmark::State &state)
{
    const int words = int(state.range(0));
    GenerationSettings settings;
    settings.temperature = 0;
    const QString instructions = Prompts::systemPrompt(EscalationKind::echo);
    const QStringList all = transcript(words).split(' ');
    int round = 0;
    int promptTokens = 0;
    double renderMs = 0;
    double firstTokenMs = 0;
    double firstTextMs = 0;
    double aheadSeconds = 0;
    bool whole = false;
    for (auto _ : state) {
        state.PauseTiming();
        // A new start every round: the previous round's state fits nothing.
        const QString start = QStringLiteral("Round %1:").arg(++round);
        const auto said = [&](int count) {
            return Prompts::userMessage(EscalationKind::echo, start + ' ' + all.mid(0, count).join(' '));
        };
        std::atomic_bool cancelled{false};
        QElapsedTimer clock;
        clock.start();
        for (int count = 25; count < words; count += 25)
            LlamaChatSession(model(), instructions, settings, std::nullopt).prewarm(said(count), cancelled);
        LlamaChatSession(model(), instructions, settings, std::nullopt).prewarm(said(words), cancelled);
        aheadSeconds = double(clock.nsecsElapsed()) / 1e9;
        state.ResumeTiming();
        clock.start();
        LlamaChatSession session(model(), instructions, settings, std::nullopt);
        session.onPromptProgress = [&](int, int) { firstTokenMs = double(clock.nsecsElapsed()) / 1e6; };
        session.stream(
            said(words),
            [&](const LanguageModelEvent &event) {
                if (event.kind == LanguageModelEvent::Kind::text && !cancelled) {
                    firstTextMs = double(clock.nsecsElapsed()) / 1e6;
                    cancelled = true;
                }
            },
            cancelled);
        // The time is the first word's: what the stream does after it is not.
        state.SetIterationTime(firstTextMs / 1e3);
        state.PauseTiming();
        whole = session.lastStart().whole;
        QElapsedTimer rendering;
        rendering.start();
        promptTokens = int(session.promptTokens(said(words)).size());
        renderMs = double(rendering.nsecsElapsed()) / 1e6;
        state.ResumeTiming();
    }
    state.counters["prompt tokens"] = promptTokens;
    state.counters["threads"] = EngineThreads::shared().total();
    state.counters["whole ahead"] = whole;
    state.counters["render ms"] = renderMs;
    state.counters["prompt done ms"] = firstTokenMs;
    state.counters["first text ms"] = firstTextMs;
    state.counters["ahead s"] = aheadSeconds; // all the segments' computing ahead, not timed
}

// What the backend's sessions on the bench's model did: how the latest
// reply began, and when the latest computing ahead ended.
struct SessionRecords {
    std::mutex lock;
    std::optional<LlamaChatSession::Start> reply;
    std::optional<std::chrono::steady_clock::time_point> aheadEnded;
};

class RecordedSession final : public LanguageModelRuntime::ChatSession {
public:
    RecordedSession(std::unique_ptr<LlamaChatSession> inner, std::shared_ptr<SessionRecords> records)
        : m_inner(std::move(inner))
        , m_records(std::move(records))
    {
    }
    void stream(const QString &prompt, const EventHandler &onEvent, const std::atomic_bool &cancelled) override
    {
        m_inner->onPromptProgress = onPromptProgress;
        bool recorded = false;
        // Recorded before the first event goes on, so a reader of the first
        // text finds it.
        m_inner->stream(
            prompt,
            [&](const LanguageModelEvent &event) {
                if (!std::exchange(recorded, true)) {
                    std::lock_guard locker(m_records->lock);
                    m_records->reply = m_inner->lastStart();
                }
                onEvent(event);
            },
            cancelled);
    }
    void prewarm(const QString &prompt, const std::atomic_bool &cancelled, const std::atomic_bool &superseded) override
    {
        m_inner->prewarm(prompt, cancelled, superseded);
        std::lock_guard locker(m_records->lock);
        m_records->aheadEnded = std::chrono::steady_clock::now();
    }

private:
    std::unique_ptr<LlamaChatSession> m_inner;
    std::shared_ptr<SessionRecords> m_records;
};

// The bench's model (loaded once), its sessions recorded.
class RecordedModel final : public LanguageModelRuntime::Model {
public:
    explicit RecordedModel(std::shared_ptr<SessionRecords> records)
        : m_records(std::move(records))
    {
    }
    std::shared_ptr<LanguageModelTokenizer> tokenizer() const override { return model()->tokenizer(); }
    std::unique_ptr<LanguageModelRuntime::ChatSession> openSession(
        const std::optional<QString> &instructions, const GenerationSettings &settings,
        const std::optional<QList<ToolSpecification>> &tools) override
    {
        return std::make_unique<RecordedSession>(
            std::make_unique<LlamaChatSession>(model(), instructions, settings, tools), m_records);
    }

private:
    std::shared_ptr<SessionRecords> m_records;
};

// The runtime that hands the backend the bench's model.
class RecordedRuntime final : public LanguageModelRuntime {
public:
    explicit RecordedRuntime(std::shared_ptr<SessionRecords> records)
        : m_records(std::move(records))
    {
    }
    std::shared_ptr<Model> load(const ModelConfiguration &, Downloader &, TokenizerLoader &,
                                const ProgressHandler &) override
    {
        return std::make_shared<RecordedModel>(m_records);
    }

private:
    std::shared_ptr<SessionRecords> m_records;
};

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readLine().split(' ').value(0).toDouble() : 0;
}

// Runs the event loop until `done` holds.
template <typename Predicate> void runUntil(Predicate done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

QCoro::Task<> readToFirstText(ChatBackend &backend, QList<ChatMessage> messages, bool *done)
{
    auto stream = backend.stream({std::move(messages), {}, {}, std::nullopt});
    QCORO_FOREACH(const ChatStreamItem &item, stream)
    {
        const auto *chunk = std::get_if<ChatResponseChunk>(&item);
        if (!chunk || (chunk->textDelta && !chunk->textDelta->isEmpty()))
            break;
    }
    *done = true;
}

// The first word of an echo as a session asks for it through the backend:
// a segment of range(1) words committed every 2 s, each computed ahead as it
// comes (LocalBackend::prewarm), range(0) words in all, then the request 1 s
// after the last. range(2) 1: beside `stress-ng --cpu 4`. The time is from
// the request to its first text. At the request, "kept at request" and
// "whole at request" read the model's live context (both 0 when "ahead held
// at request": a step computing ahead holds it then, and the request waits
// for that step); "request found" is the share of its prompt the request
// took up computed, "request decoded" the prompt tokens it computed itself,
// "ahead end ms" when the last computing ahead ended, from the request
// (negative: before it); "load1" the 1-minute load then. Threads:
// PONDERLY_ENGINE_THREADS, else every core.
void EchoFirstWordAsSegmentsCome(benchmark::State &state)
{
    const int words = int(state.range(0));
    const int perSegment = int(state.range(1));
    constexpr qint64 segmentMs = 2000;
    constexpr qint64 pauseMs = 1000;
    const qint64 runMs = (words + perSegment - 1) / perSegment * segmentMs + pauseMs;
    std::optional<StressLoad> load;
    if (state.range(2)) {
        load.emplace(4, int(runMs / 1000 * int(state.max_iterations) + 60));
        if (!load->running()) {
            state.SkipWithError("stress-ng is not installed or did not start");
            return;
        }
    }
    GenerationSettings settings = LocalBackend::generationSettings();
    settings.temperature = 0; // the random model's first word comes as fast either way
    QTemporaryDir models;
    const auto records = std::make_shared<SessionRecords>();
    LocalBackend backend(std::make_shared<RecordedRuntime>(records), NetworkModelHubClient::factory(),
                         Scheduler::system(), models.path(), LocalBackend::defaultConfiguration(), settings);
    backend.prepareModel();
    runUntil([&] { return !backend.modelState().isPreparing(); });
    if (!backend.modelState().isReady()) {
        state.SkipWithError("the model did not load");
        return;
    }
    const QString instructions = Prompts::systemPrompt(EscalationKind::echo);
    const QStringList all = transcript(words).split(' ');
    int round = 0;
    double firstTextMs = 0;
    double keptShare = 0;
    bool whole = false;
    double loadThen = 0;
    int promptTokens = 0;
    bool heldAhead = false;
    LlamaChatSession::Start found;
    double aheadEndMs = 0;
    for (auto _ : state) {
        // A new start every round: the previous round's state fits nothing.
        const QString start = QStringLiteral("Round %1:").arg(++round);
        const auto said = [&](int count) {
            return QList<ChatMessage>{ChatMessage::system(instructions),
                                      ChatMessage::user(Prompts::userMessage(
                                          EscalationKind::echo, start + ' ' + all.mid(0, count).join(' ')))};
        };
        QElapsedTimer clock;
        clock.start();
        qint64 due = 0;
        for (int count = perSegment;; count += perSegment) {
            runUntil([&] { return clock.elapsed() >= due; });
            backend.prewarm(said(std::min(count, words)), {});
            due += segmentMs;
            if (count >= words)
                break;
        }
        runUntil([&] { return clock.elapsed() >= due - segmentMs + pauseMs; });
        LlamaChatSession probe(model(), instructions, settings, std::nullopt);
        const std::vector<int> tokens = probe.promptTokens(LocalModelRequest::prompt(said(words)));
        const LlamaModel::Computed computed = model()->computedAhead(tokens);
        promptTokens = int(tokens.size());
        keptShare = double(computed.kept) / promptTokens;
        whole = computed.whole;
        heldAhead = computed.length == 0;
        loadThen = loadAverage();
        {
            std::lock_guard locker(records->lock);
            records->reply.reset();
        }
        bool done = false;
        const auto requested = std::chrono::steady_clock::now();
        clock.restart();
        readToFirstText(backend, said(words), &done);
        runUntil([&] { return done; });
        firstTextMs = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(firstTextMs / 1e3);
        std::lock_guard locker(records->lock);
        found = records->reply.value_or(LlamaChatSession::Start{});
        aheadEndMs = records->aheadEnded
                         ? std::chrono::duration<double, std::milli>(*records->aheadEnded - requested).count()
                         : 0;
    }
    state.counters["prompt tokens"] = promptTokens;
    state.counters["threads"] = EngineThreads::shared().total();
    state.counters["kept at request"] = keptShare;
    state.counters["whole at request"] = whole;
    state.counters["ahead held at request"] = heldAhead;
    state.counters["request found"] = double(found.computedAhead) / std::max(1, promptTokens);
    state.counters["request decoded"] = found.decoded;
    state.counters["ahead end ms"] = aheadEndMs;
    state.counters["first text ms"] = firstTextMs;
    state.counters["load1"] = loadThen;
}

// Where nothing could be computed ahead (an answer asked from the history
// window of a stored session): the prompt's computing through the runtime,
// from the request to its last prompt token, against the raw engine on the
// same tokens, model and threads (a context of the same size, steps of 512,
// as llama.cpp's defaults have it otherwise). Rounds alternate, so both see
// the same machine; "runtime / raw" is the share of the raw speed reached.
void PrefillAgainstRawEngine(benchmark::State &state)
{
    const int threads = int(state.range(0));
    const int words = int(state.range(1));
    EngineThreads pool(threads); // the runtime's, without the load reading
    GenerationSettings settings;
    settings.temperature = 0;
    const QString instructions = Prompts::systemPrompt(EscalationKind::echo);
    int round = 0;
    double runtimeSeconds = 0;
    double rawSeconds = 0;
    int promptTokens = 0;
    for (auto _ : state) {
        // A new start every round: nothing computed before is reused.
        const QString prompt =
            Prompts::userMessage(EscalationKind::echo, QStringLiteral("Round %1: ").arg(++round) + transcript(words));
        LlamaChatSession session(model(), instructions, settings, std::nullopt);
        session.setEngineThreads(pool);
        std::vector<int> tokens = session.promptTokens(prompt);
        promptTokens = int(tokens.size());

        QElapsedTimer clock;
        clock.start();
        {
            llama_context *ctx = context(threads, (promptTokens + 2048 + 255) / 256 * 256);
            for (size_t at = 0; at < tokens.size(); at += 512) {
                const int count = int(std::min<size_t>(512, tokens.size() - at));
                if (llama_decode(ctx, llama_batch_get_one(tokens.data() + at, count)) != 0)
                    state.SkipWithError("decode failed");
            }
            llama_free(ctx);
        }
        rawSeconds += double(clock.nsecsElapsed()) / 1e9;

        std::atomic_bool cancelled{false};
        clock.restart();
        session.onPromptProgress = [&](int computed, int total) {
            if (computed == total)
                cancelled = true;
        };
        session.stream(
            prompt, [](const LanguageModelEvent &) {}, cancelled);
        runtimeSeconds += double(clock.nsecsElapsed()) / 1e9;
    }
    const double iterations = double(state.iterations());
    state.counters["prompt tokens"] = promptTokens;
    state.counters["raw tokens/s"] = promptTokens * iterations / rawSeconds;
    state.counters["runtime tokens/s"] = promptTokens * iterations / runtimeSeconds;
    state.counters["runtime / raw"] = rawSeconds / runtimeSeconds;
}

// Generation in this process's wait policy, through the runtime (a greedy
// reply after a 32-token prompt until its 128-token context is full, on
// range(0) threads) and on the raw engine (the same tokens, context size and
// threads, one token a step), rounds alternating. GenerationPolicies runs it
// in child processes, one for each wait policy.
void GenerationAgainstRawEngine(benchmark::State &state)
{
    const int threads = int(state.range(0));
    EngineThreads pool(threads); // the runtime's, without the load reading
    GenerationSettings settings;
    settings.temperature = 0;
    settings.maxContextTokens = 128;
    const QString prompt = transcript(24);
    double runtimeTokens = 0;
    double runtimeSeconds = 0;
    double rawTokens = 0;
    double rawSeconds = 0;
    for (auto _ : state) {
        LlamaChatSession session(model(), std::nullopt, settings, std::nullopt);
        session.setEngineThreads(pool);
        std::atomic_bool cancelled{false};
        session.stream(
            prompt,
            [&](const LanguageModelEvent &event) {
                if (event.kind == LanguageModelEvent::Kind::info) {
                    runtimeTokens += event.info.generatedTokens;
                    runtimeSeconds += event.info.generationSeconds;
                }
            },
            cancelled);

        std::vector<int> tokens = session.promptTokens(prompt);
        llama_context *ctx = context(threads, 128);
        llama_decode(ctx, llama_batch_get_one(tokens.data(), int(tokens.size())));
        llama_sampler *greedy = llama_sampler_init_greedy();
        QElapsedTimer clock;
        clock.start();
        for (int position = int(tokens.size()); position + 1 < 128; ++position) {
            llama_token next = llama_sampler_sample(greedy, ctx, -1);
            ++rawTokens;
            llama_decode(ctx, llama_batch_get_one(&next, 1));
        }
        rawSeconds += double(clock.nsecsElapsed()) / 1e9;
        llama_sampler_free(greedy);
        llama_free(ctx);
    }
    state.counters["runtime tokens/s"] = runtimeTokens / std::max(1e-9, runtimeSeconds);
    state.counters["raw tokens/s"] = rawTokens / std::max(1e-9, rawSeconds);
}

// GenerationAgainstRawEngine on range(0) threads in child processes of this
// program, one for each wait policy, interleaved over range(1) rounds, so
// that every policy sees the same machine: the shipped one (GOMP_SPINCOUNT
// as the application sets it), libgomp's own default (nothing set), other
// spin counts, threads that spin without end (active) and that sleep at once
// (passive). Counters: the median of the rounds, tokens/s, for the runtime
// and the raw engine in each; "shipped / raw best" the shipped runtime's
// against the best raw figure of any policy.
void GenerationPolicies(benchmark::State &state)
{
    const int threads = int(state.range(0));
    const int rounds = int(state.range(1));
    const QList<std::pair<QString, QStringList>> policies = {
        {QStringLiteral("shipped"), {}},
        {QStringLiteral("libgomp default"), {QStringLiteral("PONDERLY_BENCH_LIBGOMP_DEFAULT=1")}},
        {QStringLiteral("spin 10000"), {QStringLiteral("GOMP_SPINCOUNT=10000")}},
        {QStringLiteral("spin 30000"), {QStringLiteral("GOMP_SPINCOUNT=30000")}},
        {QStringLiteral("active"), {QStringLiteral("OMP_WAIT_POLICY=active")}},
        {QStringLiteral("passive"), {QStringLiteral("OMP_WAIT_POLICY=passive")}},
    };
    std::map<QString, std::vector<double>> runtime;
    std::map<QString, std::vector<double>> raw;
    const auto median = [](std::vector<double> values) {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (const auto &[name, environment] : policies) {
                QProcess child;
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.remove(QStringLiteral("GOMP_SPINCOUNT"));
                env.remove(QStringLiteral("OMP_WAIT_POLICY"));
                for (const QString &setting : environment)
                    env.insert(setting.section('=', 0, 0), setting.section('=', 1));
                child.setProcessEnvironment(env);
                child.start(QCoreApplication::applicationFilePath(),
                            {QStringLiteral("--benchmark_filter=^GenerationAgainstRawEngine/%1/").arg(threads),
                             QStringLiteral("--benchmark_format=json")});
                if (!child.waitForFinished(600'000) || child.exitCode() != 0) {
                    state.SkipWithError("a child run failed");
                    return;
                }
                const QJsonArray runs = QJsonDocument::fromJson(child.readAllStandardOutput())
                                            .object()[QStringLiteral("benchmarks")]
                                            .toArray();
                if (runs.isEmpty()) {
                    state.SkipWithError("a child run measured nothing");
                    return;
                }
                const QJsonObject run = runs.first().toObject();
                runtime[name].push_back(run[QStringLiteral("runtime tokens/s")].toDouble());
                raw[name].push_back(run[QStringLiteral("raw tokens/s")].toDouble());
            }
        }
    }
    double rawBest = 0;
    for (const auto &[name, environment] : policies) {
        state.counters[(name + QStringLiteral(" runtime")).toStdString()] = median(runtime[name]);
        state.counters[(name + QStringLiteral(" raw")).toStdString()] = median(raw[name]);
        rawBest = std::max(rawBest, median(raw[name]));
    }
    state.counters["shipped / raw best"] = median(runtime[QStringLiteral("shipped")]) / std::max(1e-9, rawBest);
    state.counters["load1"] = loadAverage();
}

// Greedy answers to one 300-word echo prompt, on the raw engine with its
// prompt computed in steps of 512, of 128, and twice in the steps that
// computing it ahead segment by segment takes (the kept start grown 25 words
// at a time in steps of at most 128, then the rest), and through the runtime
// fresh and computed ahead. Counters: how many of the first 64 tokens (raw)
// or text chunks (runtime) two answers share, and the largest difference of
// the first token's logits between the raw answers.
void EchoAheadAgainstFresh(benchmark::State &state)
{
    const int threads = EngineThreads::shared().total();
    const QString instructions = Prompts::systemPrompt(EscalationKind::echo);
    const QStringList all = transcript(300).split(' ');
    GenerationSettings settings;
    settings.temperature = 0;
    settings.maxContextTokens = 1024;
    constexpr int answerLength = 64;
    struct RawAnswer {
        std::vector<float> firstLogits;
        std::vector<llama_token> tokens;
    };
    const auto rawAnswer = [&](const std::vector<int> &prompt, const std::vector<int> &splits) {
        RawAnswer answer;
        llama_context *ctx = context(threads, 1024);
        int at = 0;
        for (int end : splits) {
            llama_decode(ctx, llama_batch_get_one(const_cast<int *>(prompt.data()) + at, end - at));
            at = end;
        }
        const int vocabulary = llama_vocab_n_tokens(llama_model_get_vocab(model()->handle()));
        const float *logits = llama_get_logits_ith(ctx, -1);
        answer.firstLogits.assign(logits, logits + vocabulary);
        llama_sampler *greedy = llama_sampler_init_greedy();
        for (int i = 0; i < answerLength; ++i) {
            llama_token next = llama_sampler_sample(greedy, ctx, -1);
            answer.tokens.push_back(next);
            llama_decode(ctx, llama_batch_get_one(&next, 1));
        }
        llama_sampler_free(greedy);
        llama_free(ctx);
        return answer;
    };
    const auto steps = [](int from, int to, int step, std::vector<int> &splits) {
        for (int at = from; at < to;) {
            at = std::min(to, at + step);
            splits.push_back(at);
        }
    };
    const auto shared = [](const auto &a, const auto &b) {
        int count = 0;
        while (count < int(std::min(a.size(), b.size())) && a[count] == b[count])
            ++count;
        return count;
    };
    const auto largestDifference = [](const RawAnswer &a, const RawAnswer &b) {
        float largest = 0;
        for (size_t i = 0; i < a.firstLogits.size(); ++i)
            largest = std::max(largest, std::abs(a.firstLogits[i] - b.firstLogits[i]));
        return largest;
    };
    const auto chunks = [&](LlamaChatSession &session, const QString &prompt) {
        QStringList texts;
        std::atomic_bool cancelled{false};
        session.stream(
            prompt,
            [&](const LanguageModelEvent &event) {
                if (event.kind == LanguageModelEvent::Kind::text && texts.size() < answerLength) {
                    texts << event.text;
                    if (texts.size() == answerLength)
                        cancelled = true;
                }
            },
            cancelled);
        return texts;
    };
    int round = 0;
    for (auto _ : state) {
        const QString start = QStringLiteral("Round %1:").arg(++round);
        const auto said = [&](int count) {
            return Prompts::userMessage(EscalationKind::echo, start + ' ' + all.mid(0, count).join(' '));
        };
        LlamaChatSession probe(model(), instructions, settings, std::nullopt);
        const std::vector<int> prompt = probe.promptTokens(said(300));
        std::vector<int> by512;
        std::vector<int> by128;
        steps(0, int(prompt.size()), 512, by512);
        steps(0, int(prompt.size()), 128, by128);
        // The kept start of each segment's prompt ends 8 tokens before its
        // text does; here, as the segments grow by 25 words, at the shared
        // length of consecutive prompts less that margin.
        std::vector<int> bySegments;
        int kept = 0;
        for (int count = 25; count < 300; count += 25) {
            const std::vector<int> shorter = probe.promptTokens(said(count));
            const int end = shared(shorter, prompt) - LlamaChatSession::reuseMargin;
            steps(kept, end, LlamaChatSession::prewarmStep, bySegments);
            kept = std::max(kept, end);
        }
        const int contentEnd = shared(prompt, probe.promptTokens(said(300) + QStringLiteral(" more")));
        steps(kept, contentEnd - LlamaChatSession::reuseMargin, LlamaChatSession::prewarmStep, bySegments);
        steps(bySegments.back(), int(prompt.size()), LlamaChatSession::prewarmStep, bySegments);
        const RawAnswer a = rawAnswer(prompt, by512);
        const RawAnswer b = rawAnswer(prompt, by128);
        const RawAnswer c = rawAnswer(prompt, bySegments);
        const RawAnswer d = rawAnswer(prompt, bySegments);
        state.counters["raw 512 & 128 shared"] = shared(a.tokens, b.tokens);
        state.counters["raw 512 & segments shared"] = shared(a.tokens, c.tokens);
        state.counters["raw segments twice shared"] = shared(c.tokens, d.tokens);
        state.counters["raw 512 & 128 logit diff"] = largestDifference(a, b);
        state.counters["raw 512 & segments logit diff"] = largestDifference(a, c);
        state.counters["raw segments twice logit diff"] = largestDifference(c, d);

        // The runtime, fresh in steps of 512 and of 128 (nothing kept from
        // before), and computed ahead.
        model()->takeLiveContext();
        LlamaChatSession fresh512(model(), instructions, settings, std::nullopt);
        const QStringList e = chunks(fresh512, said(300));
        model()->takeLiveContext();
        GenerationSettings small = settings;
        small.prefillStep = 128;
        LlamaChatSession fresh128(model(), instructions, small, std::nullopt);
        const QStringList f = chunks(fresh128, said(300));
        model()->takeLiveContext();
        std::atomic_bool never{false};
        for (int count = 25; count <= 300; count += 25)
            LlamaChatSession(model(), instructions, settings, std::nullopt).prewarm(said(count), never);
        LlamaChatSession ahead(model(), instructions, settings, std::nullopt);
        const QStringList g = chunks(ahead, said(300));
        state.counters["runtime 512 & 128 shared"] = shared(e, f);
        state.counters["runtime fresh & ahead shared"] = shared(e, g);
        state.counters["ahead whole"] = ahead.lastStart().whole;
        state.counters["chunks"] = e.size();
    }
}

// A reply that opens a tool call and writes 768 KB into one value without
// ever closing it, fed a token's worth (4 characters) at a time.
void UnterminatedToolCall(benchmark::State &state)
{
    const QString value(768 * 1024, QLatin1Char('x'));
    for (auto _ : state) {
        QwenOutputParser parser;
        parser.feed(QStringLiteral("<tool_call>\n<function=search_sessions>\n<parameter=query>\n"));
        for (qsizetype at = 0; at < value.size(); at += 4)
            benchmark::DoNotOptimize(parser.feed(value.mid(at, 4)));
    }
    state.counters["KB/s"] =
        benchmark::Counter(double(value.size()) / 1024 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Two generations side by side sharing 2 cores through the engine threads.
void TwoGenerationsOnTwoCores(benchmark::State &state)
{
    EngineThreads pool(2);
    double first = 0;
    double second = 0;
    for (auto _ : state) {
        const auto run = [&pool](double *rate) {
            int threads = 0;
            *rate = decodeRateByRule(24, &threads, pool);
        };
        std::thread a(run, &first);
        std::thread b(run, &second);
        a.join();
        b.join();
    }
    state.counters["tokens/s first"] = first;
    state.counters["tokens/s second"] = second;
}

// The check at a launch after one that passed: the record in the model
// folder's manifest says the unchanged file passed, and no child runs. The
// bench model's folder gets a manifest when it has none.
void ModelCheckRecorded(benchmark::State &state)
{
    const QString file = benchModelFile();
    const QString folder = QFileInfo(file).path();
    if (!ModelManifest::read(folder)) {
        QFile content(file);
        QCryptographicHash sha256(QCryptographicHash::Sha256);
        if (!content.open(QIODevice::ReadOnly) || !sha256.addData(&content)) {
            state.SkipWithError("the model file cannot be read");
            return;
        }
        ModelManifest manifest;
        manifest.files = {
            {QFileInfo(file).fileName(), content.size(), sha256.result().toHex(), FileIdentity::of(file)}};
        manifest.write(folder);
    }
    ModelFileCheck(ModelFileCheck::installedChecker()).check(file, ModelFileCheck::Part::model);
    for (auto _ : state) {
        ModelFileCheck launch(ModelFileCheck::installedChecker());
        launch.check(file, ModelFileCheck::Part::model);
    }
}

// The loads a launch makes after the check (its result is kept here).
void LoadModel(benchmark::State &state)
{
    const QString file = benchModelFile();
    ModelFileCheck::confirm(file, ModelFileCheck::Part::model);
    for (auto _ : state)
        benchmark::DoNotOptimize(std::make_shared<LlamaModel>(file, LlamaTokenizer::fromFile(file)));
}

} // namespace

BENCHMARK(ModelCheckRecorded)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(LoadModel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(Prefill)
    ->ArgsProduct({{2, 4, 8}, {32, 64, 128, 512}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(Decode)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(GenerationByRule)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(TranscriptionAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(GenerationBesideTranscription)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(GenerationBesideStress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(GenerationCeiling)
    ->ArgsProduct({{2, 3, 4, 8}, {0, 100, 10000, 100000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(EchoFirstWord)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(EchoFirstWordAfterGrowth)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(EchoFirstWordComputedAhead)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(EchoFirstWordAsSegmentsCome)
    ->ArgNames({"words", "per segment", "stress"})
    ->Args({300, 5, 1})
    ->Args({3000, 25, 1})
    ->Args({300, 5, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(PrefillAgainstRawEngine)
    ->Args({2, 300})
    ->Args({8, 300})
    ->Args({8, 1500})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(GenerationAgainstRawEngine)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(GenerationPolicies)->Args({8, 3})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(EchoAheadAgainstFresh)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(UnterminatedToolCall)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(TwoGenerationsOnTwoCores)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
