// The client manager against real tool servers built on the official
// TypeScript SDK (tests/peers/tool-servers.mjs), on loopback ports.

#include "MCP/MCPClient.h"
#include "MCP/MCPClientManager.h"

#include "ToolServerPeers.h"
#include "support/QtPrinters.h"
#include "support/SelfSignedTLS.h"

#include "Core/Uuid.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QSslServer>
#include <QTcpServer>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <memory>

using Status = MCPClientManager::ServerStatus;

void PrintTo(const Status &status, std::ostream *os)
{
    static const char *const kinds[] = {"connected", "failed", "idle", "connecting"};
    *os << kinds[int(status.kind)] << '(' << status.toolCount << ", \"" << status.message.toStdString() << "\")";
}

namespace {

MCPServerConfig server(const QString &name, const QString &url, bool enabled = true)
{
    return MCPServerConfig{Uuid::fresh(), name, url, enabled};
}

QStringList names(const QList<MCPToolDefinition> &tools)
{
    QStringList result;
    for (const MCPToolDefinition &tool : tools)
        result.append(tool.name);
    return result;
}

QString describe(const MCPClientManager::CallResult &result)
{
    if (const auto *text = std::get_if<QString>(&result))
        return *text;
    if (const auto *error = std::get_if<MCPToolError>(&result))
        return "MCPToolError: " + error->description();
    return "MCPClientError: " + std::get<MCPClientError>(result).description();
}

// Coroutines of their own, so nothing they use dies with a temporary.
QCoro::Task<> refreshCounting(MCPClientManager *manager, QList<MCPServerConfig> servers, int *finished)
{
    co_await manager->refresh(std::move(servers), {});
    ++*finished;
}

QCoro::Task<> callInto(MCPClientManager *manager, ToolCall call, std::optional<MCPClientManager::CallResult> *outcome)
{
    *outcome = co_await manager->callTool(std::move(call));
}

// Generous: only the tests about time limits use short ones.
constexpr MCPClient::Timeouts roomy{10, 10, 10};

class RemoteToolServers : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString failure = peers.start();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }

    void refresh(MCPClientManager &manager, const QList<MCPServerConfig> &servers,
                 MCPClientManager::TokenLookup token = {})
    {
        QCoro::waitFor(manager.refresh(servers, std::move(token)));
    }

    // A server's first answer can be slow on a busy machine; the tests with
    // short time limits ask it once with a long one first.
    void warmUp(const QList<MCPServerConfig> &servers)
    {
        MCPClientManager manager(roomy, Scheduler::system());
        refresh(manager, servers);
        peers.seen();
    }

    MCPClientManager::CallResult call(MCPClientManager &manager, const QString &name, const QString &arguments = {})
    {
        return QCoro::waitFor(manager.callTool(ToolCall{QStringLiteral("call-1"), name, arguments}));
    }

    ToolServerPeers peers;
};

