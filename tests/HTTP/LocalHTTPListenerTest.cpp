#include "HTTP/LocalHTTPListener.h"

#include "support/RawHTTPClient.h"

#include "Core/Log.h"
#include "Core/LogStore.h"
#include "support/VirtualScheduler.h"

#include <QDir>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

bool logHasPrefix(const QString &prefix)
{
    const QList<LogStore::Entry> entries = LogStore::instance().entries();
    return std::any_of(entries.begin(), entries.end(),
                       [&](const LogStore::Entry &entry) { return entry.message.startsWith(prefix); });
}

bool logHas(const QString &message)
{
    for (const LogStore::Entry &entry : LogStore::instance().entries()) {
        if (entry.message == message)
            return true;
    }
    return false;
}

const QByteArray simpleGet = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// A handler that answers at once.
class Answering final : public HTTPRequestHandler {
public:
    explicit Answering(std::function<HTTPResponse(const HTTPRequest &)> respond)
        : m_respond(std::move(respond))
    {
    }
    QCoro::Task<HTTPResponse> respond(HTTPRequest request) override { co_return m_respond(request); }

private:
    std::function<HTTPResponse(const HTTPRequest &)> m_respond;
};

std::shared_ptr<HTTPRequestHandler> answering(std::function<HTTPResponse(const HTTPRequest &)> respond)
{
    return std::make_shared<Answering>(std::move(respond));
}

// Answers only requests that carry the token, refusing the rest as soon as
// their header section is in, as the tool endpoint does.
class TokenChecking final : public HTTPRequestHandler {
public:
    static constexpr QLatin1StringView credential{"Bearer right"};
    QCoro::Task<HTTPResponse> respond(HTTPRequest) override
    {
        co_return HTTPResponse::plainText(200, QStringLiteral("pong"));
    }
    std::optional<HTTPResponse> admit(const HTTPHeaderSection &section) override
    {
        if (section.header(QLatin1StringView("Authorization")) == credential)
            return std::nullopt;
        return HTTPResponse::plainText(401, QStringLiteral("Unauthorized"));
    }
};

// Fails as the path says: at once, after a turn of the event loop, or with
// what is no std::exception; answers "/".
class Failing final : public HTTPRequestHandler {
public:
    QCoro::Task<HTTPResponse> respond(HTTPRequest request) override
    {
        if (request.path == QLatin1String("/later"))
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (request.path == QLatin1String("/odd"))
            throw 42;
        if (request.path != QLatin1String("/"))
            throw std::runtime_error("the store is gone");
        co_return HTTPResponse::plainText(200, QStringLiteral("pong"));
    }
};

// A blocking loopback connection: the system accepts it into the listen
// queue whether or not the listener's thread is turning.
int connectTo(quint16 port)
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

// The descriptor of this process's socket listening on `port`, -1 for none.
int listeningSocketOn(quint16 port)
{
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &entry : descriptors.entryList(QDir::Files | QDir::System)) {
        bool isNumber = false;
        const int fd = entry.toInt(&isNumber);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int listening = 0;
        socklen_t listeningLength = sizeof listening;
        if (isNumber && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0
            && address.sin_family == AF_INET && ntohs(address.sin_port) == port
            && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listeningLength) == 0 && listening)
            return fd;
    }
    return -1;
}

// Connections the system has queued on a listening socket that its owner
// has not accepted yet.
int acceptQueueLength(int listeningSocket)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(listeningSocket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return 0;
    return int(info.tcpi_unacked); // for a listening socket: its accept queue
}

// Raises this process's soft descriptor limit to at least `wanted` (at most
// the hard limit) while it lives.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t wanted)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_before);
        rlimit raised = m_before;
        if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur < wanted) {
            raised.rlim_cur = raised.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, raised.rlim_max);
            ::setrlimit(RLIMIT_NOFILE, &raised);
        }
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_before); }
    DescriptorLimit(const DescriptorLimit &) = delete;
    DescriptorLimit &operator=(const DescriptorLimit &) = delete;

    static rlim_t current()
    {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        return limit.rlim_cur;
    }

private:
    rlimit m_before{};
};

// One request on a fresh connection from a thread of its own, read until
// the server closes; the answer's status, 0 for none.
int statusOfBlockingExchange(quint16 port, const QByteArray &request)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return 0;
    const timeval patience{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    QByteArray answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, n);
    ::close(fd);
    return RawHTTPClient::parse(answer).status;
}

