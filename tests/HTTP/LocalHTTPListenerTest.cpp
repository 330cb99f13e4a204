#include "HTTP/LocalHTTPListener.h"

#include "support/RawHTTPClient.h"

#include "Core/Log.h"
#include "Core/LogStore.h"
#include "support/VirtualScheduler.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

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
    explicit Answering(std::function<HTTPResponse(const HTTPRequest &)> respond) : m_respond(std::move(respond)) {}
    QCoro::Task<HTTPResponse> respond(HTTPRequest request) override { co_return m_respond(request); }

private:
    std::function<HTTPResponse(const HTTPRequest &)> m_respond;
};

std::shared_ptr<HTTPRequestHandler> answering(std::function<HTTPResponse(const HTTPRequest &)> respond)
{
    return std::make_shared<Answering>(std::move(respond));
}

class LocalHTTPListenerTest : public ::testing::Test {
protected:
    void SetUp() override { LogStore::instance().clear(); }

    // Answers with what it received, so a test can see the parsed request.
    quint16 startEcho(std::optional<quint16> preferred = std::nullopt)
    {
        const auto started = listener.start(preferred, answering([this](const HTTPRequest &request) {
            received.append(request);
            return HTTPResponse{200, {{"Content-Type", "text/plain"}}, request.method.toUtf8() + ' ' + request.body};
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
        {"peer finishes before the blank line", {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1"}, true,
         "MCP request failed: Connection closed before the request finished."},
        {"one-word request line", {"POST\r\n\r\n"}, false, "MCP request failed: Malformed HTTP request."},
        {"declared body too large", {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000001\r\n\r\n"}, false,
         "MCP request failed: Request too large."},
        {"header section too large", {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + QByteArray(1'000'000, 'x')}, false,
         "MCP request failed: Request too large."},
        {"HTTP/1.1 without Host", {"GET / HTTP/1.1\r\n\r\n"}, false,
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
                                           "%1 × Malformed HTTP request.").arg(held));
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
    const auto reply = RawHTTPClient::exchange(port, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n" + body);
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
        {"inside the header section", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:1\r\n", HTTPConnection::headerDeadlineSeconds,
         false},
        {"inside the body", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc", HTTPConnection::readDeadlineSeconds,
         true},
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
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return listener.connectionCount() == 1 && listener.connectionsReadingHeader() == readingHeader;
        }, 5000));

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
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return listener.connectionCount() == LocalHTTPListener::maximumConnections; }, 20000));

    const auto reply = RawHTTPClient::exchange(port, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "POST {}");
    // Room was made by closing the oldest unfinished connections, unanswered.
    EXPECT_EQ(held.front()->state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(held.front()->bytesAvailable(), 0);
    EXPECT_EQ(held.back()->state(), QAbstractSocket::ConnectedState);
    EXPECT_LE(listener.connectionCount(), LocalHTTPListener::maximumConnections);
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
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return listener.connectionCount() == LocalHTTPListener::maximumConnections
            && listener.connectionsReadingHeader() == 0;
    }, 20000));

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
            port, {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\n", "3\r\n12}\r\n0\r\n\r\n"});
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "POST {\"a\":12}");
    }
    {
        SCOPED_TRACE("malformed chunking");
        LogStore::instance().clear();
        const auto reply =
            RawHTTPClient::exchange(port, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n");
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
        ASSERT_TRUE(QTest::qWaitFor([&] {
            interim += socket.readAll();
            return interim.endsWith("\r\n\r\n");
        }, 5000));
        EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
        socket.write("{}");
        QByteArray rest;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            rest += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        }, 5000));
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
    const auto started = listener.start(squatter.serverPort(), answering([](const HTTPRequest &) { return HTTPResponse{}; }));
    ASSERT_TRUE(std::holds_alternative<LocalHTTPListener::ListenerError>(started));
    EXPECT_EQ(LocalHTTPListener::description(std::get<LocalHTTPListener::ListenerError>(started)),
              "Could not open a local port. Another app may be using it.");
    EXPECT_EQ(listener.port(), std::nullopt);
}

TEST_F(LocalHTTPListenerTest, RestartReleasesTheOldPortAndHandlerAndStopIsRepeatable)
{
    const quint16 first = startEcho();
    const auto restarted = listener.start(first, answering([](const HTTPRequest &) { return HTTPResponse{202, {}, {}}; }));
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
