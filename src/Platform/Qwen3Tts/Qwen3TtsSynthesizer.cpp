#include "Platform/Qwen3Tts/Qwen3TtsSynthesizer.h"

#include "Core/OffMainThread.h"
#include "Platform/EngineError.h"
#include "Platform/PlaybackAwaiter.h"
#include "Platform/Qwen3Tts/Qwen3TtsVoiceModel.h"

#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <algorithm>
#include <deque>

// One text being read: the audio decoded and not yet played, handed from
// the generating thread to the playing coroutine.
class Qwen3TtsSynthesizer::Reading {
public:
    std::atomic<bool> stopped{false};

    void add(AudioClip clip)
    {
        QMutexLocker locker(&m_lock);
        m_clips.push_back(std::move(clip));
        m_changed.wakeAll();
    }
    void finish(std::optional<QString> error)
    {
        QMutexLocker locker(&m_lock);
        m_ended = true;
        m_error = std::move(error);
        m_changed.wakeAll();
    }
    // Blocks until the generation let go of the model.
    void waitUntilGenerated()
    {
        QMutexLocker locker(&m_lock);
        while (!m_ended)
            m_changed.wait(&m_lock);
    }
    void stop()
    {
        stopped = true;
        QMutexLocker locker(&m_lock);
        m_changed.wakeAll();
    }
    // The next clip; nothing once the generation ended with all played, or
    // the reading was stopped. Blocks.
    std::optional<AudioClip> next()
    {
        QMutexLocker locker(&m_lock);
        while (m_clips.empty() && !m_ended && !stopped)
            m_changed.wait(&m_lock);
        if (stopped || m_clips.empty())
            return std::nullopt;
        AudioClip clip = std::move(m_clips.front());
        m_clips.pop_front();
        return clip;
    }
    std::optional<QString> error()
    {
        QMutexLocker locker(&m_lock);
        return m_error;
    }

private:
    QMutex m_lock;
    QWaitCondition m_changed;
    std::deque<AudioClip> m_clips;
    bool m_ended = false;
    std::optional<QString> m_error;
};

namespace {

AudioClip clipOf(const std::vector<float> &samples, int sampleRate)
{
    AudioClip clip;
    clip.sampleRate = sampleRate;
    clip.samples.reserve(samples.size());
    for (const float sample : samples)
        clip.samples.push_back(qint16(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
    return clip;
}

// Awaits the next clip on a thread of its own: the wait lasts as long as a
// window takes to generate, which would hold a thread of the pool.
QCoro::Task<std::optional<AudioClip>> nextClip(std::shared_ptr<Qwen3TtsSynthesizer::Reading> reading)
{
    auto *watcher = new QFutureWatcher<std::optional<AudioClip>>();
    watcher->setFuture(onThreadOfItsOwn([reading] { return reading->next(); }));
    if (!watcher->isFinished())
        co_await qCoro(watcher, &QFutureWatcherBase::finished);
    QFuture<std::optional<AudioClip>> future = watcher->future();
    watcher->deleteLater();
    co_return future.takeResult();
}

} // namespace

QString Qwen3TtsSynthesizer::speakerFor(const QString &voiceIdentifier)
{
    return QString(voiceIdentifier).replace(QLatin1Char('-'), QLatin1Char('_'));
}

Qwen3TtsSynthesizer::Qwen3TtsSynthesizer(std::shared_ptr<Qwen3TtsVoiceModel> model, std::shared_ptr<AudioOutput> output)
    : m_model(std::move(model))
    , m_output(std::move(output))
{
}

Qwen3TtsSynthesizer::~Qwen3TtsSynthesizer()
{
    // A generation still computing when the process exits would run into
    // the engine's teardown: each one stops within a frame, or a window's
    // decoding, and is waited for here.
    for (const std::weak_ptr<Reading> &weak : m_generating) {
        if (const std::shared_ptr<Reading> reading = weak.lock()) {
            reading->stop();
            reading->waitUntilGenerated();
        }
    }
}

QCoro::Task<> Qwen3TtsSynthesizer::speak(QString text, QString voiceIdentifier)
{
    const QString speaker = speakerFor(voiceIdentifier);
    if (!m_model->speakers().contains(speaker))
        throw EngineError(QStringLiteral("The voice \"%1\" is not available.").arg(voiceIdentifier));
    if (m_reading)
        m_reading->stop();
    auto reading = std::make_shared<Reading>();
    m_reading = reading;
    std::erase_if(m_generating, [](const std::weak_ptr<Reading> &weak) { return weak.expired(); });
    m_generating.push_back(reading);
    // The output outlives this reading even if the synthesizer goes first;
    // the model is held by its generation alone.
    const std::shared_ptr<AudioOutput> output = m_output;

    onThreadOfItsOwn([model = m_model, reading, text, speaker]() mutable {
        std::optional<QString> error;
        try {
            const int rate = model->sampleRate();
            model->read(text, speaker, reading->stopped,
                        [&](std::vector<float> samples) { reading->add(clipOf(samples, rate)); });
        } catch (const EngineError &failure) {
            error = failure.description();
        } catch (...) {
            // Out of memory, say: the reading still ends, and nobody waits on.
            error = QStringLiteral("The Qwen3-TTS voice model could not read the text.");
        }
        // Let go of the model before saying so: the last owner frees it.
        model.reset();
        reading->finish(std::move(error));
    });

    while (true) {
        std::optional<AudioClip> clip = co_await nextClip(reading);
        if (!clip || reading->stopped)
            break;
        PlaybackAwaiter playback(*output, std::move(*clip));
        const std::optional<QString> error = co_await playback;
        if (reading->stopped)
            co_return;
        if (error) {
            reading->stop();
            throw EngineError(*error);
        }
    }
    if (reading->stopped)
        co_return;
    if (const std::optional<QString> error = reading->error())
        throw EngineError(*error);
}

void Qwen3TtsSynthesizer::stopPlayback()
{
    if (m_reading)
        m_reading->stop();
    m_output->stop();
}
