#pragma once

#include "MCP/HTTPConnection.h"
#include "MCP/HTTPParseError.h"
#include "MCP/HTTPRequest.h"
#include "MCP/HTTPResponse.h"

#include "Core/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <optional>
#include <variant>

// A minimal HTTP/1.1 server on 127.0.0.1: one request per connection,
// handed to the owner's handler, answered, closed. It knows nothing of
// tokens, paths or JSON-RPC.
class LocalHTTPListener : public QObject {
    Q_OBJECT
public:
    using Request = HTTPRequest;
    using Response = HTTPResponse;
    using ParseError = HTTPParseError;
    using Handler = HTTPConnection::Handler;

    enum class ListenerError { couldNotBind };
    static QString description(ListenerError error);

    // Connections served at once; more are answered 503 and closed, so a
    // local process cannot pile up descriptors and buffers.
    static constexpr int maximumConnections = 32;

    explicit LocalHTTPListener(Scheduler &scheduler = Scheduler::system(), QObject *parent = nullptr);
    ~LocalHTTPListener() override;

    // Listens on the preferred port, or any free one, and returns the bound
    // port. Starting while listening stops first (the old handler is dropped).
    std::variant<quint16, ListenerError> start(std::optional<quint16> preferredPort, Handler handler);
    // Connections already accepted finish with the handler they were given.
    void stop();

    std::optional<quint16> port() const { return m_port; }
    int connectionCount() const { return m_connectionCount; }

private:
    void acceptPending();
    void refuse(QTcpSocket *socket);

    Scheduler &m_scheduler;
    QTcpServer *m_server = nullptr;
    Handler m_handler;
    std::optional<quint16> m_port;
    int m_connectionCount = 0;
};
