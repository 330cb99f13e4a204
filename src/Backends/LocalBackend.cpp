#include "Backends/LocalBackend.h"

#include "Core/Log.h"
#include "Core/OffMainThread.h"
#include "Core/Uuid.h"
#include "ModelPreparation/ModelHubDownloader.h"
#include "ModelPreparation/ModelSubject.h"
#include "Platform/EngineError.h"

#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QWaitCondition>

#include <coroutine>
#include <utility>

namespace {

QString describe(const std::exception &error)
{
    if (const auto *engine = dynamic_cast<const EngineError *>(&error))
        return engine->description();
    return QString::fromUtf8(error.what());
}

class NoTokenizerLoader final : public LanguageModelRuntime::TokenizerLoader {
public:
    std::shared_ptr<LanguageModelTokenizer> loadTokenizer(const QString &modelFolder) override
    {
        throw EngineError(QStringLiteral("No tokenizer can be read from %1.").arg(modelFolder));
    }
};

} // namespace

// One reply being generated: filled by its generation thread, drained by
// the stream's task, which it wakes on the main thread.
struct LocalBackend::Reply : std::enable_shared_from_this<Reply> {
    QMutex lock;
    QWaitCondition finishedCondition;
    QList<LanguageModelEvent> events;
    // The latest share of the prompt computed, not yet taken.
    std::optional<double> promptRead;
    std::optional<ChatBackendError> error;
    bool finished = false;
    std::atomic_bool cancelled{false};
    std::coroutine_handle<> waiter; // main thread only

    bool hasNews()
    {
        QMutexLocker locker(&lock);
        return finished || !events.isEmpty() || promptRead;
    }
    void pushPromptRead(double share)
    {
        {
            QMutexLocker locker(&lock);
            promptRead = share;
        }
        wake();
    }
    void push(std::optional<LanguageModelEvent> event, std::optional<ChatBackendError> failure, bool end)
    {
        {
            QMutexLocker locker(&lock);
            if (event)
                events.append(*event);
            if (failure)
                error = failure;
            if (end) {
                finished = true;
                finishedCondition.wakeAll();
            }
        }
        wake();
    }
    void wake()
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak = weak_from_this()] {
                const auto self = weak.lock();
                if (self && self->waiter)
                    std::exchange(self->waiter, {}).resume();
            },
            Qt::QueuedConnection);
    }

    // `co_await reply->news()` returns once there are events or the end.
    struct News {
        Reply *reply;
        bool await_ready() const { return reply->hasNews(); }
        void await_suspend(std::coroutine_handle<> handle) const { reply->waiter = handle; }
        void await_resume() const {}
    };
    News news() { return News{this}; }
};

// The computing ahead of one request's start, on a thread of its own. A
// later segment that continues it moves its target on instead of starting
// over: its thread goes on from what it computed.
struct LocalBackend::Prewarm {
    std::optional<QString> instructions;
    QList<MCPToolDefinition> tools;
    std::atomic_bool cancelled{false};
    // A longer target came: the running step is the last for the older one.
    std::atomic_bool superseded{false};
    QMutex lock;
    QWaitCondition finishedCondition;
    QString prompt; // the latest target, under `lock`
    bool finished = false;

    Prewarm(std::optional<QString> instructions, QList<MCPToolDefinition> tools, QString prompt)
        : instructions(std::move(instructions)), tools(std::move(tools)), prompt(std::move(prompt))
    {
    }
    // The target to compute now: the latest.
    QString target()
    {
        QMutexLocker locker(&lock);
        superseded = false;
        return prompt;
    }
    // After `done` was computed: the newer target to go on with, or none,
    // and then the work is finished.
    std::optional<QString> next(const QString &done)
    {
        QMutexLocker locker(&lock);
        if (cancelled || prompt == done) {
            finished = true;
            finishedCondition.wakeAll();
            return std::nullopt;
        }
        superseded = false;
        return prompt;
    }
    void finish()
    {
        QMutexLocker locker(&lock);
        finished = true;
        finishedCondition.wakeAll();
    }
    void wait()
    {
        QMutexLocker locker(&lock);
        while (!finished)
            finishedCondition.wait(&lock);
    }
    // Whether a request of these parts begins with what this computes.
    bool leadsTo(const std::optional<QString> &otherInstructions, const QList<MCPToolDefinition> &otherTools,
                 const QString &otherPrompt)
    {
        QMutexLocker locker(&lock);
        return instructions == otherInstructions && tools == otherTools && otherPrompt.startsWith(prompt);
    }
    // Moves the target on to a prompt that continues it, while it runs.
    bool extend(const std::optional<QString> &otherInstructions, const QList<MCPToolDefinition> &otherTools,
                const QString &longer)
    {
        QMutexLocker locker(&lock);
        if (finished || cancelled || instructions != otherInstructions || tools != otherTools
            || !longer.startsWith(prompt))
            return false;
        if (longer != prompt) {
            prompt = longer;
            superseded = true;
        }
        return true;
    }
};

