// Resident memory of whisper.cpp with a model of the shapes of Whisper
// large-v3-turbo (q5_0) or small.en (q5_1), random weights, loaded and after
// one transcription, split into the model file's size and the rest (buffers
// of the encoder and decoder, the process). Run each alone (--benchmark_filter=WhisperResident/model:0,
// then model:1) so that no other benchmark's pages are counted.

#include "Platform/WhisperCpp/WhisperCppRecognizer.h"
#include "models/WhisperModelWriter.h"
#include "support/ResidentMemory.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

enum Model { largeV3Turbo, smallEnglish };

void WhisperResident(benchmark::State &state)
{
    const bool turbo = state.range(0) == largeV3Turbo;
    QTemporaryDir dir;
    const QString path = dir.filePath("model.bin");
    if (!WhisperModelWriter::write(
            path, turbo ? WhisperModelWriter::Shape::largeV3TurboQ5_0() : WhisperModelWriter::Shape::smallEnglishQ5_1(),
            WhisperModelWriter::Weights::Random)) {
        state.SkipWithError("the model could not be written");
        return;
    }
    std::vector<float> speech(16000 * 5);
    for (size_t i = 0; i < speech.size(); ++i)
        speech[i] = 0.2f * float(std::sin(2 * M_PI * 220 * double(i) / 16000));
    const double weightsMiB = double(QFileInfo(path).size()) / (1024 * 1024);
    state.SetLabel(turbo ? "large-v3-turbo-q5_0" : "small.en-q5_1");
    for (auto _ : state) {
        const ResidentMemory before = ResidentMemory::now();
        WhisperCppRecognizer recognizer(path, 2, 3.5);
        const ResidentMemory loaded = ResidentMemory::now();
        benchmark::DoNotOptimize(recognizer.transcribe(speech));
        const ResidentMemory used = ResidentMemory::now();
        state.counters["weights MiB"] = weightsMiB;
        state.counters["loaded MiB"] = loaded.totalMiB() - before.totalMiB();
        state.counters["after a transcription MiB"] = used.totalMiB() - before.totalMiB();
        state.counters["process MiB"] = used.totalMiB();
    }
}
BENCHMARK(WhisperResident)
    ->ArgName("model")
    ->Arg(largeV3Turbo)
    ->Arg(smallEnglish)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
