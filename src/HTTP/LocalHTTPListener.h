#pragma once

#include "HTTP/HTTPConnection.h"
#include "HTTP/HTTPFailureLog.h"
#include "HTTP/HTTPRequestHandler.h"
#include "HTTP/HTTPServiceLog.h"

#include "Core/Scheduler.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <memory>
#include <optional>
#include <variant>

// A minimal HTTP/1.1 server on 127.0.0.1: one request per connection,
// handed to the owner's handler, answered, closed. It knows nothing of
// tokens, paths or JSON-RPC.
class LocalHTTPListener : public QObject {
    Q_OBJECT
public:
    enum class ListenerError { couldNotBind };
    static QString description(ListenerError error);

    // Connections served at once. At the cap, a connection still short of
    // its header section that waits for its peer makes room for a new one:
    // the oldest that has sent nothing, else the oldest of the rest. So
    // peers that open connections and send nothing cannot lock out a real
    // client, and a client whose request came in a burst of such peers is
    // not closed before its bytes are read: a connection with bytes
    // waiting is never chosen. While every connection short of its header
    // has bytes waiting, new ones wait in the system's queue until the
    // next turn; only when every connection is past its header is a new
    // one answered 503 and closed.
    static constexpr int maximumConnections = 1024;
    // Connections taken from the system's queue in one turn of the event
    // loop; the rest wait for the next, so a flood of them cannot keep
    // the connections already taken from being read.
    static constexpr int acceptsPerTurn = 64;
    // Connections the system queues before they are accepted.
    static constexpr int listenBacklog = 4096;

    // Its lines are logged as `log` says.
    LocalHTTPListener(HTTPServiceLog log, Scheduler &scheduler, QObject *parent = nullptr);
    ~LocalHTTPListener() override;

    // Listens on the preferred port, or any free one, and returns the bound
    // port. Starting while listening stops first (the old handler is
    // dropped).
    std::variant<quint16, ListenerError> start(std::optional<quint16> preferredPort,
                                               std::shared_ptr<HTTPRequestHandler> handler);
    // Connections already accepted finish with the handler they were given.
    void stop();

    std::optional<quint16> port() const { return m_port; }
    int connectionCount() const { return int(m_connections.size()); }
    // Of those, the ones whose header section has not fully arrived.
    int connectionsReadingHeader() const;

private:
    void acceptPending(QTcpServer *server);
    HTTPConnection *connectionToClose() const;
    void acceptInNextTurn();
    void refuse(QTcpSocket *socket);

    HTTPServiceLog m_log;
    Scheduler &m_scheduler;
    HTTPFailureLog *m_failures;
    QTcpServer *m_server = nullptr;
    std::shared_ptr<HTTPRequestHandler> m_handler;
    std::optional<quint16> m_port;
    QList<HTTPConnection *> m_connections; // oldest first
    bool m_waitingForNextTurn = false;
    int m_acceptedThisTurn = 0;
};