TEST_F(RemoteToolServers, GathersToolsInListOrderAndTheFirstServerKeepsARepeatedName)
{
    MCPClientManager manager(roomy, Scheduler::system());
    const MCPServerConfig sse = server("SSE", peers.url("sse"));
    const MCPServerConfig json = server("JSON", " \t" + peers.url("json") + "\t ");
    const MCPServerConfig empty = server("Empty", peers.url("empty"));
    const MCPServerConfig disabled = server("Off", peers.url("json"), false);
    const MCPServerConfig blank = server("Blank", "   ");
    const MCPServerConfig lineBreak = server("Line break", peers.url("json") + "\n");
    QSignalSpy published(&manager, &MCPClientManager::toolsChanged);

    refresh(manager, {sse, json, empty, disabled, blank, lineBreak});

    EXPECT_EQ(names(manager.tools()), (QStringList{"lookup", "echo", "every_kind", "quota", "silent", "ping_inside",
                                                   "ping_outside", "never_answers", "search"}));
    EXPECT_EQ(manager.tools().first().serverID, sse.id);
    EXPECT_EQ(manager.tools().first().description, "sse lookup");
    EXPECT_EQ(manager.tools().first().inputSchemaJSON, R"({"properties":{"query":{"type":"string"}},"type":"object"})");
    EXPECT_EQ(manager.tools().last().serverID, json.id);
    EXPECT_EQ(manager.status(sse.id), Status::connected(8));
    EXPECT_EQ(manager.status(json.id), Status::connected(1));
    EXPECT_EQ(manager.status(empty.id), Status::connected(0));
    EXPECT_FALSE(manager.status().contains(disabled.id));
    EXPECT_FALSE(manager.status().contains(blank.id));
    EXPECT_FALSE(manager.status().contains(lineBreak.id)) << "line breaks are not trimmed";
    EXPECT_EQ(published.count(), 3) << "the tool list is published again as each server is ready";
    EXPECT_FALSE(manager.isRefreshing());
    EXPECT_EQ(describe(call(manager, "lookup")), "sse lookup {}") << "the first server answers the name";
    EXPECT_EQ(describe(call(manager, "search")), "json search");

    // What the SSE server saw: the handshake, then its session on every request.
    const QJsonArray seen = peers.seen("sse");
    ASSERT_GE(seen.size(), 4);
    const QJsonObject initialize = seen[0].toObject();
    EXPECT_EQ(initialize["rpcMethod"].toString(), "initialize");
    EXPECT_EQ(initialize["params"]["protocolVersion"].toString(), "2025-11-25");
    EXPECT_EQ(initialize["params"]["clientInfo"].toObject(), (QJsonObject{{"name", "Ponderly"}, {"version", "0.1.0"}}));
    EXPECT_TRUE(initialize["protocolVersion"].isNull());
    EXPECT_TRUE(initialize["sessionID"].isNull());
    EXPECT_EQ(initialize["accept"].toString(), "application/json, text/event-stream");
    const QString session = seen[1].toObject()["sessionID"].toString();
    EXPECT_FALSE(session.isEmpty());
    bool openedEventStream = false;
    for (qsizetype i = 1; i < seen.size(); ++i) {
        const QJsonObject request = seen[i].toObject();
        SCOPED_TRACE(QJsonDocument(request).toJson().toStdString());
        EXPECT_EQ(request["sessionID"].toString(), session);
        EXPECT_EQ(request["protocolVersion"].toString(), "2025-11-25");
        openedEventStream = openedEventStream || request["method"].toString() == "GET";
    }
    EXPECT_EQ(seen[1].toObject()["rpcMethod"].toString(), "notifications/initialized");
    EXPECT_TRUE(openedEventStream);
}

TEST_F(RemoteToolServers, ToolResultsBecomeOneTextAndErrorsKeepTheServersWords)
{
    MCPClientManager manager(roomy, Scheduler::system());
    refresh(manager, {server("SSE", peers.url("sse"))});

    const struct {
        const char *tool;
        QString arguments;
        QString expected;
    } cases[] = {
        {"every_kind", "", "first line\n[image]\n[audio]\nembedded text\n[resource: report \u2014 file:///report.pdf]"},
        {"quota", "", "MCPToolError: Tool \u201Cquota\u201D failed: quota exceeded"},
        {"silent", "", "(the tool returned no output)"},
        {"echo", R"({"query": "paint", "limit": 3})", R"({"limit":3,"query":"paint"})"},
        {"echo", " { } ", "{}"},
        {"echo", " {} \n", "{}"},
        {"echo", "", "{}"},
        {"echo", "[1, 2]", "{}"},
        {"echo", "not json", "{}"},
        {"missing_tool", "", "MCPToolError: No connected MCP server provides a tool named \u201Cmissing_tool\u201D."},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(std::string(row.tool) + " " + row.arguments.toStdString());
        EXPECT_EQ(describe(call(manager, row.tool, row.arguments)), row.expected);
    }
}

TEST_F(RemoteToolServers, ACallSendsItsArgumentsAsAnObjectToAServerThatRequiresOne)
{
    MCPClientManager manager(roomy, Scheduler::system());
    refresh(manager, {server("Strict", peers.url("strict"))});
    peers.seen();
    const QString arguments[] = {"", " {} ", "[1]", "not json", R"({"path": "."})"};
    for (const QString &text : arguments) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(describe(call(manager, "status", text)), "clean");
    }
    const QJsonArray seen = peers.seen("strict");
    QList<QJsonValue> sent;
    for (const QJsonValue &request : seen) {
        if (request["rpcMethod"].toString() == "tools/call")
            sent.append(request["params"]["arguments"]);
    }
    EXPECT_EQ(sent, (QList<QJsonValue>{QJsonObject{}, QJsonObject{}, QJsonObject{}, QJsonObject{},
                                       QJsonObject{{"path", "."}}}));
}

