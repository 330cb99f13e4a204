// Qwen3-TTS on random weights of the 0.6B CustomVoice model's shapes
// (weights do not change the speed), through the application's own voice
// model on 4 threads: the real-time factor (processing seconds per second
// of speech) and the time to the first audio, for a sentence of 20 words.
// And how long a reading goes on generating once stopped (playback itself
// stops at once: the audio output drops what it holds). The pair is written
// once into PONDERLY_BENCH_MODELS (or the build folder).

#include "Platform/Qwen3Tts/Qwen3TtsVoiceModel.h"
#include "support/ResidentMemory.h"
#include "models/Qwen3TtsModelWriter.h"
#include "models/TinyModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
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

Qwen3TtsVoiceModel &voiceModel()
{
    static const Pair pair = benchPair();
    static Qwen3TtsVoiceModel model(pair.talker, pair.projector, 4);
    return model;
}

void BM_Qwen3TtsSentence(benchmark::State &state)
{
    Qwen3TtsVoiceModel &model = voiceModel();
    const double loaded = ResidentMemory::now().totalMiB();
    const std::atomic<bool> keepGoing{false};
    double speechSeconds = 0;
    double firstAudioSeconds = 0;
    double processingSeconds = 0;
    double peak = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        double firstAudio = -1;
        size_t samples = 0;
        model.read(sentence, QStringLiteral("serena"), keepGoing, [&](std::vector<float> audio) {
            if (firstAudio < 0)
                firstAudio = double(timer.nsecsElapsed()) / 1e9;
            samples += audio.size();
            peak = std::max(peak, ResidentMemory::now().totalMiB());
        });
        processingSeconds += double(timer.nsecsElapsed()) / 1e9;
        speechSeconds += double(samples) / model.sampleRate();
        firstAudioSeconds += firstAudio;
    }
    const double n = double(state.iterations());
    state.counters["real_time_factor"] = processingSeconds / speechSeconds;
    state.counters["first_audio_s"] = firstAudioSeconds / n;
    state.counters["speech_s"] = speechSeconds / n;
    state.counters["loaded_MiB"] = loaded;
    state.counters["speaking_MiB"] = peak;
}
BENCHMARK(BM_Qwen3TtsSentence)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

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
        std::thread reading([&] { model.read(sentence, QStringLiteral("ryan"), stop, [](std::vector<float>) {}); });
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
