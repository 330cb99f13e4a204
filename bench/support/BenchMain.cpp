// Google Benchmark main with a QApplication (offscreen) for benchmarks that
// need an event loop.

#include "Platform/EngineEnvironment.h"

#include <QApplication>

#include <benchmark/benchmark.h>

int main(int argc, char **argv)
{
    // ggml's idle threads must sleep, not spin, or the engines' figures are
    // those of a machine that is busy with itself.
    EngineEnvironment::applyAtStart(argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
