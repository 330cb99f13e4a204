// Qwen3-TTS on random weights of the 0.6B CustomVoice model's shapes
// (weights do not change the speed), through the application's own voice
// model on 4 threads: the real-time factor (processing seconds per second
// of speech) and the time to the first audio, for a sentence of 20 words.
// Both again while whisper.cpp transcribes beside it. How long a reading
// goes on generating once stopped, and how long from a stop to silence on
// the audio server (run under scripts/with-test-services: its null sink's
// monitor is recorded with parec). The pair is written once into
// PONDERLY_BENCH_MODELS (or the build folder).

#include "Core/Scheduler.h"
#include "Platform/EngineThreads.h"
#include "Platform/QtAudio/QtAudioOutput.h"
#include "Platform/Qwen3Tts/Qwen3TtsSynthesizer.h"
#include "Platform/Qwen3Tts/Qwen3TtsVoiceModel.h"
#include "Platform/WhisperCpp/WhisperCppRecognizer.h"
#include "Speech/SpeechSynthesizer.h"
#include "models/Qwen3TtsModelWriter.h"
#include "models/TinyModel.h"
#include "models/WhisperModelWriter.h"
#include "support/ResidentMemory.h"
#include "support/SpeechLikeAudio.h"
#include "TimedAudioOutput.h" // the tests' own, beside their model writers

#include <QAudioDevice>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

#include <benchmark/benchmark.h>

namespace {

const QString sentence = QStringLiteral("You said the plan has three parts and the second one worries you most, "
                                        "so let us start there today.");

struct Pair {
    QString talker;
    QString projector;
};

Pair benchPair()
{
    const QString folder = qEnvironmentVariable("PONDERLY_BENCH_MODELS", QStringLiteral(PONDERLY_BINARY_DIR));
    const Pair pair{folder + "/qwen3tts-0.6b-random.gguf", folder + "/mmproj-qwen3tts-0.6b-random.gguf"};
    if (!QFileInfo::exists(pair.talker) || !QFileInfo::exists(pair.projector)) {
        QDir().mkpath(folder);
        Qwen3TtsModelWriter::write(TinyModel::vocabularyFile(), pair.talker, pair.projector,
                                   Qwen3TtsModelWriter::customVoice06B(), 1);
    }
    return pair;
}

// One loaded model for every benchmark, on 4 threads.
std::shared_ptr<Qwen3TtsVoiceModel> sharedVoiceModel()
{
    static const Pair pair = benchPair();
    static const auto model = std::make_shared<Qwen3TtsVoiceModel>(pair.talker, pair.projector, 4);
    return model;
}

Qwen3TtsVoiceModel &voiceModel()
{
    return *sharedVoiceModel();
}

// Figures of reading the sentence, summed over readings.
struct SentenceFigures {
    double processingSeconds = 0;
    double speechSeconds = 0;
    double firstAudioSeconds = 0;
    double peakMiB = 0;
    std::function<void()> sample; // at each window, on the generating thread

    void readWith(Qwen3TtsVoiceModel &model)
    {
        const std::atomic<bool> keepGoing{false};
        QElapsedTimer timer;
        timer.start();
        double firstAudio = -1;
        size_t samples = 0;
        model.read(sentence, QStringLiteral("serena"), keepGoing,
                   SpeechGeneration::Listener::ofAudio([&](std::vector<float> audio) {
                       if (firstAudio < 0)
                           firstAudio = double(timer.nsecsElapsed()) / 1e9;
                       samples += audio.size();
                       peakMiB = std::max(peakMiB, ResidentMemory::now().totalMiB());
                       if (sample)
                           sample();
                   }));
        processingSeconds += double(timer.nsecsElapsed()) / 1e9;
        speechSeconds += double(samples) / model.sampleRate();
        firstAudioSeconds += firstAudio;
    }
    void report(benchmark::State &state) const
    {
        const double n = double(state.iterations());
        state.counters["real_time_factor"] = processingSeconds / speechSeconds;
        state.counters["first_audio_s"] = firstAudioSeconds / n;
        state.counters["speech_s"] = speechSeconds / n;
        state.counters["speaking_MiB"] = peakMiB;
    }
};

void BM_Qwen3TtsSentence(benchmark::State &state)
{
    Qwen3TtsVoiceModel &model = voiceModel();
    const double loaded = ResidentMemory::now().totalMiB();
    SentenceFigures figures;
    for (auto _ : state)
        figures.readWith(model);
    figures.report(state);
    state.counters["loaded_MiB"] = loaded;
}
BENCHMARK(BM_Qwen3TtsSentence)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// The voice model, with when each window of audio came out of it.
class TimedGeneration final : public SpeechGeneration {
public:
    explicit TimedGeneration(std::shared_ptr<Qwen3TtsVoiceModel> model)
        : m_model(std::move(model))
    {
    }
    int sampleRate() const override { return m_model->sampleRate(); }
    QStringList speakers() const override { return m_model->speakers(); }
    void read(const QString &text, const QString &speaker, const std::atomic<bool> &stop,
              const Listener &listener) override
    {
        Listener timed = listener;
        timed.audio = [&](std::vector<float> samples, bool endsPart) {
            if (!samples.empty())
                windows.push_back({TimedAudioOutput::Clock::now(), double(samples.size()) / sampleRate()});
            listener.audio(std::move(samples), endsPart);
        };
        m_model->read(text, speaker, stop, timed);
    }

