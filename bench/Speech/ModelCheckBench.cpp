// What the check of a model copy costs at every launch: the size and
// SHA-256 of every file of the installed PocketSphinx and eSpeak NG copies
// against their manifests, read cold by an installer that has not seen them.

#include "Platform/ESpeak/ESpeakEngine.h"
#include "Platform/ModelInstaller.h"
#include "Platform/PocketSphinx/PocketSphinxEngine.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QStringList noRequiredFiles()
{
    return {};
}

void checkCopy(benchmark::State &state, const QString &source)
{
    QTemporaryDir models;
    const QString folder = ModelInstaller(source, noRequiredFiles()).install("model", models.path(), {});
    const qint64 bytes = ModelInstaller(source, noRequiredFiles()).sourceSize();
    for (auto _ : state) {
        const ModelInstaller fresh(source, noRequiredFiles());
        fresh.check(folder);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_CheckSpeechModelCopy(benchmark::State &state)
{
    checkCopy(state, PocketSphinxEngine::systemModelFolder());
}
BENCHMARK(BM_CheckSpeechModelCopy)->Unit(benchmark::kMillisecond);

void BM_CheckVoiceDataCopy(benchmark::State &state)
{
    checkCopy(state, ESpeakEngine::systemDataFolder());
}
BENCHMARK(BM_CheckVoiceDataCopy)->Unit(benchmark::kMillisecond);

} // namespace
