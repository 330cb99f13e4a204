// A small MCP client over MCPClient for the conformance suite's client
// scenarios: the suite starts it with the server's URL as its last argument
// and the scenario's name in MCP_CONFORMANCE_SCENARIO. It connects, lists
// the tools, calls the scenario's tool if it has one, and disconnects.
// Exit status 0 when every step worked.

#include "MCP/MCPClient.h"
#include "MCP/MCPClientManager.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>

namespace {

// The tool each scenario expects to be called, with its arguments.
std::optional<std::pair<QString, QJsonObject>> scenarioCall(const QString &scenario)
{
    if (scenario == QLatin1String("tools_call"))
        return std::pair{QStringLiteral("add_numbers"), QJsonObject{{"a", 5}, {"b", 3}}};
    if (scenario == QLatin1String("sse-retry"))
        return std::pair{QStringLiteral("test_reconnection"), QJsonObject{}};
    return std::nullopt;
}

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QCoro::Task<int> run(QUrl endpoint, QString scenario)
{
    MCPClient client({endpoint, std::nullopt, MCPClientManager::clientName, MCPClientManager::clientVersion, {}},
                     Scheduler::system());
    const std::optional<MCPClientError> failed = co_await client.connectToServer();
    if (failed) {
        say(QStringLiteral("connect failed: ") + failed->description());
        co_return 1;
    }
    say(QStringLiteral("connected, protocol version ") + client.negotiatedProtocolVersion());
    const auto listed = co_await client.listTools(std::nullopt);
    if (const auto *error = std::get_if<MCPClientError>(&listed)) {
        say(QStringLiteral("tools/list failed: ") + error->description());
        co_await client.disconnectFromServer();
        co_return 1;
    }
    say(QStringLiteral("tools: %1").arg(std::get<MCPClient::ToolsPage>(listed).tools.size()));
    int status = 0;
    if (const auto call = scenarioCall(scenario)) {
        const auto called = co_await client.callTool(call->first, call->second);
        if (const auto *error = std::get_if<MCPClientError>(&called)) {
            say(QStringLiteral("tools/call failed: ") + error->description());
            status = 1;
        } else {
            say(QStringLiteral("result: ")
                + MCPClientManager::flatten(std::get<MCPClient::CallResult>(called).content));
        }
    }
    co_await client.disconnectFromServer();
    co_return status;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: conformance_client <server URL>\n");
        return 2;
    }
    const QString scenario = qEnvironmentVariable("MCP_CONFORMANCE_SCENARIO");
    int status = 1;
    QTimer::singleShot(0, &application, [&] {
        [](QUrl endpoint, QString name, int *result) -> QCoro::Task<> {
            *result = co_await run(std::move(endpoint), std::move(name));
            QCoreApplication::quit();
        }(QUrl(arguments.last()), scenario, &status);
    });
    application.exec();
    return status;
}