// Runs the event loop as the application does, without the pauses
// between turns that QTest::qWaitFor makes, until `done` or the deadline.
bool turnUntil(const std::function<bool()> &done, int milliseconds)
{
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    look.start(5);
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

class LocalHTTPListenerTest : public ::testing::Test {
protected:
    void SetUp() override { LogStore::instance().clear(); }

    // Answers with what it received, so a test can see the parsed request.
    quint16 startEcho(std::optional<quint16> preferred = std::nullopt)
    {
        const auto started = listener.start(preferred, answering([this](const HTTPRequest &request) {
                                                received.append(request);
                                                return HTTPResponse{200,
                                                                    {{"Content-Type", "text/plain"}},
                                                                    request.method.toUtf8() + ' ' + request.body};
                                            }));
        EXPECT_TRUE(std::holds_alternative<quint16>(started));
        return std::get<quint16>(started);
    }

    VirtualScheduler scheduler;
    // Named as the local tool endpoint names it, so its lines read as in the application.
    LocalHTTPListener listener{{lcMCPServer, QStringLiteral("MCP")}, scheduler};
    QList<HTTPRequest> received;
};

TEST_F(LocalHTTPListenerTest, ServesOneRequestPerConnectionAndCloses)
{
    const quint16 port = startEcho();
    const QByteArray request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello";

    struct Case {
        const char *name;
        QList<QByteArray> chunks;
    };
    QList<QByteArray> bytewise;
    for (char c : request)
        bytewise.append(QByteArray(1, c));
    const Case cases[] = {{"one write", {request}}, {"one byte at a time", bytewise}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = RawHTTPClient::exchange(port, c.chunks);
        EXPECT_TRUE(reply.closedByServer);
        EXPECT_EQ(reply.raw, QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 10\r\n"
                                        "Content-Type: text/plain\r\n\r\nPOST hello"));
    }
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received[1].path, "/mcp");
}

TEST_F(LocalHTTPListenerTest, UnreadableRequestsGet400AndTheReasonIsLoggedOnly)
{
    const quint16 port = startEcho();
    struct Case {
        const char *name;
        QList<QByteArray> chunks;
        bool finishWriting; // Qt closes a socket whose peer finished, so no 400 gets through then
        const char *logged;
    };
    const Case cases[] = {
        {"peer finishes before the blank line",
         {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1"},
         true,
         "MCP request failed: Connection closed before the request finished."},
        {"one-word request line", {"POST\r\n\r\n"}, false, "MCP request failed: Malformed HTTP request."},
        {"declared body too large",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000001\r\n\r\n"},
         false,
         "MCP request failed: Request too large."},
        {"header section too large",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + QByteArray(1'000'000, 'x')},
         false,
         "MCP request failed: Request too large."},
        {"HTTP/1.1 without Host",
         {"GET / HTTP/1.1\r\n\r\n"},
         false,
         "MCP request failed: HTTP/1.1 request without a Host header."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogStore::instance().clear();
        RawHTTPClient::Options options;
        options.finishWriting = c.finishWriting;
        const auto reply = RawHTTPClient::exchange(port, c.chunks, options);
        EXPECT_TRUE(reply.closedByServer);
        EXPECT_TRUE(logHas(c.logged));
        if (c.finishWriting)
            continue;
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, "Bad Request");
        EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
    }
    EXPECT_TRUE(received.isEmpty());
    // The listener keeps serving.
    EXPECT_EQ(RawHTTPClient::exchange(port, simpleGet).status, 200);
}