LanguageModelRuntime::ModelConfiguration LocalBackend::defaultConfiguration()
{
    return {QStringLiteral("unsloth/Qwen3.5-4B-GGUF"), QStringLiteral("main"), {QStringLiteral("*Q4_K_M.gguf")},
            ModelHubDownloader::defaultEndpoint()};
}

GenerationSettings LocalBackend::generationSettings()
{
    GenerationSettings settings;
    settings.temperature = 0.6;
    settings.topP = 1.0;
    settings.topK = 0;
    settings.minP = 0.0;
    settings.prefillStep = 512;
    return settings;
}

LocalBackend::LocalBackend(std::shared_ptr<LanguageModelRuntime> runtime, Scheduler &scheduler, QString modelsFolder,
                           LanguageModelRuntime::ModelConfiguration configuration, GenerationSettings settings,
                           std::shared_ptr<LanguageModelRuntime::TokenizerLoader> tokenizerLoader, QObject *parent)
    : QObject(parent),
      m_runtime(std::move(runtime)),
      m_scheduler(scheduler),
      m_modelsFolder(std::move(modelsFolder)),
      m_configuration(std::move(configuration)),
      m_settings(settings),
      m_tokenizerLoader(tokenizerLoader ? std::move(tokenizerLoader) : std::make_shared<NoTokenizerLoader>())
{
    connect(&m_prepared, &ModelReadiness::stateChanged, this, &LocalBackend::noteState);
    connect(&m_prepared, &ModelReadiness::progressChanged, this, &LocalBackend::noteProgress);
}

LocalBackend::~LocalBackend()
{
    if (m_evictionTimer)
        m_scheduler.cancel(*m_evictionTimer);
    if (m_countdownTimer)
        m_scheduler.cancel(*m_countdownTimer);
    if (m_prewarm) {
        m_prewarm->cancelled = true;
        m_prewarm->wait();
    }
    // Generations still running stop within a token; none outlives the backend.
    for (const std::weak_ptr<Reply> &weak : m_replies) {
        if (const auto reply = weak.lock()) {
            reply->cancelled = true;
            QMutexLocker locker(&reply->lock);
            while (!reply->finished)
                reply->finishedCondition.wait(&reply->lock);
        }
    }
}

QString LocalBackend::label() const
{
    return modelName() + QStringLiteral(" (on this computer)");
}

QString LocalBackend::modelName()
{
    return QStringLiteral("Qwen3.5-4B");
}

QString LocalBackend::modelTitle()
{
    return ModelSubject::of(ModelSubject::Role::language, modelName());
}

std::optional<QString> LocalBackend::unavailableText(const ModelState &state, const ModelDownloadProgress &progress,
                                                     std::optional<double> retrySecondsLeft)
{
    const QString model = modelTitle();
    switch (state.kind) {
    case ModelState::Kind::ready:
    case ModelState::Kind::idle:
        return std::nullopt;
    case ModelState::Kind::failed:
        // The way on ("Try again") is offered beside it, never inside it:
        // a long reason could cut it off.
        return state.failureText(model);
    case ModelState::Kind::preparing:
        break;
    }
    if (progress.isWaitingToRetry())
        return model + QStringLiteral(" is still downloading. ")
               + progress.retryLine(retrySecondsLeft.value_or(progress.retryWait));
    if (progress.fraction > 0.999)
        return model + QStringLiteral(" is loading. Try again in a moment.");
    return model + QStringLiteral(" is still downloading (") + progress.summary()
           + QStringLiteral("). Echo and Assist answer once it is ready.");
}

std::optional<BackendUnavailability> LocalBackend::unavailability() const
{
    const std::optional<QString> text = unavailableText(modelState(), modelProgress(), retrySecondsLeft());
    if (!text)
        return std::nullopt;
    return BackendUnavailability{*text, modelState().isFailed()};
}

std::optional<double> LocalBackend::retrySecondsLeft() const
{
    if (!modelProgress().isWaitingToRetry() || !m_retryWait)
        return std::nullopt;
    return modelProgress().retryWait - (m_scheduler.now() - m_retryWait->since);
}

