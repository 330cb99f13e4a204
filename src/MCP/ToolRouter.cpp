/*
 * Gathers the built-in session tools and the MCP manager's tools into one list, then dispatches
 * each call. A built-in name runs synchronously over a fresh provider. Any other name is awaited
 * from the manager, and its text, tool error or client error is turned into a result.
 */
#include "MCP/ToolRouter.h"

#include "MCP/MCPClientManager.h"
#include "MCP/SessionToolProvider.h"
#include "Storage/SessionStore.h"

#include <algorithm>

ToolRouter::ToolRouter(QPointer<SessionStore> store, QPointer<MCPClientManager> mcp)
    : m_store(std::move(store))
    , m_mcp(std::move(mcp))
{
}

QList<MCPToolDefinition> ToolRouter::tools() const
{
    QList<MCPToolDefinition> tools = SessionToolProvider::builtInDefinitions();
    // Without the manager only the built-in tools are offered.
    if (m_mcp)
        tools += m_mcp->tools();
    return tools;
}

bool ToolRouter::isBuiltIn(const QString &name)
{
    const QList<MCPTool> &builtIn = SessionToolProvider::all();
    return std::any_of(builtIn.begin(), builtIn.end(), [&name](const MCPTool &tool) { return tool.name == name; });
}

QCoro::Task<ToolResult> ToolRouter::call(ToolCall call) const
{
    if (isBuiltIn(call.name))
        co_return callBuiltIn(call);
    if (!m_mcp)
        co_return QStringLiteral("MCP is unavailable.");
    // A remote failure goes back to the caller as it is.
    const MCPClientManager::CallResult result = co_await m_mcp->callTool(call);
    if (const auto *text = std::get_if<QString>(&result))
        co_return *text;
    if (const auto *error = std::get_if<MCPToolError>(&result))
        co_return ToolCallFailure{error->description()};
    co_return ToolCallFailure{std::get<MCPClientError>(result).description()};
}

ToolResult ToolRouter::callBuiltIn(const ToolCall &call) const
{
    if (!m_store)
        return QStringLiteral("Session history is unavailable.");
    // A provider is built for each call from the store's current session list, so list_sessions
    // reflects the sessions at the moment of the call.
    const SessionToolProvider provider = SessionToolProvider::live(m_store.data());
    const SessionToolProvider::Result result =
        provider.call(call.name, SessionToolProvider::arguments(call.argumentsJSON));
    if (const auto *error = std::get_if<SessionToolProvider::ToolError>(&result))
        return error->description();
    // A result that holds no ToolError holds the text, so this get cannot throw.
    return std::get<QString>(result);
}
