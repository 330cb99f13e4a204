// Requests per second and latency of the local tool endpoint, from a load
// generator on loopback: tools/call search_sessions over 10,000 stored
// sessions against the same query straight through SQLite, ping as the
// floor, ping beside 1,000 connections that never finish their request,
// ping during a flood of connections without a token, and ping while
// another client runs a search over every session. The host runs
// on its own thread's event loop; each benchmark thread is one client with
// blocking sockets.

#include "MCP/MCPServerHost.h"

#include "Core/Uuid.h"
#include "Storage/SessionDatabase.h"
#include "Storage/SessionSearch.h"
#include "Storage/SessionStore.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int storedSessions = 10'000;

const char *const vocabulary[] = {
    "garden",  "budget", "meeting", "project", "deadline", "family",  "travel",  "design", "paint",   "fence",
    "kitchen", "review", "launch",  "coffee",  "morning",  "evening", "weekend", "client", "invoice", "letter",
    "school",  "doctor", "recipe",  "bicycle", "library",  "concert", "holiday", "report", "scheme",  "window",
    "market",  "winter", "summer",  "autumn",  "spring",   "garage",  "planet",  "rocket", "forest",  "river",
};

QList<SessionRecord> generatedSessions()
{
    QRandomGenerator random(7);
    QList<SessionRecord> sessions;
    const double start = 1'700'000'000;
    for (int i = 0; i < storedSessions; ++i) {
        SessionRecord record;
        record.id = Uuid::fresh();
        record.startedAt = Instant::fromSeconds(start + 3600.0 * i);
        record.mode = SessionMode::echo;
        for (int s = 0; s < 20; ++s) {
            QStringList words;
            for (int w = 0; w < 12; ++w)
                words.append(QString::fromLatin1(vocabulary[random.bounded(int(std::size(vocabulary)))]));
            record.transcript.append({Uuid::fresh(), words.join(' '), record.startedAt + 30.0 * s, {}});
        }
        record.endedAt = record.startedAt + 600.0;
        sessions.append(record);
    }
    return sessions;
}

// The store and the host, living on a thread of their own.
class Endpoint {
public:
    Endpoint()
    {
        if (!m_directory.isValid())
            std::abort();
        {
            auto opened = SessionDatabase::open(m_directory.filePath("sessions.sqlite"));
            if (!opened.ok() || !opened.value()->save(generatedSessions()).ok()) {
                std::fprintf(stderr, "could not fill the session database\n");
                std::abort();
            }
        }
        m_token = MCPServerHost::generateToken();
        std::promise<quint16> bound;
        m_thread.start();
        QMetaObject::invokeMethod(m_context, [this, &bound] {
            m_store = new SessionStore(m_directory.path());
            m_host = new MCPServerHost([this] { return SessionToolProvider::live(m_store); },
                                       [this] { return std::optional(m_token); }, Scheduler::system());
            QCoro::waitFor(m_host->start());
            bound.set_value(m_host->status().port);
        });
        m_port = bound.get_future().get();
        if (m_port == 0)
            std::abort();
    }

