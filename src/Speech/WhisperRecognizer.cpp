/*
 * Turns captured audio into text with a downloadable speech model. append() gathers mono samples
 * at the recognizer's rate and converts other formats through one shared resampler under a lock.
 * prepare() makes the model folder, runs the download with retries and then the load off the
 * calling coroutine, and queues progress reports to the application object's thread. It ends in a
 * ready or failed state. finishUtterance() takes everything gathered and transcribes it in the
 * background. It gives an empty string when no model is loaded or the audio is too short, silent
 * or fails.
 */
#include "Speech/WhisperRecognizer.h"

#include "Core/Log.h"
#include "Core/Text.h"
#include "Platform/EngineError.h"
#include "Platform/BackgroundWork.h"
#include "Speech/DownloadMeter.h"
#include "Speech/DownloadRetries.h"
#include "Speech/ModelsFolder.h"
#include "Speech/RecognizerEngineChoice.h"
#include "Speech/SilenceTrimmer.h"

#include <QDir>
#include <QMutexLocker>
#include <QPointer>

// Takes the engine chosen from the environment, the system scheduler and the default models
// folder. With no model override, the engine's default variant is used.
WhisperRecognizer::WhisperRecognizer(QObject *parent)
    : WhisperRecognizer(RecognizerEngineChoice::fromEnvironment(), Scheduler::system(), ModelsFolder::path(),
                        std::nullopt, parent)
{
}

WhisperRecognizer::WhisperRecognizer(std::shared_ptr<RecognizerEngine> engine, Scheduler &scheduler,
                                     QString modelsFolder, std::optional<QString> model, QObject *parent)
    : QObject(parent), m_engine(std::move(engine)), m_scheduler(scheduler), m_modelsFolder(std::move(modelsFolder)),
      m_model(std::move(model))
{
}

QString WhisperRecognizer::modelName() const
{
    return m_model.value_or(m_engine->defaultVariant());
}

void WhisperRecognizer::append(const AudioBuffer &audio)
{
    // Audio already at the target rate and in one channel is appended as is, with no conversion.
    if (audio.sampleRate == sampleRate && audio.channelCount() == 1) {
        m_buffer.append(audio.channels.front());
        return;
    }
    std::optional<AudioBuffer> converted;
    {
        // Conversions through the one resampler are serialized by this lock, and the append
        // happens after it is released.
        QMutexLocker locker(&m_resamplerLock);
        converted = m_resampler.convert(audio);
    }
    // A conversion that yields nothing, or more than one channel, is dropped without notice.
    if (converted && converted->channelCount() == 1)
        m_buffer.append(converted->channels.front());
}

QCoro::Task<QString> WhisperRecognizer::finishUtterance()
{
    // take() empties the buffer before any check, so audio skipped below is discarded, and the
    // next utterance starts from nothing.
    std::vector<float> samples = m_buffer.take();
    if (samples.empty())
        co_return QString();
    const double seconds = double(samples.size()) / sampleRate;
    // Written as !(seconds > minimum), so an utterance of exactly the minimum length is rejected
    // as well. At a rate of 16000, 8000 samples are 0.5 seconds.
    if (!m_whisper || !m_state.isReady() || !(seconds > minimumUtteranceSeconds))
        co_return QString();
    // For engines that report inventing text in silence, the samples are first passed through
    // SilenceTrimmer.
    if (m_engine->inventsTextInSilence()) {
        samples = SilenceTrimmer::trimmed(samples);
        if (samples.empty())
            co_return QString(); // no voice at all: nothing to hear but what it would invent
    }

    // The transcription owns the recognizer and the samples, so it can end
    // safely whatever happens to this object meanwhile.
    std::shared_ptr<Recognizer> recognizer = m_whisper;
    QStringList texts;
    std::function<QStringList()> work = [recognizer, samples = std::move(samples)] {
        return recognizer->transcribe(samples);
    };
    QCoro::Task<QStringList> transcribing = runInBackground<QStringList>(std::move(work));
    // A failure in the background is logged and becomes an empty result, so the caller never sees
    // an exception.
    try {
        texts = co_await std::move(transcribing);
    } catch (const std::exception &error) {
        qCCritical(lcWhisper, "transcription failed: %s", error.what());
        texts.clear();
    }
    // Segments are joined by one space and then trimmed, so an empty segment list gives an empty
    // string.
    co_return Text::trimmed(texts.join(QLatin1Char(' ')));
}

