#include "Platform/Qwen3Tts/Qwen3TtsSynthesizer.h"

#include "Core/OffMainThread.h"
#include "Platform/EngineError.h"
#include "Platform/PlaybackAwaiter.h"
#include "Platform/Qwen3Tts/SpeechGeneration.h"

#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>

// One text being read: the audio decoded and not yet played, handed from
// the generating thread to the playing coroutine, part by part.
class Qwen3TtsSynthesizer::Reading {
public:
    using Clock = std::chrono::steady_clock;

    // Audio to play, or a part for the stand-in to read.
    struct Item {
        std::optional<AudioClip> clip;
        QString unread;
        size_t part = 0;
    };

    std::atomic<bool> stopped{false};
    std::atomic<bool> standInReads{false}; // a part the model could not read
    const Clock::time_point requestedAt = Clock::now();

    void beginPart(double longestSeconds)
    {
        QMutexLocker locker(&m_lock);
        if (!m_generationStart)
            m_generationStart = Clock::now();
        m_parts.push_back({longestSeconds});
    }
    void add(AudioClip clip, bool endsPart)
    {
        QMutexLocker locker(&m_lock);
        if (m_parts.empty())
            m_parts.push_back({});
        Part &part = m_parts.back();
        const double seconds = clip.seconds();
        part.generated += seconds;
        part.ended = endsPart;
        m_audioSeconds += seconds;
        if (m_generationStart && m_audioSeconds > 0)
            m_realTimeFactor =
                std::chrono::duration<double>(Clock::now() - *m_generationStart).count() / m_audioSeconds;
        if (!clip.samples.empty())
            m_items.push_back({std::move(clip), {}, m_parts.size() - 1});
        m_changed.wakeAll();
    }
    void addUnread(const QString &text)
    {
        QMutexLocker locker(&m_lock);
        m_items.push_back({std::nullopt, text, m_parts.size()});
        m_changed.wakeAll();
    }
    void finish(std::optional<QString> error)
    {
        QMutexLocker locker(&m_lock);
        m_ended = true;
        m_error = std::move(error);
        m_changed.wakeAll();
    }
    bool generationEnded()
    {
        QMutexLocker locker(&m_lock);
        return m_ended;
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
    // The next item once it may play; nothing once the generation ended with
    // all played, or the reading was stopped. Blocks.
    std::optional<Item> next()
    {
        QMutexLocker locker(&m_lock);
        while (!stopped && !(m_items.empty() ? m_ended : mayPlay(m_items.front())))
            m_changed.wait(&m_lock);
        if (stopped || m_items.empty())
            return std::nullopt;
        Item item = std::move(m_items.front());
        m_items.pop_front();
        if (item.clip)
            m_parts[item.part].playing = true;
        return item;
    }
    std::optional<QString> error()
    {
        QMutexLocker locker(&m_lock);
        return m_error;
    }
    std::optional<double> realTimeFactor()
    {
        QMutexLocker locker(&m_lock);
        return m_realTimeFactor;
    }

private:
    struct Part {
        double longest = 0; // seconds of speech it may take at most
        double generated = 0;
        bool ended = false;
        bool playing = false;
    };

    // A part that plays on does so without a gap: its first audio waits
    // until what may be left of it takes less to compute than what is
    // buffered takes to play, at the rate measured so far (or its end).
    bool mayPlay(const Item &item) const
    {
        if (!item.clip)
            return true;
        const Part &part = m_parts[item.part];
        if (part.playing || part.ended || m_ended)
            return true;
        const double left = std::max(0.0, part.longest - part.generated);
        return part.generated >= m_realTimeFactor.value_or(0) * left;
    }

    QMutex m_lock;
    QWaitCondition m_changed;
    std::deque<Item> m_items;
    std::vector<Part> m_parts;
    std::optional<Clock::time_point> m_generationStart;
    double m_audioSeconds = 0;
    std::optional<double> m_realTimeFactor;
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
using Item = Qwen3TtsSynthesizer::Reading::Item;

QCoro::Task<std::optional<Item>> nextItem(std::shared_ptr<Qwen3TtsSynthesizer::Reading> reading)
{
    auto *watcher = new QFutureWatcher<std::optional<Item>>();
    watcher->setFuture(onThreadOfItsOwn([reading] { return reading->next(); }));
    if (!watcher->isFinished())
        co_await qCoro(watcher, &QFutureWatcherBase::finished);
    QFuture<std::optional<Item>> future = watcher->future();
    watcher->deleteLater();
    co_return future.takeResult();
}

} // namespace

QString Qwen3TtsSynthesizer::speakerFor(const QString &voiceIdentifier)
{
    return QString(voiceIdentifier).replace(QLatin1Char('-'), QLatin1Char('_'));
}

Qwen3TtsSynthesizer::Qwen3TtsSynthesizer(std::shared_ptr<SpeechGeneration> model, std::shared_ptr<AudioOutput> output)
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

bool Qwen3TtsSynthesizer::isFinishingAStoppedReading() const
{
    return std::any_of(m_generating.begin(), m_generating.end(), [](const std::weak_ptr<Reading> &weak) {
        const std::shared_ptr<Reading> reading = weak.lock();
        return reading && reading->stopped && !reading->generationEnded();
    });
}

QCoro::Task<> Qwen3TtsSynthesizer::speak(QString text, QString voiceIdentifier)
{
    const QString speaker = speakerFor(voiceIdentifier);
    if (!m_model->speakers().contains(speaker))
        throw EngineError(QStringLiteral("The voice \"%1\" is not available.").arg(voiceIdentifier));
    if (m_reading) {
        m_reading->stop();
        if (m_standIn && m_reading->standInReads)
            m_standIn->stopPlayback();
    }
    auto reading = std::make_shared<Reading>();
    m_reading = reading;
    std::erase_if(m_generating, [](const std::weak_ptr<Reading> &weak) { return weak.expired(); });
    m_generating.push_back(reading);
    // The output, the stand-in and the pace outlive this reading even if
    // the synthesizer goes first; the model is held by its generation alone.
    const std::shared_ptr<AudioOutput> output = m_output;
    const std::shared_ptr<Synthesizer> standIn = m_standIn;
    const std::shared_ptr<std::optional<SpeechPace>> pace = m_pace;

    onThreadOfItsOwn([model = m_model, reading, text, speaker]() mutable {
        std::optional<QString> error;
        try {
            const int rate = model->sampleRate();
            SpeechGeneration::Listener listener;
            listener.partBegins = [&](const QString &, double longest) { reading->beginPart(longest); };
            listener.audio = [&](std::vector<float> samples, bool endsPart) {
                reading->add(clipOf(samples, rate), endsPart);
            };
            listener.unreadable = [&](const QString &part, const QString &) { reading->addUnread(part); };
            model->read(text, speaker, reading->stopped, listener);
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

    const auto notePace = [&](std::optional<double> firstSound) {
        const std::optional<double> factor = reading->realTimeFactor();
        if (!factor)
            return;
        SpeechPace measured = pace->value_or(SpeechPace{});
        measured.realTimeFactor = *factor;
        if (firstSound)
            measured.firstSoundSeconds = *firstSound;
        *pace = measured;
    };
    std::optional<QString> unreadError;
    bool sounded = false;
    while (true) {
        std::optional<Item> item = co_await nextItem(reading);
        if (!item || reading->stopped)
            break;
        if (!item->clip) {
            // What the model could not read, the stand-in reads in its place.
            if (!standIn) {
                unreadError = QStringLiteral("A part of the text could not be read.");
                continue;
            }
            std::optional<QString> failure;
            reading->standInReads = true;
            try {
                co_await standIn->speak(item->unread, voiceIdentifier);
            } catch (const EngineError &error) {
                failure = error.description();
            }
            reading->standInReads = false;
            if (reading->stopped)
                co_return;
            if (failure)
                unreadError = failure;
            continue;
        }
        if (!sounded) {
            sounded = true;
            notePace(std::chrono::duration<double>(Reading::Clock::now() - reading->requestedAt).count());
        }
        PlaybackAwaiter playback(*output, std::move(*item->clip));
        const std::optional<QString> error = co_await playback;
        if (reading->stopped)
            co_return;
        if (error) {
            reading->stop();
            throw EngineError(*error);
        }
    }
    if (sounded)
        notePace(std::nullopt);
    if (reading->stopped)
        co_return;
    if (const std::optional<QString> error = reading->error())
        throw EngineError(*error);
    if (unreadError)
        throw EngineError(*unreadError);
}

void Qwen3TtsSynthesizer::stopPlayback()
{
    if (m_reading) {
        m_reading->stop();
        if (m_standIn && m_reading->standInReads)
            m_standIn->stopPlayback();
    }
    m_output->stop();
}
