/*
 * Turns one HTTP request into one response. handle checks the request in this order: closed, empty
 * body, JSON syntax, message shape, Host, Origin, Accept, Content-Type, protocol version. Each
 * failure gets a JSON-RPC error with a null id, built by failure. kindOf sorts each message into
 * request, notification or response, and messagesOf gathers one object or a permitted batch. The
 * server answers the requests one after another, and the answers are written as one object, or as
 * an array for a batch. Only notifications or responses get 202 with no body.
 */
#include "MCP/MCPStatelessTransport.h"

#include "Core/OffMainThread.h"
#include "Core/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace {

enum class MessageKind { request, notification, response, invalid };

MessageKind kindOf(const QJsonObject &message)
{
    // The version must be the string "2.0"; a number 2.0 makes the message invalid.
    if (message.value(QStringLiteral("jsonrpc")).toString() != QLatin1String("2.0"))
        return MessageKind::invalid;
    const QJsonValue id = message.value(QStringLiteral("id"));
    // Only a string or number counts as an id; null or an object does not.
    const bool hasId = id.isString() || id.isDouble();
    if (message.contains(QStringLiteral("method"))) {
        if (!message.value(QStringLiteral("method")).isString())
            return MessageKind::invalid;
        // A method without an id key is a notification; with "id": null it is invalid, since the
        // key exists but hasId is false.
        if (!message.contains(QStringLiteral("id")))
            return MessageKind::notification;
        return hasId ? MessageKind::request : MessageKind::invalid;
    }
    // Without a method, only an id together with result or error makes a response, so an error
    // response with a null id is invalid here.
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
    // The prefix follows the code: parseError with "Empty request body" gives "Parse error:
    // Invalid JSON: Empty request body".
    const QString prefix = code == MCPProtocolServer::parseError ? QStringLiteral("Parse error: Invalid JSON: ")
                                                                 : QStringLiteral("Invalid Request: ");
    // The id is null because the failing request's id is not read here.
    return jsonResponse(status, MCPProtocolServer::errorAnswer(QJsonValue::Null, code, prefix + text));
}

bool matchesWhole(const QRegularExpression &pattern, const QString &text)
{
    // Matches whole text only because each pattern is anchored with \A and \z.
    return pattern.match(text).hasMatch();
}

// Media types compare without regard to letter case (RFC 9110 §8.3.1).
bool isJSONMediaType(const QString &text, bool prefixOnly)
{
    static const QLatin1StringView json("application/json");
    const QString trimmed = Text::trimmed(text);
    // Prefix mode lets an Accept entry such as "application/json;q=0.9" count. Exact mode is used
    // for Content-Type after its parameters are cut off.
    return prefixOnly ? trimmed.startsWith(json, Qt::CaseInsensitive) : trimmed.compare(json, Qt::CaseInsensitive) == 0;
}

// Batches belong to the 2025-03-26 revision only; a client that sends no
// version header is taken to speak it, as later revisions prescribe.
bool acceptsBatches(const std::optional<QString> &version)
{
    // A missing header allows batches; any other version string refuses arrays.
    return !version || *version == QLatin1String("2025-03-26");
}

bool isJSONValue(const QByteArray &text)
{
    QJsonParseError error;
    // Wrapping in brackets lets Qt accept a lone scalar such as 42 as one element, while "1,2"
    // yields two elements and is refused.
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + text + ']', &error);
    return error.error == QJsonParseError::NoError && wrapped.array().size() == 1; // "1,2" is no value
}

struct Messages {
    QList<QJsonObject> objects;
    QList<MessageKind> kinds;
    bool batch = false;
};

