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
#include "Platform/ModelFileCheck.h"
#include "Platform/WhisperCpp/WhisperCppRecognizer.h"
#include "models/WhisperModelWriter.h"
#include "support/SpeechLikeAudio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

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
    const QString name = model == smallEnglish ? "ggml-small.en-q5_1-random.bin"
                                               : "ggml-large-v3-turbo-q5_0-random.bin";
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
    const std::vector<float> audio = speechLikeAudio(seconds);
    for (auto _ : state)
        benchmark::DoNotOptimize(whisper->transcribe(audio));
    static const char *names[] = {"small.en-q5_1", "large-v3-turbo-q5_0", "real"};
    state.SetLabel(names[model]);
    state.counters["x_utterance"] = benchmark::Counter(seconds * double(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
BENCHMARK(BM_Transcribe)
    ->Apply(arguments)
    ->ArgNames({"model", "threads", "s", "fixed"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.1);

// The project's transcription against whisper.cpp's own call with the same
// settings (window fitted alike, greedy, English, no timestamps, the same
// token bound), on the same file and exactly as many threads, the two in
// turn each iteration (which goes first alternates), so that both see the
// same load. The time is the project's; "raw_ms" is whisper.cpp's, and
// "x_raw" the median of the iterations' ratios.
void BM_TranscribeAgainstRawEngine(benchmark::State &state)
{
    const auto model = Model(state.range(0));
    const int threads = int(state.range(1));
    const double seconds = double(state.range(2));
    WhisperCppRecognizer *project = recognizer(model, threads, true);
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    whisper_context *raw = whisper_init_from_file_with_params(QFile::encodeName(modelPath(model)).constData(), params);
    if (!project || !raw) {
        state.SkipWithError("the model could not be written or loaded");
        return;
    }
    const std::vector<float> audio = speechLikeAudio(seconds);
    whisper_full_params settings = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    settings.n_threads = threads;
    settings.language = "en";
    settings.detect_language = false;
    settings.no_timestamps = true;
    settings.no_context = true;
    settings.print_progress = false;
    settings.print_realtime = false;
    settings.print_timestamps = false;
    settings.temperature_inc = 0.0f;
    settings.no_speech_thold = 2.0f;
    settings.max_tokens = WhisperCppRecognizer::tokenLimitFor(audio.size(), realisticTokensPerSecond);
    settings.audio_ctx = WhisperCppRecognizer::audioContextFor(audio.size(), whisper_model_n_audio_ctx(raw));
    const auto timed = [](const auto &work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const auto runProject = [&] { benchmark::DoNotOptimize(project->transcribe(audio)); };
    const auto runRaw = [&] { whisper_full(raw, settings, audio.data(), int(audio.size())); };
    runRaw(); // its first run allocates, as the project's prewarm did
    std::vector<double> ratios;
    double rawSeconds = 0;
    bool projectFirst = true;
    for (auto _ : state) {
        double mine = 0;
        double theirs = 0;
        if (projectFirst) {
            mine = timed(runProject);
            theirs = timed(runRaw);
        } else {
            theirs = timed(runRaw);
            mine = timed(runProject);
        }
        projectFirst = !projectFirst;
        state.SetIterationTime(mine);
        rawSeconds += theirs;
        ratios.push_back(mine / theirs);
    }
    whisper_free(raw);
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    static const char *names[] = {"small.en-q5_1", "large-v3-turbo-q5_0", "real"};
    state.SetLabel(names[model]);
    state.counters["raw_ms"] = 1000 * rawSeconds / double(state.iterations());
    state.counters["x_raw"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_TranscribeAgainstRawEngine)
    ->ArgsProduct({{smallEnglish, largeV3Turbo}, {2, 4, 8}, {10}})
    ->ArgNames({"model", "threads", "s"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

// What a launch spends on a speech model's first check (a file not checked
// before, or checked by another build): ponderly-model-check loads it and
// transcribes with it in a process of its own. Later launches read the
// record instead.
void BM_SpeechModelCheck(benchmark::State &state)
{
    const auto model = Model(state.range(0));
    const QString path = modelPath(model);
    const QString checker = ModelFileCheck::installedChecker();
    if (path.isEmpty() || checker.isEmpty()) {
        state.SkipWithError("no model file or no ponderly-model-check");
        return;
    }
    for (auto _ : state) {
        // A new object knows no result; the file is in no model folder, so
        // nothing is recorded.
        ModelFileCheck launch(checker);
        launch.check(path, ModelFileCheck::Part::speechModel);
    }
    static const char *names[] = {"small.en-q5_1", "large-v3-turbo-q5_0"};
    state.SetLabel(names[model]);
}
BENCHMARK(BM_SpeechModelCheck)
    ->DenseRange(smallEnglish, largeV3Turbo)
    ->ArgName("model")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace
