#pragma once

#include "MCP/MCPTool.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The Model Context Protocol's server side, without state between
// messages: every request is answered on its own, "initialize" included,
// so any number of clients (or one reconnecting) can use it.
class MCPProtocolServer {
public:
    struct ToolResult {
        QString text;
        bool isError = false;
    };
    using ListToolsHandler = std::function<QList<MCPTool>()>;
    // A tool may take its time; the answer waits for it.
    using CallToolHandler = std::function<QCoro::Task<ToolResult>(QString name, std::optional<QJsonObject> arguments)>;

    // Oldest first.
    static const QStringList &supportedProtocolVersions();
    static QString latestProtocolVersion();

    MCPProtocolServer(QString name, QString version);

    void setListToolsHandler(ListToolsHandler handler) { m_listTools = std::move(handler); }
    void setCallToolHandler(CallToolHandler handler) { m_callTool = std::move(handler); }

    // The JSON-RPC answer (result or error) to one request object. Only a
    // tool call suspends; everything else is answered before this returns.
    QCoro::Task<QJsonObject> answer(QJsonObject request) const;

    // JSON-RPC 2.0 error codes.
    static constexpr int parseError = -32700;
    static constexpr int invalidRequest = -32600;
    static constexpr int methodNotFound = -32601;
    static constexpr int invalidParams = -32602;
    static constexpr int internalError = -32603;

    static QJsonObject errorAnswer(const QJsonValue &id, int code, const QString &message);

private:
    QJsonObject initializeResult(const QJsonObject &params) const;

    QString m_name;
    QString m_version;
    ListToolsHandler m_listTools;
    CallToolHandler m_callTool;
};
