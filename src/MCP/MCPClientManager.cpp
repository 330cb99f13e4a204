#include "MCP/MCPClientManager.h"

#include "Core/OffMainThread.h"
#include "Core/Text.h"

#include <QJsonDocument>
#include <QUrl>

#include <qcoro/qcorosignal.h>

#include <chrono>
#include <vector>

namespace {

// Spaces and tabs only: a line break in an address makes it unusable.
QString trimmedOfSpacesAndTabs(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

std::optional<QUrl> parsedAddress(const QString &text)
{
    const QString trimmed = trimmedOfSpacesAndTabs(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    // A relative address parses too; connecting then says what is missing.
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// Longer than any single await of a refresh can take, so a waiting refresh
// only wakes early when the one before it ended.
constexpr std::chrono::minutes refreshWaitStep{1};

} // namespace

MCPClientManager::MCPClientManager(MCPClient::Timeouts timeouts, Scheduler &scheduler, QObject *parent)
    : QObject(parent)
    , m_timeouts(timeouts)
    , m_scheduler(scheduler)
{
}

MCPClientManager::~MCPClientManager() = default;

void MCPClientManager::setStatus(const QUuid &serverID, ServerStatus status)
{
    m_status.insert(serverID, std::move(status));
    emit statusChanged();
}

void MCPClientManager::setRefreshing(bool refreshing)
{
    if (m_isRefreshing == refreshing)
        return;
    m_isRefreshing = refreshing;
    emit isRefreshingChanged();
}

QCoro::Task<> MCPClientManager::refresh(QList<MCPServerConfig> servers, TokenLookup token)
{
    // A second refresh would disconnect the clients this one is gathering,
    // so it waits; isRefreshing stays on until no refresh is left.
    ++m_refreshesAsked;
    setRefreshing(true);
    while (m_refreshRunning)
        co_await qCoro(this, &MCPClientManager::refreshFinished, refreshWaitStep);
    m_refreshRunning = true;

    co_await shutdown();

    // Every server at once: each one's tools are offered as soon as it is
    // ready, so a slow one holds back no other.
    std::vector<QCoro::Task<>> connections;
    for (const MCPServerConfig &server : std::as_const(servers)) {
        if (!server.enabled)
            continue;
        const std::optional<QUrl> endpoint = parsedAddress(server.endpointURLString);
        if (!endpoint)
            continue;
        setStatus(server.id, ServerStatus::connecting());
        m_order.append(server.id);
        // Looked up once; a token changed later takes effect at the next refresh.
        connections.push_back(connectServer(server.id, *endpoint, token ? token(server) : std::nullopt));
    }
    for (QCoro::Task<> &connection : connections)
        co_await std::move(connection);

    m_refreshRunning = false;
    if (--m_refreshesAsked == 0)
        setRefreshing(false);
    emit refreshFinished(QPrivateSignal());
}

QCoro::Task<> MCPClientManager::connectServer(QUuid serverID, QUrl endpoint, std::optional<QString> token)
{
    MCPClient::Configuration configuration;
    configuration.endpoint = endpoint;
    configuration.token = std::move(token);
    configuration.clientName = clientName;
    configuration.clientVersion = clientVersion;
    configuration.timeouts = m_timeouts;
    auto client = std::make_shared<MCPClient>(std::move(configuration), m_scheduler);

    std::optional<MCPClientError> failure = co_await client->connectToServer();
    MCPClient::ToolsPage listed;
    if (!failure) {
        auto listing = co_await allTools(client);
        if (auto *error = std::get_if<MCPClientError>(&listing))
            failure = *error;
        else
            listed = std::get<MCPClient::ToolsPage>(std::move(listing));
    }
    if (failure) {
        co_await client->disconnectFromServer();
        setStatus(serverID, ServerStatus::failed(failure->description()));
        co_return;
    }
    m_clients.insert(serverID, client);
    m_listed.insert(serverID, std::move(listed));
    publishTools();
}

// The tools of the servers connected so far, servers in list order: the
// first server in that order to list a name keeps it, so a name may pass to
// an earlier server that became ready later.
void MCPClientManager::publishTools()
{
    QHash<QString, QUuid> owner;
    QList<MCPToolDefinition> tools;
    for (const QUuid &serverID : std::as_const(m_order)) {
        const auto listed = m_listed.constFind(serverID);
        if (listed == m_listed.constEnd())
            continue;
        int kept = 0;
        for (qsizetype i = 0; i < listed->tools.size(); ++i) {
            const MCPTool &tool = listed->tools[i];
            if (owner.contains(tool.name))
                continue;
            owner.insert(tool.name, serverID);
            tools.append(MCPToolDefinition{tool.name, tool.description, listed->inputSchemasJSON[i], serverID});
            ++kept;
        }
        if (status(serverID) != ServerStatus::connected(kept))
            setStatus(serverID, ServerStatus::connected(kept));
    }
    m_owner = std::move(owner);
    m_tools = std::move(tools);
    emit toolsChanged();
}

QCoro::Task<> MCPClientManager::shutdown()
{
    const QList<std::shared_ptr<MCPClient>> clients = m_clients.values();
    for (const std::shared_ptr<MCPClient> &client : clients)
        co_await client->disconnectFromServer();
    m_clients.clear();
    m_owner.clear();
    m_order.clear();
    m_listed.clear();
    if (!m_tools.isEmpty()) {
        m_tools.clear();
        emit toolsChanged();
    }
}

QCoro::Task<std::variant<MCPClient::ToolsPage, MCPClientError>> MCPClientManager::allTools(
    std::shared_ptr<MCPClient> client)
{
    // Held to the client's caps over all pages, so a server cannot make
    // Ponderly gather without end what it would refuse in one page.
    // One time limit for all pages, so a server that pages slowly cannot
    // keep the listing going for each page's limit a hundred times over.
    MCPClient::ToolsPage tools;
    qsizetype definitionBytes = 0;
    std::optional<QString> cursor;
    const Instant listingEnds = m_scheduler.now() + m_timeouts.listing;
    for (int page = 0; page < maximumToolPages; ++page) {
        const double secondsLeft = listingEnds - m_scheduler.now();
        if (secondsLeft <= 0)
            co_return MCPClientError::listingTimedOut(m_timeouts.listing);
        auto answer = co_await client->listTools(cursor, secondsLeft);
        if (auto *error = std::get_if<MCPClientError>(&answer)) {
            if (error->kind() == MCPClientError::Kind::timedOut && listingEnds - m_scheduler.now() <= 0)
                co_return MCPClientError::listingTimedOut(m_timeouts.listing);
            co_return *error;
        }
        MCPClient::ToolsPage listed = std::get<MCPClient::ToolsPage>(std::move(answer));
        if (tools.tools.size() + listed.tools.size() > MCPClient::maximumTools)
            co_return MCPClientError::tooManyTools(MCPClient::maximumTools);
        for (qsizetype i = 0; i < listed.tools.size(); ++i) {
            definitionBytes +=
                listed.tools[i].name.size() + listed.tools[i].description.size() + listed.inputSchemasJSON[i].size();
        }
        if (definitionBytes > MCPClient::definitionsLimit)
            co_return MCPClientError::definitionsTooLarge(MCPClient::definitionsLimit);
        tools.tools += listed.tools;
        tools.inputSchemasJSON += listed.inputSchemasJSON;
        if (!listed.nextCursor)
            co_return tools;
        cursor = listed.nextCursor;
    }
    co_return MCPClientError::tooManyPages(maximumToolPages);
}

QCoro::Task<MCPClientManager::CallResult> MCPClientManager::callTool(ToolCall call)
{
    const auto owner = m_owner.constFind(call.name);
    const auto client = owner == m_owner.constEnd() ? m_clients.constEnd() : m_clients.constFind(*owner);
    if (client == m_clients.constEnd())
        co_return MCPToolError::unknownTool(call.name);
    // Held here, so a refresh that drops the client meanwhile cannot free it under this call.
    const std::shared_ptr<MCPClient> connection = *client;

    auto answer = co_await connection->callTool(call.name, decodeArguments(call.argumentsJSON));
    if (auto *error = std::get_if<MCPClientError>(&answer))
        co_return *error;
    MCPClient::CallResult result = std::get<MCPClient::CallResult>(std::move(answer));
    // A result of megabytes becomes text off the main thread: the text's
    // fresh pages alone cost it tens of milliseconds on a virtual machine.
    // The content goes with it, to be let go there too.
    auto flattened = [content = std::move(result.content)] { return flatten(content); };
    const QString text = co_await awaitOffMainThread(std::move(flattened));
    if (result.isError.value_or(false))
        co_return MCPToolError::toolFailed(call.name, text);
    if (text.isEmpty())
        co_return QStringLiteral("(the tool returned no output)");
    co_return text;
}

QJsonObject MCPClientManager::decodeArguments(const QString &argumentsJSON)
{
    const QString trimmed = Text::trimmed(argumentsJSON);
    if (trimmed.isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

QString MCPClientManager::flatten(const QJsonArray &content)
{
    QStringList pieces;
    for (const QJsonValue &value : content) {
        const QJsonObject item = value.toObject();
        const QString type = item.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("text")) {
            pieces.append(item.value(QStringLiteral("text")).toString());
        } else if (type == QLatin1String("image")) {
            pieces.append(QStringLiteral("[image]"));
        } else if (type == QLatin1String("audio")) {
            pieces.append(QStringLiteral("[audio]"));
        } else if (type == QLatin1String("resource")) {
            const QJsonValue text = item.value(QStringLiteral("resource")).toObject().value(QStringLiteral("text"));
            if (text.isString())
                pieces.append(text.toString());
        } else if (type == QLatin1String("resource_link")) {
            pieces.append(QStringLiteral("[resource: ") + item.value(QStringLiteral("name")).toString()
                          + QStringLiteral(" \u2014 ") + item.value(QStringLiteral("uri")).toString()
                          + QStringLiteral("]"));
        }
    }
    return pieces.join(QLatin1Char('\n'));
}
