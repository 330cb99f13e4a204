#pragma once

#include "Backends/ChatBackend.h"
#include "Core/Scheduler.h"
#include "ModelPreparation/ModelDownloadProgress.h"
#include "ModelPreparation/ModelPreparationSteps.h"
#include "ModelPreparation/ModelState.h"
#include "ModelPreparation/PreparedModel.h"
#include "Platform/LanguageModelRuntime.h"
#include "Platform/ModelHubClient.h"

#include <QObject>

#include <memory>
#include <optional>

class GeneratedReply;
class PromptComputedAhead;

// The language model on this computer: downloads it once into the models
// folder, loads it, answers conversations as streams of chunks and releases
// it 300 s after its last use ended: a request, or the computing ahead of a
// running session (the next request loads it again).
// Main thread; the generation itself runs on threads of its own.
class LocalBackend final : public QObject, public ChatBackend {
    Q_OBJECT
    Q_PROPERTY(ModelState modelState READ modelState NOTIFY modelStateChanged)
    Q_PROPERTY(ModelDownloadProgress modelProgress READ modelProgress NOTIFY modelProgressChanged)
    Q_PROPERTY(QString modelName READ modelName CONSTANT)
    Q_PROPERTY(std::optional<BackendUnavailability> unavailability READ unavailability NOTIFY unavailabilityChanged)

public:
    static constexpr double releaseAfterSeconds = 300;

    // Where the model comes from: one value, on the public hub.
    static LanguageModelRuntime::ModelConfiguration defaultConfiguration();
    // The same for every request: temperature 0.6, top-p 1, top-k and min-p
    // off, prompt steps of 512 tokens.
    static GenerationSettings generationSettings();

    // Any runtime, scheduler, models folder and configuration; the model is
    // downloaded with the clients `hub` makes at the configuration's
    // endpoint, and the runtime's loads are handed `tokenizerLoader`, or one
    // that has no tokenizer to offer when null (enough for a runtime that
    // reads none). Loads nothing yet.
    LocalBackend(std::shared_ptr<LanguageModelRuntime> runtime, ModelHubClient::Factory hub, Scheduler &scheduler,
                 QString modelsFolder, LanguageModelRuntime::ModelConfiguration configuration,
                 GenerationSettings settings = generationSettings(),
                 std::shared_ptr<LanguageModelRuntime::TokenizerLoader> tokenizerLoader = nullptr,
                 QObject *parent = nullptr);
    ~LocalBackend() override;

    QString label() const override;
    // How notices name the model (LocalModelTexts).
    static QString modelName();
    static QString modelTitle();
    ModelState modelState() const { return m_prepared.state(); }
    ModelDownloadProgress modelProgress() const { return m_prepared.progress(); }
    bool isModelLoaded() const { return bool(m_prepared.loaded()); }

    QCoro::Task<> prepareModel() override;
    // A cut reply is cut after at least one token.
    QCoro::AsyncGenerator<ChatStreamItem> stream(ChatRequest request) override;
    // Only on a loaded model, one at a time: one whose prompt continues the
    // running one's moves that one's target on, any other stops it. It
    // counts as use of the model for its release, from its call until it
    // ends. A request waits for the running one when it continues it, and
    // stops it otherwise.
    void prewarm(QList<ChatMessage> messages, QList<MCPToolDefinition> tools) override;
    void stopPrewarm() override;

    // Why a request cannot be answered now (LocalModelTexts), its countdown
    // running on the backend's scheduler; announced by unavailabilityChanged
    // at each change, once a second while a retry waits.
    std::optional<BackendUnavailability> unavailability() const override;

signals:
    void modelStateChanged();
    void modelProgressChanged();
    void unavailabilityChanged();

private:
    ModelPreparationSteps<std::shared_ptr<LanguageModelRuntime::Model>, std::shared_ptr<LanguageModelRuntime::Model>>
    preparationSteps();
    void touch();
    // A request or a computing ahead: the model is not released while one
    // runs, and the release is counted from the end of the last one.
    void beginUse();
    void endUse();
    void unload();
    void noteState();
    void noteProgress(const ModelDownloadProgress &progress);
    void publishUnavailability();
    std::optional<double> retrySecondsLeft() const;
    QCoro::AsyncGenerator<ChatStreamItem> generate(QList<ChatMessage> messages, QList<MCPToolDefinition> tools,
                                                   PromptProgressHandler onPromptRead, GenerationSettings settings);

    std::shared_ptr<LanguageModelRuntime> m_runtime;
    const ModelHubClient::Factory m_hub;
    Scheduler &m_scheduler;
    const QString m_modelsFolder;
    const LanguageModelRuntime::ModelConfiguration m_configuration;
    const GenerationSettings m_settings;
    const std::shared_ptr<LanguageModelRuntime::TokenizerLoader> m_tokenizerLoader;

    PreparedModel<std::shared_ptr<LanguageModelRuntime::Model>> m_prepared;
    std::optional<Scheduler::TimerId> m_evictionTimer;
    int m_usesRunning = 0;
    // The retry wait now shown: its attempt, when it began, and the tick
    // that counts it down.
    struct RetryWait {
        int attempt = 0;
        Instant since;
    };
    std::optional<RetryWait> m_retryWait;
    std::optional<Scheduler::TimerId> m_countdownTimer;
    std::optional<BackendUnavailability> m_unavailability;
    QList<std::weak_ptr<GeneratedReply>> m_replies;
    std::shared_ptr<PromptComputedAhead> m_prewarm;
};
