// The client against servers that misbehave on purpose
// (tests/peers/hostile-servers.mjs): every limit holds whatever they send.

#include "MCP/MCPClient.h"
#include "MCP/MCPClientManager.h"

#include "ToolServerPeers.h"
#include "support/QtPrinters.h"

#include "Core/Uuid.h"

#include <QTest>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using Status = MCPClientManager::ServerStatus;

void PrintTo(const Status &status, std::ostream *os);

namespace {

class HostileToolServers : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString failure = peers.start();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }

    Status refreshed(const QString &url, MCPClient::Timeouts timeouts)
    {
        MCPClientManager manager(timeouts);
        const MCPServerConfig config{Uuid::fresh(), "Hostile", url, true};
        QCoro::waitFor(manager.refresh({config}, {}));
        return manager.status(config.id);
    }

    MCPClient::Configuration configuration(const QString &server, MCPClient::Timeouts timeouts = {10, 10, 10})
    {
        return {QUrl(peers.url(server)), std::nullopt, "Ponderly", "0.1.0", timeouts};
    }

    QJsonArray seenUntil(const QString &server, const std::function<bool(const QJsonArray &)> &enough)
    {
        QJsonArray all;
        // The caller's checks say what was missing when the time ran out.
        static_cast<void>(QTest::qWaitFor([&] {
            for (const QJsonValue &entry : peers.seen(server))
                all.append(entry);
            return enough(all);
        }, 20000));
        return all;
    }

    ToolServerPeers peers{QStringLiteral("hostile-servers.mjs")};
};

TEST_F(HostileToolServers, AServerPastALimitFailsWithAPlainTextAndKeepsNothing)
{
    const QString tooLarge = "The server sent a message larger than 4 MB; Ponderly stopped reading it.";
    const QString tooMany = "The server lists more than 1000 tools; Ponderly keeps none of them.";
    const struct {
        const char *what;
        QString url;
        QString message;
        // Long, so only the rows about time limits end by one, even on a busy machine.
        MCPClient::Timeouts timeouts = {60, 60, 60};
    } cases[] = {
        {"an endless JSON body", peers.url("endlessBody"), tooLarge},
        {"an endless event line", peers.url("endlessLine"), tooLarge},
        {"too many tools on one page", peers.url("bigTools") + "?case=count", tooMany},
        {"too many tools over pages", peers.url("bigTools") + "?case=pages", tooMany},
        {"a huge schema", peers.url("bigTools") + "?case=schema",
         "The input schema of the tool \u201Chuge\u201D is larger than 64 kB; Ponderly keeps none of this server\u2019s tools."},
        {"huge definitions over pages", peers.url("bigTools") + "?case=definitions",
         "The server\u2019s tool definitions are larger than 4 MB in all; Ponderly keeps none of them."},
        {"an error text with control characters", peers.url("controlText"),
         "The server answered HTTP 500 Internal Server Error: bad[31m red nul done next line"},
        // Each answer within the limit, the handshake as a whole not.
        {"a slow handshake", peers.url("slowHandshake") + "?delay=1300", "The server did not answer within 2 seconds.",
         {2, 10, 10}},
        {"an answer that drips and never ends", peers.url("drip"), "The server did not answer within 1 second.",
         {1, 10, 10}},
        {"a redirect without end", peers.url("redirectLoop"),
         "The server redirected to \u201C" + QUrl(peers.url("redirectLoop")).adjusted(QUrl::RemovePath).toString()
             + "\u201D, which Ponderly does not follow."},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(refreshed(row.url, row.timeouts), Status::failed(row.message));
    }
    qsizetype pagesAsked = 0;
    for (const QJsonValue &entry : peers.seen("bigTools"))
        pagesAsked += entry["page"].isDouble();
    EXPECT_LE(pagesAsked, 1 + 2 + 1 + 5) << "the listing stops at the page that passes a cap";
}

