// The remote tool-server client against servers that misbehave on purpose
// (tests/peers/hostile-servers.mjs, on loopback): for each case the time
// until the client's outcome against its limit, the longest stall of the
// main thread (the largest gap between ticks of a 2 ms timer), the main
// thread's own stall (that gap less the time the thread waited for a CPU
// meanwhile, from the scheduler's statistics: what a loaded machine adds is
// left out), the most CPU time the main thread spent between two ticks and
// the peak memory above the process's size before the case (what parsing
// made of the messages, with the bytes they came in), and what is still
// resident 2 s after the clients went, beside what of it the allocator has
// handed out and not had back (heap_left_MB: what is still held, as against
// what the allocator keeps freed). Beside the peak in memory, the most the
// allocator had handed out at once (heap_peak_MB, sampled every 5 ms on a
// thread of its own) and the most the process-wide message budget counted
// at once (counted_peak_MB, looked at on every tick): what is held of
// messages and not counted shows as the first far above the second. Run by hand:
//   build/bench/mcp_bench --benchmark_filter=HostileServer

#include "MCP/FreedMemoryReturn.h"
#include "MCP/MCPClient.h"
#include "MCP/MCPClientManager.h"
#include "MCP/MessageBudget.h"

#include "Core/OffMainThread.h"
#include "Core/Uuid.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

// The hostile servers, started once for the whole run.
QJsonObject hostileServers()
{
    static QProcess *node = nullptr;
    static QJsonObject urls;
    if (node)
        return urls;
    node = new QProcess;
    node->setWorkingDirectory(QStringLiteral(PONDERLY_SOURCE_DIR "/tests/peers"));
    node->start(QStandardPaths::findExecutable(QStringLiteral("node")), {QStringLiteral("hostile-servers.mjs")});
    if (!node->waitForStarted(10000))
        return urls;
    for (int waits = 0; waits < 30 && !node->canReadLine(); ++waits)
        node->waitForReadyRead(1000);
    if (node->canReadLine())
        urls = QJsonDocument::fromJson(node->readLine()).object();
    return urls;
}

// Kilobytes of one field of /proc/self/status.
qint64 statusKilobytes(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// Kilobytes the allocator has handed out and not had back: what the
// process still holds, as against what the allocator keeps of it freed.
qint64 heapInUseKilobytes()
{
    const struct mallinfo2 heap = mallinfo2();
    return qint64((heap.uordblks + heap.hblkhd) / 1024);
}

// The most the allocator had handed out at once since it began, sampled
// every 5 ms on a thread of its own, in kilobytes.
class HeapPeakSampler {
public:
    HeapPeakSampler()
        : m_thread([this] {
            while (!m_stop.load()) {
                m_peak.store(std::max(m_peak.load(), heapInUseKilobytes()));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        })
    {
    }
    ~HeapPeakSampler()
    {
        m_stop.store(true);
        m_thread.join();
    }
    HeapPeakSampler(const HeapPeakSampler &) = delete;
    HeapPeakSampler &operator=(const HeapPeakSampler &) = delete;

    qint64 peakKilobytes() const { return std::max(m_peak.load(), heapInUseKilobytes()); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_peak{0};
    std::thread m_thread;
};

void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The main thread's CPU time so far, in nanoseconds.
qint64 threadCPUNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Nanoseconds the calling thread has waited on a run queue for a CPU so
// far (the second field of its schedstat), or -1 where the kernel keeps none.
class RunQueueWait {
public:
    RunQueueWait()
    {
        const QByteArray path = "/proc/self/task/" + QByteArray::number(qint64(syscall(SYS_gettid))) + "/schedstat";
        m_file = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    }
    ~RunQueueWait()
    {
        if (m_file >= 0)
            ::close(m_file);
    }
    RunQueueWait(const RunQueueWait &) = delete;
    RunQueueWait &operator=(const RunQueueWait &) = delete;

    qint64 nanoseconds() const
    {
        char text[128];
        const ssize_t size = m_file < 0 ? -1 : ::pread(m_file, text, sizeof text - 1, 0);
        if (size <= 0)
            return -1;
        text[size] = 0;
        const QList<QByteArray> fields = QByteArray(text).split(' ');
        return fields.size() >= 2 ? fields[1].toLongLong() : -1;
    }

private:
    int m_file = -1;
};

// The longest gap between ticks of a 2 ms timer on the main thread, the
// longest such gap less the thread's wait for a CPU within it, and the
// most CPU time the thread used within one gap.
class StallMeter {
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 gap = m_sinceTick.nsecsElapsed();
            m_sinceTick.restart();
            const qint64 waited = m_runQueue.nanoseconds();
            m_longest = std::max(m_longest, gap);
            m_longestOwn = std::max(m_longestOwn, gap - std::max<qint64>(0, waited - m_waitedAtTick));
            m_waitedAtTick = waited;
            const qint64 cpu = threadCPUNanoseconds();
            m_mostCPU = std::max(m_mostCPU, cpu - m_cpuAtTick);
            m_cpuAtTick = cpu;
            m_mostCounted = std::max(m_mostCounted, MessageBudget::shared().held());
        });
        m_sinceTick.start();
        m_cpuAtTick = threadCPUNanoseconds();
        m_waitedAtTick = m_runQueue.nanoseconds();
        m_timer.start();
    }
    double longestMilliseconds() const { return double(m_longest) / 1e6; }
    double longestOwnMilliseconds() const { return double(m_longestOwn) / 1e6; }
    double mostCPUMilliseconds() const { return double(m_mostCPU) / 1e6; }
    qint64 mostCountedBytes() const { return m_mostCounted; }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    RunQueueWait m_runQueue;
    qint64 m_longest = 0;
    qint64 m_longestOwn = 0;
    qint64 m_waitedAtTick = 0;
    qint64 m_cpuAtTick = 0;
    qint64 m_mostCPU = 0;
    qint64 m_mostCounted = 0;
};

