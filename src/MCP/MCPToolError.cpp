/*
 * Builds a readable sentence for a failed tool call from its kind, the tool name and, for a failed
 * call, the server's message.
 */
#include "MCP/MCPToolError.h"

QString MCPToolError::description() const
{
    switch (m_kind) {
    case Kind::unknownTool:
        return QStringLiteral("No connected MCP server provides a tool named \u201C") + m_name
               + QStringLiteral("\u201D.");
    case Kind::toolFailed:
        return QStringLiteral("Tool \u201C") + m_name + QStringLiteral("\u201D failed: ") + m_message;
    }
    return {};
}
