#include "MCP/MCPStatelessTransport.h"

#include "Core/Text.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace {

enum class MessageKind { request, notification, response, invalid };

MessageKind kindOf(const QJsonObject &message)
{
    if (message.value(QStringLiteral("jsonrpc")).toString() != QLatin1String("2.0"))
        return MessageKind::invalid;
    const QJsonValue id = message.value(QStringLiteral("id"));
    const bool hasId = id.isString() || id.isDouble();
    if (message.contains(QStringLiteral("method"))) {
        if (!message.value(QStringLiteral("method")).isString())
            return MessageKind::invalid;
        if (!message.contains(QStringLiteral("id")))
            return MessageKind::notification;
        return hasId ? MessageKind::request : MessageKind::invalid;
    }
    if (hasId && (message.contains(QStringLiteral("result")) || message.contains(QStringLiteral("error"))))
        return MessageKind::response;
    return MessageKind::invalid;
}

HTTPResponse jsonResponse(int status, const QJsonObject &body)
{
    return HTTPResponse{status,
                        {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}},
                        QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

HTTPResponse failure(int status, int code, const QString &text)
{
    const QString prefix = code == MCPProtocolServer::parseError ? QStringLiteral("Parse error: Invalid JSON: ")
                                                                 : QStringLiteral("Invalid Request: ");
    return jsonResponse(status, MCPProtocolServer::errorAnswer(QJsonValue::Null, code, prefix + text));
}

bool matchesWhole(const QRegularExpression &pattern, const QString &text)
{
    return pattern.match(text).hasMatch();
}

} // namespace

MCPStatelessTransport::MCPStatelessTransport(std::shared_ptr<const MCPProtocolServer> server)
    : m_server(std::move(server))
{
}

QCoro::Task<HTTPResponse> MCPStatelessTransport::handle(HTTPRequest request) const
{
    if (m_closed)
        co_return failure(404, MCPProtocolServer::invalidRequest, QStringLiteral("Not Found: Transport has been terminated"));
    if (request.body.isEmpty())
        co_return failure(400, MCPProtocolServer::parseError, QStringLiteral("Empty request body"));

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    const MessageKind kind = parseError.error == QJsonParseError::NoError && document.isObject()
        ? kindOf(document.object())
        : MessageKind::invalid;
    if (kind == MessageKind::invalid)
        co_return failure(400, MCPProtocolServer::parseError, QStringLiteral("Invalid JSON-RPC message"));
    const QJsonObject message = document.object();

    // Guards against DNS rebinding: a page served from another name must
    // not reach the endpoint through the browser. Whole-text matches only.
    static const QRegularExpression allowedHost(QStringLiteral("\\A(127\\.0\\.0\\.1|localhost|\\[::1\\]):[0-9]+\\z"));
    static const QRegularExpression allowedOrigin(
        QStringLiteral("\\Ahttp://(127\\.0\\.0\\.1|localhost|\\[::1\\]):[0-9]+\\z"));
    if (const auto host = request.header(QStringLiteral("Host")); host && !matchesWhole(allowedHost, *host))
        co_return failure(421, MCPProtocolServer::invalidRequest,
                       QStringLiteral("Misdirected Request: Host header not allowed"));
    if (const auto origin = request.header(QStringLiteral("Origin")); origin && !matchesWhole(allowedOrigin, *origin))
        co_return failure(403, MCPProtocolServer::invalidRequest, QStringLiteral("Forbidden: Origin not allowed"));

    bool acceptsJSON = false;
    if (const auto accept = request.header(QStringLiteral("Accept"))) {
        for (const QString &entry : accept->split(u','))
            acceptsJSON = acceptsJSON || Text::trimmed(entry).startsWith(QLatin1String("application/json"));
    }
    if (!acceptsJSON)
        co_return failure(406, MCPProtocolServer::invalidRequest,
                       QStringLiteral("Not Acceptable: Client must accept application/json"));

    const QString contentType = request.header(QStringLiteral("Content-Type")).value_or(QString());
    if (Text::trimmed(contentType.section(u';', 0, 0)) != QLatin1String("application/json"))
        co_return failure(415, MCPProtocolServer::invalidRequest,
                       QStringLiteral("Unsupported Media Type: Content-Type must be application/json"));

    const bool isInitialize = kind == MessageKind::request
        && message.value(QStringLiteral("method")).toString() == QLatin1String("initialize");
    if (const auto version = request.header(QStringLiteral("MCP-Protocol-Version"));
        !isInitialize && version && !MCPProtocolServer::supportedProtocolVersions().contains(*version)) {
        co_return failure(400, MCPProtocolServer::invalidRequest,
                       QStringLiteral("Bad Request: Unsupported protocol version: ") + *version
                           + QStringLiteral(". Supported: ")
                           + MCPProtocolServer::supportedProtocolVersions().join(QStringLiteral(", ")));
    }

    if (kind != MessageKind::request)
        co_return HTTPResponse{202, {}, {}};
    // Held here: the transport may be closed and dropped while a tool runs.
    const std::shared_ptr<const MCPProtocolServer> server = m_server;
    QCoro::Task<QJsonObject> answering = server->answer(message); // named: see HTTPConnection
    const QJsonObject answer = co_await answering;
    co_return jsonResponse(200, answer);
}
