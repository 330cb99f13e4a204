// Main-thread cost of reading a request's header section, the work every
// peer can make the endpoint do before its token is checked. Reported as
// bytes per second of header section (1 GB/s is 1 ms per MB).

#include "HTTP/HTTPRequestParser.h"

#include <benchmark/benchmark.h>

namespace {

QByteArray headerSection(int lines, bool distinctNames)
{
    QByteArray bytes = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:1\r\n";
    bytes.reserve(lines * 12);
    for (int i = 0; i < lines; ++i) {
        if (distinctNames)
            bytes += "X-" + QByteArray::number(i) + ":\r\n";
        else
            bytes += "X:\r\n";
    }
    return bytes + "Content-Length: 0\r\n\r\n";
}

void parse(benchmark::State &state, const QByteArray &request)
{
    for (auto _ : state) {
        HTTPRequestParser parser;
        // As the connection feeds it: reads of at most readSize bytes.
        HTTPRequestParser::State result = HTTPRequestParser::State::needsMore;
        for (qsizetype at = 0; at < request.size() && result == HTTPRequestParser::State::needsMore;
             at += HTTPRequestParser::readSize)
            result = parser.feed(request.mid(at, HTTPRequestParser::readSize));
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * request.size());
    state.counters["bytes"] = double(request.size());
}

void BM_HeaderSectionOfEmptyHeaders(benchmark::State &state)
{
    parse(state, headerSection(int(state.range(0)), false));
}

void BM_HeaderSectionOfDistinctEmptyHeaders(benchmark::State &state)
{
    parse(state, headerSection(int(state.range(0)), true));
}

// One header of nearly the whole section's size: the floor for its bytes.
void BM_HeaderSectionOfOneLargeHeader(benchmark::State &state)
{
    parse(state, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:1\r\nX: " + QByteArray(state.range(0), 'x') + "\r\n\r\n");
}

void BM_TypicalRequest(benchmark::State &state)
{
    const QByteArray body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    parse(state,
          "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nAuthorization: Bearer abcdefghijklmnopqrstuvwxyz012345\r\n"
          "Accept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
          "MCP-Protocol-Version: 2025-11-25\r\nUser-Agent: node\r\nContent-Length: "
              + QByteArray::number(body.size()) + "\r\n\r\n" + body);
}

// 249,000 lines of "X:" make a section of just under 1 MB, the most that is read.
BENCHMARK(BM_HeaderSectionOfEmptyHeaders)->Arg(1'000)->Arg(100'000)->Arg(249'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeaderSectionOfOneLargeHeader)->Arg(999'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeaderSectionOfDistinctEmptyHeaders)->Arg(1'000)->Arg(80'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypicalRequest)->Unit(benchmark::kMicrosecond);

} // namespace
