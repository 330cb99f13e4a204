// Real-time factor of recognition (seconds of audio per second of
// processing) on the PocketSphinx test recordings, and the time from a
// finished utterance to its text: SpeechRecognizer::finishUtterance() on
// audio that is already buffered.

#include "Core/Scheduler.h"
#include "Platform/PocketSphinx/PocketSphinxEngine.h"
#include "Platform/Resampler.h"
#include "Speech/SpeechRecognizer.h"

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// Each recording is read from this folder, and a missing file skips its benchmark instead of
// failing it.
const QString testData = QStringLiteral("/usr/share/pocketsphinx/test/data/");

// 16-bit mono PCM: raw files whole, WAV files from their "data" chunk.
std::vector<float> readPcm(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    // For a WAV file the samples start 8 bytes past the "data" tag (the tag and its 4-byte
    // length); with no such tag nothing is left to convert.
    if (bytes.startsWith("RIFF")) {
        const qsizetype data = bytes.indexOf("data");
        bytes = data < 0 ? QByteArray() : bytes.mid(data + 8);
    }
    // Two bytes make one sample, so an odd last byte is dropped; each value is scaled into [-1,
    // 1), so 16384 becomes 0.5.
    std::vector<float> samples(size_t(bytes.size() / 2));
    for (size_t i = 0; i < samples.size(); ++i) {
        qint16 value;
        std::memcpy(&value, bytes.constData() + 2 * i, 2);
        samples[i] = float(value) / 32768.0f;
    }
    return samples;
}

SpeechRecognizer &recognizer()
{
    // Both statics live for the whole run, so the model is prepared once and shared by all five
    // recordings.
    static QTemporaryDir models;
    static SpeechRecognizer *instance = [] {
        auto *r = new SpeechRecognizer(std::make_shared<PocketSphinxEngine>(), Scheduler::system(), models.path());
        // prepare() is awaited synchronously before the first benchmark uses the recognizer.
        QCoro::waitFor(r->prepare());
        return r;
    }();
    return *instance;
}

const QStringList recordings = {
    QStringLiteral("goforward.raw"),
    QStringLiteral("numbers.raw"),
    QStringLiteral("librivox/sense_and_sensibility_01_austen_64kb-0870.wav"),
    QStringLiteral("librivox/sense_and_sensibility_01_austen_64kb-0880.wav"),
    QStringLiteral("librivox/sense_and_sensibility_01_austen_64kb-0890.wav"),
};

void BM_FinishUtterance(benchmark::State &state)
{
    SpeechRecognizer &r = recognizer();
    if (!r.state().isReady()) {
        state.SkipWithError("speech model not ready");
        return;
    }
    // The dense range 0 to 4 picks one entry of the recordings list.
    const QString name = recordings.at(int(state.range(0)));
    const std::vector<float> audio = readPcm(testData + name);
    if (audio.empty()) {
        state.SkipWithError("recording missing");
        return;
    }
    AudioBuffer buffer;
    // The samples are taken as 16 kHz, the same rate used below to turn sample counts into
    // seconds.
    buffer.sampleRate = 16000;
    buffer.channels.push_back(audio);
    double audioSeconds = 0;
    for (auto _ : state) {
        // Appending happens outside the timing, so only finishUtterance() on already buffered
        // audio is measured.
        state.PauseTiming();
        r.append(buffer);
        state.ResumeTiming();
        benchmark::DoNotOptimize(QCoro::waitFor(r.finishUtterance()));
        // A 32,000-sample recording adds 2 s of audio per iteration.
        audioSeconds += double(audio.size()) / 16000;
    }
    state.SetLabel(name.section('/', -1).toStdString());
    // kIsRate divides the summed audio seconds by the elapsed time, which gives the real-time
    // factor.
    state.counters["audio_s_per_s"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["utterance_s"] = double(audio.size()) / 16000;
}
BENCHMARK(BM_FinishUtterance)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The audio thread's share: resampling 48 kHz stereo tap buffers.
void BM_Resample48kStereo(benchmark::State &state)
{
    Resampler resampler;
    AudioBuffer buffer;
    buffer.sampleRate = 48000;
    buffer.channels.assign(2, std::vector<float>(2048, 0.1f));
    double audioSeconds = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(resampler.convert(buffer));
        // Every iteration converts the same 2048 frames, which is about 0.043 s of audio.
        audioSeconds += 2048.0 / 48000;
    }
    state.counters["audio_s_per_s"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resample48kStereo);

} // namespace
