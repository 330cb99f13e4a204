#pragma once

#include "MCP/MCPClientError.h"
#include "MCP/MCPExchange.h"
#include "MCP/MCPTool.h"

#include "Core/Scheduler.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>
#include <variant>

class QNetworkAccessManager;
class QNetworkRequest;

// A Model Context Protocol client over streamable HTTP: every message is a
// POST to the endpoint, answered by a JSON body or a stream of server-sent
// events; once the session is up, a GET event stream carries the server's
// own requests, if it offers one. Requests the server makes inside a
// stream are answered (ping; anything else is refused as unknown).
//
// A bearer token is sent only over https or over http to a loopback
// address, and never past a redirect to another origin. No proxy is used
// and TLS certificates are verified. Every request has a time limit.
// Main thread only; keep the object alive while any of its calls runs.
class MCPClient : public QObject {
    Q_OBJECT
public:
    struct Timeouts {
        double handshake = 15; // initialize, the initialized notification, the closing DELETE
        double listPage = 30;  // each tools/list page
        double call = 120;     // each tools/call
    };
    struct Configuration {
        QUrl endpoint;
        std::optional<QString> token; // sent as "Bearer <token>" when not empty
        QString clientName;
        QString clientVersion;
        Timeouts timeouts;
    };
    struct ToolsPage {
        QList<MCPTool> tools;
        std::optional<QString> nextCursor;
    };
    struct CallResult {
        QJsonArray content;
        std::optional<bool> isError;
    };
    template <typename T>
    using Result = std::variant<T, MCPClientError>;

    // Asked for in initialize; a server may answer with any of
    // acceptedProtocolVersions() instead.
    static QString protocolVersion();
    static const QStringList &acceptedProtocolVersions();

    // Whether `endpoint` may be used: http or https with a host, and with a
    // token only over https or to a loopback address.
    static std::optional<MCPClientError> checkEndpoint(const QUrl &endpoint, bool withToken);

    explicit MCPClient(Configuration configuration, Scheduler &scheduler = Scheduler::system(),
                       QObject *parent = nullptr);
    ~MCPClient() override;

    // initialize, then notifications/initialized, then (without waiting) the
    // GET event stream.
    QCoro::Task<std::optional<MCPClientError>> connectToServer();
    QCoro::Task<Result<ToolsPage>> listTools(std::optional<QString> cursor);
    QCoro::Task<Result<CallResult>> callTool(QString name, std::optional<QJsonObject> arguments);
    // Ends every exchange still under way (their callers see `closed`), and
    // ends the server's session with a DELETE. Never fails.
    QCoro::Task<> disconnectFromServer();

    bool isConnected() const { return m_connected; }
    // From the server's answer to initialize; empty when it keeps no session.
    QString sessionID() const { return m_sessionID; }
    QString negotiatedProtocolVersion() const { return m_negotiatedVersion; }
    // Whether the server keeps a GET event stream open for this client.
    bool hasEventStream() const;

signals:
    // The GET event stream opened or ended.
    void eventStreamChanged();

private:
    QCoro::Task<Result<QJsonObject>> request(QString method, QJsonObject params, double timeout);
    QCoro::Task<std::optional<MCPClientError>> notify(QString method, double timeout);
    QCoro::Task<MCPExchange::Outcome> exchange(QByteArray body, std::optional<qint64> awaitedID, double timeout,
                                               bool initialization);
    QNetworkRequest makeRequest(bool afterInitialization) const;
    MCPExchange *startExchange(QNetworkRequest request, const QByteArray &verb, const QByteArray &body,
                               std::optional<qint64> awaitedID, std::optional<double> timeout);
    void openEventStream();
    void answerServerRequest(const QJsonObject &request);

    Configuration m_configuration;
    Scheduler &m_scheduler;
    QNetworkAccessManager *m_network;
    QSet<MCPExchange *> m_exchanges;
    QPointer<MCPExchange> m_eventStream;
    QString m_sessionID;
    QString m_negotiatedVersion;
    qint64 m_nextID = 1;
    bool m_connected = false;
    bool m_eventStreamOpen = false;
};
