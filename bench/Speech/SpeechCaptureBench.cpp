// Time from the end of speech to the committed segment, through the real
// capture, its half-second tick and PocketSphinx: the recording is handed
// to the tap at once, so its end is the moment the silence starts counting.

#include "Core/Clock.h"
#include "ModelPreparation/ModelsFolder.h"
#include "Models/TranscriptSegment.h"
#include "Platform/PocketSphinx/PocketSphinxEngine.h"
#include "Speech/SpeechCapture.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// An input whose buffers the benchmark hands over itself.
class HandFedInput final : public AudioInput {
public:
    // 16 kHz mono matches the buffers that feed() builds.
    Format inputFormat() const override { return {16000, 1}; }
    // The requested buffer size and format are ignored; only the tap is kept.
    void installTap(int, Format, Tap tap) override { m_tap = std::move(tap); }
    void removeTap() override { m_tap = nullptr; }
    std::optional<QString> start() override
    {
        m_running = true;
        return std::nullopt;
    }
    void stop() override { m_running = false; }
    bool isRunning() const override { return m_running; }

    void feed(const std::vector<float> &mono)
    {
        // The recording is cut into 2048-sample buffers and a shorter remainder is dropped: 5000
        // samples give 2 buffers and lose 904. Feeding stops once the tap has been removed.
        for (size_t at = 0; at + 2048 <= mono.size() && m_tap; at += 2048) {
            AudioBuffer buffer;
            buffer.sampleRate = 16000;
            buffer.channels.emplace_back(mono.begin() + qsizetype(at), mono.begin() + qsizetype(at + 2048));
            m_tap(buffer);
        }
    }

private:
    Tap m_tap;
    bool m_running = false;
};

std::vector<float> goForward()
{
    // A raw file has no header, so every byte pair is a sample, converted as in readPcm.
    QFile file(QStringLiteral("/usr/share/pocketsphinx/test/data/goforward.raw"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<float> samples(size_t(bytes.size() / 2));
    for (size_t i = 0; i < samples.size(); ++i) {
        qint16 value;
        std::memcpy(&value, bytes.constData() + 2 * i, 2);
        samples[i] = float(value) / 32768.0f;
    }
    return samples;
}

void BM_EndOfSpeechToSegment(benchmark::State &state)
{
    const std::vector<float> recording = goForward();
    auto input = std::make_unique<HandFedInput>();
    HandFedInput *feeder = input.get();
    // The engine that hears the recording without a download.
    SpeechCapture capture(std::make_unique<SpeechRecognizer>(std::make_shared<PocketSphinxEngine>(),
                                                             Scheduler::system(), ModelsFolder::path()),
                          std::move(input), Scheduler::system());
    // The model is prepared synchronously, and a model that is not ready skips the benchmark.
    QCoro::waitFor(capture.prepareModel());
    if (!capture.modelState().isReady()) {
        state.SkipWithError("the speech model is not ready");
        return;
    }
    std::optional<Instant> committedAt;
    std::optional<Instant> deliveredAt;
    // The moment transcription starts marks the commit of the utterance.
    QObject::connect(&capture, &SpeechCapture::isTranscribingChanged, [&](bool transcribing) {
        if (transcribing)
            committedAt = Clock::system().now();
    });
    QEventLoop waiting;
    // Delivery of the segment stamps its time and ends the wait in the event loop.
    capture.onSegment = [&](const TranscriptSegment &) {
        deliveredAt = Clock::system().now();
        waiting.quit();
    };

    double total = 0;
    double transcription = 0;
    for (auto _ : state) {
        // Clearing both stamps keeps an earlier iteration's times out of this one.
        committedAt.reset();
        deliveredAt.reset();
        capture.start(Endpointing::longPauseTolerant);
        feeder->feed(recording);
        // The whole recording has gone to the tap at once, so the silence starts counting from
        // here.
        const Instant endOfSpeech = Clock::system().now();
        // After 20 s without a segment the wait ends anyway, and the missing stamps then skip the
        // benchmark.
        QTimer::singleShot(20000, &waiting, &QEventLoop::quit);
        waiting.exec();
        capture.stop();
        if (!deliveredAt || !committedAt) {
            state.SkipWithError("no segment");
            return;
        }
        // kAvgIterations divides both sums by the iteration count.
        total += *deliveredAt - endOfSpeech;
        transcription += *deliveredAt - *committedAt;
    }
    state.counters["end_of_speech_to_segment_s"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
    state.counters["commit_to_segment_s"] = benchmark::Counter(transcription, benchmark::Counter::kAvgIterations);
}
// Five iterations in real time, because most of the time is spent waiting in the event loop.
BENCHMARK(BM_EndOfSpeechToSegment)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
