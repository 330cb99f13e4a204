#pragma once

#include <QString>

// The language model the benchmarks run: PONDERLY_BENCH_LLM when it names a
// GGUF file, else a random-weight model of Qwen3.5-4B's shapes (all 32
// layers, Q4_K_M-like types; weights do not change the speed), written once
// into the folder PONDERLY_BENCH_MODELS names, else into the build folder.
QString benchModelFile();