TEST_F(RemoteToolServers, AnswersTheServersRequestsInsideACallsStreamAndOnTheEventStream)
{
    MCPClientManager manager(roomy, Scheduler::system());
    refresh(manager, {server("SSE", peers.url("sse"))});
    EXPECT_EQ(describe(call(manager, "ping_inside")), "pong; refused with -32601");

    const QJsonArray seen = peers.seen("sse");
    QJsonArray answers;
    for (const QJsonValue &request : seen) {
        if (!request["answer"].isNull())
            answers.append(request["answer"]);
    }
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(answers[0].toObject().value("result").toObject(), QJsonObject{});
    EXPECT_EQ(answers[1].toObject().value("error")["code"].toInt(), -32601);

    // A request that belongs to no call comes over the GET event stream.
    MCPClient client({QUrl(peers.url("sse")), std::nullopt, "Ponderly", "0.1.0", roomy}, Scheduler::system());
    ASSERT_EQ(QCoro::waitFor(client.connectToServer()), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.hasEventStream(); }, 10000));
    const auto pinged = QCoro::waitFor(client.callTool("ping_outside"));
    ASSERT_TRUE(std::holds_alternative<MCPClient::CallResult>(pinged))
        << std::get<MCPClientError>(pinged).description().toStdString();
    EXPECT_EQ(MCPClientManager::flatten(std::get<MCPClient::CallResult>(pinged).content), "pong over the event stream");

    const QString session = client.sessionID();
    peers.seen();
    QCoro::waitFor(client.disconnectFromServer());
    const QJsonArray closing = peers.seen("sse");
    ASSERT_EQ(closing.size(), 1);
    EXPECT_EQ(closing[0]["method"].toString(), "DELETE");
    EXPECT_EQ(closing[0]["sessionID"].toString(), session);
}

TEST_F(RemoteToolServers, FollowsPagesAndAFailedOrEndlessListingKeepsNothingOfThatServer)
{
    MCPClientManager manager(roomy, Scheduler::system());
    const MCPServerConfig three = server("Three pages", peers.url("threePages"));
    const MCPServerConfig failing = server("Failing", peers.url("failingSecondPage"));
    const MCPServerConfig endless = server("Endless", peers.url("endless"));
    const MCPServerConfig json = server("JSON", peers.url("json"));

    refresh(manager, {three, failing, endless, json});

    EXPECT_EQ(names(manager.tools()),
              (QStringList{"page0_a", "page0_b", "page1_a", "page1_b", "page2_a", "page2_b", "lookup", "search"}));
    EXPECT_EQ(manager.status(three.id), Status::connected(6));
    EXPECT_EQ(manager.status(failing.id), Status::failed("the second page is broken"));
    EXPECT_EQ(manager.status(endless.id),
              Status::failed("The server kept listing tools past 100 pages; Ponderly stopped asking."));
    EXPECT_EQ(manager.status(json.id), Status::connected(2));
    int endlessPages = 0;
    for (const QJsonValue &request : peers.seen("endless"))
        endlessPages += request["rpcMethod"].toString() == "tools/list";
    EXPECT_EQ(endlessPages, MCPClientManager::maximumToolPages);
}

TEST_F(RemoteToolServers, SendsTheStoredTokenAsABearerAndOnlyWhenThereIsOne)
{
    const struct {
        const char *what;
        std::optional<QString> token;
        QJsonValue header;
        Status status;
    } cases[] = {
        {"stored", peers.bearerToken(), "Bearer " + peers.bearerToken(), Status::connected(1)},
        {"none", std::nullopt, QJsonValue::Null,
         Status::failed("The server answered HTTP 401 Unauthorized: Unauthorized: a valid bearer token is required")},
        {"empty", QString(), QJsonValue::Null,
         Status::failed("The server answered HTTP 401 Unauthorized: Unauthorized: a valid bearer token is required")},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        MCPClientManager manager(roomy, Scheduler::system());
        const MCPServerConfig bearer = server("Bearer", peers.url("bearer"));
        int lookups = 0;
        refresh(manager, {bearer}, [&](const MCPServerConfig &config) {
            ++lookups;
            EXPECT_EQ(config.id, bearer.id);
            return row.token;
        });
        EXPECT_EQ(lookups, 1);
        EXPECT_EQ(manager.status(bearer.id), row.status);
        const QJsonArray seen = peers.seen("bearer");
        ASSERT_FALSE(seen.isEmpty());
        for (const QJsonValue &request : seen)
            EXPECT_EQ(request["authorization"], row.header);
    }
}