    struct Window {
        TimedAudioOutput::Clock::time_point at;
        double seconds;
    };
    std::vector<Window> windows; // on the generating thread; read once it ended

private:
    const std::shared_ptr<Qwen3TtsVoiceModel> m_model;
};

// The sentence through the synthesizer onto an output that plays in real
// time: the silence inside it, against the silence had each window played
// as soon as it was decoded (from the same run's decoding times), and the
// time to its first sound.
void BM_Qwen3TtsSentenceGaps(benchmark::State &state)
{
    double silence = 0;
    double silenceOnArrival = 0;
    double firstSound = 0;
    double factor = 0;
    for (auto _ : state) {
        auto generation = std::make_shared<TimedGeneration>(sharedVoiceModel());
        auto output = std::make_shared<TimedAudioOutput>();
        Qwen3TtsSynthesizer synthesizer(generation, output);
        bool ended = false;
        const auto requested = TimedAudioOutput::Clock::now();
        [](Qwen3TtsSynthesizer &synthesizer, bool &ended) -> QCoro::Task<> {
            co_await synthesizer.speak(sentence, QStringLiteral("serena"));
            ended = true;
        }(synthesizer, ended);
        if (!QTest::qWaitFor([&] { return ended; }, 900'000) || output->played.empty()) {
            state.SkipWithError("the reading did not end");
            return;
        }
        for (size_t i = 1; i < output->played.size(); ++i)
            silence += std::chrono::duration<double>(output->played[i].began - output->played[i - 1].ended).count();
        firstSound += std::chrono::duration<double>(output->played.front().began - requested).count();
        factor += synthesizer.pace() ? synthesizer.pace()->realTimeFactor : 0;
        TimedAudioOutput::Clock::time_point playedUntil = generation->windows.front().at;
        for (const TimedGeneration::Window &window : generation->windows) {
            if (window.at > playedUntil) {
                silenceOnArrival += std::chrono::duration<double>(window.at - playedUntil).count();
                playedUntil = window.at;
            }
            playedUntil += std::chrono::duration_cast<TimedAudioOutput::Clock::duration>(
                std::chrono::duration<double>(window.seconds));
        }
    }
    const double n = double(state.iterations());
    state.counters["silence_inside_s"] = silence / n;
    state.counters["silence_played_on_arrival_s"] = silenceOnArrival / n;
    state.counters["first_sound_s"] = firstSound / n;
    state.counters["real_time_factor"] = factor / n;
}
BENCHMARK(BM_Qwen3TtsSentenceGaps)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

} // namespace

namespace {

// The stop is raised at a random frame of the generation (a tenth of a
// second to a second in), as speech over the reading would.
void BM_Qwen3TtsStop(benchmark::State &state)
{
    Qwen3TtsVoiceModel &model = voiceModel();
    double stoppingSeconds = 0;
    double worst = 0;
    int round = 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        QElapsedTimer sinceStop;
        std::thread reading([&] { model.read(sentence, QStringLiteral("ryan"), stop, {}); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + 300 * (round++ % 4)));
        sinceStop.start();
        stop = true;
        reading.join();
        const double seconds = double(sinceStop.nsecsElapsed()) / 1e9;
        stoppingSeconds += seconds;
        worst = std::max(worst, seconds);
    }
    state.counters["stop_to_end_ms"] = 1000 * stoppingSeconds / double(state.iterations());
    state.counters["worst_ms"] = 1000 * worst;
}
BENCHMARK(BM_Qwen3TtsStop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

} // namespace

namespace {

// The shipped speech model's shape (small.en, q5_1) with random weights,
// with the application's thread budget.
WhisperCppRecognizer &shippedRecognizer()
{
    static WhisperCppRecognizer *recognizer = [] {
        const QString folder = qEnvironmentVariable("PONDERLY_BENCH_MODELS", QStringLiteral(PONDERLY_BINARY_DIR));
        const QString path = folder + "/ggml-small.en-q5_1-random.bin";
        if (!QFileInfo::exists(path)) {
            QDir().mkpath(folder);
            // Under another name first: an interrupted run leaves no half file.
            if (!WhisperModelWriter::write(path + ".partial", WhisperModelWriter::Shape::smallEnglishQ5_1(),
                                           WhisperModelWriter::Weights::Random)
                || !QFile::rename(path + ".partial", path))
                std::abort();
        }
        // Random weights never end the text: 3.5 tokens a second of speech.
        return new WhisperCppRecognizer(path, 0, 3.5);
    }();
    return *recognizer;
}

// The sentence read while 10 s utterances are transcribed one after another
// on a thread of their own, as a session's recognizer does while an answer
// is read aloud.
void BM_Qwen3TtsSentenceBesideTranscription(benchmark::State &state)
{
    Qwen3TtsVoiceModel &model = voiceModel();
    WhisperCppRecognizer &whisper = shippedRecognizer();
    const std::vector<float> utterance = speechLikeAudio(10);
    std::atomic<bool> transcribing{true};
    std::atomic<int> transcriptions{0};
    std::thread beside([&] {
        while (transcribing) {
            benchmark::DoNotOptimize(whisper.transcribe(utterance));
            ++transcriptions;
        }
    });
    // The threads both engines compute on, as often as the voice hands on audio.
    int mostThreads = 0;
    SentenceFigures figures;
    figures.sample = [&] { mostThreads = std::max(mostThreads, model.lastThreads() + whisper.lastThreads()); };
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state)
        figures.readWith(model);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const int done = transcriptions;
    transcribing = false;
    beside.join();
    figures.report(state);
    state.counters["transcription_x_utterance"] = seconds / (10.0 * std::max(done, 1));
    state.counters["most_engine_threads"] = mostThreads;
    state.counters["pool_threads"] = EngineThreads::shared().total();
}
BENCHMARK(BM_Qwen3TtsSentenceBesideTranscription)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// What the audio server plays, as its default sink's monitor records it at
// 24 kHz, and when each piece of it arrived.
class SinkMonitor {
public:
    static constexpr int rate = 24000;