    ~Endpoint()
    {
        QMetaObject::invokeMethod(
            m_context,
            [this] {
                delete m_host;
                delete m_store;
                delete m_context;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    quint16 port() const { return m_port; }
    const QString &token() const { return m_token; }
    QString databasePath() const { return m_directory.filePath("sessions.sqlite"); }

    static Endpoint &shared()
    {
        static Endpoint endpoint;
        return endpoint;
    }

private:
    QTemporaryDir m_directory;
    QString m_token;
    QThread m_thread;
    QObject *m_context = [this] {
        auto *context = new QObject;
        context->moveToThread(&m_thread);
        return context;
    }();
    SessionStore *m_store = nullptr;
    MCPServerHost *m_host = nullptr;
    quint16 m_port = 0;
};

QByteArray request(const Endpoint &endpoint, const QJsonObject &message)
{
    const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(endpoint.port()) + "\r\nAuthorization: Bearer "
           + endpoint.token().toUtf8()
           + "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray toolCall(const QString &query, std::optional<int> limit = std::nullopt)
{
    QJsonObject arguments{{"query", query}};
    if (limit)
        arguments.insert("limit", *limit);
    return QJsonDocument(QJsonObject{{"jsonrpc", "2.0"},
                                     {"id", 1},
                                     {"method", "tools/call"},
                                     {"params", QJsonObject{{"name", "search_sessions"}, {"arguments", arguments}}}})
        .toJson(QJsonDocument::Compact);
}

int connectedSocket(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One exchange on a fresh connection; false unless the answer is 200.
bool exchange(quint16 port, const QByteArray &bytes, qint64 *received = nullptr)
{
    const int fd = connectedSocket(port);
    bool ok = fd >= 0;
    for (qsizetype sent = 0; ok && sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        ok = n > 0;
        sent += n;
    }
    char buffer[65536];
    QByteArray head;
    qint64 total = 0;
    for (ssize_t n; ok && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        total += n;
        if (head.size() < 12)
            head.append(buffer, n);
    }
    if (received)
        *received = total;
    if (fd >= 0)
        ::close(fd);
    return ok && head.startsWith("HTTP/1.1 200");
}

void reportLatencies(benchmark::State &state, std::vector<double> latencies)
{
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ms"] = benchmark::Counter(latencies[latencies.size() / 2], benchmark::Counter::kAvgThreads);
    state.counters["max_ms"] = benchmark::Counter(latencies.back(), benchmark::Counter::kAvgThreads);
}

void run(benchmark::State &state, const QJsonObject &message)
{
    Endpoint &endpoint = Endpoint::shared();
    const QByteArray bytes = request(endpoint, message);
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        if (!exchange(endpoint.port(), bytes)) {
            state.SkipWithError("the endpoint did not answer 200");
            break;
        }
        latencies.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
    }
    state.counters["requests_per_s"] = benchmark::Counter(double(latencies.size()), benchmark::Counter::kIsRate);
    reportLatencies(state, std::move(latencies));
}

const QJsonObject ping{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}};

void BM_Ping(benchmark::State &state)
{
    run(state, ping);
}

void BM_SearchSessions(benchmark::State &state)
{
    run(state, QJsonObject{{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "tools/call"},
                           {"params", QJsonObject{{"name", "search_sessions"},
                                                  {"arguments", QJsonObject{{"query", "garden budget"}}}}}});
}

// A word of nearly every stored session.
void BM_SearchSessionsCommonWord(benchmark::State &state)
{
    run(state, QJsonDocument::fromJson(toolCall("garden")).object());
}

// The ranked full-text query of the call above, straight through SQLite on
// a connection of its own: the floor for the tool call.
void BM_SQLiteCommonWord(benchmark::State &state)
{
    Endpoint &endpoint = Endpoint::shared();
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(endpoint.databasePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        != SQLITE_OK) {
        state.SkipWithError("could not open the database");
        return;
    }
    const QByteArray expression = SessionSearch::ftsQuery("garden").value_or(QString()).toUtf8();
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT session_id, bm25(session_fts, 0.0, 1.0, 3.0, 1.5) AS rank,"
                       " snippet(session_fts, 1, '', '', '…', 24) FROM session_fts"
                       " WHERE session_fts MATCH ? ORDER BY rank LIMIT ?;",
                       -1, &statement, nullptr);
    for (auto _ : state) {
        sqlite3_bind_text(statement, 1, expression.constData(), int(expression.size()), SQLITE_STATIC);
        sqlite3_bind_int(statement, 2, 5);
        int rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(statement, 2));
            ++rows;
        }
        sqlite3_reset(statement);
        benchmark::DoNotOptimize(rows);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

// Pings on fresh connections, one per iteration, that go on when one is
// not answered 200: how many were not, and their latencies.
void pingCountingFailures(benchmark::State &state, const Endpoint &endpoint)
{
    const QByteArray bytes = request(endpoint, ping);
    std::vector<double> latencies;
    int failed = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        if (!exchange(endpoint.port(), bytes))
            ++failed;
        latencies.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
    }
    state.counters["pings"] = double(latencies.size());
    state.counters["not_answered_200"] = double(failed);
    reportLatencies(state, std::move(latencies));
}

// Another program's attack on the endpoint: it keeps 1,000 connections
// open, half of them silent and half stopped inside their header section,
// and reopens each one the endpoint closes.
class ConnectionHolder {
public:
    ConnectionHolder(quint16 port, int count)
        : m_port(port)
    {
        const auto began = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i)
            m_held.push_back(open(i));
        m_burstSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        m_thread = std::thread([this] { keepOpen(); });
    }
    ~ConnectionHolder()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_held) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    double burstSeconds() const { return m_burstSeconds; }
    int reopened() const { return m_reopened; }

private:
    int open(int index)
    {
        const int fd = connectedSocket(m_port);
        if (fd >= 0 && index % 2)
            ::send(fd, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n", 38, MSG_NOSIGNAL);
        return fd;
    }
    void keepOpen()
    {
        std::vector<pollfd> polled(m_held.size());
        while (!m_stop) {
            for (size_t i = 0; i < m_held.size(); ++i)
                polled[i] = pollfd{m_held[i], POLLIN, 0};
            if (::poll(polled.data(), polled.size(), 20) <= 0)
                continue;
            for (size_t i = 0; i < m_held.size() && !m_stop; ++i) {
                if (!polled[i].revents)
                    continue;
                // Any answer (a refusal, a timeout) or a close: open it again.
                ::close(m_held[i]);
                m_held[i] = open(int(i));
                ++m_reopened;
            }
        }
    }

    quint16 m_port;
    std::vector<int> m_held;
    double m_burstSeconds = 0;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_reopened = 0;
    std::thread m_thread;
};

// Pings on fresh connections while the holder above keeps its 1,000.
void BM_PingBesideIdleConnections(benchmark::State &state)
{
    Endpoint &endpoint = Endpoint::shared();
    ConnectionHolder holder(endpoint.port(), 1000);
    // Held open means accepted: let the endpoint take the burst first.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    pingCountingFailures(state, endpoint);
    state.counters["burst_open_s"] = holder.burstSeconds();
    state.counters["reopened"] = double(holder.reopened());
}