void LocalBackend::publishUnavailability()
{
    const bool waiting = modelState().isPreparing() && modelProgress().isWaitingToRetry();
    if (!waiting && m_countdownTimer) {
        m_scheduler.cancel(*m_countdownTimer);
        m_countdownTimer.reset();
    }
    if (waiting && !m_countdownTimer && retrySecondsLeft().value_or(0) > 0) {
        m_countdownTimer = m_scheduler.callAfter(1.0, this, [this] {
            m_countdownTimer.reset();
            publishUnavailability();
        });
    }
    std::optional<BackendUnavailability> now = unavailability();
    if (now == m_unavailability)
        return;
    m_unavailability = std::move(now);
    emit unavailabilityChanged();
}

void LocalBackend::noteState()
{
    emit modelStateChanged();
    publishUnavailability();
}

void LocalBackend::noteProgress(const ModelDownloadProgress &progress)
{
    if (!progress.isWaitingToRetry()) {
        m_retryWait.reset();
    } else if (!m_retryWait || m_retryWait->attempt != progress.attempt) {
        // The countdown ticks in step with the wait it counts.
        m_retryWait = RetryWait{progress.attempt, m_scheduler.now()};
        if (m_countdownTimer)
            m_scheduler.cancel(*std::exchange(m_countdownTimer, std::nullopt));
    }
    emit modelProgressChanged();
    publishUnavailability();
}

ModelPreparationSteps<std::shared_ptr<LanguageModelRuntime::Model>, std::shared_ptr<LanguageModelRuntime::Model>>
LocalBackend::preparationSteps()
{
    ModelPreparationSteps<std::shared_ptr<LanguageModelRuntime::Model>, std::shared_ptr<LanguageModelRuntime::Model>>
        steps;
    steps.modelsFolder = m_modelsFolder;
    // Measured over the model's own folder: the other models download into
    // the same models folder meanwhile. The progress keeps the folder's size
    // at the start, so the time left counts only this download's bytes.
    steps.meteredFolders = {ModelHubDownloader(m_modelsFolder, m_configuration.endpoint)
                                .snapshotFolder(m_configuration.repository)};
    // The runtime downloads and loads in one step, so a failed load is retried too.
    steps.download = [runtime = m_runtime, tokenizerLoader = m_tokenizerLoader, configuration = m_configuration,
                      folder = m_modelsFolder](const LanguageModelRuntime::ProgressHandler &report) {
        ModelHubDownloader downloader(folder, configuration.endpoint);
        return runtime->load(configuration, downloader, *tokenizerLoader, report);
    };
    steps.logRetry = [](int attempt, const QString &reason) {
        qCCritical(lcLocalBackend, "model download attempt %ld after: %s", long(attempt), qUtf8Printable(reason));
    };
    steps.logReady = [repository = m_configuration.repository] {
        qCInfo(lcLocalBackend, "local model ready: %s", qUtf8Printable(repository));
    };
    steps.logFailure = [](const QString &reason) {
        qCCritical(lcLocalBackend, "local model unavailable: %s", qUtf8Printable(reason));
    };
    return steps;
}

QCoro::Task<> LocalBackend::prepareModel()
{
    return m_prepared.prepare(preparationSteps(), m_scheduler);
}

void LocalBackend::touch()
{
    if (m_evictionTimer)
        m_scheduler.cancel(*m_evictionTimer);
    m_evictionTimer = m_scheduler.callAfter(releaseAfterSeconds, this, [this] {
        m_evictionTimer.reset();
        // The end of the use under way starts the count again.
        if (m_usesRunning == 0)
            unload();
    });
}

void LocalBackend::beginUse()
{
    ++m_usesRunning;
    touch();
}

void LocalBackend::endUse()
{
    m_usesRunning = std::max(m_usesRunning - 1, 0);
    touch();
}

void LocalBackend::unload()
{
    if (m_evictionTimer) {
        m_scheduler.cancel(*m_evictionTimer);
        m_evictionTimer.reset();
    }
    if (!m_prepared.loaded())
        return;
    m_prepared.release();
    qCInfo(lcLocalBackend, "local model unloaded to reclaim memory");
}

std::optional<QString> LocalBackend::instructions(const QList<ChatMessage> &messages)
{
    QStringList parts;
    for (const ChatMessage &message : messages) {
        if (message.role == ChatMessage::Role::system)
            parts << message.content;
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral("\n\n"));
}

std::optional<QList<ToolSpecification>> LocalBackend::toolSpec(const QList<MCPToolDefinition> &tools)
{
    return toolSpec(tools, true);
}

