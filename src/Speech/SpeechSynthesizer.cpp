#include "Speech/SpeechSynthesizer.h"

#include "Core/Log.h"
#include "Core/Text.h"
#include "Platform/BackgroundWork.h"
#include "Platform/ESpeak/ESpeakEngine.h"
#include "Platform/EngineError.h"
#include "Platform/QtAudio/QtAudioOutput.h"
#include "Speech/DownloadMeter.h"
#include "Speech/DownloadRetries.h"
#include "Speech/ModelsFolder.h"
#include "Speech/VoiceCatalog.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

SpeechSynthesizer::SpeechSynthesizer(QObject *parent)
    : SpeechSynthesizer(std::make_shared<ESpeakEngine>(std::make_shared<QtAudioOutput>()), Scheduler::system(),
                        ModelsFolder::path(), parent)
{
}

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
    read(QPointer<SpeechSynthesizer>(this), m_tts, trimmed, voice, cancelled);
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

namespace {

QCoro::Task<std::shared_ptr<Synthesizer>> downloadAndLoad(std::shared_ptr<SynthesisEngine> engine, QString folder,
                                                          Scheduler *scheduler,
                                                          std::function<void(const ModelDownloadProgress &)> publish)
{
    if (!QDir().mkpath(folder))
        throw EngineError(QStringLiteral("Could not create the models folder %1.").arg(folder));

    auto meter = std::make_shared<DownloadMeter>(folder);
    std::function<void(const EngineDownloadProgress &)> report =
        [meter, scheduler, publish](const EngineDownloadProgress &engineProgress) {
            const ModelDownloadProgress snapshot = meter->sample(engineProgress, scheduler->now());
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [publish, snapshot] { publish(snapshot); }, Qt::QueuedConnection);
        };
    const QString base = QDir(folder).absolutePath();
    // Named, not temporaries: g++ 12 destroys temporaries in the arguments
    // of an awaited coroutine call twice.
    std::function<void(int, const std::exception &)> onRetry = [meter, publish](int attempt,
                                                                                const std::exception &error) {
        const ModelDownloadProgress waiting =
            meter->retrying(attempt, downloadRetryWait(attempt - 1), QString::fromUtf8(error.what()));
        qCCritical(lcSynthesizer, "tts download attempt %d after: %s", attempt, error.what());
        // Queued behind the failed attempt's own reports.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [publish, waiting] { publish(waiting); }, Qt::QueuedConnection);
    };
    std::function<QCoro::Task<QString>()> download = [engine, base, report]() {
        return runInBackground<QString>([engine, base, report] { return engine->download(base, report); });
    };
    QCoro::Task<QString> downloading = withDownloadRetries<QString>(*scheduler, std::move(onRetry), std::move(download));
    const QString modelFolder = co_await std::move(downloading);

    publish(ModelDownloadProgress{.fraction = 1});

    std::function<std::shared_ptr<Synthesizer>()> load = [engine, modelFolder] { return engine->load(modelFolder); };
    QCoro::Task<std::shared_ptr<Synthesizer>> loading = runInBackground<std::shared_ptr<Synthesizer>>(std::move(load));
    co_return co_await std::move(loading);
}

} // namespace

QCoro::Task<> SpeechSynthesizer::prepareModel()
{
    if (m_modelState.isReady() || m_modelState.isPreparing())
        co_return;
    setModelState(ModelState::preparing());

    QPointer<SpeechSynthesizer> self(this);
    std::function<void(const ModelDownloadProgress &)> publish = [self](const ModelDownloadProgress &progress) {
        if (self)
            self->setModelProgress(progress);
    };
    QCoro::Task<std::shared_ptr<Synthesizer>> preparing =
        downloadAndLoad(m_engine, m_modelsFolder, &m_scheduler, std::move(publish));
    std::shared_ptr<Synthesizer> loaded;
    QString failure;
    try {
        loaded = co_await std::move(preparing);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (loaded) {
        m_tts = std::move(loaded);
        setModelState(ModelState::ready());
        qCInfo(lcSynthesizer, "tts ready, %s", qUtf8Printable(m_engine->displayName()));
        co_return;
    }
    m_tts.reset();
    setModelState(ModelState::failed(failure));
    qCCritical(lcSynthesizer, "tts unavailable: %s", qUtf8Printable(failure));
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