TEST_F(LocalHTTPListenerTest, AFailingHandlerGets500AndTheReasonIsLoggedOnly)
{
    const auto started = listener.start(std::nullopt, std::make_shared<Failing>());
    ASSERT_TRUE(std::holds_alternative<quint16>(started));
    const quint16 port = std::get<quint16>(started);
    struct Case {
        const char *path;
        const char *logged;
    };
    const Case cases[] = {
        {"/now", "MCP request failed: The request could not be answered: the store is gone"},
        {"/later", "MCP request failed: The request could not be answered: the store is gone"},
        {"/odd", "MCP request failed: The request could not be answered."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        LogStore::instance().clear();
        const auto reply =
            RawHTTPClient::exchange(port, "GET " + QByteArray(c.path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_TRUE(reply.closedByServer);
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.body, "Internal Server Error");
        EXPECT_TRUE(logHas(c.logged));
    }
    EXPECT_EQ(RawHTTPClient::exchange(port, simpleGet).status, 200);
}

TEST_F(LocalHTTPListenerTest, AFloodOfBadRequestsIsLoggedAsASummary)
{
    const quint16 port = startEcho();
    auto entriesStartingWith = [](const QString &prefix) {
        QStringList found;
        for (const LogStore::Entry &entry : LogStore::instance().entries()) {
            if (entry.message.startsWith(prefix))
                found.append(entry.message);
        }
        return found;
    };
    const int flood = 20;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first window" : "next window");
        LogStore::instance().clear();
        for (int i = 0; i < flood; ++i)
            ASSERT_EQ(RawHTTPClient::exchange(port, "POST\r\n\r\n").status, 400);
        RawHTTPClient::Options finishing;
        finishing.finishWriting = true;
        ASSERT_EQ(RawHTTPClient::exchange(port, {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: 1"}, finishing).status, 0);
        // A few of each kind one by one, the rest held back.
        EXPECT_EQ(entriesStartingWith("MCP request failed: Malformed HTTP request.").size(),
                  HTTPFailureLog::linesPerReasonAndWindow);
        EXPECT_TRUE(logHas("MCP request failed: Connection closed before the request finished."));
        EXPECT_TRUE(entriesStartingWith("MCP requests failed:").isEmpty());

        scheduler.advance(HTTPFailureLog::windowSeconds);
        const QStringList summary = entriesStartingWith("MCP requests failed:");
        ASSERT_EQ(summary.size(), 1);
        const int held = flood - HTTPFailureLog::linesPerReasonAndWindow;
        EXPECT_EQ(summary.first(), QString("MCP requests failed: %1 more in the last 10 s, not logged one by one: "
                                           "%1 × Malformed HTTP request.")
                                       .arg(held));
    }
    // A quiet window writes no summary.
    LogStore::instance().clear();
    scheduler.advance(HTTPFailureLog::windowSeconds);
    EXPECT_TRUE(entriesStartingWith("MCP requests failed:").isEmpty());
}

TEST_F(LocalHTTPListenerTest, PeerFinishingInsideTheBodyHandsOnTheShorterBody)
{
    const quint16 port = startEcho();
    RawHTTPClient::Options options;
    options.finishWriting = true;
    RawHTTPClient::exchange(port, {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nabc"}, options);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, 5000));
    EXPECT_EQ(received.first().body, "abc");
}

TEST_F(LocalHTTPListenerTest, ReadsABodyOfTheLargestDeclaredLengthWhole)
{
    const quint16 port = startEcho();
    const QByteArray body(1'000'000, 'b');
    const auto reply =
        RawHTTPClient::exchange(port, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n" + body);
    EXPECT_EQ(reply.status, 200);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.first().body, body);
}

TEST_F(LocalHTTPListenerTest, APeerThatStopsSendingIsDroppedAtItsDeadline)
{
    // The header section has a short deadline of its own; the body the
    // longer one, counted from acceptance.
    struct Case {
        const char *name;
        QByteArray sent;
        double deadline;
        bool answered;
    };
    const Case cases[] = {
        {"inside the header section", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:1\r\n",
         HTTPConnection::headerDeadlineSeconds, false},
        {"inside the body", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc",
         HTTPConnection::readDeadlineSeconds, true},
    };
    const quint16 port = startEcho();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogStore::instance().clear();
        QTcpSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        socket.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(c.sent);
        socket.flush();
        const int readingHeader = c.deadline == HTTPConnection::headerDeadlineSeconds ? 1 : 0;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return listener.connectionCount() == 1 && listener.connectionsReadingHeader() == readingHeader; },
            5000));

        scheduler.advance(c.deadline - 0.5);
        QCoreApplication::processEvents();
        EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);

        scheduler.advance(0.5);
        ASSERT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
        // A stalled body is answered; a stalled header is closed unanswered.
        EXPECT_EQ(RawHTTPClient::parse(socket.readAll()).status, c.answered ? 400 : 0);
        EXPECT_TRUE(logHas("MCP request failed: The request did not arrive in time."));
        ASSERT_TRUE(QTest::qWaitFor([&] { return listener.connectionCount() == 0; }, 5000));
    }
    EXPECT_TRUE(received.isEmpty());
}

TEST_F(LocalHTTPListenerTest, AResponseThePeerDoesNotTakeIsLoggedAsAFailedWrite)
{
    // Far more than the loopback socket buffers hold, so most of it stays queued.
    const QByteArray large(64 * 1024 * 1024, 'r');
    const auto started = listener.start(std::nullopt, answering([&](const HTTPRequest &request) {
                                            received.append(request);
                                            return HTTPResponse{200, {}, large};
                                        }));
    ASSERT_TRUE(std::holds_alternative<quint16>(started));
    const quint16 port = std::get<quint16>(started);

    auto connect = [&](QTcpSocket &peer) {
        peer.setProxy(QNetworkProxy::NoProxy);
        peer.setReadBufferSize(1024); // takes next to nothing of the answer
        peer.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(peer.waitForConnected(5000));
        peer.write(simpleGet);
        peer.flush();
        const qsizetype before = received.size();
        ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() > before; }, 5000));
    };

    {
        SCOPED_TRACE("a peer that stops reading");
        QTcpSocket peer;
        connect(peer);
        scheduler.advance(HTTPConnection::writeDeadlineSeconds - 1);
        QCoreApplication::processEvents();
        EXPECT_EQ(listener.connectionCount(), 1);
        scheduler.advance(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return listener.connectionCount() == 0; }, 5000));
        EXPECT_TRUE(logHas("MCP request failed: The response could not be delivered in time."));
    }
    {
        SCOPED_TRACE("a peer that goes away halfway");
        LogStore::instance().clear();
        QTcpSocket peer;
        connect(peer);
        ASSERT_TRUE(QTest::qWaitFor([&] { return peer.bytesAvailable() > 0; }, 5000));
        peer.abort();
        ASSERT_TRUE(QTest::qWaitFor([&] { return listener.connectionCount() == 0; }, 5000));
        const QList<LogStore::Entry> entries = LogStore::instance().entries();
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const LogStore::Entry &entry) {
            return entry.message.startsWith("MCP request failed: ");
        }));
    }
}