std::optional<QList<ToolSpecification>> LocalBackend::toolSpec(const QList<MCPToolDefinition> &tools, bool report)
{
    if (tools.isEmpty())
        return std::nullopt;
    QList<ToolSpecification> specifications;
    for (const MCPToolDefinition &tool : tools) {
        QJsonParseError error;
        const QJsonDocument schema = QJsonDocument::fromJson(tool.inputSchemaJSON, &error);
        if (error.error != QJsonParseError::NoError || !schema.isObject()) {
            if (report)
                qCCritical(lcLocalBackend, "tool %s has an unreadable schema", qUtf8Printable(tool.name));
            continue;
        }
        specifications.append({tool.name, tool.description, tool.inputSchemaJSON});
    }
    return specifications;
}

QString LocalBackend::prompt(const QList<ChatMessage> &messages)
{
    QStringList parts;
    for (const ChatMessage &message : messages) {
        switch (message.role) {
        case ChatMessage::Role::system: break;
        case ChatMessage::Role::user: parts << message.content; break;
        case ChatMessage::Role::assistant: parts << QStringLiteral("Assistant: ") + message.content; break;
        case ChatMessage::Role::tool: parts << QStringLiteral("Tool result: ") + message.content; break;
        }
    }
    return parts.join(QStringLiteral("\n\n"));
}

QString LocalBackend::argumentsJSON(const QList<QPair<QString, QJsonValue>> &arguments)
{
    // QJsonObject would sort the keys; the text is put together in order.
    const auto compact = [](const QJsonValue &value) -> std::optional<QString> {
        const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        if (array.size() < 2)
            return std::nullopt;
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    };
    QString text = QStringLiteral("{");
    for (const auto &[key, value] : arguments) {
        const auto name = compact(QJsonValue(key));
        const auto item = compact(value);
        if (!name || !item)
            return QStringLiteral("{}");
        if (text.size() > 1)
            text += ',';
        text += *name + ':' + *item;
    }
    return text + '}';
}

QCoro::AsyncGenerator<ChatStreamItem> LocalBackend::streamResponse(QList<ChatMessage> messages,
                                                                   QList<MCPToolDefinition> tools)
{
    return streamReporting(std::move(messages), std::move(tools), PromptProgressHandler());
}

QCoro::AsyncGenerator<ChatStreamItem> LocalBackend::streamReporting(QList<ChatMessage> messages,
                                                                    QList<MCPToolDefinition> tools,
                                                                    PromptProgressHandler onPromptRead)
{
    return generate(std::move(messages), std::move(tools), std::move(onPromptRead), m_settings);
}

QCoro::AsyncGenerator<ChatStreamItem> LocalBackend::streamLimited(QList<ChatMessage> messages,
                                                                  QList<MCPToolDefinition> tools, int maxNewTokens)
{
    GenerationSettings settings = m_settings;
    settings.maxNewTokens = std::max(1, maxNewTokens);
    return generate(std::move(messages), std::move(tools), PromptProgressHandler(), settings);
}

