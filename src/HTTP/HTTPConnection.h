#pragma once

#include "HTTP/HTTPFailureLog.h"
#include "HTTP/HTTPRequestHandler.h"
#include "HTTP/HTTPRequestParser.h"
#include "HTTP/HTTPResponse.h"

#include "Core/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <memory>

// Serves one accepted connection: reads one request within the deadlines,
// lets the handler refuse it as soon as its header section is complete,
// answers it with the handler's response (500 when the handler fails) and
// closes.
class HTTPConnection : public QObject {
    Q_OBJECT
public:
    // From acceptance until the header section is complete: a peer that is
    // not sending its request does not get to hold a connection for long.
    static constexpr double headerDeadlineSeconds = 3;
    // From acceptance until the request is complete.
    static constexpr double readDeadlineSeconds = 10;
    // From the response being queued until the peer has taken it.
    static constexpr double writeDeadlineSeconds = 10;

    // Takes ownership of `socket`; failures go to `failures`, which must
    // outlive the connection.
    HTTPConnection(QTcpSocket *socket, std::shared_ptr<HTTPRequestHandler> handler, Scheduler &scheduler,
                   HTTPFailureLog &failures, QObject *parent = nullptr);
    ~HTTPConnection() override;

    // Its header section has not fully arrived yet.
    bool isReadingHeader() const { return m_phase == Phase::readingHeader; }
    // Bytes of the request read so far.
    qint64 receivedBytes() const { return m_received; }
    // The peer sent bytes that are not read yet, here or still in the
    // system's socket buffer: the connection moves on in the coming turn,
    // whatever the peer does next.
    bool hasUnreadBytes() const;
    // Closes without an answer.
    void drop();

signals:
    // The connection is closed; the owner may delete this object.
    void finished();

private:
    enum class Phase { readingHeader, readingBody, handling, writing, closed };

    void readAvailable();
    void peerFinished();
    void socketFailed();
    void writeFailed(const QString &reason);
    void handle(HTTPRequestParser::State state);
    void admit();
    void respond();
    void handlerFailed(const char *what);
    void fail(HTTPParseError error);
    void send(const HTTPResponse &response);
    void close();
    bool isReading() const { return m_phase == Phase::readingHeader || m_phase == Phase::readingBody; }
    void cancelTimer(Scheduler::TimerId &timer);

    QTcpSocket *m_socket;
    std::shared_ptr<HTTPRequestHandler> m_handler;
    Scheduler &m_scheduler;
    HTTPFailureLog &m_failures;
    Scheduler::TimerId m_headerDeadline = 0;
    Scheduler::TimerId m_deadline = 0;
    HTTPRequestParser m_parser;
    qint64 m_received = 0;
    Phase m_phase = Phase::readingHeader;
};
