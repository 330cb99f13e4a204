#pragma once

#include "MCP/MCPClient.h"
#include "MCP/MCPClientError.h"
#include "MCP/MCPToolError.h"

#include "Core/Scheduler.h"
#include "Models/MCPServerConfig.h"
#include "Models/MCPToolDefinition.h"
#include "Models/ToolCall.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

// Connects to the remote tool servers the user configured, gathers their
// tools into one list (servers in list order, each server's tools in its
// own order, the first server to list a name keeps it), runs the
// assistant's calls of those tools and keeps a connection state per
// server for the settings window. Main thread only.
class MCPClientManager : public QObject {
    Q_OBJECT
public:
    struct ServerStatus {
        enum class Kind { connected, failed, idle, connecting };
        Kind kind = Kind::idle;
        int toolCount = 0; // when connected: this server's tools kept in `tools`
        QString message; // when failed: the error's user-facing text

        static ServerStatus connected(int toolCount) { return {Kind::connected, toolCount, {}}; }
        static ServerStatus failed(QString message) { return {Kind::failed, 0, std::move(message)}; }
        static ServerStatus idle() { return {}; }
        static ServerStatus connecting() { return {Kind::connecting, 0, {}}; }
        friend bool operator==(const ServerStatus &, const ServerStatus &) = default;
    };
    using StatusMap = QHash<QUuid, ServerStatus>;
    using TokenLookup = std::function<std::optional<QString>(const MCPServerConfig &)>;
    // The tool's text, or why there is none: no server has the name or the
    // tool reported an error (MCPToolError), or the connection failed
    // (MCPClientError, passed on unchanged).
    using CallResult = std::variant<QString, MCPToolError, MCPClientError>;

private:
    Q_PROPERTY(QList<MCPToolDefinition> tools READ tools NOTIFY toolsChanged)
    Q_PROPERTY(StatusMap status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)

public:
    static inline const QString clientName = QStringLiteral("Ponderly");
    static inline const QString clientVersion = QStringLiteral("0.1.0");
    // A server that keeps handing out a next cursor is not followed further.
    static constexpr int maximumToolPages = 100;

    MCPClientManager(MCPClient::Timeouts timeouts, Scheduler &scheduler, QObject *parent = nullptr);
    ~MCPClientManager() override;

    QList<MCPToolDefinition> tools() const { return m_tools; }
    StatusMap status() const { return m_status; }
    // idle for a server that has no entry.
    ServerStatus status(const QUuid &serverID) const { return m_status.value(serverID); }
    bool isRefreshing() const { return m_isRefreshing; }

    // Replaces every connection: disconnects the current clients, then tries
    // every enabled server with a usable address at once, and publishes the
    // tool list again each time a server is ready. Never fails; outcomes
    // land in `status`. A refresh asked for while another runs waits for it.
    QCoro::Task<> refresh(QList<MCPServerConfig> servers, TokenLookup token);

    // Runs the call on the server that owns its name.
    QCoro::Task<CallResult> callTool(ToolCall call);

    // The arguments of a model's tool call: an empty object for empty text
    // or anything that is not a JSON object. A call always sends an object:
    // a server may require one, even when the tool takes no arguments.
    static QJsonObject decodeArguments(const QString &argumentsJSON);
    // A tool result's content as one text: one piece per item, joined by
    // line feeds; embedded resources without text give no piece.
    static QString flatten(const QJsonArray &content);

signals:
    void toolsChanged();
    void statusChanged();
    void isRefreshingChanged();
    // Internal: a refresh finished, so a waiting one may start.
    void refreshFinished(QPrivateSignal);

private:
    QCoro::Task<> shutdown();
    QCoro::Task<> connectServer(QUuid serverID, QUrl endpoint, std::optional<QString> token);
    void publishTools();
    QCoro::Task<std::variant<MCPClient::ToolsPage, MCPClientError>> allTools(std::shared_ptr<MCPClient> client);
    void setStatus(const QUuid &serverID, ServerStatus status);
    void setRefreshing(bool refreshing);

    MCPClient::Timeouts m_timeouts;
    Scheduler &m_scheduler;
    QList<MCPToolDefinition> m_tools;
    StatusMap m_status;
    bool m_isRefreshing = false;
    bool m_refreshRunning = false;
    int m_refreshesAsked = 0; // running or waiting
    QHash<QUuid, std::shared_ptr<MCPClient>> m_clients;
    QHash<QString, QUuid> m_owner;
    QList<QUuid> m_order; // the servers of the last refresh, in list order
    QHash<QUuid, MCPClient::ToolsPage> m_listed; // what each connected server listed
};

Q_DECLARE_METATYPE(MCPClientManager::ServerStatus)