// Another program's flood of connections without a token: 15,000 a
// second, three in four idle and held open (the newest 1,600 of them),
// one in four a ping without the token, which is refused.
class ConnectionFlood {
public:
    static constexpr int perSecond = 15'000;
    static constexpr size_t keptOpen = 1'600;

    explicit ConnectionFlood(const Endpoint &endpoint)
        : m_refused("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(endpoint.port())
                    + "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
                      "Content-Length: 40\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}")
        , m_began(std::chrono::steady_clock::now())
        , m_thread([this, port = endpoint.port()] { flood(port); })
    {
    }
    ~ConnectionFlood()
    {
        m_stop = true;
        m_thread.join();
    }
    int opened() const { return m_opened; }
    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_began).count(); }

private:
    void flood(quint16 port)
    {
        std::deque<int> open;
        for (int i = 0; !m_stop; ++i) {
            std::this_thread::sleep_until(m_began + i * std::chrono::microseconds(1'000'000 / perSecond));
            const int fd = connectedSocket(port);
            if (fd < 0)
                continue;
            if (i % 4 == 0)
                ::send(fd, m_refused.constData(), size_t(m_refused.size()), MSG_NOSIGNAL);
            open.push_back(fd);
            if (open.size() > keptOpen) {
                ::close(open.front());
                open.pop_front();
            }
            ++m_opened;
        }
        for (int fd : open)
            ::close(fd);
    }

    const QByteArray m_refused;
    const std::chrono::steady_clock::time_point m_began;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_opened = 0;
    std::thread m_thread;
};

// Pings with the token on fresh connections, one after another, during
// the flood above: how many were not answered 200.
void BM_PingDuringConnectionFlood(benchmark::State &state)
{
    Endpoint &endpoint = Endpoint::shared();
    ConnectionFlood flood(endpoint);
    // Until the flood has had time to fill every slot.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    pingCountingFailures(state, endpoint);
    state.counters["flood_per_s"] = flood.opened() / flood.seconds();
}

// Pings while another client keeps asking for every session that mentions
// common words (thousands of hits, megabytes of text): one word, and four,
// whose answer is the larger. Reports the worst ping of the run.
void BM_PingDuringHugeSearch(benchmark::State &state, const QString &query)
{
    Endpoint &endpoint = Endpoint::shared();
    std::atomic<bool> stop = false;
    std::atomic<int> searches = 0;
    std::atomic<qint64> answerBytes = 0;
    const QByteArray huge = request(endpoint, QJsonDocument::fromJson(toolCall(query, 100'000)).object());
    std::thread searcher([&] {
        while (!stop) {
            qint64 received = 0;
            exchange(endpoint.port(), huge, &received);
            answerBytes = received;
            ++searches;
        }
    });
    const QByteArray bytes = request(endpoint, ping);
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        if (!exchange(endpoint.port(), bytes)) {
            state.SkipWithError("the endpoint did not answer 200");
            break;
        }
        latencies.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
    }
    stop = true;
    searcher.join();
    state.counters["huge_searches"] = double(searches);
    state.counters["answer_MB"] = double(answerBytes) / 1e6;
    reportLatencies(state, std::move(latencies));
}

// The part of answering a tools/call with a result of `range(0)` MB of
// text that runs on the thread serving the endpoint, up to the point where
// it lets other requests in; what is left runs on the thread pool.
void BM_ToolAnswerOnTheServingThread(benchmark::State &state)
{
    auto server = std::make_shared<MCPProtocolServer>("Ponderly", "1");
    const QString text(state.range(0) * 1'000'000, u'w');
    server->setCallToolHandler(
        [text](QString, std::optional<QJsonObject>) -> QCoro::Task<MCPProtocolServer::ToolResult> {
            co_return MCPProtocolServer::ToolResult{text, false};
        });
    const MCPStatelessTransport transport(server);
    const HTTPRequest request{
        "POST", "/mcp", {{"Accept", "application/json"}, {"Content-Type", "application/json"}}, toolCall("garden")};
    for (auto _ : state) {
        QCoro::Task<HTTPResponse> answering = transport.handle(request);
        state.PauseTiming();
        benchmark::DoNotOptimize(QCoro::waitFor(std::move(answering)).body.size());
        state.ResumeTiming();
    }
}

BENCHMARK(BM_Ping)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_SearchSessions)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_SearchSessionsCommonWord)->Threads(1)->UseRealTime();
BENCHMARK(BM_SQLiteCommonWord)->Unit(benchmark::kMillisecond)->UseRealTime();
// Long enough for the held connections to reach their deadlines and be reopened.
BENCHMARK(BM_ToolAnswerOnTheServingThread)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PingBesideIdleConnections)->MinTime(8)->UseRealTime();
BENCHMARK(BM_PingDuringConnectionFlood)->MinTime(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_PingDuringHugeSearch, one_word, QStringLiteral("garden"))->MinTime(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_PingDuringHugeSearch, four_words, QStringLiteral("garden budget meeting project"))
    ->MinTime(5)
    ->UseRealTime();

} // namespace