    SinkMonitor()
    {
        QObject::connect(&m_parec, &QProcess::readyReadStandardOutput, [this] {
            const QByteArray bytes = m_parec.readAllStandardOutput();
            m_pending.append(bytes);
            const qsizetype whole = m_pending.size() / 2 * 2;
            const auto *values = reinterpret_cast<const qint16 *>(m_pending.constData());
            m_samples.insert(m_samples.end(), values, values + whole / 2);
            m_pending.remove(0, whole);
            // The least delayed piece says when sample 0 was played.
            m_start = std::min(m_start, now() - double(m_samples.size()) / rate);
        });
        m_parec.start(QStringLiteral("parec"), {"--raw", "--format=s16le", "--rate=24000", "--channels=1",
                                                "--latency-msec=5", "-d", "@DEFAULT_MONITOR@"});
    }
    ~SinkMonitor()
    {
        m_parec.kill();
        m_parec.waitForFinished();
    }
    bool started() { return m_parec.waitForStarted(); }

    static double now()
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    // When the sample after the last sound played at or before `until` was
    // played; none when nothing sounded since `since`.
    std::optional<double> silenceAfter(double since, double until) const
    {
        std::optional<double> silence;
        for (size_t i = 0; i < m_samples.size(); ++i) {
            const double at = m_start + double(i) / rate;
            if (at >= since && at <= until && m_samples[i] != 0)
                silence = m_start + double(i + 1) / rate;
        }
        return silence;
    }
    bool soundedSince(double since) const
    {
        return silenceAfter(since, std::numeric_limits<double>::max()).has_value();
    }

private:
    QProcess m_parec;
    QByteArray m_pending;
    std::vector<qint16> m_samples;
    double m_start = std::numeric_limits<double>::max();
};

// Hands the synthesizer the loaded model, as the engine does once the
// model's files are checked.
class LoadedVoiceEngine final : public SynthesisEngine {
public:
    explicit LoadedVoiceEngine(std::shared_ptr<Synthesizer> loaded)
        : m_loaded(std::move(loaded))
    {
    }
    QString displayName() const override { return QStringLiteral("Qwen3-TTS 0.6B"); }
    qint64 modelSizeBytes() const override { return 0; }
    QString download(const QString &downloadBase, const ProgressHandler &) override { return downloadBase; }
    std::shared_ptr<Synthesizer> load(const QString &) override { return m_loaded; }

private:
    const std::shared_ptr<Synthesizer> m_loaded;
};

// A stop through the synthesizer's cancel(false), the call that the user's
// stop and barge-in (synchronously from its trigger) make, with the reading
// generating (range 0: 0.1 to 1 s in, before any audio) or playing (1: 0.3
// to 1.8 s into its first window) on the real audio output.
// "silence_ms": from the stop to the end of the sound on the server;
// "sound_after_stop": readings that sounded after a stop made while
// generating; "new_reading_waits_ms": how long a new reading waits for the
// stopped generation to let the model go.
void BM_Qwen3TtsStopToSilence(benchmark::State &state)
{
    const bool playing = state.range(0) == 1;
    if (QMediaDevices::defaultAudioOutput().isNull()) {
        state.SkipWithError("no audio output (run under scripts/with-test-services)");
        return;
    }
    const std::shared_ptr<Qwen3TtsVoiceModel> model = sharedVoiceModel();
    SinkMonitor monitor;
    if (!monitor.started()) {
        state.SkipWithError("parec did not start");
        return;
    }
    const QTemporaryDir models;
    SpeechSynthesizer synthesizer(std::make_shared<LoadedVoiceEngine>(
                                      std::make_shared<Qwen3TtsSynthesizer>(model, std::make_shared<QtAudioOutput>())),
                                  Scheduler::system(), models.path());
    QCoro::Task<> preparing = synthesizer.prepareModel();
    if (!QTest::qWaitFor([&] { return synthesizer.modelState().isReady(); }, 60'000)) {
        state.SkipWithError("the synthesizer did not get ready");
        return;
    }
    double silenceSeconds = 0;
    double worstSilence = 0;
    double waitSeconds = 0;
    double worstWait = 0;
    int soundedAfterStop = 0;
    int round = 0;
    for (auto _ : state) {
        const double began = SinkMonitor::now();
        synthesizer.speak(sentence, QStringLiteral("ryan"));
        if (playing) {
            if (!QTest::qWaitFor([&] { return monitor.soundedSince(began); }, 600'000)) {
                state.SkipWithError("no audio reached the server");
                return;
            }
            QTest::qWait(300 + 500 * (round++ % 4));
        } else {
            QTest::qWait(100 + 300 * (round++ % 4));
        }
        const double stoppedAt = SinkMonitor::now();
        synthesizer.cancel(false);
        // A new reading takes the model once the stopped one lets it go.
        const std::atomic<bool> nothingToRead{true};
        model->read(QStringLiteral("."), QStringLiteral("ryan"), nothingToRead, {});
        const double wait = SinkMonitor::now() - stoppedAt;
        waitSeconds += wait;
        worstWait = std::max(worstWait, wait);
        QTest::qWait(500); // the monitor's record of the half second after
        if (playing) {
            const double silence = monitor.silenceAfter(began, stoppedAt + 0.5).value_or(stoppedAt) - stoppedAt;
            silenceSeconds += silence;
            worstSilence = std::max(worstSilence, silence);
        } else if (monitor.soundedSince(stoppedAt)) {
            ++soundedAfterStop;
        }
    }
    const double n = double(state.iterations());
    state.SetLabel(playing ? "playing" : "generating");
    if (playing) {
        state.counters["silence_ms"] = 1000 * silenceSeconds / n;
        state.counters["worst_silence_ms"] = 1000 * worstSilence;
    } else {
        state.counters["sound_after_stop"] = soundedAfterStop;
    }
    state.counters["new_reading_waits_ms"] = 1000 * waitSeconds / n;
    state.counters["worst_wait_ms"] = 1000 * worstWait;
}
BENCHMARK(BM_Qwen3TtsStopToSilence)
    ->DenseRange(0, 1)
    ->ArgName("playing")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(6);

} // namespace