// Runs `work` (which ends with an outcome) once per iteration and reports
// the figures of the worst iteration.
void measure(benchmark::State &state, double limit, const std::function<QCoro::Task<QString>()> &work)
{
    // As the application does first thing.
    FreedMemoryReturn::pinAllocatorThresholds();
    if (hostileServers().isEmpty()) {
        state.SkipWithError("the hostile servers did not start (is node installed?)");
        return;
    }
    double longestSeconds = 0;
    double longestStall = 0;
    double longestOwnStall = 0;
    double mostTurnCPU = 0;
    qint64 peakAboveIdle = 0;
    qint64 leftAboveIdle = 0;
    qint64 heapLeftAboveIdle = 0;
    qint64 heapPeakAboveIdle = 0;
    qint64 mostCounted = 0;
    QString outcome;
    for (auto _ : state) {
        const qint64 idle = statusKilobytes("VmRSS");
        const qint64 idleHeap = heapInUseKilobytes();
        resetPeakMemory();
        std::optional<HeapPeakSampler> heapPeak;
        heapPeak.emplace();
        StallMeter stalls;
        QElapsedTimer elapsed;
        elapsed.start();
        outcome = QCoro::waitFor(work());
        longestSeconds = std::max(longestSeconds, elapsed.elapsed() / 1000.0);
        longestStall = std::max(longestStall, stalls.longestMilliseconds());
        longestOwnStall = std::max(longestOwnStall, stalls.longestOwnMilliseconds());
        mostTurnCPU = std::max(mostTurnCPU, stalls.mostCPUMilliseconds());
        peakAboveIdle = std::max(peakAboveIdle, statusKilobytes("VmHWM") - idle);
        heapPeakAboveIdle = std::max(heapPeakAboveIdle, heapPeak->peakKilobytes() - idleHeap);
        heapPeak.reset();
        mostCounted = std::max(mostCounted, stalls.mostCountedBytes());
        // What stays 2 s after the clients went, the pool's work done.
        QElapsedTimer settling;
        settling.start();
        while (settling.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QThread::msleep(10);
        }
        QThreadPool::globalInstance()->waitForDone();
        leftAboveIdle = std::max(leftAboveIdle, statusKilobytes("VmRSS") - idle);
        heapLeftAboveIdle = std::max(heapLeftAboveIdle, heapInUseKilobytes() - idleHeap);
    }
    state.counters["seconds"] = longestSeconds;
    state.counters["limit_s"] = limit;
    state.counters["stall_ms"] = longestStall;
    state.counters["own_stall_ms"] = longestOwnStall;
    state.counters["turn_cpu_ms"] = mostTurnCPU;
    state.counters["peak_MB"] = double(peakAboveIdle) / 1024.0;
    state.counters["left_MB"] = double(leftAboveIdle) / 1024.0;
    state.counters["heap_left_MB"] = double(heapLeftAboveIdle) / 1024.0;
    state.counters["heap_peak_MB"] = double(heapPeakAboveIdle) / 1024.0;
    state.counters["counted_peak_MB"] = double(mostCounted) / (1024.0 * 1024.0);
    state.SetLabel(outcome.left(90).toStdString());
}

