#include "HTTP/LocalHTTPListener.h"

#include "HTTP/HTTPResponseWriter.h"

#include <QNetworkProxy>
#include <QTcpSocket>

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
    : QObject(parent), m_log(std::move(log)), m_scheduler(scheduler), m_failures(new HTTPFailureLog(m_log, scheduler, this))
{
}

LocalHTTPListener::~LocalHTTPListener()
{
    stop();
}

std::variant<quint16, LocalHTTPListener::ListenerError>
LocalHTTPListener::start(std::optional<quint16> preferredPort, std::shared_ptr<HTTPRequestHandler> handler)
{
    stop();
    m_handler = std::move(handler);
    allowDescriptorsForConnections();

    m_server = new QTcpServer(this);
    m_server->setProxy(QNetworkProxy::NoProxy);
    // A burst of connections must not overflow the accept queue: dropped
    // connection attempts are retried by the client only after a second.
    m_server->setListenBacklogSize(listenBacklog);
    connect(m_server, &QTcpServer::newConnection, this, &LocalHTTPListener::acceptPending);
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
}

void LocalHTTPListener::acceptPending()
{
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
        if (m_connections.size() >= maximumConnections && !makeRoom()) {
            refuse(socket);
            continue;
        }
        auto *connection = new HTTPConnection(socket, m_handler, m_scheduler, *m_failures, this);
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

bool LocalHTTPListener::makeRoom()
{
    const auto oldest = std::find_if(m_connections.cbegin(), m_connections.cend(),
                                     [](const HTTPConnection *connection) { return connection->isReadingHeader(); });
    if (oldest == m_connections.cend())
        return false;
    m_failures->failed(QStringLiteral("Too many connections without a complete request; the oldest was closed."));
    (*oldest)->drop(); // removes itself from the list
    return true;
}

void LocalHTTPListener::refuse(QTcpSocket *socket)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    m_scheduler.callAfter(HTTPConnection::writeDeadlineSeconds, socket, [socket] { socket->abort(); });
    socket->write(HTTPResponseWriter::serialize(HTTPResponse::plainText(503, QStringLiteral("Too many connections."))));
    socket->disconnectFromHost();
}
