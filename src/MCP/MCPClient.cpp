#include "MCP/MCPClient.h"

#include "MCP/MCPExchange.h"
#include "MCP/MCPProtocolServer.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoro/qcorosignal.h>

#include <chrono>

namespace {

const QByteArray sessionHeader = QByteArrayLiteral("Mcp-Session-Id");
const QByteArray versionHeader = QByteArrayLiteral("MCP-Protocol-Version");

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A session id is visible ASCII; anything else could not be echoed safely.
bool isValidSessionID(const QByteArray &id)
{
    if (id.isEmpty())
        return false;
    for (const char c : id) {
        if (c < 0x21 || c > 0x7E)
            return false;
    }
    return true;
}

std::chrono::milliseconds graceAfter(double seconds)
{
    // The exchange ends itself when its time is up; this only guards the
    // await against an exchange that vanished with its client.
    return std::chrono::milliseconds(qint64(seconds * 1000) + 5000);
}

} // namespace

QString MCPClient::protocolVersion()
{
    return MCPProtocolServer::latestProtocolVersion();
}

const QStringList &MCPClient::acceptedProtocolVersions()
{
    return MCPProtocolServer::supportedProtocolVersions();
}

std::optional<MCPClientError> MCPClient::checkEndpoint(const QUrl &endpoint, bool withToken)
{
    const QString scheme = endpoint.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return MCPClientError::unsupportedScheme(endpoint.scheme());
    if (endpoint.host().isEmpty())
        return MCPClientError::missingHost();
    if (withToken && scheme == QLatin1String("http") && !isLoopbackHost(endpoint.host()))
        return MCPClientError::insecureToken();
    return std::nullopt;
}

MCPClient::MCPClient(Configuration configuration, Scheduler &scheduler, QObject *parent)
    : QObject(parent),
      m_configuration(std::move(configuration)),
      m_scheduler(scheduler),
      m_network(new QNetworkAccessManager(this))
{
    m_network->setProxy(QNetworkProxy::NoProxy);
    m_network->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

MCPClient::~MCPClient()
{
    // Exchanges abort their replies, which needs the network manager still there.
    qDeleteAll(findChildren<MCPExchange *>(Qt::FindDirectChildrenOnly));
}

bool MCPClient::hasEventStream() const
{
    return m_eventStreamOpen;
}

QNetworkRequest MCPClient::makeRequest(bool afterInitialization) const
{
    QNetworkRequest request(m_configuration.endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "application/json, text/event-stream");
    if (!m_sessionID.isEmpty())
        request.setRawHeader(sessionHeader, m_sessionID.toLatin1());
    if (afterInitialization && !m_negotiatedVersion.isEmpty())
        request.setRawHeader(versionHeader, m_negotiatedVersion.toLatin1());
    if (m_configuration.token && !m_configuration.token->isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_configuration.token->toUtf8());
    return request;
}

MCPExchange *MCPClient::startExchange(QNetworkRequest request, const QByteArray &verb, const QByteArray &body,
                                      std::optional<qint64> awaitedID, std::optional<double> timeout)
{
    QNetworkReply *reply = nullptr;
    if (verb == "GET")
        reply = m_network->get(request);
    else if (verb == "DELETE")
        reply = m_network->deleteResource(request);
    else
        reply = m_network->post(request, body);

    MCPExchange::Options options;
    options.awaitedID = awaitedID;
    options.timeout = timeout;
    options.tokenSent = request.hasRawHeader("Authorization");
    options.onServerRequest = [this](const QJsonObject &message) { answerServerRequest(message); };
    auto *exchange = new MCPExchange(reply, std::move(options), m_scheduler, this);
    m_exchanges.insert(exchange);
    return exchange;
}

QCoro::Task<MCPExchange::Outcome> MCPClient::exchange(QByteArray body, std::optional<qint64> awaitedID,
                                                      double timeout, bool initialization)
{
    MCPExchange *exchange = startExchange(makeRequest(!initialization), "POST", body, awaitedID, timeout);
    if (!exchange->isFinished())
        co_await qCoro(exchange, &MCPExchange::finished, graceAfter(timeout));
    MCPExchange::Outcome outcome =
        exchange->isFinished() ? exchange->outcome() : MCPExchange::Outcome(MCPClientError::timedOut(timeout));
    if (initialization && exchange->reply() && std::holds_alternative<std::optional<QJsonObject>>(outcome)) {
        const QByteArray id = exchange->reply()->rawHeader(sessionHeader);
        if (!id.isEmpty() && !isValidSessionID(id))
            outcome = MCPClientError::invalidResponse(QStringLiteral("the session id is not visible ASCII text"));
        else
            m_sessionID = QString::fromLatin1(id);
    }
    m_exchanges.remove(exchange);
    exchange->deleteLater();
    co_return outcome;
}

QCoro::Task<MCPClient::Result<QJsonObject>> MCPClient::request(QString method, QJsonObject params, double timeout)
{
    const qint64 id = m_nextID++;
    const QJsonObject message{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                              {QStringLiteral("id"), id},
                              {QStringLiteral("method"), method},
                              {QStringLiteral("params"), params}};
    const MCPExchange::Outcome outcome =
        co_await exchange(compact(message), id, timeout, method == QLatin1String("initialize"));
    if (const auto *error = std::get_if<MCPClientError>(&outcome))
        co_return *error;
    const QJsonObject answer = std::get<std::optional<QJsonObject>>(outcome).value_or(QJsonObject{});
    const QJsonValue error = answer.value(QStringLiteral("error"));
    if (error.isObject()) {
        const QJsonObject object = error.toObject();
        co_return MCPClientError::rpc(object.value(QStringLiteral("code")).toInt(),
                                      object.value(QStringLiteral("message")).toString());
    }
    co_return answer.value(QStringLiteral("result")).toObject();
}

QCoro::Task<std::optional<MCPClientError>> MCPClient::notify(QString method, double timeout)
{
    const QJsonObject message{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("method"), method}};
    const MCPExchange::Outcome outcome = co_await exchange(compact(message), std::nullopt, timeout, false);
    if (const auto *error = std::get_if<MCPClientError>(&outcome))
        co_return *error;
    co_return std::nullopt;
}