QString url(const char *server, const QString &query = {})
{
    return hostileServers().value(QLatin1String(server)).toString() + query;
}

// A refresh of one server; the outcome is its status text.
QCoro::Task<QString> refreshed(QString address, MCPClient::Timeouts timeouts)
{
    MCPClientManager manager(timeouts, Scheduler::system());
    // (No braced list in a co_await: GCC 12 cannot keep its array in the frame.)
    const MCPServerConfig config{Uuid::fresh(), QStringLiteral("Hostile"), address, true};
    QList<MCPServerConfig> servers;
    servers.append(config);
    co_await manager.refresh(servers, {});
    const MCPClientManager::ServerStatus status = manager.status(config.id);
    QString outcome = status.message;
    if (status.kind == MCPClientManager::ServerStatus::Kind::connected)
        outcome = QString::fromLatin1("connected with %1 tools").arg(status.toolCount);
    co_return outcome;
}

// Item 1: 100,000 pings on the GET event stream while a call with a 10 s
// limit waits for an answer that never comes.
void HostileServer_PingFloodDuringACall(benchmark::State &state)
{
    measure(state, 10, []() -> QCoro::Task<QString> {
        MCPClient::Configuration configuration;
        configuration.endpoint = QUrl(url("pingFlood"));
        configuration.clientName = MCPClientManager::clientName;
        configuration.clientVersion = MCPClientManager::clientVersion;
        configuration.timeouts = {10, 10, 10};
        MCPClient client(configuration, Scheduler::system());
        const std::optional<MCPClientError> failed = co_await client.connectToServer();
        if (failed)
            co_return failed->description();
        const auto called = co_await client.callTool(QString::fromLatin1("anything"), QJsonObject{});
        co_await client.disconnectFromServer();
        QString outcome = QString::fromLatin1("answered");
        if (std::holds_alternative<MCPClientError>(called))
            outcome = std::get<MCPClientError>(called).description();
        co_return outcome;
    });
}

// Item 2: an endless JSON body, and one endless event line.
void HostileServer_EndlessJSONBody(benchmark::State &state)
{
    measure(state, 60, [] { return refreshed(url("endlessBody"), {60, 60, 60}); });
}

void HostileServer_EndlessEventLine(benchmark::State &state)
{
    measure(state, 60, [] { return refreshed(url("endlessLine"), {60, 60, 60}); });
}

// Item 3: a 10 s handshake limit while comment lines keep arriving.
void HostileServer_HandshakeLimitUnderAFlood(benchmark::State &state)
{
    measure(state, 10, [] { return refreshed(url("commentFlood"), {10, 10, 10}); });
}

// Item 4: 100 pages of 10,000 tools, and 20 pages of one tool with a 5 MB schema.
void HostileServer_ManyToolPages(benchmark::State &state)
{
    measure(state, 30, [] {
        return refreshed(url("bigTools", "?case=grid&pages=100&tools=10000&schema=0"), {30, 30, 30});
    });
}

void HostileServer_HugeSchemas(benchmark::State &state)
{
    measure(state, 30, [] {
        return refreshed(url("bigTools", "?case=grid&pages=20&tools=1&schema=5000000"), {30, 30, 30});
    });
}

// One page of 10,000 tools (read off the main thread, then refused: more
// than a server may offer), and of 1,000 (the most offered).
void HostileServer_OnePageOfTools(benchmark::State &state)
{
    const QString query = QStringLiteral("?case=grid&pages=1&tools=%1&schema=0").arg(state.range(0));
    measure(state, 30, [query] { return refreshed(url("bigTools", query), {30, 30, 30}); });
}

MCPClient::Configuration configurationFor(const QString &address)
{
    MCPClient::Configuration configuration;
    configuration.endpoint = QUrl(address);
    configuration.clientName = MCPClientManager::clientName;
    configuration.clientVersion = MCPClientManager::clientVersion;
    configuration.timeouts = {30, 30, 30};
    return configuration;
}