TEST_F(LocalHTTPListenerTest, PeersHoldingEveryConnectionCannotLockOutARealClient)
{
    const quint16 port = startEcho();
    // Another program fills every slot and more: half of its connections
    // silent, half stopped inside their header section.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < LocalHTTPListener::maximumConnections + 100; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->setProxy(QNetworkProxy::NoProxy);
        held.back()->connectToHost(QHostAddress::LocalHost, port);
        if (i % 2)
            held.back()->write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return listener.connectionCount() == LocalHTTPListener::maximumConnections; }, 20000));

    const auto reply =
        RawHTTPClient::exchange(port, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "POST {}");
    // Room was made by closing the oldest of those that sent nothing, unanswered.
    EXPECT_EQ(held.front()->state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(held.front()->bytesAvailable(), 0);
    EXPECT_EQ(held.back()->state(), QAbstractSocket::ConnectedState);
    EXPECT_LE(listener.connectionCount(), LocalHTTPListener::maximumConnections);
}

// Qt accepts a whole burst of queued connections before it reads any of
// them. A client whose request came first in a burst of idle peers that
// overfill the slots is oldest of all, so it must not be what makes room.
TEST_F(LocalHTTPListenerTest, AClientAcceptedInABurstOfIdlePeersIsReadNotClosed)
{
    const quint16 port = startEcho();
    QTcpSocket client;
    client.setProxy(QNetworkProxy::NoProxy);
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}");
    ASSERT_TRUE(client.flush());
    // Queued behind it while this thread does not turn.
    std::vector<int> idle;
    for (int i = 0; i < LocalHTTPListener::maximumConnections + 50; ++i)
        idle.push_back(connectTo(port));
    ASSERT_TRUE(std::all_of(idle.begin(), idle.end(), [](int fd) { return fd >= 0; }));

    QByteArray answer;
    const bool closed = QTest::qWaitFor(
        [&] {
            answer += client.readAll();
            return client.state() == QAbstractSocket::UnconnectedState;
        },
        20000);
    answer += client.readAll();
    EXPECT_TRUE(closed);
    EXPECT_EQ(RawHTTPClient::parse(answer).status, 200);
    EXPECT_EQ(received.size(), 1);
    EXPECT_LE(listener.connectionCount(), LocalHTTPListener::maximumConnections);
    for (int fd : idle)
        ::close(fd);
}