namespace {

// Downloads with retries and loads; throws what the last step threw.
QCoro::Task<std::shared_ptr<Recognizer>> downloadAndLoad(std::shared_ptr<RecognizerEngine> engine, QString name,
                                                         QString folder, Scheduler *scheduler,
                                                         WhisperRecognizer::ProgressHandler progress)
{
    // mkpath also succeeds when the folder already exists; only a failure to create it stops
    // preparation.
    if (!QDir().mkpath(folder))
        throw EngineError(QStringLiteral("Could not create the models folder %1.").arg(folder));

    // One meter is shared by the progress and retry callbacks, and their captured shared pointers
    // keep it alive. It turns the engine's progress and the scheduler's time into a snapshot.
    auto meter = std::make_shared<DownloadMeter>(folder);
    std::function<void(const EngineDownloadProgress &)> report =
        [meter, scheduler, progress](const EngineDownloadProgress &engineProgress) {
            const ModelDownloadProgress snapshot = meter->sample(engineProgress, scheduler->now());
            // report is called from inside the background download, so each snapshot is queued to
            // the application object's thread before the handler sees it.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [progress, snapshot] {
                    if (progress)
                        progress(snapshot);
                },
                Qt::QueuedConnection);
        };
    const QString base = QDir(folder).absolutePath();
    // Named, not temporaries: g++ 12 destroys temporaries in the arguments
    // of an awaited coroutine call twice.
    std::function<void(int, const std::exception &)> onRetry = [meter, progress](int attempt,
                                                                                 const std::exception &error) {
        const ModelDownloadProgress waiting =
            meter->retrying(attempt, downloadRetryWait(attempt - 1), QString::fromUtf8(error.what()));
        qCCritical(lcWhisper, "download attempt %d after: %s", attempt, error.what());
        // Queued behind the failed attempt's own reports.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [progress, waiting] {
                if (progress)
                    progress(waiting);
            },
            Qt::QueuedConnection);
    };
    // Each attempt calls this again and starts a new background run of the engine's download.
    std::function<QCoro::Task<QString>()> download = [engine, name, base, report]() {
        return runInBackground<QString>([engine, name, base, report] { return engine->download(name, base, report); });
    };
    QCoro::Task<QString> downloading = withDownloadRetries<QString>(*scheduler, std::move(onRetry), std::move(download));
    // When the retries give up, the last exception passes through to prepare().
    const QString modelFolder = co_await std::move(downloading);

    // Full progress is reported once the download has finished and before loading begins.
    if (progress)
        progress(ModelDownloadProgress{.fraction = 1});

    // The load also runs in the background, in the folder the download returned.
    std::function<std::shared_ptr<Recognizer>()> load = [engine, name, modelFolder] {
        return engine->load(name, modelFolder);
    };
    QCoro::Task<std::shared_ptr<Recognizer>> loading = runInBackground<std::shared_ptr<Recognizer>>(std::move(load));
    co_return co_await std::move(loading);
}

} // namespace

QCoro::Task<> WhisperRecognizer::prepare(ProgressHandler progress)
{
    // Calls made while preparing or after success return at once. A failed state lets another call
    // try again.
    if (m_state.isPreparing() || m_state.isReady())
        co_return;
    m_state = State::preparing();

    // Lets the code tell, after the await, whether this object was destroyed meanwhile.
    QPointer<WhisperRecognizer> self(this);
    const QString name = modelName();
    std::shared_ptr<Recognizer> loaded;
    QString failure;
    QCoro::Task<std::shared_ptr<Recognizer>> preparing =
        downloadAndLoad(m_engine, name, m_modelsFolder, &m_scheduler, std::move(progress));
    try {
        loaded = co_await std::move(preparing);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // A destroyed recognizer is left untouched, and a model that did load is released with the
    // local.
    if (!self)
        co_return;
    // A load that returns null without throwing also ends in the failed state, with an empty
    // reason.
    if (loaded) {
        m_whisper = std::move(loaded);
        m_state = State::ready();
        qCInfo(lcWhisper, "whisper ready, model %s", qUtf8Printable(name));
        co_return;
    }
    // With no model, finishUtterance() returns empty text until a later prepare() succeeds.
    m_whisper.reset();
    m_state = State::failed(failure);
    qCCritical(lcWhisper, "whisper unavailable: %s", qUtf8Printable(failure));
}
