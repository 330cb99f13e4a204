// Requests per second and median latency of the local tool endpoint, from
// a load generator on loopback: tools/call search_sessions over 10,000
// stored sessions, and ping as the floor. The host runs on its own thread's
// event loop; each benchmark thread is one client with blocking sockets.

#include "MCP/MCPServerHost.h"

#include "Core/Uuid.h"
#include "Storage/SessionDatabase.h"
#include "Storage/SessionStore.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <vector>

namespace {

constexpr int storedSessions = 10'000;

const char *const vocabulary[] = {
    "garden", "budget", "meeting", "project", "deadline", "family", "travel", "design", "paint", "fence",
    "kitchen", "review", "launch", "coffee", "morning", "evening", "weekend", "client", "invoice", "letter",
    "school", "doctor", "recipe", "bicycle", "library", "concert", "holiday", "report", "scheme", "window",
    "market", "winter", "summer", "autumn", "spring", "garage", "planet", "rocket", "forest", "river",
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
                                       [this] { return std::optional(m_token); });
            QCoro::waitFor(m_host->start());
            bound.set_value(m_host->status().port);
        });
        m_port = bound.get_future().get();
        if (m_port == 0)
            std::abort();
    }

    ~Endpoint()
    {
        QMetaObject::invokeMethod(m_context, [this] {
            delete m_host;
            delete m_store;
            delete m_context;
        }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    quint16 port() const { return m_port; }
    const QString &token() const { return m_token; }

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
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(endpoint.port())
        + "\r\nAuthorization: Bearer " + endpoint.token().toUtf8()
        + "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// One exchange on a fresh connection; false unless the answer is 200.
bool exchange(quint16 port, const QByteArray &bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    for (qsizetype sent = 0; ok && sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        ok = n > 0;
        sent += n;
    }
    char buffer[65536];
    QByteArray head;
    for (ssize_t n; ok && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        if (head.size() < 12)
            head.append(buffer, n);
    }
    ::close(fd);
    return ok && head.startsWith("HTTP/1.1 200");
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
        latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
    }
    if (latencies.empty())
        return;
    std::nth_element(latencies.begin(), latencies.begin() + qsizetype(latencies.size() / 2), latencies.end());
    state.counters["median_ms"] = benchmark::Counter(latencies[latencies.size() / 2], benchmark::Counter::kAvgThreads);
    state.counters["requests_per_s"] = benchmark::Counter(double(latencies.size()), benchmark::Counter::kIsRate);
}

void BM_Ping(benchmark::State &state)
{
    run(state, QJsonObject{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}});
}

void BM_SearchSessions(benchmark::State &state)
{
    run(state, QJsonObject{{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "tools/call"},
                           {"params", QJsonObject{{"name", "search_sessions"},
                                                  {"arguments", QJsonObject{{"query", "garden budget"}}}}}});
}

BENCHMARK(BM_Ping)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_SearchSessions)->Threads(1)->Threads(4)->UseRealTime();

} // namespace
