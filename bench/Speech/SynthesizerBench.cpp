// Real-time factor of synthesis (seconds of speech generated per second of
// processing) for a paragraph, per catalogue voice. Playback is real time
// and left out.

#include "Platform/ESpeak/ESpeakEngine.h"
#include "Platform/ESpeak/ESpeakSynthesizer.h"
#include "Speech/VoiceCatalog.h"

#include <benchmark/benchmark.h>

namespace {

const QString paragraph =
    QStringLiteral("You said the plan has three parts, and that the second one worries you most. "
                   "It sounds as if the deadline matters less than getting the order right, "
                   "so it may help to write down what has to be true before the second part can start.");

void BM_SynthesizeParagraph(benchmark::State &state)
{
    // The synthesizer is static, so it is built once for all nine voices.
    static ESpeakSynthesizer synthesizer(ESpeakEngine::systemDataFolder(), nullptr);
    // The dense range 0 to 8 picks one catalogue entry.
    const VoiceCatalog::Entry entry = VoiceCatalog::entries().at(int(state.range(0)));
    const ESpeakSynthesizer::VoiceSetting *voice = ESpeakSynthesizer::settingFor(entry.identifier);
    // The abort flag is never set, so each paragraph is generated to its end.
    auto abort = std::make_shared<std::atomic<bool>>(false);
    double speechSeconds = 0;
    for (auto _ : state) {
        const auto clip = ESpeakSynthesizer::generate(paragraph, *voice, abort);
        // A failed generation adds no speech, which lowers the rate.
        speechSeconds += clip ? clip->seconds() : 0;
    }
    state.SetLabel(entry.identifier.toStdString());
    state.counters["speech_s_per_s"] = benchmark::Counter(speechSeconds, benchmark::Counter::kIsRate);
    // Dividing by the iteration count gives the mean length of the spoken paragraph.
    state.counters["paragraph_s"] = speechSeconds / double(state.iterations());
}
BENCHMARK(BM_SynthesizeParagraph)->DenseRange(0, 8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
