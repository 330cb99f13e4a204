#include "HTTP/HTTPConnection.h"

#include "HTTP/HTTPResponseWriter.h"

#include "Core/FireAndForget.h"

#include <sys/ioctl.h>

namespace {

// Runs the handler and passes its response on; parameters by value, since
// the connection may be gone when the handler ends.
QCoro::Task<> answer(std::shared_ptr<HTTPRequestHandler> handler, HTTPRequest request,
                     std::function<void(const HTTPResponse &)> deliver)
{
    // Named, not awaited in place: g++ 12 destroys by-value arguments of an
    // awaited call twice.
    QCoro::Task<HTTPResponse> responding = handler->respond(std::move(request));
    const HTTPResponse response = co_await responding;
    deliver(response);
}

} // namespace

HTTPConnection::HTTPConnection(QTcpSocket *socket, std::shared_ptr<HTTPRequestHandler> handler, Scheduler &scheduler,
                               HTTPFailureLog &failures, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_handler(std::move(handler))
    , m_scheduler(scheduler)
    , m_failures(failures)
{
    m_socket->setParent(this);
    // Keep Qt from buffering more than one read ahead of the parser.
    m_socket->setReadBufferSize(HTTPRequestParser::readSize);
    connect(m_socket, &QTcpSocket::readyRead, this, &HTTPConnection::readAvailable);
    connect(m_socket, &QTcpSocket::readChannelFinished, this, &HTTPConnection::peerFinished);
    connect(m_socket, &QTcpSocket::disconnected, this, &HTTPConnection::peerFinished);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &HTTPConnection::socketFailed);
    m_headerDeadline = m_scheduler.callAfter(headerDeadlineSeconds, this, [this] {
        m_headerDeadline = 0;
        if (m_phase != Phase::readingHeader)
            return;
        // A peer that has not even sent its header is most likely holding
        // the connection on purpose; closing at once, without an answer,
        // keeps a flood of them from holding up everyone else.
        m_failures.failed(description(HTTPParseError::timedOut));
        close();
    });
    m_deadline = m_scheduler.callAfter(readDeadlineSeconds, this, [this] {
        m_deadline = 0;
        if (isReading())
            fail(HTTPParseError::timedOut);
    });
    // Bytes may have arrived before the signals were connected.
    QMetaObject::invokeMethod(this, &HTTPConnection::readAvailable, Qt::QueuedConnection);
}

HTTPConnection::~HTTPConnection()
{
    cancelTimer(m_headerDeadline);
    cancelTimer(m_deadline);
}

void HTTPConnection::cancelTimer(Scheduler::TimerId &timer)
{
    if (timer)
        m_scheduler.cancel(timer);
    timer = 0;
}

bool HTTPConnection::hasUnreadBytes() const
{
    if (m_socket->bytesAvailable() > 0)
        return true;
    int queued = 0;
    return m_socket->socketDescriptor() >= 0 && ::ioctl(int(m_socket->socketDescriptor()), FIONREAD, &queued) == 0
           && queued > 0;
}

void HTTPConnection::readAvailable()
{
    while (isReading() && m_socket->bytesAvailable() > 0) {
        const QByteArray bytes = m_socket->read(HTTPRequestParser::readSize);
        if (bytes.isEmpty())
            break;
        m_received += bytes.size();
        handle(m_parser.feed(bytes));
    }
    if (isReading() && m_socket->state() != QAbstractSocket::ConnectedState)
        peerFinished();
}

void HTTPConnection::peerFinished()
{
    if (isReading()) {
        // Whatever Qt still holds was received before the end.
        while (isReading() && m_socket->bytesAvailable() > 0) {
            const QByteArray bytes = m_socket->read(HTTPRequestParser::readSize);
            m_received += bytes.size();
            handle(m_parser.feed(bytes));
        }
        if (isReading())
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
    m_failures.failed(reason);
    close();
}

void HTTPConnection::handle(HTTPRequestParser::State state)
{
    switch (state) {
    case HTTPRequestParser::State::needsMore:
        return;
    case HTTPRequestParser::State::headerComplete:
        if (m_phase == Phase::readingHeader)
            admit();
        return;
    case HTTPRequestParser::State::failed:
        fail(*m_parser.error());
        return;
    case HTTPRequestParser::State::complete:
        respond();
        return;
    }
}

void HTTPConnection::admit()
{
    cancelTimer(m_headerDeadline);
    if (const std::optional<HTTPResponse> refusal = m_handler->admit(*m_parser.headerSection())) {
        send(*refusal);
        return;
    }
    m_phase = Phase::readingBody;
    const HTTPRequestParser::State state = m_parser.beginBody();
    // RFC 9110 §10.1.1: a client that asked waits for this before its body.
    if (state == HTTPRequestParser::State::needsMore && m_parser.expectsContinue())
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    handle(state);
}

void HTTPConnection::respond()
{
    if (!isReading())
        return;
    m_phase = Phase::handling;
    cancelTimer(m_headerDeadline);
    cancelTimer(m_deadline);
    const QPointer<HTTPConnection> self(this);
    fireAndForget(answer(m_handler, m_parser.request(),
                         [self](const HTTPResponse &response) {
                             if (self)
                                 self->send(response);
                         }),
                  [self](const char *what) {
                      if (self)
                          self->handlerFailed(what);
                  });
}

void HTTPConnection::handlerFailed(const char *what)
{
    m_failures.failed(what ? QStringLiteral("The request could not be answered: %1").arg(QString::fromUtf8(what))
                           : QStringLiteral("The request could not be answered."));
    // As with a bad request, the peer learns only that it failed.
    send(HTTPResponse::plainText(500, QStringLiteral("Internal Server Error")));
}

void HTTPConnection::fail(HTTPParseError error)
{
    m_failures.failed(description(error));
    // The peer learns only that its request was bad, never why.
    send(HTTPResponse::plainText(400, QStringLiteral("Bad Request")));
}

void HTTPConnection::send(const HTTPResponse &response)
{
    if (m_phase == Phase::writing || m_phase == Phase::closed)
        return;
    m_phase = Phase::writing;
    cancelTimer(m_headerDeadline);
    cancelTimer(m_deadline);
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        close();
        return;
    }
    m_deadline = m_scheduler.callAfter(writeDeadlineSeconds, this, [this] {
        m_deadline = 0;
        if (m_phase == Phase::writing)
            writeFailed(QStringLiteral("The response could not be delivered in time."));
    });
    // The body goes to the socket as it is, not copied behind the head:
    // a tool's answer may be megabytes.
    m_socket->write(HTTPResponseWriter::head(response));
    m_socket->write(response.body);
    // Flushes what is queued, then closes; `disconnected` follows.
    m_socket->disconnectFromHost();
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        close();
}

void HTTPConnection::drop()
{
    close();
}

void HTTPConnection::close()
{
    if (m_phase == Phase::closed)
        return;
    m_phase = Phase::closed;
    cancelTimer(m_headerDeadline);
    cancelTimer(m_deadline);
    m_socket->abort();
    emit finished();
}
