#include "MCP/MCPClient.h"

#include "MCP/MCPExchange.h"
#include "MCP/MCPProtocolServer.h"
#include "MCP/NetworkAccessPool.h"
#include "MCP/PulledRequestBody.h"
#include "MCP/ServerText.h"

#include "HTTP/BoundedHTTPReply.h"

#include "Core/FireAndForget.h"
#include "Core/Log.h"
#include "Core/OffMainThread.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <algorithm>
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

// The event-stream rules leave the first reconnection time to the client.
constexpr qint64 defaultRetryMilliseconds = 1000;

// The server's retry time, held to a floor so that a stream that ends at
// once cannot make the client reconnect without pause.
double reopenWait(std::optional<qint64> retryMilliseconds)
{
    return std::max(MCPClient::minimumReopenWait, retryMilliseconds.value_or(defaultRetryMilliseconds) / 1000.0);
}

// A GET event stream that ends sooner than this after it opened counts as
// one of streams that keep ending.
constexpr double steadyStreamSeconds = 30;

bool isExpiredSession(const MCPClientError &error)
{
    return error.kind() == MCPClientError::Kind::http && error.code() == 404;
}

MCPClient::Result<MCPClient::ToolsPage> readToolsPage(const QJsonObject &result)
{
    const QJsonValue tools = result.value(QStringLiteral("tools"));
    if (!tools.isArray())
        return MCPClientError::invalidResponse(QStringLiteral("the tool list has no tools array"));
    if (tools.toArray().size() > MCPClient::maximumTools)
        return MCPClientError::tooManyTools(MCPClient::maximumTools);
    MCPClient::ToolsPage page;
    for (const QJsonValue &entry : tools.toArray()) {
        const QJsonObject tool = entry.toObject();
        const QJsonValue name = tool.value(QStringLiteral("name"));
        if (!name.isString())
            return MCPClientError::invalidResponse(QStringLiteral("a listed tool has no name"));
        // The name is what a call sends back, so it is kept exactly or not
        // at all: one that cleaning would change is not offered.
        if (ServerText::shown(name.toString(), MCPClient::toolNameLimit) != name.toString())
            continue;
        const QJsonObject schema = tool.value(QStringLiteral("inputSchema")).toObject();
        QByteArray json = QJsonDocument(schema).toJson(QJsonDocument::Compact);
        if (json.isEmpty())
            json = QByteArrayLiteral("{}");
        if (json.size() > MCPClient::schemaLimit)
            return MCPClientError::schemaTooLarge(name.toString(), MCPClient::schemaLimit);
        const QString description =
            ServerText::shown(tool.value(QStringLiteral("description")).toString(), MCPClient::descriptionLimit);
        page.tools.append(MCPTool{name.toString(), description, schema});
        page.inputSchemasJSON.append(std::move(json));
    }
    const QJsonValue next = result.value(QStringLiteral("nextCursor"));
    if (next.isString())
        page.nextCursor = next.toString();
    return page;
}

