/*
 * Serves a TCP server bound to the loopback address without a proxy, wrapping each accepted socket
 * in an HTTPConnection that shares one handler and scheduler. Calling start stops any earlier
 * server first. Calling stop closes the server, schedules its deletion and drops the handler, so
 * sockets still pending are aborted in acceptPending. The connection count rises with each socket
 * accepted and falls when that connection's finished signal fires; at the limit, sockets get a 503
 * instead.
 */
#include "MCP/LocalHTTPListener.h"

#include "MCP/HTTPResponseWriter.h"

#include "Core/Log.h"

#include <QNetworkProxy>
#include <QTcpSocket>

QString LocalHTTPListener::description(ListenerError error)
{
    switch (error) {
    case ListenerError::couldNotBind:
        return QStringLiteral("Could not open a local port. Another app may be using it.");
    }
    return {};
}

LocalHTTPListener::LocalHTTPListener(Scheduler &scheduler, QObject *parent) : QObject(parent), m_scheduler(scheduler)
{
}

LocalHTTPListener::~LocalHTTPListener()
{
    stop();
}

std::variant<quint16, LocalHTTPListener::ListenerError>
LocalHTTPListener::start(std::optional<quint16> preferredPort, Handler handler)
{
    stop();
    m_handler = std::move(handler);

    m_server = new QTcpServer(this);
    m_server->setProxy(QNetworkProxy::NoProxy);
    connect(m_server, &QTcpServer::newConnection, this, &LocalHTTPListener::acceptPending);
    // Qt sets address reuse on Unix listening sockets itself; a port that
    // another program holds still fails here, at once.
    if (!m_server->listen(QHostAddress::LocalHost, preferredPort.value_or(0))) {
        stop();
        return ListenerError::couldNotBind;
    }
    m_port = m_server->serverPort();
    qCInfo(lcMCPServer, "MCP server listening on 127.0.0.1:%hu", *m_port);
    return *m_port;
}

void LocalHTTPListener::stop()
{
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    m_port.reset();
    m_handler = nullptr;
}

void LocalHTTPListener::acceptPending()
{
    // Taken from the sender rather than m_server, so a server already stopped but not yet deleted
    // still drains its pending sockets, which the check below then aborts.
    auto *server = qobject_cast<QTcpServer *>(sender());
    if (!server)
        return;
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        if (server != m_server || !m_handler) {
            // Stopped after the connection arrived: closed without an answer.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (m_connectionCount >= maximumConnections) {
            refuse(socket);
            continue;
        }
        ++m_connectionCount;
        auto *connection = new HTTPConnection(socket, m_handler, m_scheduler, this);
        // Capturing the connection lets each finished signal free exactly the slot its own
        // acceptance took.
        connect(connection, &HTTPConnection::finished, this, [this, connection] {
            --m_connectionCount;
            connection->deleteLater();
        });
    }
}

void LocalHTTPListener::refuse(QTcpSocket *socket)
{
    // Qt makes an accepted socket a child of its server; reparented here, it outlives that
    // server's deletion. It never counts toward the limit, and the timer aborts a peer that does
    // not let the answer out.
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    m_scheduler.callAfter(HTTPConnection::writeDeadlineSeconds, socket, [socket] { socket->abort(); });
    socket->write(HTTPResponseWriter::serialize(HTTPResponse::plainText(503, QStringLiteral("Too many connections."))));
    socket->disconnectFromHost();
}
