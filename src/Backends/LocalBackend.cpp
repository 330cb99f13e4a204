/*
 * Runs the local model behind the chat backend interface. PreparedModel downloads and loads the
 * model. Each request runs a session on a thread of its own and is drained by a coroutine through
 * a shared GeneratedReply. A prewarm computes a prompt ahead in a PromptComputedAhead, which the
 * next request either waits for or cancels. Uses counted by beginUse and endUse, together with the
 * scheduler's eviction timer, decide when the model is released. Worker threads get their state
 * only through what their lambdas capture.
 */
#include "Backends/LocalBackend.h"

#include "Backends/GeneratedReply.h"
#include "Backends/LocalModelRequest.h"
#include "Backends/LocalModelTexts.h"
#include "Backends/PromptComputedAhead.h"
#include "Core/Log.h"
#include "Core/OffMainThread.h"
#include "Core/Uuid.h"
#include "ModelPreparation/ModelHubDownloader.h"
#include "Platform/EngineError.h"

#include <QFutureWatcher>
#include <QMutex>
#include <QPointer>
#include <QWaitCondition>

#include <coroutine>
#include <utility>

namespace {

QString describe(const std::exception &error)
{
    // Engine errors carry their own description; any other exception falls back to what().
    if (const auto *engine = dynamic_cast<const EngineError *>(&error))
        return engine->description();
    return QString::fromUtf8(error.what());
}

// Used when the constructor gets a null loader: every request for a tokenizer throws an
// EngineError naming the folder.
class NoTokenizerLoader final : public LanguageModelRuntime::TokenizerLoader {
public:
    std::shared_ptr<LanguageModelTokenizer> loadTokenizer(const QString &modelFolder) override
    {
        throw EngineError(QStringLiteral("No tokenizer can be read from %1.").arg(modelFolder));
    }
};

} // namespace