TEST_F(RemoteToolServers, AcceptsOnlyAddressesWhereTheTokenIsSafe)
{
    const QString token = peers.bearerToken();
    const QString bearerOrigin = QUrl(peers.url("bearer")).adjusted(QUrl::RemovePath).toString();
    const struct {
        QString address;
        Status status;
        bool withToken = true;
    } cases[] = {
        {"http://example.invalid/mcp",
         Status::failed("The token is sent only over https, or over http to this computer; use an https:// address.")},
        {"ftp://127.0.0.1/mcp",
         Status::failed("The address scheme \u201Cftp\u201D is not supported; use an http:// or https:// address.")},
        {"https://", Status::failed("The address names no server.")},
        {"garden.example/mcp", Status::failed("The address has no scheme; use an http:// or https:// address.")},
        // Points at the bearer server, which must never see the token.
        {peers.url("redirect"),
         Status::failed("The server redirected to \u201C" + bearerOrigin + "\u201D, which Ponderly does not follow.")},
        // Without a token the session id and the body still stay with their origin.
        {peers.url("redirect"),
         Status::failed("The server redirected to \u201C" + bearerOrigin + "\u201D, which Ponderly does not follow."),
         false},
        {QString(peers.url("bearer")).replace("127.0.0.1", "localhost"), Status::connected(1)},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.address.toStdString() + (row.withToken ? " with a token" : " without a token"));
        MCPClientManager manager(roomy, Scheduler::system());
        const MCPServerConfig config = server("Server", row.address);
        refresh(manager, {config},
                [&](const MCPServerConfig &) { return row.withToken ? std::optional(token) : std::nullopt; });
        EXPECT_EQ(manager.status(config.id), row.status);
        const bool reachesBearer = row.status.kind == Status::Kind::connected;
        EXPECT_EQ(peers.seen("bearer").isEmpty(), !reachesBearer);
    }
}

TEST_F(RemoteToolServers, AcceptsTheOlderProtocolVersionsAndRefusesOthers)
{
    for (const QString version : {"2025-06-18", "2025-03-26", "2024-11-05", "2023-01-01"}) {
        SCOPED_TRACE(version.toStdString());
        MCPClientManager manager(roomy, Scheduler::system());
        const MCPServerConfig config = server("Versioned", peers.url("version-" + version));
        refresh(manager, {config});
        const QJsonArray seen = peers.seen("version-" + version);
        if (version == "2023-01-01") {
            EXPECT_EQ(manager.status(config.id),
                      Status::failed(
                          "The server speaks MCP version \u201C2023-01-01\u201D, which Ponderly does not support."));
            continue;
        }
        EXPECT_EQ(manager.status(config.id), Status::connected(1));
        EXPECT_EQ(names(manager.tools()), QStringList{"speaks_" + version});
        // The event stream's GET goes on a connection of its own, so it may
        // come before the POSTs or after them.
        QJsonArray posts;
        for (const QJsonValue &entry : seen) {
            if (entry["method"].toString() == "POST")
                posts.append(entry);
        }
        ASSERT_GE(posts.size(), 3);
        EXPECT_EQ(posts.last()["rpcMethod"].toString(), "tools/list");
        EXPECT_EQ(posts.last()["protocolVersion"].toString(), version);
    }
}

TEST_F(RemoteToolServers, ARefusedOrSilentServerFailsInTimeAndTheNextIsStillTried)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = closed.serverPort();
    closed.close();

    MCPClientManager manager(MCPClient::Timeouts{2, 2, 2}, Scheduler::system());
    const MCPServerConfig refused = server("Closed", QStringLiteral("http://127.0.0.1:%1/mcp").arg(closedPort));
    const MCPServerConfig hung = server("Hung", peers.url("hung"));
    const MCPServerConfig json = server("JSON", peers.url("json"));
    warmUp({json});
    refresh(manager, {refused, hung, json});

    EXPECT_EQ(manager.status(refused.id),
              Status::failed(
                  QStringLiteral("Could not connect to 127.0.0.1:%1: the connection was refused.").arg(closedPort)));
    EXPECT_EQ(manager.status(hung.id), Status::failed("The server did not answer within 2 seconds."));
    EXPECT_EQ(manager.status(json.id), Status::connected(2));
}

TEST_F(RemoteToolServers, ACallThatNeverEndsTimesOutOrEndsWithTheNextRefresh)
{
    MCPClientManager manager(MCPClient::Timeouts{10, 10, 0.5}, Scheduler::system());
    const MCPServerConfig sse = server("SSE", peers.url("sse"));
    refresh(manager, {sse});
    EXPECT_EQ(describe(call(manager, "never_answers")),
              "MCPClientError: The server did not answer within 0.5 seconds.");

    MCPClientManager patient(roomy, Scheduler::system());
    refresh(patient, {sse});
    std::optional<MCPClientManager::CallResult> outcome;
    QCoro::Task<> running = callInto(&patient, ToolCall{"call-2", "never_answers", {}}, &outcome);
    refresh(patient, {sse});
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 5000));
    EXPECT_EQ(describe(*outcome), "MCPClientError: The connection to the server was closed.");
    EXPECT_EQ(patient.status(sse.id), Status::connected(8));
}

