// What the remote tool-server client logs, against the servers of
// tests/peers/hostile-servers.mjs: connections, failures, retries and
// session renewals under its own category, each server named by its
// origin; never a token, a body or the server's own words.

#include "MCP/MCPClient.h"
#include "MCP/MCPClientManager.h"

#include "ToolServerPeers.h"

#include "Core/LogStore.h"
#include "Core/Uuid.h"

#include <QTest>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

const QString token = QStringLiteral("secret-token-7c1d");

class RemoteClientLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString failure = peers.start();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        LogStore::instance().clear();
    }

    QString origin(const QString &server) const
    {
        return QUrl(peers.url(server)).adjusted(QUrl::RemovePath).toString();
    }

    static QStringList clientLines()
    {
        QStringList lines;
        for (const LogStore::Entry &entry : LogStore::instance().entries()) {
            if (entry.category == QLatin1String("MCPClient"))
                lines.append(entry.message);
        }
        return lines;
    }

    // No entry of any category holds one of `secrets`.
    static void expectNoneOf(const QStringList &secrets)
    {
        for (const LogStore::Entry &entry : LogStore::instance().entries()) {
            for (const QString &secret : secrets)
                EXPECT_FALSE(entry.message.contains(secret)) << entry.message.toStdString();
        }
    }

    ToolServerPeers peers{QStringLiteral("hostile-servers.mjs")};
};

TEST_F(RemoteClientLog, ConnectionsRenewalsAndFailuresAreLoggedWithoutTheTokenOrTheServersWords)
{
    MCPClientManager manager(MCPClient::Timeouts{10, 10, 10}, Scheduler::system());
    const MCPServerConfig expiring{Uuid::fresh(), "Expiring", peers.url("expiring"), true};
    const MCPServerConfig refusing{Uuid::fresh(), "Refusing", peers.url("controlText"), true};
    QCoro::waitFor(manager.refresh({expiring, refusing}, [](const MCPServerConfig &) { return token; }));
    ASSERT_EQ(manager.status(expiring.id), MCPClientManager::ServerStatus::connected(1));
    const auto called = QCoro::waitFor(manager.callTool(ToolCall{"call-1", "where", {}}));
    ASSERT_TRUE(std::holds_alternative<QString>(called));
    QCoro::waitFor(manager.refresh({}, {})); // disconnects the clients

    const QStringList lines = clientLines();
    const QString connected = "MCP client connected to " + origin("expiring") + " (protocol ";
    EXPECT_EQ(lines.filter(connected).size(), 1) << lines.join('\n').toStdString();
    for (const QString &line : {"MCP session at " + origin("expiring") + " expired; the client starts a new one",
                                "MCP client started a new session at " + origin("expiring"),
                                "MCP client could not connect to " + origin("controlText") + ": HTTP 500",
                                "MCP client disconnects from " + origin("expiring")})
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\nin:\n" << lines.join('\n').toStdString();
    expectNoneOf({token, "/mcp", "Session not found", "[31m", "next line", "in s2"});
}

TEST_F(RemoteClientLog, RetriesOfEventStreamsAreLogged)
{
    MCPClient client({QUrl(peers.url("resumable")), token, "Ponderly", "0.1.0", {10, 10, 10}}, Scheduler::system());
    ASSERT_EQ(QCoro::waitFor(client.connectToServer()), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<MCPClient::CallResult>(QCoro::waitFor(client.callTool("wait"))));
    // The server asks for 0.1 s; the client waits no less than its floor.
    const QString reopened = "MCP client reopens the event stream from " + origin("resumable") + " in "
                             + QString::number(MCPClient::minimumReopenWait) + " s";
    EXPECT_TRUE(QTest::qWaitFor([&] { return clientLines().contains(reopened); }, 20000))
        << clientLines().join('\n').toStdString();
    QCoro::waitFor(client.disconnectFromServer());

    EXPECT_TRUE(clientLines().contains("MCP client resumes the answer's event stream from " + origin("resumable")
                                       + " in 0.2 s"))
        << clientLines().join('\n').toStdString();
    expectNoneOf({token, "/mcp", "resumed"});
}

} // namespace