// The text is made off the main thread, as MCPClientManager makes it.
QCoro::Task<QString> outcomeOf(MCPClient::Result<MCPClient::CallResult> called)
{
    if (const auto *error = std::get_if<MCPClientError>(&called))
        co_return error->description();
    auto flattened = [content = std::get<MCPClient::CallResult>(called).content] {
        return MCPClientManager::flatten(content).size();
    };
    const qsizetype characters = co_await awaitOffMainThread(std::move(flattened));
    co_return QString::fromLatin1("answered with %1 characters").arg(characters);
}

// Connects, calls `tool` once without arguments and disconnects.
QCoro::Task<QString> calledOnce(QString address, QString tool)
{
    MCPClient client(configurationFor(address), Scheduler::system());
    const std::optional<MCPClientError> failed = co_await client.connectToServer();
    if (failed)
        co_return failed->description();
    const auto called = co_await client.callTool(tool, QJsonObject{});
    co_await client.disconnectFromServer();
    QString outcome = co_await outcomeOf(called);
    co_return outcome;
}

// One ordinary 3.5 MB tool result sent as an event, as SDK servers
// answer a POST.
void HostileServer_LargeEventAnsweringACall(benchmark::State &state)
{
    measure(state, 30,
            [] { return calledOnce(url("bigEvents", QStringLiteral("?on=post&kind=text")), QStringLiteral("big")); });
}

// Three events of just under 4 MB on the GET event stream; the
// outcome is how the stream ended.
void HostileServer_LargeEventsOnTheEventStream(benchmark::State &state)
{
    measure(state, 30, []() -> QCoro::Task<QString> {
        const QString query = QStringLiteral("?on=get&kind=text&count=3&size=%1").arg(4 * 1024 * 1024 - 200);
        MCPClient client(configurationFor(url("bigEvents", query)), Scheduler::system());
        const std::optional<MCPClientError> failed = co_await client.connectToServer();
        if (failed)
            co_return failed->description();
        bool opened = false;
        while (!opened || client.hasEventStream()) {
            if (!co_await qCoro(&client, &MCPClient::eventStreamChanged, std::chrono::seconds(30)))
                break;
            opened = opened || client.hasEventStream();
        }
        QString outcome = opened && !client.hasEventStream() ? QString::fromLatin1("the stream ended")
                                                             : QString::fromLatin1("no end within 30 s");
        co_await client.disconnectFromServer();
        co_return outcome;
    });
}

// Messages of tiny values (about 4 MB of [0,0,…] or [{"a":0},…],
// many times that once parsed), or of text for comparison, on the GET
// event stream and on the answer streams of two calls at once, each with a
// notification of them first.
void HostileServer_TinyValuesOnEveryStream(benchmark::State &state)
{
    const QString kind = QString::fromLatin1(std::array{"values", "objects", "text"}[state.range(0)]);
    measure(state, 30, [kind]() -> QCoro::Task<QString> {
        const QString query = QStringLiteral("?on=all&kind=%1&count=3&size=%2").arg(kind).arg(4 * 1024 * 1024 - 200);
        MCPClient client(configurationFor(url("bigEvents", query)), Scheduler::system());
        const std::optional<MCPClientError> failed = co_await client.connectToServer();
        if (failed)
            co_return failed->description();
        QCoro::Task<MCPClient::Result<MCPClient::CallResult>> first =
            client.callTool(QString::fromLatin1("big"), QJsonObject{});
        QCoro::Task<MCPClient::Result<MCPClient::CallResult>> second =
            client.callTool(QString::fromLatin1("big"), QJsonObject{});
        const auto firstCalled = co_await std::move(first);
        const auto secondCalled = co_await std::move(second);
        co_await client.disconnectFromServer();
        static_cast<void>(secondCalled);
        QString outcome = co_await outcomeOf(firstCalled);
        co_return outcome;
    });
}

