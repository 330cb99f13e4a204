#pragma once

#include "MCP/MCPClientError.h"
#include "MCP/ServerSentEventParser.h"

#include "Core/Scheduler.h"

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>
#include <variant>


// One HTTP exchange of the streamable-HTTP client: reads the reply as a
// JSON body or as an event stream, hands the server's own requests to
// `onServerRequest`, and ends once the answer to `awaitedID` arrived, the
// reply ended, the time ran out or it was cancelled, then emits finished()
// exactly once. An exchange without an awaited id succeeds on any 2xx.
class MCPExchange : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::optional<qint64> awaitedID;
        std::optional<double> timeout;  // none: runs until the reply ends (the GET event stream)
        bool tokenSent = false;         // whether a redirect to another origin must be refused
        std::function<void(const QJsonObject &)> onServerRequest;
        std::function<void()> onStreamOpened;
    };
    using Outcome = std::variant<std::optional<QJsonObject>, MCPClientError>;

    MCPExchange(QNetworkReply *reply, Options options, Scheduler &scheduler, QObject *parent = nullptr);
    ~MCPExchange() override;

    bool isFinished() const { return m_outcome.has_value(); }
    // Once finished: the JSON-RPC answer (none for an exchange without an
    // awaited id), or why there is none.
    const Outcome &outcome() const { return *m_outcome; }
    QNetworkReply *reply() const { return m_reply; }
    bool isEventStream() const { return m_eventStream; }

    // Ends the exchange with `error` (unless it finished already).
    void cancel(const MCPClientError &error);

signals:
    void finished();

private:
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void onRedirected(const QUrl &target);
    void handleMessage(const QJsonValue &message);
    void finish(Outcome outcome);
    MCPClientError httpError() const;

    QPointer<QNetworkReply> m_reply;
    QUrl m_origin; // where the request was sent first; a redirect is judged against it
    Options m_options;
    Scheduler &m_scheduler;
    Scheduler::TimerId m_timer = 0;
    ServerSentEventParser m_parser;
    QByteArray m_body;
    bool m_eventStream = false;
    bool m_checkedStatus = false;
    std::optional<Outcome> m_outcome;
};
