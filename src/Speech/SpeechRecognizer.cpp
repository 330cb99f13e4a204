/*
 * Buffers microphone audio, turns it into text and makes the speech model ready. append() puts
 * audio into the bounded sample buffer, converting it to 16 kHz mono through a locked resampler
 * when needed. finishUtterance() empties that buffer, skips short audio or audio heard before the
 * model is ready, and transcribes the rest off the main thread. prepare() passes the preparation
 * object a set of engine-bound download and load steps, and that object's state and progress
 * signals are relayed as this recognizer's own.
 */
#include "Speech/SpeechRecognizer.h"

#include "Core/Log.h"
#include "Core/OffMainThread.h"
#include "Core/Text.h"
#include "ModelPreparation/ModelPreparation.h"
#include "Speech/SilenceTrimmer.h"

#include <QDir>
#include <QMutexLocker>

SpeechRecognizer::SpeechRecognizer(std::shared_ptr<RecognizerEngine> engine, Scheduler &scheduler, QString modelsFolder,
                                   std::optional<QString> model, QObject *parent)
    : QObject(parent)
    , m_engine(std::move(engine))
    , m_scheduler(scheduler)
    , m_modelsFolder(std::move(modelsFolder))
    , m_model(std::move(model))
{
    connect(&m_prepared, &ModelReadiness::stateChanged, this, &SpeechRecognizer::stateChanged);
    connect(&m_prepared, &ModelReadiness::progressChanged, this, &SpeechRecognizer::progressChanged);
}

QString SpeechRecognizer::modelName() const
{
    return m_model.value_or(m_engine->defaultVariant());
}

void SpeechRecognizer::append(const AudioBuffer &audio)
{
    // Fast path: audio already at 16 kHz mono goes straight into the buffer without taking the
    // resampler lock.
    if (audio.sampleRate == sampleRate && audio.channelCount() == 1) {
        m_buffer.append(audio.channels.front());
        return;
    }
    std::optional<AudioBuffer> converted;
    {
        // The lock is held only for the conversion, not for the buffer append that follows.
        QMutexLocker locker(&m_resamplerLock);
        converted = m_resampler.convert(audio);
    }
    // A failed conversion, or a result that is not mono, is dropped without notice.
    if (converted && converted->channelCount() == 1)
        m_buffer.append(converted->channels.front());
}

QCoro::Task<QString> SpeechRecognizer::finishUtterance()
{
    // Taking clears the buffer first, so audio rejected below is discarded too.
    std::vector<float> samples = m_buffer.take();
    if (samples.empty())
        co_return QString();
    const double seconds = double(samples.size()) / sampleRate;
    // The length must exceed 0.3 s: 4800 samples give exactly 0.3 s and yield "".
    if (!m_prepared.loaded() || !state().isReady() || !(seconds > minimumUtteranceSeconds))
        co_return QString();
    if (m_engine->inventsTextInSilence()) {
        samples = SilenceTrimmer::trimmed(samples);
        if (samples.empty())
            co_return QString(); // no voice at all: nothing to hear but what it would invent
    }

    // The transcription owns the recognizer and the samples, so it can end
    // safely whatever happens to this object meanwhile.
    std::shared_ptr<Recognizer> recognizer = m_prepared.loaded();
    QStringList texts;
    std::function<QStringList()> work = [recognizer, samples = std::move(samples)] {
        return recognizer->transcribe(samples);
    };
    QCoro::Task<QStringList> transcribing = awaitOffMainThread(std::move(work));
    // A thrown transcription error is logged and treated as no text.
    try {
        texts = co_await std::move(transcribing);
    } catch (const std::exception &error) {
        qCCritical(lcWhisper, "transcription failed: %s", error.what());
        texts.clear();
    }
    // An empty list joins to "", so a failure and silence both give "".
    co_return Text::trimmed(texts.join(QLatin1Char(' ')));
}

ModelPreparationSteps<QString, std::shared_ptr<Recognizer>> SpeechRecognizer::preparationSteps()
{
    ModelPreparationSteps<QString, std::shared_ptr<Recognizer>> steps;
    steps.modelsFolder = m_modelsFolder;
    const QString base = QDir(m_modelsFolder).absolutePath();
    const QString name = modelName();
    steps.meteredFiles = m_engine->meteredFiles(name, base);
    // Each step captures the engine pointer and the name by value.
    steps.download = [engine = m_engine, name, base](const auto &report) {
        return engine->download(name, base, report);
    };
    steps.load = [engine = m_engine, name](const QString &modelFolder) { return engine->load(name, modelFolder); };
    steps.logRetry = [](int attempt, const QString &reason) {
        qCCritical(lcWhisper, "download attempt %d after: %s", attempt, qUtf8Printable(reason));
    };
    steps.logReady = [name] { qCInfo(lcWhisper, "whisper ready, model %s", qUtf8Printable(name)); };
    steps.logFailure = [](const QString &reason) {
        qCCritical(lcWhisper, "whisper unavailable: %s", qUtf8Printable(reason));
    };
    return steps;
}

QCoro::Task<> SpeechRecognizer::prepare()
{
    return m_prepared.prepare(preparationSteps(), m_scheduler);
}
