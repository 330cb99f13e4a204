// Google Benchmark main with a QApplication (offscreen) for benchmarks that
// need an event loop.

#include "Platform/EngineEnvironment.h"

#include <QApplication>

#include <benchmark/benchmark.h>

int main(int argc, char **argv)
{
    // The engines' threads wait as they do in the application, unless
    // libgomp's own default is to be measured.
    if (!qEnvironmentVariableIsSet("PONDERLY_BENCH_LIBGOMP_DEFAULT"))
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
