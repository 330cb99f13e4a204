#include "Backends/LocalBackend.h"

#include "Core/LogStore.h"
#include "Core/Uuid.h"
#include "ModelPreparation/ModelHubDownloader.h"
#include "Platform/EngineError.h"
#include "Platform/Llama/LlamaRuntime.h"
#include "models/QwenModelWriter.h"
#include "models/TinyModel.h"
#include "support/FakeModelHub.h"
#include "support/VirtualScheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gguf.h>
#include <gtest/gtest.h>

namespace {

const QString repo = QStringLiteral("tester/Tiny-GGUF");
const QString modelName = QStringLiteral("tiny-Q4_K_M.gguf");

// Runs the event loop until `done` holds (120 s at most, in real time: the
// engine works on threads of its own, and a loaded machine slows it down).
template <typename Predicate>
bool waitUntil(Predicate done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 120'000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

QStringList logMessages()
{
    QStringList messages;
    for (const LogStore::Entry &entry : LogStore::instance().entries()) {
        if (entry.category == QLatin1String("LocalBackend"))
            messages << entry.message;
    }
    return messages;
}

struct Streamed {
    QList<ChatStreamItem> items;
    bool ended = false;
};

QCoro::Task<> drain(ChatBackend &backend, QList<ChatMessage> messages, QList<MCPToolDefinition> tools,
                    std::shared_ptr<Streamed> out, ChatBackend::PromptProgressHandler onPromptRead = {})
{
    auto stream = onPromptRead ? backend.streamReporting(std::move(messages), std::move(tools), onPromptRead)
                               : backend.streamResponse(std::move(messages), std::move(tools));
    QCORO_FOREACH (const ChatStreamItem &item, stream)
        out->items.append(item);
    out->ended = true;
}

std::shared_ptr<Streamed> startStream(ChatBackend &backend, QList<ChatMessage> messages = {ChatMessage::user("Hi")},
                                      QList<MCPToolDefinition> tools = {})
{
    auto out = std::make_shared<Streamed>();
    drain(backend, std::move(messages), std::move(tools), out);
    return out;
}

GenerationSettings shortReplies()
{
    GenerationSettings settings = LocalBackend::generationSettings();
    settings.maxContextTokens = 96;
    return settings;
}

class LocalBackendTest : public testing::Test {
protected:
    void SetUp() override
    {
        QFile file(TinyModel::file());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        hub.addFile(repo, modelName, file.readAll());
        hub.addFile(repo, "other-Q8_0.gguf", "not wanted");
        LogStore::instance().clear();
    }
    std::unique_ptr<LocalBackend> makeBackend()
    {
        return std::make_unique<LocalBackend>(std::make_shared<LlamaRuntime>(), scheduler, models.path(),
                                              LanguageModelRuntime::ModelConfiguration{repo, "main", {"*Q4_K_M.gguf"},
                                                                                       hub.endpoint()},
                                              shortReplies());
    }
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
    QFile speechModel(models.path() + "/speech.bin");
    ASSERT_TRUE(speechModel.open(QIODevice::WriteOnly));
    speechModel.write(QByteArray(300'000, 's'));
    speechModel.close();
    const auto backend = makeBackend();
    EXPECT_EQ(backend->label(), "Qwen3.5-4B (on this computer)");
    EXPECT_EQ(backend->modelState(), ModelState::idle());
    QList<ModelState> states;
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
    ModelDownloadProgress loaded;
    loaded.fraction = 1.0;
    EXPECT_EQ(progress.last(), loaded);
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](const auto &p) {
        return p.fraction > 0 && p.fraction < 1;
    })) << "progress arrives while the file does";
    EXPECT_EQ(progress.first().downloadedBytes, 0) << "the speech model beside it is not this download";
    EXPECT_TRUE(logMessages().contains("local model ready: " + repo));
    EXPECT_EQ(hub.downloadRequests("other-Q8_0.gguf"), 0);

    const auto reply = startStream(*backend, {ChatMessage::system("Be brief."), ChatMessage::user("Hello")});
    ASSERT_TRUE(waitUntil([&] { return reply->ended; }));
    ASSERT_GE(reply->items.size(), 2);
    int finals = 0;
    for (const ChatStreamItem &item : reply->items) {
        ASSERT_TRUE(std::holds_alternative<ChatResponseChunk>(item));
        finals += std::get<ChatResponseChunk>(item).isFinal ? 1 : 0;
    }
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
    settings.prefillStep = 8;
    LocalBackend backend(std::make_shared<LlamaRuntime>(), scheduler, models.path(),
                         {repo, "main", {"*Q4_K_M.gguf"}, hub.endpoint()}, settings);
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
            EXPECT_GE(reads[i].share, reads[i - 1].share);
        }
    }
    EXPECT_EQ(reads.last().share, 1.0);
}

