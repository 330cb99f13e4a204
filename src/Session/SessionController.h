#pragma once

#include "Backends/ChatBackend.h"
#include "Core/Scheduler.h"
#include "Models/EscalationKind.h"
#include "Models/MCPToolDefinition.h"
#include "Models/SessionMode.h"
#include "Models/SessionRecord.h"
#include "Models/TranscriptSegment.h"
#include "Response/ResponsePipeline.h"
#include "Response/ToolRunner.h"
#include "Session/BackendReachability.h"
#include "Session/EscalationResponse.h"
#include "Session/SessionControllerState.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>

class Preferences;
class SessionStore;
class SpeechCapturing;
struct LiveTranscript;

// The state machine of a session: starts it (permission, speech model, a
// new record, the capture), keeps the running record up to date as segments
// arrive and the live text is checkpointed, asks for echoes and full
// answers, has them read aloud with the capture muted, and closes the record
// when the session stops. Lives on the main thread; everything it shows is
// a property with a change signal.
class SessionController : public QObject {
    Q_OBJECT
    Q_PROPERTY(SessionControllerState state READ state NOTIFY stateChanged)
    Q_PROPERTY(QList<TranscriptSegment> transcript READ transcript NOTIFY transcriptChanged)
    Q_PROPERTY(QString liveText READ liveText NOTIFY liveTextChanged)
    Q_PROPERTY(bool isPausedForSilence READ isPausedForSilence NOTIFY isPausedForSilenceChanged)
    Q_PROPERTY(std::optional<QString> lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(std::optional<EscalationResponse> lastResponse READ lastResponse NOTIFY lastResponseChanged)
    Q_PROPERTY(QString streamingText READ streamingText NOTIFY streamingTextChanged)
    Q_PROPERTY(BackendReachability backendReachability READ backendReachability NOTIFY backendReachabilityChanged)

public:
    using State = SessionControllerState;

    // The live text is checkpointed into the running record at most this often.
    static constexpr double checkpointInterval = 4.0;
    // The pre-flight's reply is cut after this many tokens: "ok" needs one or two.
    static constexpr int reachabilityReplyTokens = 8;

    // Installs the capture's callbacks (replacing any set before) and
    // follows its live text and paused-for-silence flag. Times and the
    // checkpoint timer come from `scheduler`.
    SessionController(SpeechCapturing &speech, SessionStore &store, Preferences &preferences, Scheduler &scheduler,
                      QObject *parent = nullptr);
    ~SessionController() override;

    // Links to the rest of the application, installed after construction.
    // Each default is harmless.
    std::function<ChatBackend *()> backendResolver = [] { return static_cast<ChatBackend *>(nullptr); };
    std::function<QList<MCPToolDefinition>()> toolsResolver = [] { return QList<MCPToolDefinition>{}; };
    ToolRunner toolRunner; // empty: no tools are run
    std::function<bool()> shouldSpeakResolver = [] { return false; };
    // Reads a text aloud and calls the completion when done.
    std::function<void(const QString &text, std::function<void()> completion)> speakResponse =
        [](const QString &, std::function<void()> completion) { completion(); };
    std::function<void()> stopSpeaking = [] {};
    std::function<bool()> interruptOnSpeechResolver = [] { return true; };
    std::function<QCoro::Task<bool>()> permissionRequester;

    State state() const { return m_state; }
    // Committed segments of the running (or last) session.
    QList<TranscriptSegment> transcript() const { return m_transcript; }
    QString liveText() const { return m_liveText; }
    bool isPausedForSilence() const { return m_isPausedForSilence; }
    std::optional<QString> lastError() const { return m_lastError; }
    std::optional<EscalationResponse> lastResponse() const { return m_lastResponse; }
    QString streamingText() const { return m_streamingText; }
    BackendReachability backendReachability() const { return m_backendReachability; }

    // The start/stop action: starts a session in the default mode when idle,
    // otherwise stops the running one.
    void toggleSession();
    // Starts a session in `mode`, or in the preferred default mode. Does
    // nothing while a session runs or another start is under way; while the
    // previous session is still being closed, the start runs once it is.
    QCoro::Task<> startSession(std::optional<SessionMode> mode = std::nullopt);
    void stopSession();
    // The speech model's state moved: a refusal to start that described
    // its earlier state is cleared.
    void speechModelChanged();
    // What keeps the backend from answering moved (its download, a retry's
    // countdown, a failure, readiness): the backend line follows it while a
    // session runs, and with no session in echo and assistant mode when the
    // model failed. Once the backend can answer again, a running session
    // checks it anew.
    void backendStatusChanged();
    // Prepares the backend again ("Try again" beside its failure); returns at
    // once. Until the model is ready or fails again, the line says how the
    // retry goes, also with no session.
    void retryBackend();
    // Asks the backend for a one-line answer and records whether it came.
    QCoro::Task<> checkBackendReachability();
    // Stores a live text as the running record's pending partial.
    void checkpointPartial(const QString &text);
    // The running session as it would be exported now, live text included;
    // none when no session runs.
    std::optional<SessionRecord> currentSessionSnapshot() const;

    // Asks for an echo or a full answer while listening; returns at once.
    // Summaries are made elsewhere: asking for one here does nothing.
    void escalate(EscalationKind kind);
    // Stops a response being read aloud and listens again.
    void skipSpeech();
    // Everything committed so far counts as answered by `kind`.
    void markConsumed(EscalationKind kind);

    // The stopped session's record is still waiting for its last segments.
    bool isClosingOut() const { return m_closingOut; }

signals:
    void stateChanged(const SessionControllerState &state);
    void transcriptChanged(const QList<TranscriptSegment> &transcript);
    void liveTextChanged(const QString &liveText);
    void isPausedForSilenceChanged(bool isPausedForSilence);
    void lastErrorChanged(const std::optional<QString> &lastError);
    // A start was refused (no microphone, no speech model, no capture),
    // also when its reason was already the last error.
    void startRefused(const QString &reason);
    void lastResponseChanged(const std::optional<EscalationResponse> &lastResponse);
    void streamingTextChanged(const QString &streamingText);
    void backendReachabilityChanged(const BackendReachability &backendReachability);

private:
    // What one response request was asked over, and for which session.
    struct Request {
        EscalationKind kind;
        SessionMode mode;
        QString overText;
        QUuid sessionID;
        quint64 sessionGeneration;
    };

    void setState(const State &state);
    void setTranscript(const QList<TranscriptSegment> &transcript);
    void setLiveText(const QString &text);
    void setPausedForSilence(bool paused);
    void setLastError(const std::optional<QString> &error);
    void refuseStart(const QString &reason);
    void setLastResponse(const std::optional<EscalationResponse> &response);
    void setStreamingText(const QString &text);
    void setBackendReachability(const BackendReachability &reachability);

    void appendSegment(const TranscriptSegment &segment);
    QCoro::Task<> closeOut();
    void closeRecord();

    void throttleCheckpoint(const QString &text);
    void flushCheckpoint();

    QString fullSessionText() const;
    QString fullSessionText(const LiveTranscript &live) const;
    // The conversation a request of `kind` sends over `live`, and the text it answers.
    QList<ChatMessage> conversationFor(EscalationKind kind, const LiveTranscript &live, QString &overText) const;
    // Lets the backend compute ahead the request the session's mode will make next.
    void prewarmNextResponse();
    QCoro::Task<> runEscalation(Request request, QList<ChatMessage> conversation, ChatBackend *backend,
                                QList<MCPToolDefinition> tools, ToolRunner runner);
    void handleResult(const Request &request, const ResponsePipeline::Result &result);
    void handleFailure(const Request &request, const ChatBackendError &error);
    void recordResponse(const QUuid &sessionID, EscalationKind kind, const QString &text,
                        const std::optional<QString> &overText);
    void finishEscalation(SessionMode fallbackMode);
    void handleBargeIn();
    void handleSilencePause();
    void followPausedForSilence(bool paused);

    SpeechCapturing &m_speech;
    SessionStore &m_store;
    Preferences &m_preferences;
    Scheduler &m_scheduler;

    State m_state;
    QList<TranscriptSegment> m_transcript;
    QString m_liveText;
    bool m_isPausedForSilence = false;
    std::optional<QString> m_lastError;
    std::optional<EscalationResponse> m_lastResponse;
    QString m_streamingText;
    BackendReachability m_backendReachability;
    // The backend line shows what the backend says of itself, and follows it.
    bool m_reachabilityFollowsBackend = false;
    // Where the preparation that "Try again" began stands.
    enum class BackendRetry { none, asked, underWay };
    BackendRetry m_backendRetry = BackendRetry::none;

    std::map<EscalationKind, qsizetype> m_lastConsumedIndex;
    std::optional<SessionRecord> m_current;
    std::optional<QUuid> m_lastSessionID;
    std::optional<SessionMode> m_modeBeforeEscalation;
    QString m_lastEchoedTranscript;
    // The capture's latest paused-for-silence value, so repeats are ignored.
    bool m_capturePaused = false;

    // Counts the sessions started, so that the end of a request (or of its
    // reading) can tell whether a newer session has begun since.
    quint64 m_sessionGeneration = 0;
    // Counts readings; a completion acts only for the reading still going.
    quint64 m_readingToken = 0;
    bool m_starting = false;
    bool m_closingOut = false;
    // A start that arrived while the previous session was being closed.
    struct QueuedStart {
        std::optional<SessionMode> mode;
    };
    std::optional<QueuedStart> m_queuedStart;

    std::optional<QString> m_pendingCheckpoint;
    std::optional<Instant> m_lastCheckpointAt;
    std::optional<Scheduler::TimerId> m_checkpointTimer;
};
