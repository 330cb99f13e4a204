#pragma once

#include "MCP/MCPClientError.h"
#include "MCP/MCPExchange.h"
#include "MCP/MCPTool.h"

#include "Core/Instant.h"
#include "Core/Scheduler.h"
#include "Core/SerialWorkQueue.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <limits>
#include <optional>
#include <variant>

class QNetworkAccessManager;
class QNetworkRequest;

// A Model Context Protocol client over streamable HTTP: every message is a
// POST to the endpoint, answered by a JSON body or a stream of server-sent
// events; once the session is up, a GET event stream carries the server's
// own requests, if it offers one. Requests the server makes inside a
// stream are answered (ping; anything else is refused as unknown), at most
// maximumAnswersInFlight at a time; a request beyond that is dropped.
//
// An event stream that ends after the server gave an event id is resumed
// with a GET that carries Last-Event-ID, after the server's retry time (1 s
// when it gave none; for the GET event stream never less than
// minimumReopenWait): the answer of a POST whose stream ended, or the GET
// event stream itself. An HTTP 404 for
// the session id, on any request or on the GET event stream, means the
// session expired: the client starts one new session with a fresh
// initialize and sends the request once more.
//
// A bearer token is sent only over https or over http to a loopback
// address. No redirect to another origin is followed, so no session id,
// token or body reaches one. No proxy is used and TLS certificates are
// verified. A request without a body (the GET event stream, a resumed
// answer, the closing DELETE) goes on a connection of its own, read here
// within a bound from its first byte (BoundedHTTPReply). Every time limit
// is a deadline on the wall clock, whatever the server sends meanwhile (the
// handshake's covers initialize and the initialized notification together).
// Main thread only; keep the object alive while any of its calls runs.
class MCPClient : public QObject {
    Q_OBJECT
public:
    // More at once than any real server asks; a flood is dropped.
    static constexpr int maximumAnswersInFlight = 4;
    // A POST's answer is looked for on at most this many resumed streams.
    static constexpr int maximumResumptions = 50;
    // The GET event stream is opened again at most this many times in a
    // row when it ended without bringing a message.
    static constexpr int maximumIdleReopens = 10;
    // The GET event stream is opened again no sooner than this after it
    // ended, whatever the server's retry time; streams that keep ending soon
    // after they opened wait twice as long each time, up to the most.
    static constexpr double minimumReopenWait = 0.5;
    static constexpr double maximumReopenWait = 60;
    // After the handshake, connecting waits at most this long for the
    // server's answer to the GET event stream.
    static constexpr double eventStreamAnswerWait = 5;
    // Largest input schema of one tool, as compact JSON; real schemas are a
    // few kilobytes.
    static constexpr qsizetype schemaLimit = 64 * 1024;
    // Most tools kept of one server, and most bytes of their names,
    // descriptions and schemas together (MCPClientManager holds a server to
    // them over all its pages).
    static constexpr int maximumTools = 1000;
    // A listed tool's name is offered only as it came, and only when it is
    // printable, with no white space at its ends or in runs, and at most
    // toolNameLimit characters; its description is cleaned and cut to
    // descriptionLimit (ServerText).
    static constexpr qsizetype toolNameLimit = 128;
    static constexpr qsizetype descriptionLimit = 2000;
    static constexpr qsizetype definitionsLimit = 4 * 1024 * 1024;

    struct Timeouts {
        double handshake = 15; // initialize with the initialized notification, the closing DELETE
        double listPage = 30; // each tools/list page
        double call = 120; // each tools/call
        double listing = 60; // all pages of one tool listing together (MCPClientManager)
    };
    struct Configuration {
        QUrl endpoint;
        std::optional<QString> token; // sent as "Bearer <token>" when not empty
        QString clientName;
        QString clientVersion;
        Timeouts timeouts;
    };
    struct ToolsPage {
        QList<MCPTool> tools;
        QList<QByteArray> inputSchemasJSON; // each tool's schema as compact JSON, in the same order
        std::optional<QString> nextCursor;
    };
    struct CallResult {
        QJsonArray content;
        std::optional<bool> isError;
    };
    template <typename T> using Result = std::variant<T, MCPClientError>;

    // Asked for in initialize; a server may answer with any of
    // acceptedProtocolVersions() instead.
    static QString protocolVersion();
    static const QStringList &acceptedProtocolVersions();

    // Whether `endpoint` may be used: http or https with a host, and with a
    // token only over https or to a loopback address.
    static std::optional<MCPClientError> checkEndpoint(const QUrl &endpoint, bool withToken);

    MCPClient(Configuration configuration, Scheduler &scheduler, QObject *parent = nullptr);
    ~MCPClient() override;