QCoro::Task<std::optional<MCPClientError>> MCPClient::connectToServer()
{
    const bool withToken = m_configuration.token && !m_configuration.token->isEmpty();
    if (std::optional<MCPClientError> refused = checkEndpoint(m_configuration.endpoint, withToken))
        co_return refused;

    const QJsonObject params{
        {QStringLiteral("protocolVersion"), protocolVersion()},
        {QStringLiteral("capabilities"), QJsonObject{}},
        {QStringLiteral("clientInfo"),
         QJsonObject{{QStringLiteral("name"), m_configuration.clientName},
                     {QStringLiteral("version"), m_configuration.clientVersion}}},
    };
    const Result<QJsonObject> answer =
        co_await request(QStringLiteral("initialize"), params, m_configuration.timeouts.handshake);
    if (const auto *error = std::get_if<MCPClientError>(&answer))
        co_return *error;
    const QJsonValue version = std::get<QJsonObject>(answer).value(QStringLiteral("protocolVersion"));
    if (!version.isString())
        co_return MCPClientError::invalidResponse(QStringLiteral("the answer to initialize names no protocol version"));
    if (!acceptedProtocolVersions().contains(version.toString()))
        co_return MCPClientError::unsupportedVersion(version.toString());
    m_negotiatedVersion = version.toString();

    if (std::optional<MCPClientError> error =
            co_await notify(QStringLiteral("notifications/initialized"), m_configuration.timeouts.handshake))
        co_return error;
    m_connected = true;
    openEventStream();
    co_return std::nullopt;
}

void MCPClient::openEventStream()
{
    QNetworkRequest request = makeRequest(true);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
    request.setRawHeader("Accept", "text/event-stream");
    MCPExchange *stream = startExchange(request, "GET", {}, std::nullopt, std::nullopt);
    m_eventStream = stream;
    connect(stream, &MCPExchange::finished, this, [this, stream] {
        m_exchanges.remove(stream);
        stream->deleteLater();
        if (m_eventStreamOpen) {
            m_eventStreamOpen = false;
            emit eventStreamChanged();
        }
    });
    // A server without an event stream answers 405; that ends the exchange
    // above and is no failure.
    connect(stream->reply(), &QNetworkReply::metaDataChanged, this, [this, stream] {
        if (stream->isEventStream() && !m_eventStreamOpen) {
            m_eventStreamOpen = true;
            emit eventStreamChanged();
        }
    });
}

