#pragma once

#include "MCP/HTTPRequestParser.h"
#include "MCP/HTTPResponse.h"

#include "Core/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <qcoro/qcorotask.h>

#include <QMap>

#include <functional>
#include <optional>

// Logs why connections failed without letting a flood of them flood the
// log: within each window the first few failures of each kind are logged
// one by one, and the rest are counted into one summary at its end.
class HTTPFailureLog : public QObject {
    Q_OBJECT
public:
    static constexpr double windowSeconds = 10;
    static constexpr int linesPerReasonAndWindow = 3;

    explicit HTTPFailureLog(Scheduler &scheduler, QObject *parent = nullptr);
    ~HTTPFailureLog() override;

    // `reason` is the user-facing text of what went wrong.
    void failed(const QString &reason);

private:
    void endWindow();

    Scheduler &m_scheduler;
    Scheduler::TimerId m_window = 0;
    QMap<QString, int> m_seen; // reason -> failures in this window
    int m_notLogged = 0;
};

// Serves one accepted connection: reads one request within the deadlines,
// lets the owner refuse it as soon as its header section is complete,
// answers it with the handler's response and closes.
class HTTPConnection : public QObject {
    Q_OBJECT
public:
    // Produces the response to a complete request; may take its time.
    using Handler = std::function<QCoro::Task<HTTPResponse>(HTTPRequest)>;
    // Looks at the header section before any of the body is read: a
    // response refuses the request with it, nothing lets the body in.
    using Admission = std::function<std::optional<HTTPResponse>(const HTTPHeaderSection &)>;

    // From acceptance until the header section is complete: a peer that is
    // not sending its request does not get to hold a connection for long.
    static constexpr double headerDeadlineSeconds = 3;
    // From acceptance until the request is complete.
    static constexpr double readDeadlineSeconds = 10;
    // From the response being queued until the peer has taken it.
    static constexpr double writeDeadlineSeconds = 10;

    // Takes ownership of `socket`; failures go to `failures`, which must
    // outlive the connection.
    HTTPConnection(QTcpSocket *socket, Handler handler, Admission admission, Scheduler &scheduler,
                   HTTPFailureLog &failures, QObject *parent = nullptr);
    ~HTTPConnection() override;

    // Its header section has not fully arrived yet.
    bool isReadingHeader() const { return m_phase == Phase::readingHeader; }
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
    void fail(HTTPParseError error);
    void send(const HTTPResponse &response);
    void close();
    bool isReading() const { return m_phase == Phase::readingHeader || m_phase == Phase::readingBody; }
    void cancelTimer(Scheduler::TimerId &timer);

    QTcpSocket *m_socket;
    Handler m_handler;
    Admission m_admission;
    Scheduler &m_scheduler;
    HTTPFailureLog &m_failures;
    Scheduler::TimerId m_headerDeadline = 0;
    Scheduler::TimerId m_deadline = 0;
    HTTPRequestParser m_parser;
    Phase m_phase = Phase::readingHeader;
};
