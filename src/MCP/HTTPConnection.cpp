/*
 * Serves one socket as a single exchange. Bytes go to the parser until it is complete or fails;
 * then the handler's response, or a 400, is written and the socket closed. The phase moves from
 * reading to writing to closed, never back. One timer in m_deadline bounds each phase, and
 * finished() comes only from close(), once.
 */
#include "MCP/HTTPConnection.h"

#include "MCP/HTTPResponseWriter.h"

#include "Core/Log.h"

HTTPConnection::HTTPConnection(QTcpSocket *socket, Handler handler, Scheduler &scheduler, QObject *parent)
    : QObject(parent), m_socket(socket), m_handler(std::move(handler)), m_scheduler(scheduler)
{
    // Parenting makes the socket go with this connection; close() aborts it without deleting
    // anything.
    m_socket->setParent(this);
    // Keep Qt from buffering more than one read ahead of the parser.
    m_socket->setReadBufferSize(HTTPRequestParser::readSize);
    connect(m_socket, &QTcpSocket::readyRead, this, &HTTPConnection::readAvailable);
    connect(m_socket, &QTcpSocket::readChannelFinished, this, &HTTPConnection::peerFinished);
    connect(m_socket, &QTcpSocket::disconnected, this, &HTTPConnection::peerFinished);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &HTTPConnection::socketFailed);
    m_deadline = m_scheduler.callAfter(readDeadlineSeconds, this, [this] {
        // Cleared first, so close() and the destructor do not cancel a timer that has already
        // fired.
        m_deadline = 0;
        if (m_phase == Phase::reading)
            fail(HTTPParseError::timedOut);
    });
    // Bytes may have arrived before the signals were connected.
    QMetaObject::invokeMethod(this, &HTTPConnection::readAvailable, Qt::QueuedConnection);
}

HTTPConnection::~HTTPConnection()
{
    if (m_deadline)
        m_scheduler.cancel(m_deadline);
}

void HTTPConnection::readAvailable()
{
    // Stops once an answer is underway, so bytes after a complete request are never parsed.
    while (m_phase == Phase::reading && m_socket->bytesAvailable() > 0) {
        const QByteArray bytes = m_socket->read(HTTPRequestParser::readSize);
        if (bytes.isEmpty())
            break;
        handle(m_parser.feed(bytes));
    }
    // A socket that is no longer connected will send nothing more, so the parser is told the input
    // ended.
    if (m_phase == Phase::reading && m_socket->state() != QAbstractSocket::ConnectedState)
        peerFinished();
}

void HTTPConnection::peerFinished()
{
    if (m_phase == Phase::reading) {
        // Whatever Qt still holds was received before the end.
        while (m_phase == Phase::reading && m_socket->bytesAvailable() > 0)
            handle(m_parser.feed(m_socket->read(HTTPRequestParser::readSize)));
        // finish() lets the parser judge whether what arrived is a whole request or a cut-off one.
        if (m_phase == Phase::reading)
            handle(m_parser.finish());
    } else if (m_phase == Phase::writing && m_socket->state() == QAbstractSocket::UnconnectedState) {
        close();
    }
}

void HTTPConnection::socketFailed()
{
    // A peer that closes after taking the whole response is no failure;
    // bytes still queued mean it never got all of it.
    if (m_phase == Phase::writing && m_socket->bytesToWrite() > 0)
        writeFailed(m_socket->errorString());
}

void HTTPConnection::writeFailed(const QString &reason)
{
    qCCritical(lcMCPServer, "MCP request failed: %s", qUtf8Printable(reason));
    close();
}

void HTTPConnection::handle(HTTPRequestParser::State state)
{
    switch (state) {
    case HTTPRequestParser::State::needsMore:
        return;
    case HTTPRequestParser::State::failed:
        fail(*m_parser.error());
        return;
    case HTTPRequestParser::State::complete:
        send(m_handler(m_parser.request()));
        return;
    }
}

void HTTPConnection::fail(HTTPParseError error)
{
    qCCritical(lcMCPServer, "MCP request failed: %s", qUtf8Printable(description(error)));
    // The peer learns only that its request was bad, never why.
    send(HTTPResponse::plainText(400, QStringLiteral("Bad Request")));
}

void HTTPConnection::send(const HTTPResponse &response)
{
    // Only the first answer is written; a deadline or error arriving later is ignored.
    if (m_phase != Phase::reading)
        return;
    m_phase = Phase::writing;
    if (m_deadline)
        m_scheduler.cancel(m_deadline);
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        close();
        return;
    }
    m_deadline = m_scheduler.callAfter(writeDeadlineSeconds, this, [this] {
        m_deadline = 0;
        if (m_phase == Phase::writing)
            writeFailed(QStringLiteral("The response could not be delivered in time."));
    });
    m_socket->write(HTTPResponseWriter::serialize(response));
    // Flushes what is queued, then closes; `disconnected` follows.
    m_socket->disconnectFromHost();
    // disconnectFromHost may finish at once when nothing is pending; in that case, close here.
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        close();
}

void HTTPConnection::close()
{
    // Timers, socket errors and disconnects can all reach this point, and finished must be emitted
    // only once.
    if (m_phase == Phase::closed)
        return;
    m_phase = Phase::closed;
    if (m_deadline) {
        m_scheduler.cancel(m_deadline);
        m_deadline = 0;
    }
    // abort() drops anything unsent; by now the response was delivered or has been given up on.
    m_socket->abort();
    emit finished();
}