void MCPClient::answerServerRequest(const QJsonObject &request)
{
    const QJsonValue id = request.value(QStringLiteral("id"));
    const QJsonObject answer =
        request.value(QStringLiteral("method")).toString() == QLatin1String("ping")
            ? QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                          {QStringLiteral("id"), id},
                          {QStringLiteral("result"), QJsonObject{}}}
            : MCPProtocolServer::errorAnswer(id, MCPProtocolServer::methodNotFound, QStringLiteral("Method not found"));
    MCPExchange *reply = startExchange(makeRequest(true), "POST", compact(answer), std::nullopt,
                                       m_configuration.timeouts.handshake);
    connect(reply, &MCPExchange::finished, this, [this, reply] {
        m_exchanges.remove(reply);
        reply->deleteLater();
    });
}

QCoro::Task<MCPClient::Result<MCPClient::ToolsPage>> MCPClient::listTools(std::optional<QString> cursor)
{
    QJsonObject params;
    if (cursor)
        params.insert(QStringLiteral("cursor"), *cursor);
    const Result<QJsonObject> answer =
        co_await request(QStringLiteral("tools/list"), params, m_configuration.timeouts.listPage);
    if (const auto *error = std::get_if<MCPClientError>(&answer))
        co_return *error;
    const QJsonObject result = std::get<QJsonObject>(answer);
    const QJsonValue tools = result.value(QStringLiteral("tools"));
    if (!tools.isArray())
        co_return MCPClientError::invalidResponse(QStringLiteral("the tool list has no tools array"));
    ToolsPage page;
    for (const QJsonValue &entry : tools.toArray()) {
        const QJsonObject tool = entry.toObject();
        const QJsonValue name = tool.value(QStringLiteral("name"));
        if (!name.isString())
            co_return MCPClientError::invalidResponse(QStringLiteral("a listed tool has no name"));
        page.tools.append(MCPTool{name.toString(), tool.value(QStringLiteral("description")).toString(),
                                  tool.value(QStringLiteral("inputSchema")).toObject()});
    }
    const QJsonValue next = result.value(QStringLiteral("nextCursor"));
    if (next.isString())
        page.nextCursor = next.toString();
    co_return page;
}

QCoro::Task<MCPClient::Result<MCPClient::CallResult>> MCPClient::callTool(QString name,
                                                                        std::optional<QJsonObject> arguments)
{
    QJsonObject params{{QStringLiteral("name"), name}};
    if (arguments)
        params.insert(QStringLiteral("arguments"), *arguments);
    const Result<QJsonObject> answer =
        co_await request(QStringLiteral("tools/call"), params, m_configuration.timeouts.call);
    if (const auto *error = std::get_if<MCPClientError>(&answer))
        co_return *error;
    const QJsonObject result = std::get<QJsonObject>(answer);
    CallResult call;
    const QJsonValue content = result.value(QStringLiteral("content"));
    if (!content.isUndefined() && !content.isArray())
        co_return MCPClientError::invalidResponse(QStringLiteral("the tool result's content is not a list"));
    call.content = content.toArray();
    const QJsonValue isError = result.value(QStringLiteral("isError"));
    if (isError.isBool())
        call.isError = isError.toBool();
    co_return call;
}

QCoro::Task<> MCPClient::disconnectFromServer()
{
    m_connected = false;
    const QSet<MCPExchange *> running = m_exchanges;
    for (MCPExchange *exchange : running)
        exchange->cancel(MCPClientError::closed());
    if (!m_sessionID.isEmpty()) {
        MCPExchange *closing =
            startExchange(makeRequest(true), "DELETE", {}, std::nullopt, m_configuration.timeouts.handshake);
        if (!closing->isFinished())
            co_await qCoro(closing, &MCPExchange::finished, graceAfter(m_configuration.timeouts.handshake));
        m_exchanges.remove(closing);
        closing->deleteLater();
        m_sessionID.clear();
    }
}
