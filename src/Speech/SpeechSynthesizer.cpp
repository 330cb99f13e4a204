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
    : QObject(parent)
    , m_engine(std::move(engine))
    , m_scheduler(scheduler)
    , m_modelsFolder(std::move(modelsFolder))
{
    connect(&m_prepared, &ModelReadiness::stateChanged, this, &SpeechSynthesizer::modelStateChanged);
    connect(&m_prepared, &ModelReadiness::progressChanged, this, &SpeechSynthesizer::modelProgressChanged);
}

SpeechSynthesizer::~SpeechSynthesizer()
{
    if (m_speaking)
        *m_speaking = true;
    if (m_reader && m_isSpeaking)
        m_reader->stopPlayback();
}

void SpeechSynthesizer::speak(const QString &text, std::optional<QString> voiceIdentifier, Completion completion)
{
    const QString trimmed = Text::trimmed(text);
    if (trimmed.isEmpty()) {
        if (completion)
            completion();
        return;
    }
    // The engine's stand-in reads until the model is ready, and while the
    // model still computes a stopped reading (the end of a frame or of a
    // window's decoding, which cannot be cut short): the new reading would
    // wait for it. A reading the stand-in began goes on to its end. The
    // reading in progress is stopped first, so that it counts as stopped.
    cancel(false);
    const std::shared_ptr<Synthesizer> model = m_prepared.loaded() && modelState().isReady() ? m_prepared.loaded()
                                                                                             : nullptr;
    const std::shared_ptr<Synthesizer> standIn = m_engine->standIn();
    std::shared_ptr<Synthesizer> reader = model && (!standIn || !model->isFinishingAStoppedReading()) ? model : standIn;
    if (!reader) {
        qCCritical(lcSynthesizer, "speak requested before the voice model was ready");
        if (completion)
            completion();
        return;
    }

    const QString voice = voiceIdentifier.value_or(VoiceCatalog::defaultVoice);
    m_onFinish = std::move(completion);
    setSpeaking(true);
    auto cancelled = std::make_shared<bool>(false);
    m_speaking = cancelled;
    m_reader = reader;
    // Everything is in place before the reading starts: an engine that ends
    // at once finishes the reading from inside this call.
    fireAndForget(read(QPointer<SpeechSynthesizer>(this), std::move(reader), trimmed, voice, cancelled), lcSynthesizer);
}

QCoro::Task<> SpeechSynthesizer::read(QPointer<SpeechSynthesizer> self, std::shared_ptr<Synthesizer> tts, QString text,
                                      QString voice, std::shared_ptr<bool> cancelled)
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
    if (self)
        self->notePace(*tts);
    if (*cancelled || !self)
        co_return;
    self->finishedSpeaking();
}

void SpeechSynthesizer::notePace(const Synthesizer &reader)
{
    const std::optional<SpeechPace> pace = reader.pace();
    if (!pace)
        return;
    m_pace = pace;
    emit paceChanged();
}

void SpeechSynthesizer::finishedSpeaking()
{
    Completion completion = std::exchange(m_onFinish, nullptr);
    m_speaking.reset();
    m_reader.reset();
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
    if (const std::shared_ptr<Synthesizer> reader = std::exchange(m_reader, nullptr); reader && m_isSpeaking)
        reader->stopPlayback();
    setSpeaking(false);
    if (runCompletion && completion)
        completion();
}

ModelPreparationSteps<QString, std::shared_ptr<Synthesizer>> SpeechSynthesizer::preparationSteps()
{
    ModelPreparationSteps<QString, std::shared_ptr<Synthesizer>> steps;
    steps.modelsFolder = m_modelsFolder;
    const QString base = QDir(m_modelsFolder).absolutePath();
    steps.meteredFiles = m_engine->meteredFiles(base);
    steps.download = [engine = m_engine, base](const auto &report) { return engine->download(base, report); };
    steps.load = [engine = m_engine](const QString &modelFolder) { return engine->load(modelFolder); };
    steps.logRetry = [](int attempt, const QString &reason) {
        qCCritical(lcSynthesizer, "tts download attempt %d after: %s", attempt, qUtf8Printable(reason));
    };
    steps.logReady = [engine = m_engine] {
        qCInfo(lcSynthesizer, "tts ready, %s", qUtf8Printable(engine->displayName()));
    };
    steps.logFailure = [](const QString &reason) {
        qCCritical(lcSynthesizer, "tts unavailable: %s", qUtf8Printable(reason));
    };
    return steps;
}

QCoro::Task<> SpeechSynthesizer::prepareModel()
{
    return m_prepared.prepare(preparationSteps(), m_scheduler);
}

void SpeechSynthesizer::setSpeaking(bool speaking)
{
    if (m_isSpeaking == speaking)
        return;
    m_isSpeaking = speaking;
    emit isSpeakingChanged(speaking);
}