// Nothing when the document is no JSON-RPC message, nor a batch that the
// client's revision allows: requests and notifications, or responses, but
// never both, never empty and never with "initialize" in it.
std::optional<Messages> messagesOf(const QJsonDocument &document, const std::optional<QString> &version)
{
    Messages messages;
    // A single object is never marked as a batch.
    if (document.isObject()) {
        messages.objects.append(document.object());
    } else if (document.isArray() && acceptsBatches(version) && !document.array().isEmpty()) {
        messages.batch = true;
        for (const QJsonValue &value : document.array()) {
            if (!value.isObject())
                return std::nullopt;
            messages.objects.append(value.toObject());
        }
    } else {
        return std::nullopt;
    }
    // One invalid message refuses the whole document, batch or not.
    for (const QJsonObject &object : messages.objects) {
        const MessageKind kind = kindOf(object);
        if (kind == MessageKind::invalid)
            return std::nullopt;
        messages.kinds.append(kind);
    }
    if (messages.batch) {
        const bool responses = messages.kinds.contains(MessageKind::response);
        const bool others = messages.kinds.contains(MessageKind::request)
                            || messages.kinds.contains(MessageKind::notification);
        const bool initialize =
            std::any_of(messages.objects.cbegin(), messages.objects.cend(), [](const QJsonObject &o) {
                return o.value(QStringLiteral("method")).toString() == QLatin1String("initialize");
            });
        // A batch holding a request and a response is refused, and so is any batch with a message
        // whose method is "initialize", whatever its kind.
        if ((responses && others) || initialize)
            return std::nullopt;
    }
    return messages;
}

} // namespace

MCPStatelessTransport::MCPStatelessTransport(std::shared_ptr<const MCPProtocolServer> server)
    : m_server(std::move(server))
{
}

bool MCPStatelessTransport::isAllowedOrigin(const QString &origin)
{
    // Guards against DNS rebinding: a page served from another name must
    // not reach the endpoint through the browser. Whole-text matches only;
    // scheme and host name in any letter case (RFC 3986 §3.1, §3.2.2).
    static const QRegularExpression allowedOrigin(
        QStringLiteral("\\Ahttp://(127\\.0\\.0\\.1|localhost|\\[::1\\]):[0-9]+\\z"),
        QRegularExpression::CaseInsensitiveOption);
    return matchesWhole(allowedOrigin, origin);
}

HTTPResponse MCPStatelessTransport::forbiddenOrigin()
{
    return failure(403, MCPProtocolServer::invalidRequest, QStringLiteral("Forbidden: Origin not allowed"));
}