// A request computed ahead (LocalBackend::prewarm with its very messages)
// starts from the whole prompt: the only report of its reading is the last,
// and the answer is the one a backend that computed nothing before gives.
TEST_F(LocalBackendTest, ARequestComputedAheadStartsAtItsEndAndAnswersAsAFreshOne)
{
    GenerationSettings settings = shortReplies();
    settings.temperature = 0;
    settings.prefillStep = 16;
    settings.maxContextTokens = 256;
    QStringList words;
    for (int i = 0; i < 90; ++i)
        words << QStringLiteral("word%1").arg(i % 13);
    const QList<ChatMessage> messages{ChatMessage::system("Paraphrase."), ChatMessage::user(words.join(' '))};
    const auto answer = [&](bool ahead) {
        LocalBackend backend(std::make_shared<LlamaRuntime>(), scheduler, models.path(),
                             {repo, "main", {"*Q4_K_M.gguf"}, hub.endpoint()}, settings);
        backend.prepareModel();
        EXPECT_TRUE(waitUntil([&] { return backend.modelState().isReady(); }));
        if (ahead)
            backend.prewarm(messages, {});
        QList<double> reads;
        auto out = std::make_shared<Streamed>();
        drain(backend, messages, {}, out, [&reads](double share) { reads.append(share); });
        EXPECT_TRUE(waitUntil([&] { return out->ended; }));
        QString text;
        for (const ChatStreamItem &item : out->items) {
            if (const auto *chunk = std::get_if<ChatResponseChunk>(&item); chunk && chunk->textDelta)
                text += *chunk->textDelta;
        }
        return std::make_pair(text, reads);
    };
    const auto [fresh, freshReads] = answer(false);
    const auto [ahead, aheadReads] = answer(true);
    EXPECT_FALSE(fresh.isEmpty());
    EXPECT_EQ(ahead, fresh);
    EXPECT_GT(freshReads.size(), 1) << "read in steps of 16";
    EXPECT_EQ(aheadReads, QList<double>{1.0});
}

TEST_F(LocalBackendTest, RetriesAfter2And4And6VirtualSecondsThenSucceedsOrGivesUp)
{
    const struct {
        const char *name;
        int failures;
        bool ready;
    } cases[] = {{"three failures, then the model", 3, true}, {"four failures", 4, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(models.path()).removeRecursively();
        hub.clearRequests();
        hub.failNext(modelName, FakeModelHub::Fault::notFound, c.failures);
        LogStore::instance().clear();
        const auto backend = makeBackend();
        backend->prepareModel();
        for (int attempt = 1; attempt <= std::min(c.failures, 3); ++attempt) {
            ASSERT_TRUE(waitUntil([&] { return scheduler.pendingCount() == 1; })) << "attempt " << attempt;
            EXPECT_EQ(listings(), attempt);
            // The wait is shown as one: the next attempt, its wait and why.
            ASSERT_TRUE(waitUntil([&] {
                const ModelDownloadProgress progress = backend->modelProgress();
                return progress.isWaitingToRetry() && progress.attempt == attempt + 1;
            })) << "progress tells which attempt comes next";
            EXPECT_DOUBLE_EQ(backend->modelProgress().retryWait, attempt * 2.0);
            EXPECT_TRUE(backend->modelProgress().retryReason.contains("404"))
                << backend->modelProgress().retryReason.toStdString();
            scheduler.advance(attempt * 2.0 - 0.01);
            EXPECT_EQ(scheduler.pendingCount(), 1) << "still waiting";
            scheduler.advance(0.01);
        }
        ASSERT_TRUE(waitUntil([&] { return !backend->modelState().isPreparing(); }));
        EXPECT_EQ(listings(), 4) << "no fifth attempt";
        const QStringList logs = logMessages();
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
            EXPECT_EQ(std::get<ChatBackendError>(reply->items.first()).description(),
                      "The language model (Qwen3.5-4B) could not be loaded: "
                          + ModelState::sentence(backend->modelState().message) + " Try again in Settings › Model.");
            EXPECT_EQ(listings(), 4) << "no fifth attempt for the request";
            EXPECT_EQ(scheduler.pendingCount(), 0);
        }
    }
}

