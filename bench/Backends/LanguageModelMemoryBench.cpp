// Resident memory with the language model loaded, split into anonymous
// memory (the weights the CPU backend repacked or read, the context) and
// mapped file pages, beside the size of the weights: as the application
// loads the model (LlamaModel) and, for comparison, as llama.cpp does by
// default with the file mapped. Same random-weight model of Qwen3.5-4B's
// shapes as the speed benchmarks (or PONDERLY_BENCH_LLM). Run each case in
// a process of its own (--benchmark_filter), so one does not inherit the
// other's pages.

#include "Backends/BenchModelFile.h"
#include "Platform/Llama/LlamaModel.h"
#include "Platform/Llama/LlamaTokenizer.h"
#include "support/ResidentMemory.h"

#include <benchmark/benchmark.h>
#include <llama.h>

namespace {

void report(benchmark::State &state, llama_model *model, const ResidentMemory &before)
{
    // A context of the size an answer to a long transcript gets.
    llama_context_params params = llama_context_default_params();
    params.n_ctx = 4096;
    params.n_batch = params.n_ubatch = 512;
    llama_context *context = llama_init_from_model(model, params);
    std::vector<llama_token> tokens(512, 1000);
    llama_decode(context, llama_batch_get_one(tokens.data(), int(tokens.size())));
    const ResidentMemory after = ResidentMemory::now();
    const double weights = double(llama_model_size(model)) / (1024 * 1024);
    const double contextMiB = double(llama_state_get_size(context)) / (1024 * 1024);
    state.counters["weights MiB"] = weights;
    state.counters["anon MiB"] = after.anonymousMiB - before.anonymousMiB;
    state.counters["file MiB"] = after.fileMiB - before.fileMiB;
    state.counters["context MiB"] = contextMiB;
    state.counters["resident / (weights + context)"] = (after.totalMiB() - before.totalMiB()) / (weights + contextMiB);
    llama_free(context);
}

void ResidentAsTheApplicationLoads(benchmark::State &state)
{
    const QString file = benchModelFile();
    for (auto _ : state) {
        const ResidentMemory before = ResidentMemory::now();
        LlamaModel model(file, LlamaTokenizer::fromFile(file));
        report(state, model.handle(), before);
    }
}

void ResidentWithTheFileMapped(benchmark::State &state)
{
    const QString file = benchModelFile();
    for (auto _ : state) {
        const ResidentMemory before = ResidentMemory::now();
        llama_model_params params = llama_model_default_params();
        params.n_gpu_layers = 0;
        params.load_mode = LLAMA_LOAD_MODE_MMAP;
        llama_model *model = llama_model_load_from_file(file.toLocal8Bit().constData(), params);
        report(state, model, before);
        llama_model_free(model);
    }
}

} // namespace

BENCHMARK(ResidentAsTheApplicationLoads)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ResidentWithTheFileMapped)->Unit(benchmark::kMillisecond)->Iterations(1);
