#include "Speech/SpeechSynthesizer.h"

#include "Core/FireAndForget.h"
#include "Core/Log.h"
#include "Core/Text.h"
#include "ModelPreparation/ModelPreparation.h"
#include "Speech/VoiceCatalog.h"

#include <QDir>
#include <QPointer>

SpeechSynthesizer::SpeechSynthesizer(std::shared_ptr<SynthesisEngine> engine, Scheduler &scheduler,
                                     QString modelsFolder, QObject *parent)
    : QObject(parent), m_engine(std::move(engine)), m_scheduler(scheduler), m_modelsFolder(std::move(modelsFolder))
{
}

SpeechSynthesizer::~SpeechSynthesizer()
{
    if (m_speaking)
        *m_speaking = true;
    if (m_tts && m_isSpeaking)
        m_tts->stopPlayback();
}

void SpeechSynthesizer::speak(const QString &text, std::optional<QString> voiceIdentifier, Completion completion)
{
    const QString trimmed = Text::trimmed(text);
    if (trimmed.isEmpty()) {
        if (completion)
            completion();
        return;
    }
    if (!m_tts || !m_modelState.isReady()) {
        qCCritical(lcSynthesizer, "speak requested before the voice model was ready");
        if (completion)
            completion();
        return;
    }
    cancel(false);

    const QString voice = voiceIdentifier.value_or(VoiceCatalog::defaultVoice);
    m_onFinish = std::move(completion);
    setSpeaking(true);
    auto cancelled = std::make_shared<bool>(false);
    m_speaking = cancelled;
    // Everything is in place before the reading starts: an engine that ends
    // at once finishes the reading from inside this call.
    fireAndForget(read(QPointer<SpeechSynthesizer>(this), m_tts, trimmed, voice, cancelled), lcSynthesizer);
}

QCoro::Task<> SpeechSynthesizer::read(QPointer<SpeechSynthesizer> self, std::shared_ptr<Synthesizer> tts,
                                      QString text, QString voice, std::shared_ptr<bool> cancelled)
{
    QCoro::Task<> speaking = tts->speak(text, voice);
    std::optional<std::string> failure;
    try {
        co_await std::move(speaking);
    } catch (const std::exception &error) {
        failure = error.what();
    }
    if (failure)
        qCCritical(lcSynthesizer, "speech failed: %s", failure->c_str());
    if (*cancelled || !self)
        co_return;
    self->finishedSpeaking();
}

void SpeechSynthesizer::finishedSpeaking()
{
    Completion completion = std::exchange(m_onFinish, nullptr);
    m_speaking.reset();
    setSpeaking(false);
    if (completion)
        completion();
}

void SpeechSynthesizer::cancel(bool runCompletion)
{
    Completion completion = std::exchange(m_onFinish, nullptr);
    if (m_speaking) {
        *m_speaking = true;
        m_speaking.reset();
    }
    // Stopped here, not in a later event: a reading that starts right after
    // this call must not be stopped by it. stopPlayback() does not wait.
    if (m_tts && m_isSpeaking)
        m_tts->stopPlayback();
    setSpeaking(false);
    if (runCompletion && completion)
        completion();
}

ModelPreparationSteps<QString, std::shared_ptr<Synthesizer>> SpeechSynthesizer::preparationSteps()
{
    ModelPreparationSteps<QString, std::shared_ptr<Synthesizer>> steps;
    steps.modelsFolder = m_modelsFolder;
    steps.meteredFolder = m_modelsFolder;
    const QString base = QDir(m_modelsFolder).absolutePath();
    steps.download = [engine = m_engine, base](const auto &report) { return engine->download(base, report); };
    steps.load = [engine = m_engine](const QString &modelFolder) { return engine->load(modelFolder); };
    steps.logRetry = [](int attempt, const QString &reason) {
        qCCritical(lcSynthesizer, "tts download attempt %d after: %s", attempt, qUtf8Printable(reason));
    };
    steps.publish = [self = QPointer<SpeechSynthesizer>(this)](const ModelDownloadProgress &progress) {
        if (self)
            self->setModelProgress(progress);
    };
    return steps;
}

QCoro::Task<> SpeechSynthesizer::prepareModel()
{
    if (m_modelState.isReady() || m_modelState.isPreparing())
        co_return;
    setModelState(ModelState::preparing());

    QPointer<SpeechSynthesizer> self(this);
    QCoro::Task<ModelPreparationOutcome<std::shared_ptr<Synthesizer>>> preparing =
        ModelPreparation::prepare(preparationSteps(), m_scheduler);
    ModelPreparationOutcome<std::shared_ptr<Synthesizer>> outcome = co_await std::move(preparing);
    if (!self)
        co_return;
    if (outcome.loaded) {
        m_tts = std::move(outcome.loaded);
        setModelState(ModelState::ready());
        qCInfo(lcSynthesizer, "tts ready, %s", qUtf8Printable(m_engine->displayName()));
        co_return;
    }
    m_tts.reset();
    setModelState(ModelState::failed(outcome.failure));
    qCCritical(lcSynthesizer, "tts unavailable: %s", qUtf8Printable(outcome.failure));
}

void SpeechSynthesizer::setSpeaking(bool speaking)
{
    if (m_isSpeaking == speaking)
        return;
    m_isSpeaking = speaking;
    emit isSpeakingChanged(speaking);
}

void SpeechSynthesizer::setModelState(ModelState state)
{
    if (m_modelState == state)
        return;
    m_modelState = std::move(state);
    emit modelStateChanged(m_modelState);
}

void SpeechSynthesizer::setModelProgress(const ModelDownloadProgress &progress)
{
    if (m_modelProgress == progress)
        return;
    m_modelProgress = progress;
    emit modelProgressChanged(m_modelProgress);
}