std::chrono::milliseconds milliseconds(double seconds)
{
    return std::chrono::milliseconds(qint64(seconds * 1000));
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
    : QObject(parent)
    , m_configuration(std::move(configuration))
    ,
    // Scheme, host and port only: a path or query may hold a key.
    m_origin(m_configuration.endpoint
                 .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                 .toString())
    , m_scheduler(scheduler)
    , m_network(NetworkAccessPool::mainThread().take())
{
    m_network->setProxy(QNetworkProxy::NoProxy);
    // Redirects are followed by MCPExchange, with requests made by send():
    // one that Qt followed would start without the read-buffer limit.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

MCPClient::~MCPClient()
{
    // What still awaits an exchange (a renewal the client began itself,
    // say) ends now, while the client is whole.
    endExchanges();
    // Exchanges abort their replies, which needs the network manager still there.
    qDeleteAll(findChildren<MCPExchange *>(Qt::FindDirectChildrenOnly));
    // A manager that was handed credentials in the address keeps them in a
    // cache no public call clears without the same wait: it goes with its
    // client, so no other client can send them.
    if (m_configuration.endpoint.userInfo().isEmpty())
        NetworkAccessPool::mainThread().giveBack(m_network);
    else
        delete m_network;
}

bool MCPClient::hasEventStream() const
{
    return m_eventStreamOpen;
}

MCPClient::Deadline MCPClient::deadlineAfter(double seconds) const
{
    return {m_scheduler.now() + seconds, seconds};
}

double MCPClient::remaining(const Deadline &deadline) const
{
    return std::max(0.0, deadline.at - m_scheduler.now());
}

QNetworkRequest MCPClient::makeRequest(bool afterInitialization) const
{
    QNetworkRequest request(m_configuration.endpoint);
    // Qt's HTTP/2 ignores the read-buffer limit: it opens the flow-control
    // window as data arrives, however much of it waits unread.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "application/json, text/event-stream");
    // Qt would inflate a compressed answer on the main thread, beyond the
    // byte limits, which count what came over the wire.
    request.setRawHeader("Accept-Encoding", "identity");
    if (!m_sessionID.isEmpty())
        request.setRawHeader(sessionHeader, m_sessionID.toLatin1());
    if (afterInitialization && !m_negotiatedVersion.isEmpty())
        request.setRawHeader(versionHeader, m_negotiatedVersion.toLatin1());
    if (m_configuration.token && !m_configuration.token->isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_configuration.token->toUtf8());
    return request;
}

QNetworkRequest MCPClient::makeStreamRequest(const QString &lastEventID) const
{
    QNetworkRequest request = makeRequest(true);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
    request.setRawHeader("Accept", "text/event-stream");
    if (!lastEventID.isEmpty())
        request.setRawHeader("Last-Event-ID", lastEventID.toUtf8());
    return request;
}

QNetworkReply *MCPClient::send(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body)
{
    // A reply of Qt's network manager is read on its HTTP thread until the
    // limit set on it gets there; one that starts without a body of ours to
    // pull would be read without bound meanwhile (a GET event stream from a
    // server that writes as fast as it can). Those are read here instead.
    if (verb != "POST")
        return new BoundedHTTPReply(request, verb, m_network->cookieJar(), this);
    // Qt pulls the body on this thread, in a later turn of the event loop,
    // and the body goes with the reply.
    auto *device = new PulledRequestBody(body);
    QNetworkReply *reply = m_network->post(request, device);
    device->setParent(reply);
    device->setOnStart([reply] { MCPExchange::limitReadBuffer(reply); });
    MCPExchange::limitReadBuffer(reply);
    return reply;
}

MCPExchange *MCPClient::startExchange(QNetworkRequest request, const QByteArray &verb, const QByteArray &body,
                                      std::optional<qint64> awaitedID, std::optional<Deadline> deadline)
{
    QNetworkReply *reply = send(request, verb, body);

    MCPExchange::Options options;
    options.awaitedID = awaitedID;
    if (deadline) {
        options.timeout = remaining(*deadline);
        options.shownLimit = deadline->limit;
    }
    options.onServerRequest = [this](const QJsonObject &message) { answerServerRequest(message); };
    options.onOtherAnswer = [this](qint64 id, const QJsonObject &answer) { takeAnswerFromAnotherStream(id, answer); };
    options.server = m_origin;
    options.follow = [this, request, verb, body](const QUrl &target, int status) {
        QNetworkRequest next = request;
        next.setUrl(target);
        // As browsers do: 303 (and 301 or 302 after a POST) asks for a GET
        // without the body; 307 and 308 repeat the request as it was.
        if (status == 303 || ((status == 301 || status == 302) && verb == "POST")) {
            next.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
            return send(next, "GET", {});
        }
        return send(next, verb, body);
    };
    auto *exchange = new MCPExchange(reply, std::move(options), m_scheduler, this);
    m_exchanges.insert(exchange);
    if (awaitedID && m_awaiting.contains(*awaitedID))
        m_awaiting[*awaitedID] = exchange;
    return exchange;
}

void MCPClient::dropExchange(MCPExchange *exchange)
{
    m_exchanges.remove(exchange);
    exchange->deleteLater();
}

QCoro::Task<MCPExchange::Outcome> MCPClient::outcomeOf(MCPExchange *exchange, Deadline deadline)
{
    if (!exchange->isFinished())
        co_await qCoro(exchange, &MCPExchange::finished, graceAfter(remaining(deadline)));
    co_return exchange->isFinished() ? exchange->outcome()
                                     : MCPExchange::Outcome(MCPClientError::timedOut(deadline.limit));
}

QCoro::Task<MCPExchange::Outcome> MCPClient::exchange(QByteArray body, std::optional<qint64> awaitedID,
                                                      Deadline deadline, bool initialization)
{
    MCPExchange *current = startExchange(makeRequest(!initialization), "POST", body, awaitedID, deadline);
    MCPExchange::Outcome outcome = co_await outcomeOf(current, deadline);
    if (initialization && current->reply() && std::holds_alternative<std::optional<QJsonObject>>(outcome)) {
        const QByteArray id = current->reply()->rawHeader(sessionHeader);
        if (!id.isEmpty() && !isValidSessionID(id))
            outcome = MCPClientError::invalidResponse(QStringLiteral("the session id is not visible ASCII text"));
        else
            m_sessionID = QString::fromLatin1(id);
    }
    // The stream ended after an event id: the answer may come on a GET
    // that resumes it.
    for (int resumed = 0; current->isResumable() && resumed < maximumResumptions; ++resumed) {
        const QString lastEventID = current->lastEventID();
        const double wait = current->retryMilliseconds().value_or(defaultRetryMilliseconds) / 1000.0;
        dropExchange(current);
        if (awaitedID && m_answeredElsewhere.contains(*awaitedID))
            co_return std::optional<QJsonObject>(m_answeredElsewhere.take(*awaitedID));
        qCInfo(lcMCPClient, "MCP client resumes the answer's event stream from %s in %g s", qUtf8Printable(m_origin),
               wait);
        // Asleep until the server's retry time, or until the client closes.
        const bool tooLate = wait >= remaining(deadline);
        const auto closed =
            co_await qCoro(this, &MCPClient::closing, milliseconds(std::min(wait, remaining(deadline))));
        if (closed)
            co_return MCPClientError::closed();
        if (awaitedID && m_answeredElsewhere.contains(*awaitedID))
            co_return std::optional<QJsonObject>(m_answeredElsewhere.take(*awaitedID));
        if (tooLate)
            co_return MCPClientError::timedOut(deadline.limit);
        current = startExchange(makeStreamRequest(lastEventID), "GET", {}, awaitedID, deadline);
        outcome = co_await outcomeOf(current, deadline);
    }
    dropExchange(current);
    co_return outcome;
}

QCoro::Task<MCPClient::Result<QJsonObject>> MCPClient::request(QString method, QJsonObject params, Deadline deadline)
{
    const bool initialization = method == QLatin1String("initialize");
    const qint64 id = m_nextID++;
    const QJsonObject message{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                              {QStringLiteral("id"), id},
                              {QStringLiteral("method"), method},
                              {QStringLiteral("params"), params}};
    const QByteArray body = compact(message);
    const QString session = m_sessionID;
    m_awaiting.insert(id, nullptr);
    MCPExchange::Outcome outcome = co_await exchange(body, id, deadline, initialization);
    const auto *failure = std::get_if<MCPClientError>(&outcome);
    const bool expired = failure && isExpiredSession(*failure) && !session.isEmpty() && !initialization;
    std::optional<MCPClientError> renewal;
    if (expired) {
        renewal = co_await renewSession(session, deadline);
        if (!renewal)
            outcome = co_await exchange(body, id, deadline, false);
    }
    m_awaiting.remove(id);
    m_answeredElsewhere.remove(id);
    if (renewal)
        co_return *renewal;
    if (const auto *error = std::get_if<MCPClientError>(&outcome)) {
        logFailure(method, *error);
        co_return *error;
    }
    const QJsonObject answer = std::get<std::optional<QJsonObject>>(outcome).value_or(QJsonObject{});
    const QJsonValue error = answer.value(QStringLiteral("error"));
    if (error.isObject()) {
        const QJsonObject object = error.toObject();
        const MCPClientError failure = MCPClientError::rpc(object.value(QStringLiteral("code")).toInt(),
                                                           object.value(QStringLiteral("message")).toString());
        logFailure(method, failure);
        co_return failure;
    }
    co_return answer.value(QStringLiteral("result")).toObject();
}

void MCPClient::logFailure(const QString &method, const MCPClientError &error) const
{
    // The handshake's failures are logged with the connection or renewal
    // they belong to; a closed exchange is the client's own doing.
    if (method == QLatin1String("initialize") || error.kind() == MCPClientError::Kind::closed)
        return;
    qCCritical(lcMCPClient, "MCP client request %s to %s failed: %s", qUtf8Printable(method), qUtf8Printable(m_origin),
               qUtf8Printable(error.logText()));
}

QCoro::Task<std::optional<MCPClientError>> MCPClient::notify(QString method, Deadline deadline)
{
    const QJsonObject message{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("method"), method}};
    const MCPExchange::Outcome outcome = co_await exchange(compact(message), std::nullopt, deadline, false);
    if (const auto *error = std::get_if<MCPClientError>(&outcome))
        co_return *error;
    co_return std::nullopt;
}

QCoro::Task<std::optional<MCPClientError>> MCPClient::connectToServer()
{
    const bool withToken = m_configuration.token && !m_configuration.token->isEmpty();
    std::optional<MCPClientError> failed = checkEndpoint(m_configuration.endpoint, withToken);
    if (!failed)
        failed = co_await handshake(deadlineAfter(m_configuration.timeouts.handshake));
    if (failed) {
        qCCritical(lcMCPClient, "MCP client could not connect to %s: %s", qUtf8Printable(m_origin),
                   qUtf8Printable(failed->logText()));
        co_return failed;
    }
    m_connected = true;
    qCInfo(lcMCPClient, "MCP client connected to %s (protocol %s)", qUtf8Printable(m_origin),
           qUtf8Printable(m_negotiatedVersion));
    openEventStream({});
    if (m_eventStream && !m_eventStreamOpen && !m_eventStream->isFinished())
        co_await qCoro(this, &MCPClient::eventStreamAnswered, milliseconds(eventStreamAnswerWait));
    co_return std::nullopt;
}

QCoro::Task<std::optional<MCPClientError>> MCPClient::handshake(Deadline deadline)
{
    const QJsonObject params{
        {QStringLiteral("protocolVersion"), protocolVersion()},
        {QStringLiteral("capabilities"), QJsonObject{}},
        {QStringLiteral("clientInfo"), QJsonObject{{QStringLiteral("name"), m_configuration.clientName},
                                                   {QStringLiteral("version"), m_configuration.clientVersion}}},
    };
    const Result<QJsonObject> answer = co_await request(QStringLiteral("initialize"), params, deadline);
    if (const auto *error = std::get_if<MCPClientError>(&answer))
        co_return *error;
    const QJsonValue version = std::get<QJsonObject>(answer).value(QStringLiteral("protocolVersion"));
    if (!version.isString())
        co_return MCPClientError::invalidResponse(QStringLiteral("the answer to initialize names no protocol version"));
    if (!acceptedProtocolVersions().contains(version.toString()))
        co_return MCPClientError::unsupportedVersion(version.toString());
    m_negotiatedVersion = version.toString();
    // (Awaited apart from the co_return: GCC 12 mishandles the two in one.)
    std::optional<MCPClientError> failed = co_await notify(QStringLiteral("notifications/initialized"), deadline);
    co_return failed;
}

QCoro::Task<std::optional<MCPClientError>> MCPClient::renewSession(QString expired, Deadline deadline)
{
    // Several requests may learn of the expiry at once; one handshake serves them all.
    while (m_renewing) {
        const auto renewed = co_await qCoro(this, &MCPClient::sessionRenewed, graceAfter(remaining(deadline)));
        if (!renewed)
            co_return MCPClientError::timedOut(deadline.limit);
    }
    if (!m_connected)
        co_return MCPClientError::closed();
    if (m_sessionID != expired)
        co_return m_renewFailure;
    m_renewing = true;
    qCInfo(lcMCPClient, "MCP session at %s expired; the client starts a new one", qUtf8Printable(m_origin));
    closeEventStream();
    m_sessionID.clear();
    m_negotiatedVersion.clear();
    const Deadline handshakeDeadline = remaining(deadline) < m_configuration.timeouts.handshake
                                           ? deadline
                                           : deadlineAfter(m_configuration.timeouts.handshake);
    const std::optional<MCPClientError> failed = co_await handshake(handshakeDeadline);
    m_renewFailure = failed;
    m_renewing = false;
    if (failed)
        qCCritical(lcMCPClient, "MCP client could not renew the session at %s: %s", qUtf8Printable(m_origin),
                   qUtf8Printable(failed->logText()));
    else
        qCInfo(lcMCPClient, "MCP client started a new session at %s", qUtf8Printable(m_origin));
    if (!m_renewFailure && m_connected)
        openEventStream({});
    emit sessionRenewed(QPrivateSignal());
    co_return m_renewFailure;
}

void MCPClient::openEventStream(const QString &lastEventID)
{
    MCPExchange *stream = startExchange(makeStreamRequest(lastEventID), "GET", {}, std::nullopt, std::nullopt);
    m_eventStream = stream;
    const Instant openedAt = m_scheduler.now();
    connect(stream, &MCPExchange::finished, this, [this, stream, lastEventID, openedAt] {
        dropExchange(stream);
        if (m_eventStreamOpen && m_eventStream == stream) {
            m_eventStreamOpen = false;
            emit eventStreamChanged();
        }
        if (m_eventStream == stream)
            announceEventStreamAnswered();
        if (!m_connected || m_eventStream != stream)
            return;
        // The session id is gone on the server: a new session, with a new
        // stream, rather than waiting for the next request to learn it.
        const auto *failure = std::get_if<MCPClientError>(&stream->outcome());
        // A server that answers 404 for a new session's stream too has none
        // to offer: it is not renewed again for that.
        if (failure && isExpiredSession(*failure) && !m_sessionID.isEmpty()) {
            if (std::exchange(m_renewedForEventStream, true)) {
                qCInfo(lcMCPClient,
                       "MCP client's event stream at %s is not found in a new session either; it is not opened again",
                       qUtf8Printable(m_origin));
                return;
            }
            fireAndForget(renewSession(m_sessionID, deadlineAfter(m_configuration.timeouts.handshake)), lcMCPClient);
            return;
        }
        // A server without an event stream answers 405, and one that failed
        // is not asked again; one that ended cleanly is opened again, unless
        // it keeps ending without a message.
        if (!stream->isEventStream() || failure)
            return;
        m_idleReopens = stream->deliveredMessages() ? 0 : m_idleReopens + 1;
        if (m_idleReopens > maximumIdleReopens)
            return;
        // Streams that keep ending soon are opened again ever more slowly,
        // whatever retry time the server asks for.
        m_shortStreams = m_scheduler.now() - openedAt < steadyStreamSeconds ? m_shortStreams + 1 : 0;
        const int doublings = std::clamp(m_shortStreams - 1, 0, 16);
        const double wait =
            std::min(maximumReopenWait, reopenWait(stream->retryMilliseconds()) * double(1 << doublings));
        const QString resumeAfter = stream->lastEventID().isEmpty() ? lastEventID : stream->lastEventID();
        // Logged at the first reopening and then only when the count of
        // short streams in a row doubles.
        if (m_shortStreams <= 1)
            qCInfo(lcMCPClient, "MCP client reopens the event stream from %s in %g s", qUtf8Printable(m_origin), wait);
        else if ((m_shortStreams & (m_shortStreams - 1)) == 0)
            qCInfo(lcMCPClient,
                   "MCP client reopens the event stream from %s in %g s; it ended %d times in a row, each within %g s",
                   qUtf8Printable(m_origin), wait, m_shortStreams, steadyStreamSeconds);
        m_reopenTimer = m_scheduler.callAfter(wait, this, [this, resumeAfter] {
            m_reopenTimer = 0;
            if (m_connected && !m_renewing)
                openEventStream(resumeAfter);
        });
    });
    connect(stream, &MCPExchange::eventStreamBegan, this, [this, stream] {
        if (!m_eventStreamOpen && m_eventStream == stream) {
            m_eventStreamOpen = true;
            m_renewedForEventStream = false;
            emit eventStreamChanged();
        }
        if (m_eventStream == stream)
            announceEventStreamAnswered();
    });
}

// In the next turn: a connect that waits for it goes on outside the
// handlers of the stream.
void MCPClient::announceEventStreamAnswered()
{
    QTimer::singleShot(0, this, [this] { emit eventStreamAnswered(QPrivateSignal()); });
}

void MCPClient::closeEventStream()
{
    if (m_reopenTimer) {
        m_scheduler.cancel(m_reopenTimer);
        m_reopenTimer = 0;
    }
    if (m_eventStream)
        m_eventStream->cancel(MCPClientError::closed());
}

// An answer on another stream than the one waiting for it, settled in the
// next turn (not inside the handlers of the stream that brought it): handed
// to the exchange then waiting for it, or, between a stream that ended and
// the one that resumes it, kept until the resumed stream would have asked
// for it. Only requests under way are answered: a server cannot make the
// client keep anything else.
void MCPClient::takeAnswerFromAnotherStream(qint64 id, const QJsonObject &answer)
{
    QTimer::singleShot(0, this, [this, id, answer] {
        const auto awaiting = m_awaiting.constFind(id);
        if (awaiting == m_awaiting.constEnd())
            return;
        if (MCPExchange *exchange = awaiting.value(); exchange && !exchange->isFinished())
            exchange->deliver(answer);
        else
            m_answeredElsewhere.insert(id, answer);
    });
}

void MCPClient::answerServerRequest(const QJsonObject &request)
{
    if (m_answersInFlight >= maximumAnswersInFlight) {
        ++m_droppedRequests;
        return;
    }
    const QJsonValue id = request.value(QStringLiteral("id"));
    const QJsonObject answer =
        request.value(QStringLiteral("method")).toString() == QLatin1String("ping")
            ? QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                          {QStringLiteral("id"), id},
                          {QStringLiteral("result"), QJsonObject{}}}
            : MCPProtocolServer::errorAnswer(id, MCPProtocolServer::methodNotFound, QStringLiteral("Method not found"));
    MCPExchange *reply = startExchange(makeRequest(true), "POST", compact(answer), std::nullopt,
                                       deadlineAfter(m_configuration.timeouts.handshake));
    ++m_answersInFlight;
    const QString session = m_sessionID;
    connect(reply, &MCPExchange::finished, this, [this, reply, session] {
        --m_answersInFlight;
        dropExchange(reply);
        const auto *failure = std::get_if<MCPClientError>(&reply->outcome());
        if (failure && isExpiredSession(*failure) && m_connected && !session.isEmpty())
            fireAndForget(renewSession(session, deadlineAfter(m_configuration.timeouts.handshake)), lcMCPClient);
    });
}

