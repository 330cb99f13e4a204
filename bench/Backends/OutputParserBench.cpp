// The reading of a model's reply, fed one character at a time (a model stuck
// on one character sends that many tokens), for replies of the shapes that
// hold text back: white space after a value's close, a value of letters, and
// marks begun again and again. The time per character must not grow with
// the length: compare the three lengths of each shape.

#include "Platform/Llama/QwenOutputParser.h"

#include <benchmark/benchmark.h>

namespace {

const QString callHead = QStringLiteral("<tool_call>\n<function=search_sessions>\n<parameter=query>\n");

struct Shape {
    const char *name;
    QString start; // fed whole first
    QString unit; // repeated to the length, fed a character at a time
};

const Shape shapes[] = {
    {"spaces after a value's close", callHead + QStringLiteral("a</parameter>"), QStringLiteral(" ")},
    {"newlines after a value's close", callHead + QStringLiteral("a</parameter>"), QStringLiteral("\n")},
    {"letters in a value", callHead, QStringLiteral("x")},
    {"closes that never end the value", callHead, QStringLiteral("</parameter> <")},
    {"marks begun in a value", callHead, QStringLiteral("</parameter")},
    {"spaces in the answer", QString(), QStringLiteral(" ")},
    {"marks begun in the answer", QString(), QStringLiteral("<tool_cal")},
    {"spaces between a call's parts", callHead + QStringLiteral("a\n</parameter>\n</function>"), QStringLiteral(" ")},
};

void FedOneCharacterAtATime(benchmark::State &state)
{
    const Shape &shape = shapes[state.range(0)];
    const qsizetype length = state.range(1);
    QString input;
    while (input.size() < length)
        input += shape.unit;
    input.truncate(length);
    for (auto _ : state) {
        QwenOutputParser parser;
        benchmark::DoNotOptimize(parser.feed(shape.start));
        for (const QChar character : input)
            benchmark::DoNotOptimize(parser.feed(QString(character)));
    }
    state.SetLabel(shape.name);
    state.counters["time/character"] = benchmark::Counter(double(length) * double(state.iterations()),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(FedOneCharacterAtATime)
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(std::size(shapes)) - 1, 1), {20'000, 80'000, 320'000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
