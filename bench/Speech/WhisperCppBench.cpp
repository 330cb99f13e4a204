// Time from a committed utterance to its text with whisper.cpp: one
// transcription of 2, 5 and 10 s of audio on 2, 4 and 8 threads, by models of
// the real shapes of Whisper small.en (q5_1) and large-v3-turbo (q5_0) with
// random weights (the weights do not change the cost), written here, and by
// a real model when PONDERLY_BENCH_WHISPER names its file. Random weights
// never end the text by themselves, so decoding is held to a realistic
// 3.5 tokens a second of speech; the temperature fallback is off, as in the
// application. The counter "x_utterance" is the time over the utterance's
// length: the target for the default model is 0.3 on 4 threads.
// The threads are an upper bound: the engine threads give fewer when other
// programs keep cores busy ("threads" says how many the last run had), unless
// "fixed" is 1: then exactly that many, whatever the load, as whisper.cpp's
// own whisper-bench runs. PONDERLY_BENCH_MODELS names a folder where the
// random-weight models are written once and kept (for whisper-bench to read
// the same files); otherwise they are written anew into a temporary folder.

#include "Platform/EngineThreads.h"
#include "Platform/WhisperCpp/WhisperCppRecognizer.h"
#include "models/WhisperModelWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <tuple>

namespace {

constexpr double realisticTokensPerSecond = 3.5;

enum Model { smallEnglish, largeV3Turbo, realModel };

QString modelPath(Model model)
{
    static QTemporaryDir dir;
    static std::map<Model, QString> written;
    if (model == realModel)
        return qEnvironmentVariable("PONDERLY_BENCH_WHISPER");
    if (auto found = written.find(model); found != written.end())
        return found->second;
    const QString kept = qEnvironmentVariable("PONDERLY_BENCH_MODELS");
    const QString name = model == smallEnglish ? "ggml-small.en-q5_1-random.bin" : "ggml-large-v3-turbo-q5_0-random.bin";
    const QString path = kept.isEmpty() ? dir.filePath(name) : QDir(kept).filePath(name);
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(QFileInfo(path).path());
        const auto shape = model == smallEnglish ? WhisperModelWriter::Shape::smallEnglishQ5_1()
                                                 : WhisperModelWriter::Shape::largeV3TurboQ5_0();
        // Under another name first: an interrupted run leaves no half file.
        if (!WhisperModelWriter::write(path + ".partial", shape, WhisperModelWriter::Weights::Random)
            || !QFile::rename(path + ".partial", path))
            return {};
    }
    return written[model] = path;
}

// One loaded model per (model, threads, fixed), kept across the utterance
// lengths.
WhisperCppRecognizer *recognizer(Model model, int threads, bool fixed)
{
    static std::map<std::tuple<Model, int, bool>, std::unique_ptr<WhisperCppRecognizer>> loaded;
    static std::map<int, std::unique_ptr<EngineThreads>> pools;
    auto &slot = loaded[{model, threads, fixed}];
    if (!slot) {
        const QString path = modelPath(model);
        if (path.isEmpty())
            return nullptr;
        slot = std::make_unique<WhisperCppRecognizer>(path, threads, realisticTokensPerSecond);
        if (fixed) {
            auto &pool = pools[threads];
            if (!pool)
                pool = std::make_unique<EngineThreads>(threads);
            slot->setEngineThreads(*pool);
        }
    }
    return slot.get();
}

// Voiced audio throughout, as the silence trimming leaves an utterance.
std::vector<float> speechLike(double seconds)
{
    std::vector<float> samples(size_t(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / 16000;
        samples[i] = float(0.2 * std::sin(2 * M_PI * 180 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)));
    }
    return samples;
}

void BM_Transcribe(benchmark::State &state)
{
    const auto model = Model(state.range(0));
    const int threads = int(state.range(1));
    const double seconds = double(state.range(2));
    const bool fixed = state.range(3) != 0;
    if (model == realModel && qEnvironmentVariableIsEmpty("PONDERLY_BENCH_WHISPER")) {
        state.SkipWithError("PONDERLY_BENCH_WHISPER names no model file");
        return;
    }
    WhisperCppRecognizer *whisper = recognizer(model, threads, fixed);
    if (!whisper) {
        state.SkipWithError("the model could not be written or loaded");
        return;
    }
    const std::vector<float> audio = speechLike(seconds);
    for (auto _ : state)
        benchmark::DoNotOptimize(whisper->transcribe(audio));
    static const char *names[] = {"small.en-q5_1", "large-v3-turbo-q5_0", "real"};
    state.SetLabel(names[model]);
    state.counters["x_utterance"] = benchmark::Counter(
        seconds * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["threads"] = whisper->lastThreads();
}

void arguments(benchmark::internal::Benchmark *b)
{
    for (int model : {smallEnglish, largeV3Turbo, realModel})
        for (int threads : {2, 4, 8})
            for (int seconds : {2, 5, 10})
                b->Args({model, threads, seconds, 0});
    // Fixed threads, 10 s and a whole 30 s window (whisper-bench's encoder
    // runs one), threads interleaved so that each count sees the same load.
    for (int model : {smallEnglish, largeV3Turbo, realModel})
        for (int seconds : {10, 30})
            for (int threads : {2, 4, 8})
                b->Args({model, threads, seconds, 1});
}
BENCHMARK(BM_Transcribe)->Apply(arguments)->ArgNames({"model", "threads", "s", "fixed"})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.1);

} // namespace