    // initialize, then notifications/initialized, then the GET event
    // stream, until the server answered it (at most eventStreamAnswerWait):
    // a server may send what belongs to a later request on whichever stream
    // it has open when that request comes.
    QCoro::Task<std::optional<MCPClientError>> connectToServer();
    // The page's own limit, or `secondsLeft` when that is sooner (the
    // rest of a whole listing's time).
    QCoro::Task<Result<ToolsPage>> listTools(std::optional<QString> cursor,
                                             double secondsLeft = std::numeric_limits<double>::infinity());
    // `arguments` always goes as an object, an empty one too.
    QCoro::Task<Result<CallResult>> callTool(QString name, QJsonObject arguments = {});
    // Ends every exchange still under way (their callers see `closed`), and
    // ends the server's session with a DELETE. Never fails.
    QCoro::Task<> disconnectFromServer();

    bool isConnected() const { return m_connected; }
    // From the server's answer to initialize; empty when it keeps no session.
    QString sessionID() const { return m_sessionID; }
    QString negotiatedProtocolVersion() const { return m_negotiatedVersion; }
    // Whether the server keeps a GET event stream open for this client.
    bool hasEventStream() const;

    // Requests of the server's that were dropped because too many answers
    // were under way.
    qint64 droppedServerRequests() const { return m_droppedRequests; }

signals:
    // The GET event stream opened or ended.
    void eventStreamChanged();
    // Internal: the client is being disconnected; the session renewed; the
    // server answered the GET event stream (it began, or ended).
    void closing(QPrivateSignal);
    void sessionRenewed(QPrivateSignal);
    void eventStreamAnswered(QPrivateSignal);

private:
    struct Deadline {
        Instant at;
        double limit; // seconds, named when it passes
    };
    Deadline deadlineAfter(double seconds) const;
    double remaining(const Deadline &deadline) const;

    QCoro::Task<std::optional<MCPClientError>> handshake(Deadline deadline);
    QCoro::Task<std::optional<MCPClientError>> renewSession(QString expired, Deadline deadline);
    QCoro::Task<Result<QJsonObject>> request(QString method, QJsonObject params, Deadline deadline);
    QCoro::Task<std::optional<MCPClientError>> notify(QString method, Deadline deadline);
    QCoro::Task<MCPExchange::Outcome> exchange(QByteArray body, std::optional<qint64> awaitedID, Deadline deadline,
                                               bool initialization);
    QCoro::Task<MCPExchange::Outcome> outcomeOf(MCPExchange *exchange, Deadline deadline);
    QNetworkRequest makeRequest(bool afterInitialization) const;
    QNetworkRequest makeStreamRequest(const QString &lastEventID) const;
    // A POST through Qt's network manager, its read buffer limited before
    // the first byte of its body goes out; any other request (they have no
    // body) on a BoundedHTTPReply.
    QNetworkReply *send(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body);
    MCPExchange *startExchange(QNetworkRequest request, const QByteArray &verb, const QByteArray &body,
                               std::optional<qint64> awaitedID, std::optional<Deadline> deadline);
    void dropExchange(MCPExchange *exchange);
    void openEventStream(const QString &lastEventID);
    void announceEventStreamAnswered();
    void closeEventStream();
    // Disconnected: every exchange under way ends as closed.
    void endExchanges();
    void answerServerRequest(const QJsonObject &request);
    void takeAnswerFromAnotherStream(qint64 id, const QJsonObject &answer);
    void logFailure(const QString &method, const MCPClientError &error) const;

    Configuration m_configuration;
    QString m_origin; // what the log names the server by
    Scheduler &m_scheduler;
    QNetworkAccessManager *m_network;
    QSet<MCPExchange *> m_exchanges;
    // The requests under way, each with the exchange now waiting for its
    // answer (none between a stream that ended and the one that resumes
    // it); an answer another stream brought meanwhile waits here.
    QHash<qint64, QPointer<MCPExchange>> m_awaiting;
    QHash<qint64, QJsonObject> m_answeredElsewhere;
    QPointer<MCPExchange> m_eventStream;
    QString m_sessionID;
    QString m_negotiatedVersion;
    qint64 m_nextID = 1;
    bool m_connected = false;
    bool m_eventStreamOpen = false;
    bool m_renewing = false;
    std::optional<MCPClientError> m_renewFailure;
    Scheduler::TimerId m_reopenTimer = 0;
    int m_idleReopens = 0;
    int m_shortStreams = 0; // GET event streams in a row that ended soon after they opened
    bool m_renewedForEventStream = false; // a 404 on the GET event stream renewed the session; none opened since
    int m_answersInFlight = 0;
    qint64 m_droppedRequests = 0;
};
