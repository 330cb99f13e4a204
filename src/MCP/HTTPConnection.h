#pragma once

#include "MCP/HTTPRequestParser.h"
#include "MCP/HTTPResponse.h"

#include "Core/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <functional>

// Serves one accepted connection: reads one request within the read
// deadline, answers it with the handler's response and closes.
class HTTPConnection : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HTTPResponse(const HTTPRequest &)>;

    // From acceptance until the request is complete.
    static constexpr double readDeadlineSeconds = 10;
    // From the response being queued until the peer has taken it.
    static constexpr double writeDeadlineSeconds = 10;

    // Takes ownership of `socket`.
    HTTPConnection(QTcpSocket *socket, Handler handler, Scheduler &scheduler, QObject *parent = nullptr);
    ~HTTPConnection() override;

signals:
    // The connection is closed; the owner may delete this object.
    void finished();

private:
    void readAvailable();
    void peerFinished();
    void socketFailed();
    void writeFailed(const QString &reason);
    void handle(HTTPRequestParser::State state);
    void fail(HTTPParseError error);
    void send(const HTTPResponse &response);
    void close();

    enum class Phase { reading, writing, closed };

    QTcpSocket *m_socket;
    Handler m_handler;
    Scheduler &m_scheduler;
    Scheduler::TimerId m_deadline = 0;
    HTTPRequestParser m_parser;
    Phase m_phase = Phase::reading;
};