TEST_F(LocalBackendTest, ReleasesThreeHundredSecondsAfterTheLatestRequestAndReloadsFromDisk)
{
    const auto backend = makeBackend();
    backend->prepareModel();
    ASSERT_TRUE(waitUntil([&] { return backend->modelState().isReady(); }));
    EXPECT_EQ(scheduler.pendingCount(), 0) << "preparing starts no release";

    const auto first = startStream(*backend);
    ASSERT_TRUE(waitUntil([&] { return first->ended; }));
    scheduler.advance(200);
    const auto second = startStream(*backend);
    ASSERT_TRUE(waitUntil([&] { return second->ended; }));
    scheduler.advance(299);
    EXPECT_TRUE(backend->isModelLoaded()) << "300 s after the second request, not the first";
    scheduler.advance(1);
    EXPECT_FALSE(backend->isModelLoaded());
    EXPECT_EQ(backend->modelState(), ModelState::idle());
    EXPECT_EQ(backend->modelProgress(), ModelDownloadProgress());
    EXPECT_TRUE(logMessages().contains("local model unloaded to reclaim memory"));

    // The next request loads it again, from the models folder alone.
    hub.clearRequests();
    QList<ModelState> states;
    QObject::connect(backend.get(), &LocalBackend::modelStateChanged, [&] { states << backend->modelState(); });
    const auto third = startStream(*backend);
    ASSERT_TRUE(waitUntil([&] { return third->ended; }));
    EXPECT_EQ(states, (QList<ModelState>{ModelState::preparing(), ModelState::ready()}));
    EXPECT_TRUE(std::get<ChatResponseChunk>(third->items.last()).isFinal);
    EXPECT_TRUE(hub.requests().isEmpty());
}

// A file the hub lists and sends intact, but that the engine would abort the
// application on as soon as it computes: the check refuses it, the copy is
// removed like a damaged one, and the next attempt fetches it again (here
// the hub has mended it by then), with the usual retry text.
TEST_F(LocalBackendTest, AModelTheEngineWouldEndOnIsRemovedAndFetchedAgain)
{
    const QString crafted = models.filePath("crafted.gguf");
    QwenModelWriter::write(TinyModel::vocabularyFile(), crafted, QwenModelWriter::tiny(), 7, [](gguf_context *m) {
        gguf_set_val_u32(m, "qwen35.rope.dimension_count", 7);
    });
    QFile craftedFile(crafted);
    ASSERT_TRUE(craftedFile.open(QIODevice::ReadOnly));
    hub.addFile(repo, modelName, craftedFile.readAll());
    craftedFile.close();
    QFile::remove(crafted);

    const auto backend = makeBackend();
    backend->prepareModel();
    ASSERT_TRUE(waitUntil([&] { return scheduler.pendingCount() == 1; }));
    const QString copy = ModelHubDownloader(models.path(), hub.endpoint()).snapshotFolder(repo) + "/" + modelName;
    EXPECT_FALSE(QFileInfo::exists(copy)) << "the refused copy is removed";
    ASSERT_TRUE(waitUntil([&] { return backend->modelProgress().isWaitingToRetry(); }));
    EXPECT_EQ(backend->modelProgress().retryReason, "The language model in " + copy + " could not be read.");
    const int fetch = hub.downloadRequests(modelName);
    ASSERT_GT(fetch, 0);

    QFile intact(TinyModel::file());
    ASSERT_TRUE(intact.open(QIODevice::ReadOnly));
    hub.addFile(repo, modelName, intact.readAll());
    scheduler.advance(2.0);
    ASSERT_TRUE(waitUntil([&] { return !backend->modelState().isPreparing(); }));
    EXPECT_EQ(backend->modelState(), ModelState::ready()) << backend->modelState().toString().toStdString();
    EXPECT_EQ(hub.downloadRequests(modelName), 2 * fetch) << "fetched again";
    EXPECT_TRUE(logMessages().contains("model download attempt 2 after: The language model in " + copy
                                       + " could not be read."));
    const auto reply = startStream(*backend);
    ASSERT_TRUE(waitUntil([&] { return reply->ended; }));
    EXPECT_TRUE(std::get<ChatResponseChunk>(reply->items.last()).isFinal);
}

