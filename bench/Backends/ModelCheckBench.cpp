// What the check of a language-model file in a child process costs at a
// launch after the file changed (the child loads the file with its weights
// and computes with it as a session does), on the tests' tiny model (0) and
// on the model of Qwen3.5-4B's shapes of LanguageModelBench (1).

#include "Backends/BenchModelFile.h"
#include "Platform/ModelFileCheck.h"
#include "models/TinyModel.h"

#include <QDateTime>
#include <QFile>

#include <benchmark/benchmark.h>

namespace {

// The file's identity is a new one each time.
void ModelCheck(benchmark::State &state)
{
    const QString file = state.range(0) == 0 ? TinyModel::file() : benchModelFile();
    QFile handle(file);
    if (!handle.open(QIODevice::ReadWrite)) {
        state.SkipWithError("the model file cannot be touched");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        handle.setFileTime(QDateTime::currentDateTime().addSecs(++round), QFileDevice::FileModificationTime);
        state.ResumeTiming();
        ModelFileCheck::confirm(file, ModelFileCheck::Part::model);
    }
}

} // namespace

BENCHMARK(ModelCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
