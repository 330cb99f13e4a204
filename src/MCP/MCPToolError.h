#pragma once

#include <QString>

// Why a remote tool call did not give a result, in words the assistant
// (and the user) can read.
class MCPToolError {
public:
    enum class Kind { unknownTool, toolFailed };

    static MCPToolError unknownTool(const QString &name) { return {Kind::unknownTool, name, {}}; }
    static MCPToolError toolFailed(const QString &name, const QString &message)
    {
        return {Kind::toolFailed, name, message};
    }

    Kind kind() const { return m_kind; }
    const QString &name() const { return m_name; }
    // The server's own text, for toolFailed; may be empty.
    const QString &message() const { return m_message; }

    // "No connected MCP server provides a tool named “<name>”." or
    // "Tool “<name>” failed: <message>".
    QString description() const;

    friend bool operator==(const MCPToolError &, const MCPToolError &) = default;

private:
    MCPToolError(Kind kind, QString name, QString message)
        : m_kind(kind)
        , m_name(std::move(name))
        , m_message(std::move(message))
    {
    }
    Kind m_kind;
    QString m_name;
    QString m_message;
};