LanguageModelRuntime::ModelConfiguration LocalBackend::defaultConfiguration()
{
    // Aggregate-initialised in field order, ending with the hub client's public endpoint.
    return {QStringLiteral("unsloth/Qwen3.5-4B-GGUF"),
            QStringLiteral("main"),
            {QStringLiteral("*Q4_K_M.gguf")},
            QString::fromLatin1(ModelHubClient::publicEndpoint)};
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

// A null tokenizer loader is replaced, so m_tokenizerLoader is never null when preparationSteps
// dereferences it.
LocalBackend::LocalBackend(std::shared_ptr<LanguageModelRuntime> runtime, ModelHubClient::Factory hub,
                           Scheduler &scheduler, QString modelsFolder,
                           LanguageModelRuntime::ModelConfiguration configuration, GenerationSettings settings,
                           std::shared_ptr<LanguageModelRuntime::TokenizerLoader> tokenizerLoader, QObject *parent)
    : QObject(parent)
    , m_runtime(std::move(runtime))
    , m_hub(std::move(hub))
    , m_scheduler(scheduler)
    , m_modelsFolder(std::move(modelsFolder))
    , m_configuration(std::move(configuration))
    , m_settings(settings)
    , m_tokenizerLoader(tokenizerLoader ? std::move(tokenizerLoader) : std::make_shared<NoTokenizerLoader>())
{
    // Readiness changes are re-emitted as this backend's own signals, and each one refreshes the
    // published unavailability.
    connect(&m_prepared, &ModelReadiness::stateChanged, this, &LocalBackend::noteState);
    connect(&m_prepared, &ModelReadiness::progressChanged, this, &LocalBackend::noteProgress);
}

LocalBackend::~LocalBackend()
{
    // Both timers are cancelled first, so no callback captured with this runs after destruction.
    if (m_evictionTimer)
        m_scheduler.cancel(*m_evictionTimer);
    if (m_countdownTimer)
        m_scheduler.cancel(*m_countdownTimer);
    if (m_prewarm) {
        // The running prewarm is flagged and its end awaited before the backend goes.
        m_prewarm->cancelled = true;
        m_prewarm->wait();
    }
    // Generations still running stop within a token; none outlives the backend.
    for (const std::weak_ptr<GeneratedReply> &weak : m_replies) {
        // Only replies still alive are waited on. Each is cancelled, then its finished flag is
        // awaited under the reply's own lock.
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
    return LocalModelTexts::modelName();
}

QString LocalBackend::modelTitle()
{
    return LocalModelTexts::modelTitle();
}

std::optional<BackendUnavailability> LocalBackend::unavailability() const
{
    // No text means the backend can answer now. Otherwise the second field records whether the
    // model state is failed.
    const std::optional<QString> text =
        LocalModelTexts::unavailableText(modelState(), modelProgress(), retrySecondsLeft());
    if (!text)
        return std::nullopt;
    return BackendUnavailability{*text, modelState().isFailed()};
}

std::optional<double> LocalBackend::retrySecondsLeft() const
{
    // Defined only while progress reports a retry wait and its start has been noted. For example,
    // a 30 s wait noted 12 s ago gives 18.
    if (!modelProgress().isWaitingToRetry() || !m_retryWait)
        return std::nullopt;
    return modelProgress().retryWait - (m_scheduler.now() - m_retryWait->since);
}

void LocalBackend::publishUnavailability()
{
    // The once-a-second tick runs only while preparing and waiting to retry with time left. It
    // re-arms itself by calling back here, and stops once the seconds left reach zero or the wait
    // ends.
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
    // The signal fires only on a real change, so calls that leave the value equal stay silent.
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
    // A new attempt number restarts the wait at now and drops the running tick, so
    // publishUnavailability re-arms it. The same attempt reported again keeps both.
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
    // Measured over the model's own files: the other models download into
    // the same models folder meanwhile. The progress keeps their size at the
    // start, so the time left counts only this download's bytes.
    steps.meteredFiles = {ModelHubDownloader(m_hub, m_modelsFolder, m_configuration.endpoint)
                              .snapshotFiles(m_configuration.repository, m_configuration.filePatterns)};
    // The runtime downloads and loads in one step, so a failed load is retried too.
    steps.download = [runtime = m_runtime, hub = m_hub, tokenizerLoader = m_tokenizerLoader,
                      configuration = m_configuration,
                      folder = m_modelsFolder](const LanguageModelRuntime::ProgressHandler &report) {
        // The lambda captures copies of runtime, hub, loader, configuration and folder, none of
        // them through this.
        ModelHubDownloader downloader(hub, folder, configuration.endpoint);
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
    // State and progress from this preparation come back through the connections made in the
    // constructor.
    return m_prepared.prepare(preparationSteps(), m_scheduler);
}

void LocalBackend::touch()
{
    // Each touch restarts the 300 s release countdown from now. If the timer fires while a use is
    // running, nothing is released.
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
    // Clamped at zero so an unmatched endUse cannot drive the count negative.
    m_usesRunning = std::max(m_usesRunning - 1, 0);
    touch();
}

void LocalBackend::unload()
{
    if (m_evictionTimer) {
        m_scheduler.cancel(*m_evictionTimer);
        m_evictionTimer.reset();
    }
    // With no model loaded there is nothing to release, but the eviction timer is still cleared
    // first.
    if (!m_prepared.loaded())
        return;
    m_prepared.release();
    qCInfo(lcLocalBackend, "local model unloaded to reclaim memory");
}

QCoro::AsyncGenerator<ChatStreamItem> LocalBackend::stream(ChatRequest request)
{
    GenerationSettings settings = m_settings;
    // A requested limit of zero or less is raised to one token.
    if (request.maxNewTokens)
        settings.maxNewTokens = std::max(1, *request.maxNewTokens);
    return generate(std::move(request.messages), std::move(request.tools), std::move(request.onPromptRead), settings);
}

QCoro::AsyncGenerator<ChatStreamItem> LocalBackend::generate(QList<ChatMessage> messages,
                                                             QList<MCPToolDefinition> tools,
                                                             PromptProgressHandler onPromptRead,
                                                             GenerationSettings settings)
{
    std::shared_ptr<LanguageModelRuntime::Model> model = m_prepared.loaded();
    // A request never waits on a download under way or starts one over
    // after it failed: it says so at once. A released model is loaded again.
    std::optional<QString> unavailable = LocalModelTexts::unavailableText(modelState(), modelProgress());
    // Preparation is awaited in place. If it still yields no model, the text is read again from
    // the state that preparation left behind.
    if (!model && !unavailable) {
        co_await prepareModel();
        model = m_prepared.loaded();
        if (!model)
            unavailable = LocalModelTexts::unavailableText(modelState(), modelProgress());
    }
    // g++ 12 mishandles temporaries in co_yield: every item is a named local.
    if (!model) {
        // Without any unavailable text, the refusal reports the backend as not configured.
        ChatStreamItem refusal = unavailable ? ChatBackendError::modelUnavailable(*unavailable)
                                             : ChatBackendError::notConfigured();
        co_yield refusal;
        co_return;
    }
    // Counted as a use before any wait on the reply, so the eviction timer cannot release the
    // model while this stream runs.
    beginUse();
    // However the reading ends: to its end, stopped or dropped.
    struct UseEnds {
        // QPointer covers a generator destroyed after the backend, in which case endUse is
        // skipped.
        QPointer<LocalBackend> backend;
        ~UseEnds()
        {
            if (backend)
                backend->endUse();
        }
    } useEnds{this};

    auto reply = std::make_shared<GeneratedReply>();
    // Expired entries are pruned on each request, so the list the destructor walks holds only
    // replies that may still be running.
    m_replies.removeIf([](const std::weak_ptr<GeneratedReply> &weak) { return weak.expired(); });
    m_replies.append(reply);
    // A reader that stops reading cancels the generation.
    struct CancelOnExit {
        std::shared_ptr<GeneratedReply> reply;
        ~CancelOnExit()
        {
            // Setting cancelled stops the thread's stream loop. Clearing waiter keeps a later
            // queued wake from resuming this finished coroutine.
            reply->cancelled = true;
            reply->waiter = {};
        }
    } cancelOnExit{reply};

    // The request takes up what a running prewarm computes when it begins
    // the same way; otherwise the prewarm gives way at once.
    std::optional<QString> instructions = LocalModelRequest::instructions(messages);
    QString prompt = LocalModelRequest::prompt(messages);
    std::shared_ptr<PromptComputedAhead> prewarm = m_prewarm;
    // A prewarm headed elsewhere is cancelled now, while one leading to this request is waited for
    // on the worker thread.
    if (prewarm && !prewarm->leadsTo(instructions, tools, prompt))
        prewarm->cancelled = true;
    // Only a bool crosses to the thread; the handler itself is called on the main thread by the
    // drain loop below.
    const bool reports = bool(onPromptRead);
    onThreadOfItsOwn([reply, model, prewarm, reports, instructions = std::move(instructions),
                      tools = LocalModelRequest::toolSpecifications(tools, true), prompt = std::move(prompt),
                      settings] {
        if (prewarm)
            prewarm->wait();
        try {
            // The session callbacks capture the reply by reference. They run only inside stream on
            // this thread, while the lambda's copy is alive.
            auto session = model->openSession(instructions, settings, tools);
            if (reports)
                session->onPromptProgress = [&](int computed, int total) {
                    // For example, 256 of 1024 tokens computed gives 0.25; a total of zero is
                    // reported as 1.0.
                    reply->pushPromptRead(total > 0 ? double(computed) / total : 1.0);
                };
            session->stream(
                prompt, [&](const LanguageModelEvent &event) { reply->push(event, std::nullopt, false); },
                reply->cancelled);
            // The end is marked after all events. A thrown std::exception also ends the reply
            // below, with an error, so the destructor's wait returns.
            reply->push(std::nullopt, std::nullopt, true);
        } catch (const LanguageModelRuntime::IncompleteReply &error) {
            // The reply itself is unusable: no engine failure, nothing unreachable.
            reply->push(std::nullopt, ChatBackendError::decoding(error.description()), true);
        } catch (const std::exception &error) {
            reply->push(std::nullopt, ChatBackendError::transport(describe(error)), true);
        }
    });

    // Each pass takes everything pushed so far under one lock, then yields outside it, so the
    // reader never blocks the generation thread.
    for (;;) {
        QList<LanguageModelEvent> events;
        bool finished = false;
        std::optional<ChatBackendError> error;
        std::optional<double> promptRead;
        {
            QMutexLocker locker(&reply->lock);
            events.swap(reply->events);
            // Only the latest share survives, so several progress pushes between passes are
            // reported once.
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
                // Each tool call gets a fresh id, and its arguments are rendered in the order the
                // model gave them.
                const ToolCall call{Uuid::text(Uuid::fresh()), event.toolName,
                                    LocalModelRequest::argumentsJSON(event.toolArguments)};
                item = ChatResponseChunk::call(call);
            } else {
                // Events of any other kind are dropped.
                continue;
            }
            co_yield item;
        }
        if (finished) {
            // All events pushed before the end were yielded above, so the final chunk or the error
            // always comes last.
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
    // Without a loaded model nothing is computed ahead and no load is started.
    const std::shared_ptr<LanguageModelRuntime::Model> model = m_prepared.loaded();
    if (!model)
        return;
    // A session computing ahead will ask soon: the model stays for it.
    touch();
    std::optional<QString> instructions = LocalModelRequest::instructions(messages);
    QString prompt = LocalModelRequest::prompt(messages);
    // A prompt that extends the running job only moves its target on, and no new thread starts.
    if (m_prewarm && m_prewarm->extend(instructions, tools, prompt))
        return;
    // Matched by the endUse in the watcher's finished handler.
    beginUse();
    auto job = std::make_shared<PromptComputedAhead>(std::move(instructions), tools, std::move(prompt));
    std::shared_ptr<PromptComputedAhead> previous = std::exchange(m_prewarm, job);
    // What it computed does not begin this one.
    if (previous)
        previous->cancelled = true;
    // Parented to the backend and deleted later from its own finished handler.
    auto *ended = new QFutureWatcher<void>(this);
    connect(ended, &QFutureWatcher<void>::finished, this, [this, ended] {
        ended->deleteLater();
        endUse();
    });
    ended->setFuture(
        onThreadOfItsOwn([job, previous, model, specifications = LocalModelRequest::toolSpecifications(tools, false),
                          settings = m_settings] {
            // One at a time: the state each one keeps is the next one's start.
            // The request reports unreadable schemas; this one leaves them out quietly.
            if (previous)
                previous->wait();
            try {
                const auto session = model->openSession(job->instructions, settings, specifications);
                // Visits the job's targets until next gives none. Once the job is cancelled, the
                // remaining targets are walked without computing.
                for (std::optional<QString> target = job->target(); target; target = job->next(*target)) {
                    if (!job->cancelled)
                        session->prewarm(*target, job->cancelled, job->superseded);
                }
            } catch (const std::exception &error) {
                // Nothing is lost: the request computes it all itself.
                qCWarning(lcLocalBackend, "computing ahead failed: %s", qUtf8Printable(describe(error)));
            }
            // Reached after success or a caught error alike, so anything waiting on this job is
            // released.
            job->finish();
        }));
}

void LocalBackend::stopPrewarm()
{
    // Only flags the job. Its thread stops computing, and the use ends when the watcher reports it
    // finished.
    if (m_prewarm)
        m_prewarm->cancelled = true;
}
