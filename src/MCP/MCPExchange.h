#pragma once

#include "MCP/MCPClientError.h"
#include "HTTP/HeldBytes.h"
#include "HTTP/ServerSentEventParser.h"

#include "Core/Scheduler.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class MessageBudget;
class QElapsedTimer;
template <typename T> class QFutureWatcher;

// One HTTP exchange of the streamable-HTTP client: reads the reply as a
// JSON body or as an event stream, hands the server's own requests to
// `onServerRequest`, and ends once the answer to `awaitedID` arrived, the
// reply ended, the time ran out or it was cancelled, then emits finished()
// exactly once. An exchange without an awaited id succeeds on any 2xx.
//
// The server is outside input, so the exchange holds it to limits that a
// real server never reaches: a JSON body, one event's data and one line are
// at most messageLimit bytes (else the exchange fails with tooLarge); the
// reply is read in the share of each turn of the event loop that
// TurnScheduler gives all readers together, in steps of readSlice bytes of a body, eventSlice bytes of an
// event stream (a slice of small events is many messages) or eventsPerStep
// events, with the time looked at after each step, so a flood never
// stalls the main thread; a server that sends faster than that is
// read, so that more than backlogLimit bytes wait, fails with tooFast,
// unless those bytes hold a message past its limit (then tooLarge, so the
// outcome follows from the bytes, not from how fast they came); JSON
// larger than inlineParseLimit is decoded and parsed on a worker thread
// (in the budget's queue, which every exchange shares, so what parsing
// makes is held for one message at a time in the process); what an
// exchange holds of messages counts against the budget of all of them,
// and the one that holds the most when they pass it fails with
// overSharedLimit, naming its server; and a message that would take more than parsedLimit bytes once parsed
// fails with tooIntricate before it is parsed.
// A redirect is followed, at most maximumRedirects times, with a request
// that `follow` makes (so it is held to the same limits as the first), and
// only within the origin of the first request, whatever was sent; one
// back to an address already asked for is a loop, and ends the exchange.
class MCPExchange : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype messageLimit = 4 * 1024 * 1024;
    static constexpr qsizetype errorBodyLimit = 64 * 1024; // kept of a non-2xx body, for its text
    static constexpr qsizetype readSlice = 64 * 1024;
    static constexpr qsizetype eventSlice = 8 * 1024;
    static constexpr int eventsPerStep = 16;
    static constexpr qsizetype inlineParseLimit = 64 * 1024;
    static constexpr qint64 parsedLimit = 16 * 1024 * 1024;
    static constexpr qint64 backlogLimit = 16 * 1024 * 1024;
    // What Qt holds unread of a POST's answer: one for each reply of every
    // server, beside what the budget of them all bounds.
    static constexpr qint64 replyBufferLimit = 256 * 1024;
    static constexpr int maximumRedirects = 50;

    // Makes Qt stop reading the socket while replyBufferLimit waits unread.
    // Qt's HTTP thread takes the limit only once it holds the request, so
    // for a POST this is called again when Qt first pulls its
    // body (PulledRequestBody), before the body is sent. A request without
    // a body would have nothing to pull: it goes on a BoundedHTTPReply.
    static void limitReadBuffer(QNetworkReply *reply);

    struct Options {
        std::optional<qint64> awaitedID;
        std::optional<double> timeout; // none: runs until the reply ends (the GET event stream)
        double shownLimit = 0; // the limit named when the time runs out; `timeout` when 0
        std::function<void(const QJsonObject &)> onServerRequest;
        // An answer to another of the client's requests: a server may send
        // one on any stream of the session (the GET event stream, say).
        std::function<void(qint64 id, const QJsonObject &answer)> onOtherAnswer;
        // The request again, to `target`, after a redirect with `status`;
        // none: no redirect is followed.
        std::function<QNetworkReply *(const QUrl &target, int status)> follow;
        // What every exchange holds together is held to (MessageBudget);
        // the shared one when none. Its queue parses the large messages.
        MessageBudget *budget = nullptr;
        // The server as the texts name it.
        QString server;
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
    // Whether any JSON-RPC message reached this exchange.
    bool deliveredMessages() const { return m_deliveredMessages; }
    // The memory what was read holds until it is handled: a body, a line
    // or the events read, counted by what their buffers occupy.
    qsizetype occupied() const;

    // The event stream ended cleanly without the answer after the server
    // gave an event id: the answer may still come on a GET that resumes
    // after lastEventID().
    bool isResumable() const { return m_resumable; }
    QString lastEventID() const { return m_parser.lastEventID(); }
    std::optional<qint64> retryMilliseconds() const { return m_parser.retryMilliseconds(); }

    // Ends the exchange with `error` (unless it finished already).
    void cancel(const MCPClientError &error);
    // Ends the exchange with `answer`, the awaited answer as another stream
    // brought it (unless it finished already).
    void deliver(const QJsonObject &answer);

signals:
    void finished();
    // The reply turned out to be an event stream.
    void eventStreamBegan();

private:
    struct Parsed {
        QJsonDocument document;
        bool valid = false;
        bool blank = false; // nothing but white space
        bool tooIntricate = false; // not parsed: past parsedLimit once parsed
    };

    void attach(QNetworkReply *reply);
    void detachReply();
    void onMetaData();
    void onFinished();
    bool followRedirect(int status);
    void scheduleDrain();
    void drain(const QElapsedTimer &turn);
    bool readsErrorBody() const;
    bool passesMessageLimitWith(qint64 waiting) const;
    void readSliceOfReply();
    void handleEvents();
    void parse(QByteArrayList json, bool isBody);
    void handleParsed(const Parsed &parsed, bool isBody);
    void complete();
    void handleMessage(const QJsonValue &message);
    void letGo();
    void finish(Outcome outcome);
    void account();
    MCPClientError httpError() const;
    int status() const;

    QPointer<QNetworkReply> m_reply;
    QUrl m_origin; // where the request was sent first; a redirect is judged against it
    Options m_options;
    Scheduler &m_scheduler;
    Scheduler::TimerId m_timer = 0;
    ServerSentEventParser m_parser{messageLimit};
    QList<ServerSentEvent> m_events; // read, not yet handled
    QByteArray m_body; // the start of a non-2xx body
    HeldBytes m_json; // a 2xx JSON body as read
    MessageBudget &m_budget;
    // A message handed to a parse: the parse takes it when it begins, or
    // the exchange, letting go first, has it freed without waiting for the
    // parses queued before it.
    struct ParseInput {
        QMutex mutex;
        QByteArrayList json;
    };
    QFutureWatcher<Parsed> *m_parsing = nullptr;
    std::shared_ptr<ParseInput> m_parseInput;
    qsizetype m_parsingBytes = 0; // the message handed to the parse
    bool m_eventStream = false;
    bool m_deliveredMessages = false;
    bool m_replyEnded = false;
    bool m_drainQueued = false;
    bool m_overBudget = false; // ends in the next turn
    bool m_resumable = false;
    int m_redirects = 0;
    QList<QUrl> m_visited; // the redirects' targets so far
    std::optional<Outcome> m_outcome;
};