TEST_F(RemoteToolServers, ARefreshAskedForDuringAnotherWaitsForItAndDisconnectsItsClients)
{
    MCPClientManager manager(MCPClient::Timeouts{2, 10, 10}, Scheduler::system());
    const MCPServerConfig hung = server("Hung", peers.url("hung"));
    const MCPServerConfig json = server("JSON", peers.url("json"));
    const MCPServerConfig sse = server("SSE", peers.url("sse"));
    warmUp({json});
    QStringList steps;
    const QList<std::pair<QUuid, QString>> labels{{hung.id, "hung"}, {json.id, "json"}, {sse.id, "sse"}};
    QObject::connect(&manager, &MCPClientManager::statusChanged, [&] {
        static const char *const kinds[] = {"connected", "failed", "idle", "connecting"};
        for (const auto &[id, label] : labels) {
            const QString step = label + " " + kinds[int(manager.status(id).kind)];
            if (manager.status().contains(id) && !steps.contains(step))
                steps.append(step);
        }
    });
    QList<bool> refreshing;
    QObject::connect(&manager, &MCPClientManager::isRefreshingChanged,
                     [&] { refreshing.append(manager.isRefreshing()); });

    int finished = 0;
    QCoro::Task<> first = refreshCounting(&manager, {hung, json}, &finished);
    QCoro::Task<> second = refreshCounting(&manager, {sse}, &finished);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished == 2; }, 20000));

    // The first refresh's servers connect side by side; the second's only after them.
    ASSERT_EQ(steps.size(), 6) << steps.join(", ").toStdString();
    QStringList first4 = steps.mid(0, 4);
    first4.sort();
    EXPECT_EQ(first4, (QStringList{"hung connecting", "hung failed", "json connected", "json connecting"}));
    EXPECT_EQ(steps.mid(4), (QStringList{"sse connecting", "sse connected"}));
    EXPECT_EQ(names(manager.tools()).size(), 8);
    EXPECT_EQ(manager.tools().first().serverID, sse.id);
    bool jsonSessionClosed = false;
    for (const QJsonValue &request : peers.seen("json"))
        jsonSessionClosed = jsonSessionClosed || request["method"].toString() == "DELETE";
    EXPECT_TRUE(jsonSessionClosed) << "the second refresh disconnects what the first gathered";
    EXPECT_EQ(refreshing, (QList<bool>{true, false})) << "on from the first request until the last refresh ends";
}

TEST_F(RemoteToolServers, AServerLeftOutOfARefreshKeepsItsStatusButOffersNoTools)
{
    MCPClientManager manager(roomy, Scheduler::system());
    MCPServerConfig json = server("JSON", peers.url("json"));
    refresh(manager, {json});
    ASSERT_EQ(manager.status(json.id), Status::connected(2));

    json.enabled = false;
    refresh(manager, {json});
    EXPECT_EQ(manager.status(json.id), Status::connected(2));
    EXPECT_TRUE(manager.tools().isEmpty());
    EXPECT_EQ(describe(call(manager, "lookup")),
              "MCPToolError: No connected MCP server provides a tool named \u201Clookup\u201D.");
}

TEST_F(RemoteToolServers, RefusesAServerWhoseCertificateIsNotTrusted)
{
    const SelfSignedTLS tls = SelfSignedTLS::make();
    ASSERT_TRUE(tls.server) << tls.failure.toStdString();
    QSslServer self;
    self.setSslConfiguration(*tls.server);
    ASSERT_TRUE(self.listen(QHostAddress::LocalHost, 0));
    int handshakes = 0;
    QObject::connect(&self, &QSslServer::startedEncryptionHandshake, [&] { ++handshakes; });

    MCPClientManager manager(roomy, Scheduler::system());
    const MCPServerConfig config =
        server("Self-signed", QStringLiteral("https://127.0.0.1:%1/mcp").arg(self.serverPort()));
    refresh(manager, {config}, [&](const MCPServerConfig &) { return std::optional(peers.bearerToken()); });

    const Status status = manager.status(config.id);
    EXPECT_EQ(status.kind, Status::Kind::failed);
    EXPECT_TRUE(status.message.startsWith("The secure connection could not be established: "))
        << status.message.toStdString();
    EXPECT_GE(handshakes, 1) << "the client did reach the server";
    EXPECT_FALSE(self.hasPendingConnections()) << "no handshake completed, so no request (or token) was sent";
}

} // namespace