TEST_F(LocalBackendTest, ARequestDuringTheFirstPreparationFailsAtOnce)
{
    const auto backend = makeBackend();
    hub.failNext(modelName, FakeModelHub::Fault::notFound, 1);
    backend->prepareModel();
    const auto reply = startStream(*backend);
    ASSERT_TRUE(waitUntil([&] { return reply->ended; }));
    ASSERT_EQ(reply->items.size(), 1);
    ASSERT_TRUE(std::holds_alternative<ChatBackendError>(reply->items.first()));
    EXPECT_EQ(std::get<ChatBackendError>(reply->items.first()).kind, ChatBackendError::Kind::modelUnavailable);
    EXPECT_TRUE(std::get<ChatBackendError>(reply->items.first())
                    .description()
                    .startsWith("The language model (Qwen3.5-4B) is still downloading"))
        << std::get<ChatBackendError>(reply->items.first()).description().toStdString();
    EXPECT_TRUE(backend->modelState().isPreparing());
    // The preparation goes on after its wait.
    ASSERT_TRUE(waitUntil([&] { return scheduler.pendingCount() == 1; }));
    scheduler.advance(2);
    ASSERT_TRUE(waitUntil([&] { return backend->modelState().isReady(); }));
}

// A runtime whose model replies with scripted events, for the mapping of
// events to chunks.
class ScriptedRuntime final : public LanguageModelRuntime {
public:
    QList<LanguageModelEvent> events;
    std::optional<QString> failure;
    bool replyIncomplete = false; // the failure is the reply's own end, not the engine's
    std::optional<QString> instructions;
    std::optional<QList<ToolSpecification>> tools;
    QString prompt;