// Ten such servers at once, each with a call: the shape of the messages
// (0: 4 MB of [0,0,…], refused unparsed; 1: 1 MB of them, 8 MB once
// parsed; 2: 4 MB strings).
void HostileServer_TenServersAtOnce(benchmark::State &state)
{
    static const char *const shapes[][2] = {{"values", "4194104"}, {"values", "1000000"}, {"text", "4194104"}};
    const QString kind = QString::fromLatin1(shapes[state.range(0)][0]);
    const QString size = QString::fromLatin1(shapes[state.range(0)][1]);
    measure(state, 30, [kind, size]() -> QCoro::Task<QString> {
        std::vector<std::unique_ptr<MCPClient>> clients;
        std::vector<QCoro::Task<MCPClient::Result<MCPClient::CallResult>>> calls;
        for (int server = 0; server < 10; ++server) {
            const QString query =
                QStringLiteral("?on=all&kind=%1&count=3&size=%2&server=%3").arg(kind, size).arg(server);
            clients.push_back(
                std::make_unique<MCPClient>(configurationFor(url("bigEvents", query)), Scheduler::system()));
        }
        // Connected side by side, as the client manager connects them.
        std::vector<QCoro::Task<std::optional<MCPClientError>>> connections;
        for (const auto &client : clients)
            connections.push_back(client->connectToServer());
        int connected = 0;
        for (auto &connection : connections)
            connected += !(co_await std::move(connection)).has_value();
        for (const auto &client : clients)
            calls.push_back(client->callTool(QString::fromLatin1("big"), QJsonObject{}));
        int answered = 0;
        QString failure;
        for (auto &call : calls) {
            const auto called = co_await std::move(call);
            if (const auto *error = std::get_if<MCPClientError>(&called))
                failure = error->description();
            else
                ++answered;
        }
        for (const auto &client : clients)
            co_await client->disconnectFromServer();
        co_return QString::fromLatin1("%1 connected, %2 answered%3")
            .arg(connected)
            .arg(answered)
            .arg(failure.isEmpty() ? QString() : QStringLiteral("; ") + failure);
    });
}

// About 100 kB answering initialize, a byte at a time: as a JSON body, as an event.
void HostileServer_OneByteAtATime(benchmark::State &state)
{
    const QString as = QString::fromLatin1(state.range(0) == 0 ? "json" : "event");
    measure(state, 60, [as] { return refreshed(url("trickle", QStringLiteral("?as=") + as), {60, 60, 60}); });
}

// A 3.5 MB result from a server that compresses whatever the request lets it.
void HostileServer_CompressedResult(benchmark::State &state)
{
    measure(state, 30, [] { return calledOnce(url("gzip"), QStringLiteral("packed")); });
}

// What the hostile servers recorded since the last look.
QCoro::Task<QJsonArray> seenByServers()
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(url("control"))));
    co_await qCoro(reply, &QNetworkReply::finished, std::chrono::seconds(10));
    const QJsonArray seen = QJsonDocument::fromJson(reply->readAll()).object().value(QLatin1String("seen")).toArray();
    delete reply;
    co_return seen;
}

// A server that writes its GET event stream (one line without end) as
// fast as it can while the main thread is busy in 100 ms turns, as on a
// loaded machine; the outcome names what the server got out before the
// client stopped reading at the line's 4 MB limit.
void HostileServer_FirehoseOnTheEventStream(benchmark::State &state)
{
    measure(state, 30, []() -> QCoro::Task<QString> {
        static_cast<void>(co_await seenByServers());
        QTimer busy;
        busy.setInterval(0);
        QObject::connect(&busy, &QTimer::timeout, [] { QThread::msleep(100); });
        MCPClient client(configurationFor(url("firehose", QStringLiteral("?on=get"))), Scheduler::system());
        busy.start();
        const std::optional<MCPClientError> failed = co_await client.connectToServer();
        if (failed)
            co_return failed->description();
        double sent = -1;
        for (int looks = 0; looks < 300 && sent < 0; ++looks) {
            for (const QJsonValue &entry : co_await seenByServers()) {
                if (entry[QLatin1String("server")].toString() == QLatin1String("firehose"))
                    sent = entry[QLatin1String("sent")].toDouble();
            }
        }
        busy.stop();
        co_await client.disconnectFromServer();
        co_return sent < 0 ? QString::fromLatin1("the stream did not end")
                           : QString::fromLatin1("the server got out %1 MB").arg(sent / 1024 / 1024, 0, 'f', 1);
    });
}

} // namespace

BENCHMARK(HostileServer_PingFloodDuringACall)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(HostileServer_EndlessJSONBody)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(HostileServer_EndlessEventLine)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(HostileServer_HandshakeLimitUnderAFlood)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(HostileServer_ManyToolPages)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(HostileServer_OnePageOfTools)->Arg(10000)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(HostileServer_HugeSchemas)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(HostileServer_LargeEventAnsweringACall)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(HostileServer_LargeEventsOnTheEventStream)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(HostileServer_FirehoseOnTheEventStream)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(HostileServer_TinyValuesOnEveryStream)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(HostileServer_TenServersAtOnce)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(HostileServer_OneByteAtATime)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(HostileServer_CompressedResult)->Iterations(1)->Unit(benchmark::kSecond);
