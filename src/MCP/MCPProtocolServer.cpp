/*
 * Answers one JSON-RPC request at a time and keeps nothing between requests. answer() checks the
 * params, picks a reply by method name (initialize, ping, tools/list or tools/call) and wraps each
 * result or error in a JSON-RPC 2.0 envelope that echoes the request's id. Tool listing and
 * calling go through handlers set on the server. A tool call awaits its handler, then builds the
 * possibly large answer off the main thread.
 */
#include "MCP/MCPProtocolServer.h"

#include "Core/OffMainThread.h"

#include <QJsonArray>

#include <utility>

namespace {

QJsonObject resultAnswer(const QJsonValue &id, const QJsonObject &result)
{
    return QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("result"), result}};
}

} // namespace

const QStringList &MCPProtocolServer::supportedProtocolVersions()
{
    // Kept oldest first, so latestProtocolVersion's last() is the newest; a new version belongs at
    // the end.
    static const QStringList versions{QStringLiteral("2024-11-05"), QStringLiteral("2025-03-26"),
                                      QStringLiteral("2025-06-18"), QStringLiteral("2025-11-25")};
    return versions;
}

QString MCPProtocolServer::latestProtocolVersion()
{
    return supportedProtocolVersions().last();
}

MCPProtocolServer::MCPProtocolServer(QString name, QString version)
    : m_name(std::move(name))
    , m_version(std::move(version))
{
}

QJsonObject MCPProtocolServer::errorAnswer(const QJsonValue &id, int code, const QString &message)
{
    return QJsonObject{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), id},
        {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
}

QJsonObject MCPProtocolServer::initializeResult(const QJsonObject &params) const
{
    const QString asked = params.value(QStringLiteral("protocolVersion")).toString();
    // A version found in the list is echoed back; a missing or unknown one gets the latest. For
    // example, asking "2025-03-26" returns it, and asking "1.0" returns "2025-11-25".
    const QString version = supportedProtocolVersions().contains(asked) ? asked : latestProtocolVersion();
    return QJsonObject{
        {QStringLiteral("protocolVersion"), version},
        {QStringLiteral("capabilities"),
         QJsonObject{{QStringLiteral("tools"), QJsonObject{{QStringLiteral("listChanged"), false}}}}},
        {QStringLiteral("serverInfo"),
         QJsonObject{{QStringLiteral("name"), m_name}, {QStringLiteral("version"), m_version}}},
    };
}

QCoro::Task<QJsonObject> MCPProtocolServer::answer(QJsonObject request) const
{
    const QJsonValue id = request.value(QStringLiteral("id"));
    const QString method = request.value(QStringLiteral("method")).toString();
    const QJsonValue paramsValue = request.value(QStringLiteral("params"));
    // Params may be absent, null or an object; an array or a number is invalidParams. toObject()
    // of absent or null gives an empty object, so later lookups just find nothing.
    if (!paramsValue.isUndefined() && !paramsValue.isObject() && !paramsValue.isNull())
        co_return errorAnswer(id, invalidParams, QStringLiteral("Invalid params"));
    const QJsonObject params = paramsValue.toObject();

    if (method == QLatin1String("initialize"))
        co_return resultAnswer(id, initializeResult(params));
    if (method == QLatin1String("ping"))
        co_return resultAnswer(id, QJsonObject{});
    // Without a list handler, tools/list falls through to methodNotFound, as tools/call does
    // without a call handler.
    if (method == QLatin1String("tools/list") && m_listTools) {
        QJsonArray tools;
        for (const MCPTool &tool : m_listTools())
            tools.append(tool.toJson());
        co_return resultAnswer(id, QJsonObject{{QStringLiteral("tools"), tools}});
    }
    if (method == QLatin1String("tools/call") && m_callTool) {
        const QJsonValue name = params.value(QStringLiteral("name"));
        const QJsonValue arguments = params.value(QStringLiteral("arguments"));
        // The name must be a string, and the arguments must be absent, null or an object; absent
        // and null both reach the handler as nullopt.
        if (!name.isString() || !(arguments.isUndefined() || arguments.isNull() || arguments.isObject()))
            co_return errorAnswer(id, invalidParams, QStringLiteral("Invalid params: tools/call needs a tool name"));
        // The handler is copied: the server may be gone when the tool ends.
        const CallToolHandler callTool = m_callTool;
        const std::optional<QJsonObject> toolArguments =
            arguments.isObject() ? std::optional<QJsonObject>(arguments.toObject()) : std::nullopt;
        ToolResult result;
        {
            QCoro::Task<ToolResult> calling = callTool(name.toString(), toolArguments); // named: see HTTPConnection
            result = co_await calling;
        } // the finished call goes with its copy of the text
        // A tool's text may be megabytes: copied into the answer off this
        // thread, which then holds the text no more.
        QCoro::Task<QJsonObject> building = awaitOffMainThread([id, result = std::move(result)]() mutable {
            // Emptying the captured result lets its text go when `taken` leaves scope, not when
            // the lambda is destroyed.
            const ToolResult taken = std::exchange(result, {});
            QJsonObject body{
                {QStringLiteral("content"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                                   {QStringLiteral("text"), taken.text}}}}};
            // The key is added only on failure, so a successful call's answer carries no isError.
            if (taken.isError)
                body.insert(QStringLiteral("isError"), true);
            return resultAnswer(id, body);
        });
        co_return co_await building;
    }
    // Reached by unknown methods and by tool methods whose handler is unset.
    co_return errorAnswer(id, methodNotFound, QStringLiteral("Method not found"));
}