QCoro::Task<HTTPResponse> MCPStatelessTransport::handle(HTTPRequest request) const
{
    // Closing is checked only here, so a request already past this point finishes even if the
    // transport closes while its tool runs.
    if (m_closed)
        co_return failure(404, MCPProtocolServer::invalidRequest,
                          QStringLiteral("Not Found: Transport has been terminated"));
    if (request.body.isEmpty())
        co_return failure(400, MCPProtocolServer::parseError, QStringLiteral("Empty request body"));

    QJsonParseError parseError;
    // A body such as 42 leaves the document null; messagesOf then refuses it, so it is answered
    // 400 as an invalid request, not a parse error.
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    // Qt refuses a number or text standing alone, which is JSON all the same.
    if (parseError.error != QJsonParseError::NoError && !isJSONValue(request.body))
        co_return failure(400, MCPProtocolServer::parseError, QStringLiteral("Invalid JSON-RPC message"));
    // The version header is read before the messages because it decides whether an array is
    // accepted.
    const std::optional<QString> version = request.header(QStringLiteral("MCP-Protocol-Version"));
    // Well-formed JSON that is no message is an invalid request, not a parse error.
    const std::optional<Messages> messages = messagesOf(document, version);
    if (!messages)
        co_return failure(400, MCPProtocolServer::invalidRequest, QStringLiteral("Invalid JSON-RPC message"));

    // Host carries no scheme, so its pattern differs from the origin one; a missing Host or Origin
    // header skips its check.
    static const QRegularExpression allowedHost(QStringLiteral("\\A(127\\.0\\.0\\.1|localhost|\\[::1\\]):[0-9]+\\z"),
                                                QRegularExpression::CaseInsensitiveOption);
    if (const auto host = request.header(QStringLiteral("Host")); host && !matchesWhole(allowedHost, *host))
        co_return failure(421, MCPProtocolServer::invalidRequest,
                          QStringLiteral("Misdirected Request: Host header not allowed"));
    if (const auto origin = request.header(QStringLiteral("Origin")); origin && !isAllowedOrigin(*origin))
        co_return forbiddenOrigin();

    bool acceptsJSON = false;
    // "text/html, Application/JSON" passes on its second entry; a missing Accept header leaves
    // acceptsJSON false and gives 406.
    if (const auto accept = request.header(QStringLiteral("Accept"))) {
        for (const QString &entry : accept->split(u','))
            acceptsJSON = acceptsJSON || isJSONMediaType(entry, true);
    }
    if (!acceptsJSON)
        co_return failure(406, MCPProtocolServer::invalidRequest,
                          QStringLiteral("Not Acceptable: Client must accept application/json"));

    // A missing Content-Type becomes empty and gets 415; "application/json; charset=utf-8" passes
    // on the part before ';'.
    const QString contentType = request.header(QStringLiteral("Content-Type")).value_or(QString());
    if (!isJSONMediaType(contentType.section(u';', 0, 0), false))
        co_return failure(415, MCPProtocolServer::invalidRequest,
                          QStringLiteral("Unsupported Media Type: Content-Type must be application/json"));

    // A lone initialize request passes whatever version header it carries; every other message
    // with an unsupported version is refused with the supported list.
    const bool isInitialize = !messages->batch && messages->kinds.first() == MessageKind::request
                              && messages->objects.first().value(QStringLiteral("method")).toString()
                                     == QLatin1String("initialize");
    if (!isInitialize && version && !MCPProtocolServer::supportedProtocolVersions().contains(*version)) {
        co_return failure(400, MCPProtocolServer::invalidRequest,
                          QStringLiteral("Bad Request: Unsupported protocol version: ") + *version
                              + QStringLiteral(". Supported: ")
                              + MCPProtocolServer::supportedProtocolVersions().join(QStringLiteral(", ")));
    }

    // Without a request there is nothing to answer, only notifications or responses to accept.
    if (!messages->kinds.contains(MessageKind::request))
        co_return HTTPResponse{202, {}, {}};
    // Held here: the transport may be closed and dropped while a tool runs.
    const std::shared_ptr<const MCPProtocolServer> server = m_server;
    // Answers follow the order of the requests, with notifications skipped.
    QJsonArray answers;
    bool carriesToolResult = false;
    for (qsizetype i = 0; i < messages->objects.size(); ++i) {
        if (messages->kinds[i] != MessageKind::request)
            continue;
        // Any tools/call request in the batch sends the whole body to be written off the main
        // thread.
        carriesToolResult = carriesToolResult
                            || messages->objects[i].value(QStringLiteral("method")).toString()
                                   == QLatin1String("tools/call");
        // Each answer is awaited before the next request starts, so a batch is answered in
        // sequence.
        QCoro::Task<QJsonObject> answering = server->answer(messages->objects[i]); // named: see HTTPConnection
        answers.append(co_await answering);
    }
    auto written = [batch = messages->batch](const QJsonArray &all) {
        // A non-batch message reaching here is one request, so the array holds exactly one answer.
        const QJsonDocument answer = batch ? QJsonDocument(all) : QJsonDocument(all.first().toObject());
        return answer.toJson(QJsonDocument::Compact);
    };
    // A tool's result may be megabytes of text: written out, and let go,
    // off this thread, so other requests are not held up behind it.
    QByteArray body;
    if (carriesToolResult) {
        // The answers are moved into the closure and exchanged out inside the call, so the JSON is
        // written and then freed on the worker thread.
        QCoro::Task<QByteArray> writing = awaitOffMainThread(
            [written, answers = std::move(answers)]() mutable { return written(std::exchange(answers, {})); });
        body = co_await writing;
    } else {
        body = written(answers);
    }
    co_return HTTPResponse{200, {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}}, body};
}