QCoro::AsyncGenerator<ChatStreamItem> LocalBackend::generate(QList<ChatMessage> messages,
                                                             QList<MCPToolDefinition> tools,
                                                             PromptProgressHandler onPromptRead,
                                                             GenerationSettings settings)
{
    std::shared_ptr<LanguageModelRuntime::Model> model = m_prepared.loaded();
    // A request never waits on a download under way or starts one over
    // after it failed: it says so at once. A released model is loaded again.
    std::optional<QString> unavailable = unavailableText(modelState(), modelProgress());
    if (!model && !unavailable) {
        co_await prepareModel();
        model = m_prepared.loaded();
        if (!model)
            unavailable = unavailableText(modelState(), modelProgress());
    }
    // g++ 12 mishandles temporaries in co_yield: every item is a named local.
    if (!model) {
        ChatStreamItem refusal = unavailable ? ChatBackendError::modelUnavailable(*unavailable)
                                             : ChatBackendError::notConfigured();
        co_yield refusal;
        co_return;
    }
    beginUse();
    // However the reading ends: to its end, stopped or dropped.
    struct UseEnds {
        QPointer<LocalBackend> backend;
        ~UseEnds()
        {
            if (backend)
                backend->endUse();
        }
    } useEnds{this};

    auto reply = std::make_shared<Reply>();
    m_replies.removeIf([](const std::weak_ptr<Reply> &weak) { return weak.expired(); });
    m_replies.append(reply);
    // A reader that stops reading cancels the generation.
    struct CancelOnExit {
        std::shared_ptr<Reply> reply;
        ~CancelOnExit()
        {
            reply->cancelled = true;
            reply->waiter = {};
        }
    } cancelOnExit{reply};

    // The request takes up what a running prewarm computes when it begins
    // the same way; otherwise the prewarm gives way at once.
    std::shared_ptr<Prewarm> prewarm = m_prewarm;
    if (prewarm && !prewarm->leadsTo(instructions(messages), tools, prompt(messages)))
        prewarm->cancelled = true;
    const bool reports = bool(onPromptRead);
    onThreadOfItsOwn([reply, model, prewarm, reports, instructions = instructions(messages),
                      tools = toolSpec(tools), prompt = prompt(messages), settings] {
        if (prewarm)
            prewarm->wait();
        try {
            auto session = model->openSession(instructions, settings, tools);
            if (reports)
                session->onPromptProgress = [&](int computed, int total) {
                    reply->pushPromptRead(total > 0 ? double(computed) / total : 1.0);
                };
            session->stream(
                prompt, [&](const LanguageModelEvent &event) { reply->push(event, std::nullopt, false); },
                reply->cancelled);
            reply->push(std::nullopt, std::nullopt, true);
        } catch (const LanguageModelRuntime::IncompleteReply &error) {
            // The reply itself is unusable: no engine failure, nothing unreachable.
            reply->push(std::nullopt, ChatBackendError::decoding(error.description()), true);
        } catch (const std::exception &error) {
            reply->push(std::nullopt, ChatBackendError::transport(describe(error)), true);
        }
    });

    for (;;) {
        QList<LanguageModelEvent> events;
        bool finished = false;
        std::optional<ChatBackendError> error;
        std::optional<double> promptRead;
        {
            QMutexLocker locker(&reply->lock);
            events.swap(reply->events);
            promptRead = std::exchange(reply->promptRead, std::nullopt);
            finished = reply->finished;
            error = reply->error;
        }
        if (promptRead && onPromptRead)
            onPromptRead(*promptRead);
        for (const LanguageModelEvent &event : events) {
            ChatStreamItem item;
            if (event.kind == LanguageModelEvent::Kind::text) {
                item = ChatResponseChunk::text(event.text);
            } else if (event.kind == LanguageModelEvent::Kind::toolCall) {
                const ToolCall call{Uuid::text(Uuid::fresh()), event.toolName, argumentsJSON(event.toolArguments)};
                item = ChatResponseChunk::call(call);
            } else {
                continue;
            }
            co_yield item;
        }
        if (finished) {
            ChatStreamItem last = ChatResponseChunk::final();
            if (error)
                last = *error;
            co_yield last;
            co_return;
        }
        // Every push queues a wake-up to this thread after its events are in,
        // so waiting here misses none.
        co_await reply->news();
    }
}


void LocalBackend::prewarm(QList<ChatMessage> messages, QList<MCPToolDefinition> tools)
{
    const std::shared_ptr<LanguageModelRuntime::Model> model = m_prepared.loaded();
    if (!model)
        return;
    // A session computing ahead will ask soon: the model stays for it.
    touch();
    if (m_prewarm && m_prewarm->extend(instructions(messages), tools, prompt(messages)))
        return;
    beginUse();
    auto job = std::make_shared<Prewarm>(instructions(messages), tools, prompt(messages));
    std::shared_ptr<Prewarm> previous = std::exchange(m_prewarm, job);
    // What it computed does not begin this one.
    if (previous)
        previous->cancelled = true;
    auto *ended = new QFutureWatcher<void>(this);
    connect(ended, &QFutureWatcher<void>::finished, this, [this, ended] {
        ended->deleteLater();
        endUse();
    });
    ended->setFuture(onThreadOfItsOwn([job, previous, model, specifications = toolSpec(tools, false),
                                       settings = m_settings] {
        // One at a time: the state each one keeps is the next one's start.
        // The request reports unreadable schemas; this one leaves them out quietly.
        if (previous)
            previous->wait();
        try {
            const auto session = model->openSession(job->instructions, settings, specifications);
            for (std::optional<QString> target = job->target(); target; target = job->next(*target)) {
                if (!job->cancelled)
                    session->prewarm(*target, job->cancelled, job->superseded);
            }
        } catch (const std::exception &error) {
            // Nothing is lost: the request computes it all itself.
            qCWarning(lcLocalBackend, "computing ahead failed: %s", qUtf8Printable(describe(error)));
        }
        job->finish();
    }));
}

void LocalBackend::stopPrewarm()
{
    if (m_prewarm)
        m_prewarm->cancelled = true;
}