QCoro::Task<MCPClient::Result<MCPClient::ToolsPage>> MCPClient::listTools(std::optional<QString> cursor,
                                                                          double secondsLeft)
{
    QJsonObject params;
    if (cursor)
        params.insert(QStringLiteral("cursor"), *cursor);
    const Deadline deadline = deadlineAfter(std::min(m_configuration.timeouts.listPage, std::max(0.0, secondsLeft)));
    Result<QJsonObject> answer = co_await request(QStringLiteral("tools/list"), params, deadline);
    if (const auto *error = std::get_if<MCPClientError>(&answer))
        co_return *error;
    // A page can hold thousands of tools; reading it, and letting go of
    // it, waits off the main thread.
    auto read = [result = std::get<QJsonObject>(std::move(answer))] { return readToolsPage(result); };
    Result<ToolsPage> page = co_await awaitOffMainThread(std::move(read));
    co_return page;
}

QCoro::Task<MCPClient::Result<MCPClient::CallResult>> MCPClient::callTool(QString name, QJsonObject arguments)
{
    const QJsonObject params{{QStringLiteral("name"), name}, {QStringLiteral("arguments"), arguments}};
    const Result<QJsonObject> answer =
        co_await request(QStringLiteral("tools/call"), params, deadlineAfter(m_configuration.timeouts.call));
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

void MCPClient::endExchanges()
{
    m_connected = false;
    closeEventStream();
    emit closing(QPrivateSignal());
    const QSet<MCPExchange *> running = m_exchanges;
    for (MCPExchange *exchange : running)
        exchange->cancel(MCPClientError::closed());
}

QCoro::Task<> MCPClient::disconnectFromServer()
{
    if (m_connected)
        qCInfo(lcMCPClient, "MCP client disconnects from %s", qUtf8Printable(m_origin));
    endExchanges();
    if (!m_sessionID.isEmpty()) {
        const Deadline deadline = deadlineAfter(m_configuration.timeouts.handshake);
        MCPExchange *closing = startExchange(makeRequest(true), "DELETE", {}, std::nullopt, deadline);
        co_await outcomeOf(closing, deadline);
        dropExchange(closing);
        m_sessionID.clear();
    }
}