    std::shared_ptr<Model> load(const ModelConfiguration &, Downloader &, TokenizerLoader &,
                                const ProgressHandler &) override
    {
        return std::make_shared<ScriptedModel>(this);
    }

private:
    class ScriptedSession final : public ChatSession {
    public:
        explicit ScriptedSession(ScriptedRuntime *runtime) : m_runtime(runtime) {}
        void stream(const QString &prompt, const EventHandler &onEvent, const std::atomic_bool &) override
        {
            m_runtime->prompt = prompt;
            for (const LanguageModelEvent &event : m_runtime->events)
                onEvent(event);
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
        explicit ScriptedModel(ScriptedRuntime *runtime) : m_runtime(runtime) {}
        std::shared_ptr<LanguageModelTokenizer> tokenizer() const override { return nullptr; }
        std::unique_ptr<ChatSession> openSession(const std::optional<QString> &instructions, const GenerationSettings &,
                                                 const std::optional<QList<ToolSpecification>> &tools) override
        {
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
         "The language model (Qwen3.5-4B) is still downloading (42%). Echo and Assistant answer once it is ready."},
        {ModelState::preparing(), loading, "The language model (Qwen3.5-4B) is loading. Try again in a moment."},
        {ModelState::preparing(), waiting,
         "The language model (Qwen3.5-4B) is still downloading. Attempt 1 of 4 failed: The model hub could not be "
         "reached: Connection refused. Retrying in 2 s."},
        {ModelState::failed("Disk full"), downloading,
         "The language model (Qwen3.5-4B) could not be loaded: Disk full. Try again in Settings › Model."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state.toString().toStdString());
        EXPECT_EQ(LocalBackend::unavailableText(c.state, c.progress), c.text);
    }
}

TEST_F(LocalBackendTest, MapsEventsToChunksWithFreshIdsAndEndsOnErrorsWithoutAFinalChunk)
{
    auto runtime = std::make_shared<ScriptedRuntime>();
    LocalBackend backend(runtime, scheduler, models.path(), {repo, "main", {"*"}, hub.endpoint()});
    const QList<QPair<QString, QJsonValue>> arguments{{"query", "zebra"}, {"limit", 3}, {"exact", true}};
    runtime->events = {LanguageModelEvent::textChunk(""), LanguageModelEvent::textChunk("Looking"),
                       LanguageModelEvent::generationInfo({}), LanguageModelEvent::toolCall("search", arguments),
                       LanguageModelEvent::toolCall("search", arguments)};
    const QList<MCPToolDefinition> tools{{"search", "Find", R"({"type":"object"})", {}},
                                         {"broken", "", "not json", {}}};
    const auto reply = startStream(backend,
                                   {ChatMessage::system("A"), ChatMessage::user("a"), ChatMessage::assistant("b"),
                                    ChatMessage::system("B"), ChatMessage::toolResult("call-1", "c")},
                                   tools);
    ASSERT_TRUE(waitUntil([&] { return reply->ended; }));
    ASSERT_EQ(reply->items.size(), 5);
    EXPECT_EQ(std::get<ChatResponseChunk>(reply->items[0]).textDelta, "");
    EXPECT_EQ(std::get<ChatResponseChunk>(reply->items[1]).textDelta, "Looking");
    const ToolCall one = *std::get<ChatResponseChunk>(reply->items[2]).toolCall;
    const ToolCall two = *std::get<ChatResponseChunk>(reply->items[3]).toolCall;
    EXPECT_EQ(one.name, "search");
    EXPECT_EQ(one.argumentsJSON, R"({"query":"zebra","limit":3,"exact":true})");
    EXPECT_NE(one.id, two.id) << "a repeated call gets a new id";
    EXPECT_EQ(one.id, one.id.toUpper());
    EXPECT_TRUE(Uuid::parse(one.id).has_value());
    EXPECT_TRUE(std::get<ChatResponseChunk>(reply->items[4]).isFinal);

    EXPECT_EQ(runtime->instructions, "A\n\nB");
    EXPECT_EQ(runtime->prompt, "a\n\nAssistant: b\n\nTool result: c");
    ASSERT_TRUE(runtime->tools.has_value());
    ASSERT_EQ(runtime->tools->size(), 1);
    EXPECT_EQ(runtime->tools->first().name, "search");
    EXPECT_TRUE(logMessages().contains("tool broken has an unreadable schema"));

    runtime->events = {LanguageModelEvent::textChunk("half")};
    runtime->failure = QStringLiteral("The language model failed while computing (-1).");
    const auto failed = startStream(backend, {ChatMessage::user("x")}, {{"broken", "", "[]", {}}});
    ASSERT_TRUE(waitUntil([&] { return failed->ended; }));
    ASSERT_EQ(failed->items.size(), 2);
    EXPECT_EQ(std::get<ChatResponseChunk>(failed->items[0]).textDelta, "half");
    ASSERT_TRUE(std::holds_alternative<ChatBackendError>(failed->items[1]));
    EXPECT_TRUE(std::get<ChatBackendError>(failed->items[1]).description().contains("failed while computing"));
    EXPECT_FALSE(runtime->instructions.has_value()) << "no system message, no instructions";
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
    EXPECT_EQ(std::get<ChatBackendError>(cut->items[1]),
              ChatBackendError::decoding("the reply ended inside a call to the tool 'search'"));
    runtime->failure.reset();

    runtime->prompt.clear();
    runtime->tools = QList<ToolSpecification>{};
    const auto plain = startStream(backend, {ChatMessage::user("x")}, {});
    ASSERT_TRUE(waitUntil([&] { return plain->ended; }));
    EXPECT_EQ(runtime->prompt, "x");
    EXPECT_FALSE(runtime->tools.has_value()) << "no tools, no tool list";
}

} // namespace