// Qt's HTTP thread reads a socket as fast as it can until the read-buffer
// limit reaches it; with the main thread busy for long turns, a limit that
// came late would let a server pour hundreds of megabytes into the client.
// What the server got out is what Qt and the kernel took in.
TEST_F(HostileToolServers, AServerThatWritesAsFastAsItCanGetsOutLittleMoreThanQtsReadBuffer)
{
    // Qt's buffer, the bytes the exchange reads before it stops, the
    // loopback socket's buffers on both ends, with room to spare.
    const qint64 bound = 48 * 1024 * 1024;
    QTimer busy;
    busy.setInterval(0);
    QObject::connect(&busy, &QTimer::timeout, [] { QThread::msleep(100); });
    const struct {
        const char *what;
        const char *on;
    } cases[] = {
        {"the answer to a POST", "post"},
        {"the GET event stream", "get"},
        {"the answer after a redirect", "redirect"},
    };
    for (const auto &row : cases) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(std::string(row.what) + ", attempt " + std::to_string(attempt));
            static_cast<void>(peers.seen("firehose"));
            MCPClient::Configuration poured = configuration("firehose");
            poured.endpoint.setQuery(QStringLiteral("on=") + QLatin1String(row.on));
            MCPClient client(poured);
            busy.start();
            const std::optional<MCPClientError> failed = QCoro::waitFor(client.connectToServer());
            const QJsonArray seen = seenUntil("firehose", [](const QJsonArray &all) { return !all.isEmpty(); });
            busy.stop();
            if (std::string_view(row.on) != "get") {
                ASSERT_TRUE(failed);
                EXPECT_EQ(failed->kind(), MCPClientError::Kind::tooLarge) << failed->description().toStdString();
            }
            ASSERT_EQ(seen.size(), 1);
            EXPECT_LT(seen[0]["sent"].toDouble(), double(bound)) << "bytes the server got out";
            QCoro::waitFor(client.disconnectFromServer());
        }
    }
}

TEST_F(HostileToolServers, AFloodOfServerRequestsIsAnsweredAFewAtATimeAndACallStillEndsAtItsLimit)
{
    MCPClient client(configuration("pingFlood", {10, 10, 1}));
    ASSERT_EQ(QCoro::waitFor(client.connectToServer()), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.droppedServerRequests() > 0; }, 20000));

    const auto called = QCoro::waitFor(client.callTool("anything", std::nullopt));
    ASSERT_TRUE(std::holds_alternative<MCPClientError>(called));
    EXPECT_EQ(std::get<MCPClientError>(called).description(), "The server did not answer within 1 second.");

    const QJsonObject flood = peers.stats()["pingFlood"].toObject();
    EXPECT_GE(flood["answers"].toInt(), 1);
    EXPECT_LE(flood["most"].toInt(), MCPClient::maximumAnswersInFlight);
    QCoro::waitFor(client.disconnectFromServer());
}

TEST_F(HostileToolServers, AnEndedStreamIsResumedWithItsLastEventIDAfterTheServersRetryTime)
{
    MCPClient client(configuration("resumable"));
    ASSERT_EQ(QCoro::waitFor(client.connectToServer()), std::nullopt);
    const auto called = QCoro::waitFor(client.callTool("wait", std::nullopt));
    ASSERT_TRUE(std::holds_alternative<MCPClient::CallResult>(called))
        << std::get<MCPClientError>(called).description().toStdString();
    EXPECT_EQ(MCPClientManager::flatten(std::get<MCPClient::CallResult>(called).content), "resumed");

    // The GET event stream ends after each priming event and is opened
    // again, resuming after the id it gave.
    const QJsonArray seen = seenUntil("resumable", [](const QJsonArray &all) {
        int resumedStreams = 0;
        for (const QJsonValue &entry : all)
            resumedStreams += entry["lastEventID"].toString().startsWith("get-");
        return resumedStreams >= 2;
    });
    QStringList gets;
    for (const QJsonValue &entry : seen) {
        if (entry["method"].toString() == "GET")
            gets.append(entry["lastEventID"].isNull() ? "none" : entry["lastEventID"].toString().left(4));
    }
    ASSERT_GE(gets.size(), 3);
    EXPECT_EQ(gets.first(), "none") << "the first event stream starts afresh";
    EXPECT_TRUE(gets.contains("call")) << "the call's answer is fetched with Last-Event-ID call-1";
    EXPECT_GE(gets.count("get-"), 2) << gets.join(", ").toStdString();
    QCoro::waitFor(client.disconnectFromServer());
}

TEST_F(HostileToolServers, AnExpiredSessionIsRenewedWithAFreshInitialize)
{
    MCPClientManager manager(MCPClient::Timeouts{10, 10, 10});
    const MCPServerConfig config{Uuid::fresh(), "Expiring", peers.url("expiring"), true};
    QCoro::waitFor(manager.refresh({config}, {}));
    ASSERT_EQ(manager.status(config.id), Status::connected(1));

    const auto called = QCoro::waitFor(manager.callTool(ToolCall{"call-1", "where", {}}));
    ASSERT_TRUE(std::holds_alternative<QString>(called));
    EXPECT_EQ(std::get<QString>(called), "in s2");

    QStringList steps;
    for (const QJsonValue &entry : peers.seen("expiring")) {
        if (entry["method"].toString() == "POST")
            steps.append(entry["rpcMethod"].toString() + "@" + entry["session"].toString("none"));
    }
    EXPECT_EQ(steps, (QStringList{"initialize@none", "notifications/initialized@s1", "tools/list@s1", "tools/call@s1",
                                  "initialize@none", "notifications/initialized@s2", "tools/call@s2"}));
}

} // namespace
