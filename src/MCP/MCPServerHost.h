#pragma once

#include "HTTP/LocalHTTPListener.h"
#include "MCP/MCPProtocolServer.h"
#include "MCP/MCPStatelessTransport.h"
#include "MCP/SessionToolProvider.h"

#include "Core/Scheduler.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// The local Model Context Protocol endpoint: the built-in session tools on
// 127.0.0.1, behind a bearer token, answered statelessly. Off until
// started; its outcome is published in `status`. Main thread only.
class MCPServerHost : public QObject {
    Q_OBJECT
public:
    struct Status {
        enum class Kind { running, failed, stopped };
        Kind kind = Kind::stopped;
        quint16 port = 0; // while running
        QString message; // when failed, shown to the user

        static Status running(quint16 port) { return {Kind::running, port, {}}; }
        static Status failed(QString message) { return {Kind::failed, 0, std::move(message)}; }
        static Status stopped() { return {}; }
        friend bool operator==(const Status &, const Status &) = default;
    };

private:
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)

public:
    using ProviderFactory = std::function<SessionToolProvider()>;
    using TokenProvider = std::function<std::optional<QString>()>;

    // Asks `providerFactory` for a provider on every tool call (on the main
    // thread; the provider's closures then run on a worker thread) and
    // reads the token through `tokenProvider` once per start.
    MCPServerHost(ProviderFactory providerFactory, TokenProvider tokenProvider, Scheduler &scheduler,
                  QObject *parent = nullptr);
    ~MCPServerHost() override;

    Status status() const { return m_status; }
    // "http://127.0.0.1:<port>/mcp" while running.
    std::optional<QString> endpointURL() const;

    // Never fails: the outcome lands in `status`.
    QCoro::Task<> start(std::optional<quint16> preferredPort = std::nullopt);
    QCoro::Task<> stop();

    // 24 bytes from the system's secure random source in base64url without
    // padding: 32 characters. Empty in the unlikely case that the source
    // fails, which a start then reports as a missing token.
    static QString generateToken();

    // The token of an Authorization value of the Bearer scheme (its name in
    // any letter case), trimmed; empty for any other value.
    static QString bearerToken(const QString &authorization);

    // Compares the UTF-8 bytes with the same work wherever they differ;
    // only a difference in length ends it early.
    static bool constantTimeEquals(const QString &a, const QString &b);

signals:
    void statusChanged();

private:
    void setStatus(Status status);

    ProviderFactory m_providerFactory;
    TokenProvider m_tokenProvider;
    LocalHTTPListener *m_listener;
    std::shared_ptr<MCPProtocolServer> m_server;
    std::shared_ptr<MCPStatelessTransport> m_transport;
    Status m_status;
};

Q_DECLARE_METATYPE(MCPServerHost::Status)