// Another program opens connections without a token far faster than any
// deadline frees them, most idle and some with a request that is refused,
// keeping the slots full, while a client sends its pings one after
// another, each on a fresh connection: every ping is answered.
TEST_F(LocalHTTPListenerTest, EveryPingIsAnsweredDuringAFloodOfConnectionsWithoutAToken)
{
    // The flood's own connections and the listener's ends of them live in
    // this one process.
    const DescriptorLimit descriptors(8192);
    // The deadlines stand still, so idle connections leave only to make
    // room, however slowly a loaded machine lets the flood open them.
    const auto started = listener.start(std::nullopt, std::make_shared<TokenChecking>());
    ASSERT_TRUE(std::holds_alternative<quint16>(started));
    const quint16 port = std::get<quint16>(started);
    const int listening = listeningSocketOn(port);
    ASSERT_GE(listening, 0);
    constexpr int floodPerSecond = 15'000;
    constexpr int floodLimit = 200'000; // connections, should the pings never end
    // A connection the listener has yet to take from the system's queue
    // holds no slot. On a busy machine the flood can open them faster than
    // the listener's thread takes them, and with thousands queued the slots
    // would hold only connections the flood has long closed; so it waits
    // while this many are queued, as a flood that keeps the slots full does.
    constexpr int queuedAtMost = 256;
    // Kept open by the flood: three in four idle, well over the slots, as
    // many as the descriptors left beside the listener's allow.
    const rlim_t besideTheFlood = LocalHTTPListener::maximumConnections + queuedAtMost + 512;
    const rlim_t available = DescriptorLimit::current();
    const size_t keptOpen = size_t(std::min<rlim_t>(2'400, available - std::min(available, besideTheFlood)));
    ASSERT_GE(keptOpen, 1'600u) << "too few descriptors for the flood";
    constexpr int pings = 40;

    std::atomic<bool> stop = false;
    std::atomic<bool> floodEnded = false;
    std::atomic<int> flooded = 0;
    std::thread flood([&] {
        const QByteArray refused = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}";
        std::deque<int> open;
        // At most floodPerSecond; one that falls behind does not hurry to catch up.
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; !stop && i < floodLimit; ++i) {
            next = std::max(next + std::chrono::microseconds(1'000'000 / floodPerSecond),
                            std::chrono::steady_clock::now());
            std::this_thread::sleep_until(next);
            while (!stop && acceptQueueLength(listening) > queuedAtMost)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            const int fd = connectTo(port);
            if (fd < 0)
                continue;
            if (i % 4 == 0)
                ::send(fd, refused.constData(), size_t(refused.size()), MSG_NOSIGNAL);
            open.push_back(fd);
            if (open.size() > keptOpen) {
                ::close(open.front());
                open.pop_front();
            }
            ++flooded;
        }
        for (int fd : open)
            ::close(fd);
        floodEnded = true;
    });
    // Full once the listener had to close one to make room.
    const bool full = turnUntil([] { return logHasPrefix("MCP request failed: Too many connections"); }, 60000);

    std::atomic<int> answered = 0;
    std::atomic<int> done = 0;
    std::thread client([&] {
        const QByteArray ping = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: "
                                + TokenChecking::credential.toString().toUtf8() + "\r\nContent-Length: 2\r\n\r\n{}";
        for (int i = 0; i < pings && !stop; ++i) {
            answered += statusOfBlockingExchange(port, ping) == 200;
            ++done;
        }
    });
    const bool finished = turnUntil([&] { return done == pings; }, 180000);
    stop = true;
    // A connect of the flood may wait for the listener, which turns only here.
    static_cast<void>(turnUntil([&] { return floodEnded.load(); }, 60000));
    client.join();
    flood.join();
    ASSERT_TRUE(full) << "the flood never filled the slots: " << flooded << " connections";
    ASSERT_TRUE(finished);
    EXPECT_EQ(answered, pings) << "during a flood of " << flooded << " connections";
}

TEST_F(LocalHTTPListenerTest, RefusesConnectionsBeyondTheCapWhenEveryOneIsPastItsHeader)
{
    const quint16 port = startEcho();
    std::vector<std::unique_ptr<QTcpSocket>> sending;
    for (int i = 0; i < LocalHTTPListener::maximumConnections; ++i) {
        sending.push_back(std::make_unique<QTcpSocket>());
        sending.back()->setProxy(QNetworkProxy::NoProxy);
        sending.back()->connectToHost(QHostAddress::LocalHost, port);
        sending.back()->write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n");
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return listener.connectionCount() == LocalHTTPListener::maximumConnections
                   && listener.connectionsReadingHeader() == 0;
        },
        20000));

    const auto refused = RawHTTPClient::exchange(port, simpleGet);
    EXPECT_TRUE(refused.closedByServer);
    EXPECT_EQ(refused.status, 503);
    EXPECT_TRUE(received.isEmpty());

    // The stalled bodies are dropped at their deadline, which frees the slots.
    scheduler.advance(HTTPConnection::readDeadlineSeconds);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.connectionCount() == 0; }, 20000));
    EXPECT_EQ(RawHTTPClient::exchange(port, simpleGet).status, 200);
}

