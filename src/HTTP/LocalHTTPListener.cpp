#include "HTTP/LocalHTTPListener.h"

#include "HTTP/HTTPResponseWriter.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>

namespace {

// Every connection is a descriptor. The usual soft limit (1,024) is below
// what the cap needs beside the application's own files, so it is raised
// toward the hard limit, as servers do; poll-based Qt has no FD_SETSIZE bound.
void allowDescriptorsForConnections()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const rlim_t wanted = rlim_t(LocalHTTPListener::maximumConnections) * 2 + 1024;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

QString LocalHTTPListener::description(ListenerError error)
{
    switch (error) {
    case ListenerError::couldNotBind:
        return QStringLiteral("Could not open a local port. Another app may be using it.");
    }
    return {};
}

LocalHTTPListener::LocalHTTPListener(HTTPServiceLog log, Scheduler &scheduler, QObject *parent)
    : QObject(parent)
    , m_log(std::move(log))
    , m_scheduler(scheduler)
    , m_failures(new HTTPFailureLog(m_log, scheduler, this))
{
}

LocalHTTPListener::~LocalHTTPListener()
{
    stop();
}

std::variant<quint16, LocalHTTPListener::ListenerError> LocalHTTPListener::start(
    std::optional<quint16> preferredPort, std::shared_ptr<HTTPRequestHandler> handler)
{
    stop();
    m_handler = std::move(handler);
    allowDescriptorsForConnections();

    m_server = new QTcpServer(this);
    m_server->setProxy(QNetworkProxy::NoProxy);
    // A burst of connections must not overflow the accept queue: dropped
    // connection attempts are retried by the client only after a second.
    m_server->setListenBacklogSize(listenBacklog);
    connect(m_server, &QTcpServer::newConnection, this, [this, server = m_server] { acceptPending(server); });
    // Qt sets address reuse on Unix listening sockets itself; a port that
    // another program holds still fails here, at once.
    if (!m_server->listen(QHostAddress::LocalHost, preferredPort.value_or(0))) {
        stop();
        return ListenerError::couldNotBind;
    }
    m_port = m_server->serverPort();
    qCInfo(m_log.category, "%s server listening on 127.0.0.1:%hu", qUtf8Printable(m_log.service), *m_port);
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
    m_handler.reset();
    m_waitingForNextTurn = false;
    m_acceptedThisTurn = 0;
}

void LocalHTTPListener::acceptPending(QTcpServer *server)
{
    while (server->hasPendingConnections()) {
        if (server != m_server || !m_handler) {
            // Stopped after the connection arrived: closed without an answer.
            QTcpSocket *socket = server->nextPendingConnection();
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (m_acceptedThisTurn >= acceptsPerTurn) {
            acceptInNextTurn();
            return;
        }
        if (m_connections.size() >= maximumConnections) {
            if (HTTPConnection *closing = connectionToClose()) {
                m_failures->failed(
                    QStringLiteral("Too many connections without a complete request; an idle one was closed."));
                closing->drop(); // removes itself from the list
            } else if (connectionsReadingHeader() > 0) {
                // Each of them has bytes to read: room comes within a turn.
                acceptInNextTurn();
                return;
            } else {
                refuse(server->nextPendingConnection());
                continue;
            }
        }
        auto *connection =
            new HTTPConnection(server->nextPendingConnection(), m_handler, m_scheduler, *m_failures, this);
        if (m_acceptedThisTurn++ == 0)
            QTimer::singleShot(0, this, [this] { m_acceptedThisTurn = 0; });
        m_connections.append(connection);
        connect(connection, &HTTPConnection::finished, this, [this, connection] {
            m_connections.removeOne(connection);
            connection->deleteLater();
        });
    }
}

int LocalHTTPListener::connectionsReadingHeader() const
{
    return int(std::count_if(m_connections.cbegin(), m_connections.cend(),
                             [](const HTTPConnection *connection) { return connection->isReadingHeader(); }));
}

// Only a connection that waits for its peer is a candidate: one with bytes
// to read may be a real client whose request came in a burst, accepted
// before any of it was read. Of the candidates, peers that sent nothing go
// first; a real client has usually sent its whole request.
HTTPConnection *LocalHTTPListener::connectionToClose() const
{
    HTTPConnection *stalled = nullptr; // the oldest that sent part of its header
    for (HTTPConnection *connection : m_connections) {
        if (!connection->isReadingHeader() || (stalled && connection->receivedBytes() > 0))
            continue;
        if (connection->hasUnreadBytes())
            continue;
        if (connection->receivedBytes() == 0)
            return connection;
        stalled = connection;
    }
    return stalled;
}

// New connections stay in the system's queue (and Qt's) until the next
// turn, in which the connections taken read what they were sent.
void LocalHTTPListener::acceptInNextTurn()
{
    if (m_waitingForNextTurn)
        return;
    m_waitingForNextTurn = true;
    m_server->pauseAccepting();
    QTimer::singleShot(0, this, [this, server = QPointer<QTcpServer>(m_server)] {
        if (!m_waitingForNextTurn || !server || server != m_server)
            return;
        m_waitingForNextTurn = false;
        m_acceptedThisTurn = 0;
        server->resumeAccepting();
        acceptPending(server);
    });
}

void LocalHTTPListener::refuse(QTcpSocket *socket)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    m_scheduler.callAfter(HTTPConnection::writeDeadlineSeconds, socket, [socket] { socket->abort(); });
    socket->write(HTTPResponseWriter::serialize(HTTPResponse::plainText(503, QStringLiteral("Too many connections."))));
    socket->disconnectFromHost();
}