TEST_F(LocalHTTPListenerTest, DecodesChunkedBodiesAndTellsAWaitingClientToContinue)
{
    const quint16 port = startEcho();
    {
        SCOPED_TRACE("chunked, in several writes");
        const auto reply = RawHTTPClient::exchange(
            port, {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\n",
                   "3\r\n12}\r\n0\r\n\r\n"});
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "POST {\"a\":12}");
    }
    {
        SCOPED_TRACE("malformed chunking");
        LogStore::instance().clear();
        const auto reply = RawHTTPClient::exchange(
            port, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n");
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, "Bad Request");
        EXPECT_TRUE(logHas("MCP request failed: Malformed chunked request body."));
    }
    {
        SCOPED_TRACE("Expect: 100-continue");
        QTcpSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        socket.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
        // The client sends its body only once told to go on.
        QByteArray interim;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                interim += socket.readAll();
                return interim.endsWith("\r\n\r\n");
            },
            5000));
        EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
        socket.write("{}");
        QByteArray rest;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                rest += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            5000));
        rest += socket.readAll();
        const auto reply = RawHTTPClient::parse(rest);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "POST {}");
    }
}

TEST_F(LocalHTTPListenerTest, BindsTheLoopbackAddressOnly)
{
    const quint16 port = startEcho();
    EXPECT_NE(port, 0);
    EXPECT_EQ(listener.port(), port);
    QTcpSocket other;
    other.setProxy(QNetworkProxy::NoProxy);
    other.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), port);
    EXPECT_FALSE(other.waitForConnected(2000));
    EXPECT_TRUE(logHas(QStringLiteral("MCP server listening on 127.0.0.1:%1").arg(port)));
}

TEST_F(LocalHTTPListenerTest, TakenPreferredPortFailsWithCouldNotBind)
{
    QTcpServer squatter;
    squatter.setProxy(QNetworkProxy::NoProxy);
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    const auto started =
        listener.start(squatter.serverPort(), answering([](const HTTPRequest &) { return HTTPResponse{}; }));
    ASSERT_TRUE(std::holds_alternative<LocalHTTPListener::ListenerError>(started));
    EXPECT_EQ(LocalHTTPListener::description(std::get<LocalHTTPListener::ListenerError>(started)),
              "Could not open a local port. Another app may be using it.");
    EXPECT_EQ(listener.port(), std::nullopt);
}

TEST_F(LocalHTTPListenerTest, RestartReleasesTheOldPortAndHandlerAndStopIsRepeatable)
{
    const quint16 first = startEcho();
    const auto restarted = listener.start(first, answering([](const HTTPRequest &) {
                                              return HTTPResponse{202, {}, {}};
                                          }));
    ASSERT_TRUE(std::holds_alternative<quint16>(restarted));
    EXPECT_EQ(std::get<quint16>(restarted), first);
    EXPECT_EQ(RawHTTPClient::exchange(first, simpleGet).status, 202);
    EXPECT_TRUE(received.isEmpty());

    listener.stop();
    listener.stop();
    EXPECT_EQ(listener.port(), std::nullopt);
    EXPECT_EQ(RawHTTPClient::exchange(first, simpleGet).status, 0);
}

} // namespace
