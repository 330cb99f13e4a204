/*
 * Drives the running session. It starts and stops speech capture, keeps the open record in the
 * store current, and asks the chat backend for echoes and full answers. State, transcript, live
 * and streaming text, errors and backend reachability are published through change signals.
 * Capture events arrive through callbacks set in the constructor. Requests run through
 * ResponsePipeline in background tasks guarded by QPointer and a session generation, so late
 * results touch only the session that asked. Stopping has two steps: stopSession publishes idle at
 * once, closeOut closes the record once pending transcriptions are done, and a start asked for
 * meanwhile waits in a queue.
 */
#include "Session/SessionController.h"

#include "Core/FireAndForget.h"
#include "Core/Log.h"
#include "Core/Text.h"
#include "Core/Uuid.h"
#include "Models/ChatBackendError.h"
#include "Models/Endpointing.h"
#include "Session/LiveTranscript.h"
#include "Session/ResponseConversation.h"
#include "Session/SavedSessionActions.h"
#include "Speech/SpeechCapturing.h"
#include "Speech/SpeechRecognizer.h"
#include "Storage/Preferences.h"
#include "Storage/SessionStore.h"
#include "Support/Permissions.h"

#include <QPointer>

#include <algorithm>

namespace {

const QString permissionRequiredText =
    QStringLiteral("Microphone permission is required. Allow microphone access in your system's privacy settings.");
// speechModelChanged recognizes these two refusals by their exact text.
const QString speechModelNotReadyText =
    QStringLiteral("The speech model is still downloading. Ponderly will be ready in a moment.");
// The popover's notice names the failure and offers "Try again" just above.
const QString speechModelFailedText =
    QStringLiteral("A session needs the speech model, which could not be loaded. Press Try again above.");
const QString nothingTranscribedText = QStringLiteral("Nothing has been transcribed yet.");
// The pre-flight request; only whether its outcome is an error is looked at, never the reply.
const QString reachabilityPrompt = QStringLiteral("Reply with: ok");

} // namespace

SessionController::SessionController(SpeechCapturing &speech, SessionStore &store, Preferences &preferences,
                                     Scheduler &scheduler, QObject *parent)
    : QObject(parent)
    , m_speech(speech)
    , m_store(store)
    , m_preferences(preferences)
    , m_scheduler(scheduler)
{
    // Each callback holds a QPointer, so one that fires after the controller is gone does nothing.
    QPointer<SessionController> self(this);
    m_speech.onSegment = [self](const TranscriptSegment &segment) {
        if (self)
            self->appendSegment(segment);
    };
    // Only a full-assistant session that is listening answers at the end of a turn; a turn
    // finalized while escalating or speaking starts nothing.
    m_speech.onTurnFinalized = [self](const QString &) {
        if (self && self->m_state == State::listening(SessionMode::fullAssistant))
            self->escalate(EscalationKind::full);
    };
    m_speech.onError = [self](const CaptureError &error) {
        // A speech model that failed is shown by the popover's notice, with
        // its reason and "Try again"; the error line would only repeat it.
        if (self && error.kind() != CaptureError::Kind::modelUnavailable)
            self->setLastError(error.description());
    };
    m_speech.onSpeechStarted = [self] {
        if (self)
            self->handleBargeIn();
    };

    setLiveText(m_speech.liveText());
    // Every live text change is published and also handed to the checkpoint throttle, which writes
    // it into the record at most once per interval.
    connect(&m_speech, &SpeechCapturing::liveTextChanged, this, [this](const QString &text) {
        setLiveText(text);
        throttleCheckpoint(text);
    });

    // m_capturePaused mirrors the capture, so followPausedForSilence acts only on real changes.
    m_capturePaused = m_speech.isPausedForSilence();
    setPausedForSilence(m_capturePaused);
    connect(&m_speech, &SpeechCapturing::isPausedForSilenceChanged, this, &SessionController::followPausedForSilence);

    // With no session, the mode chosen decides whether a failed model is shown.
    connect(&m_preferences, &Preferences::defaultSessionModeChanged, this, &SessionController::backendStatusChanged);

    // With this member empty, startSession treats permission as refused.
    permissionRequester = []() -> QCoro::Task<bool> {
        co_return co_await Permissions::requestMicrophone() == Permissions::Status::granted;
    };
}

SessionController::~SessionController()
{
    // The checkpoint timer's callback uses the raw `this`, so a pending one is cancelled first.
    if (m_checkpointTimer)
        m_scheduler.cancel(*m_checkpointTimer);
}

// Published state

void SessionController::setState(const State &state)
{
    // Like every setter here, it emits only on an actual change.
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(m_state);
}

void SessionController::setTranscript(const QList<TranscriptSegment> &transcript)
{
    if (m_transcript == transcript)
        return;
    m_transcript = transcript;
    emit transcriptChanged(m_transcript);
}

void SessionController::setLiveText(const QString &text)
{
    if (m_liveText == text)
        return;
    m_liveText = text;
    emit liveTextChanged(m_liveText);
}

void SessionController::setPausedForSilence(bool paused)
{
    if (m_isPausedForSilence == paused)
        return;
    m_isPausedForSilence = paused;
    emit isPausedForSilenceChanged(m_isPausedForSilence);
}

void SessionController::setLastError(const std::optional<QString> &error)
{
    if (m_lastError == error)
        return;
    m_lastError = error;
    emit lastErrorChanged(m_lastError);
}

// startRefused is emitted even when the same reason is already the last error, so every refused
// start is reported.
void SessionController::refuseStart(const QString &reason)
{
    setLastError(reason);
    emit startRefused(reason);
}

void SessionController::setLastResponse(const std::optional<EscalationResponse> &response)
{
    if (m_lastResponse == response)
        return;
    m_lastResponse = response;
    emit lastResponseChanged(m_lastResponse);
}

void SessionController::setStreamingText(const QString &text)
{
    if (m_streamingText == text)
        return;
    m_streamingText = text;
    emit streamingTextChanged(m_streamingText);
}

void SessionController::setBackendReachability(const BackendReachability &reachability)
{
    if (m_backendReachability == reachability)
        return;
    m_backendReachability = reachability;
    emit backendReachabilityChanged(m_backendReachability);
}

// Starting and stopping

void SessionController::toggleSession()
{
    if (m_state.isIdle())
        fireAndForget(startSession(), lcSession);
    else
        stopSession();
}

QCoro::Task<> SessionController::startSession(std::optional<SessionMode> requestedMode)
{
    // m_starting covers the permission prompt, so a second call during it returns at once.
    if (!m_state.isIdle() || m_starting)
        co_return;
    // A later start asked for during close-out replaces an earlier queued one; only its mode is
    // kept.
    if (m_closingOut) {
        // The stopped session's record must be closed before a new one opens.
        m_queuedStart = QueuedStart{requestedMode};
        co_return;
    }

    QPointer<SessionController> self(this);
    m_starting = true;
    const SessionMode mode = requestedMode.value_or(m_preferences.defaultSessionMode());

    const auto requester = permissionRequester;
    bool granted = false;
    // Without a requester, granted stays false and the start is refused.
    if (requester)
        granted = co_await requester();
    // The controller may be destroyed while the permission prompt is up; nothing is touched after
    // that.
    if (!self)
        co_return;
    m_starting = false;
    if (!granted) {
        refuseStart(permissionRequiredText);
        co_return;
    }
    // The recognizer is checked only after permission, so a missing permission is reported first.
    if (const ModelState recognizer = m_speech.recognizer().state(); !recognizer.isReady()) {
        refuseStart(recognizer.isFailed() ? speechModelFailedText : speechModelNotReadyText);
        co_return;
    }

    qCInfo(lcSession, "startSession(mode: %s)", qUtf8Printable(toString(mode)));
    setTranscript({});
    setLiveText({});
    setStreamingText({});
    // Echo consumption starts from zero again, and the cleared last-echoed text lets the first
    // pause echo whatever is heard.
    m_lastConsumedIndex.clear();
    m_lastEchoedTranscript.clear();
    setLastError(std::nullopt);
    setLastResponse(std::nullopt);

    // The capture starts before the record exists, so that a capture that
    // cannot start leaves no open record behind. Segments arrive only later,
    // through the event loop.
    m_speech.setSilenceBeforePauseSeconds(m_preferences.silenceBeforePauseSeconds());
    const Endpointing endpointing = mode == SessionMode::fullAssistant ? Endpointing::turnBased
                                                                       : Endpointing::longPauseTolerant;
    if (const std::optional<CaptureError> error = m_speech.start(endpointing)) {
        refuseStart(error->description());
        co_return;
    }

    SessionRecord record;
    record.id = Uuid::fresh();
    record.startedAt = m_scheduler.now();
    record.mode = mode;
    m_current = record;
    m_lastSessionID = record.id;
    // Late results and partial text are compared against this generation to tell this session from
    // earlier ones.
    ++m_sessionGeneration;
    m_store.save(record);

    setState(State::listening(mode));
    // The pre-flight check runs in the background while the session is already listening.
    fireAndForget(checkBackendReachability(), lcSession);
}

void SessionController::speechModelChanged()
{
    // A refusal that spoke of the model's state is no longer true.
    if (m_lastError == speechModelNotReadyText || m_lastError == speechModelFailedText)
        setLastError(std::nullopt);
}

void SessionController::backendStatusChanged()
{
    ChatBackend *backend = backendResolver ? backendResolver() : nullptr;
    // The retry state works like this: retryBackend sets it to asked, and the first report of a
    // preparation that has not failed makes it underWay. A failure after that, or the backend
    // becoming available, returns it to none, and a failure seen while it is still asked leaves it
    // asked. With no backend there is no unavailability, so the retry ends.
    const std::optional<BackendUnavailability> unavailable = backend ? backend->unavailability() : std::nullopt;
    // The retry asked for ends when the model is ready, or fails again once
    // its preparation was seen under way.
    if (!unavailable)
        m_backendRetry = BackendRetry::none;
    else if (!unavailable->failed && m_backendRetry != BackendRetry::none)
        m_backendRetry = BackendRetry::underWay;
    else if (unavailable->failed && m_backendRetry == BackendRetry::underWay)
        m_backendRetry = BackendRetry::none;
    // Idle, only a failure that a press of Echo or Assist would meet is worth
    // saying, and the retry of one: the line does not go as if all were well.
    const bool idleRetry = m_state.isIdle() && m_backendRetry == BackendRetry::underWay;
    // While a session runs, any unavailability is shown. Idle, it is shown only when it failed or
    // a retry is under way, and never when the default mode is silent. For example, an idle
    // controller with an echo default and a model still preparing unasked shows nothing.
    const bool shown =
        unavailable
        && (!m_state.isIdle()
            || ((unavailable->failed || idleRetry) && m_preferences.defaultSessionMode() != SessionMode::silent));
    if (shown) {
        // The flag marks the reachability as set by this function, so this function may take it
        // back later.
        m_reachabilityFollowsBackend = true;
        setBackendReachability(idleRetry ? BackendReachability::retrying(unavailable->text)
                                         : BackendReachability::unreachable(unavailable->text, unavailable->failed));
        return;
    }
    // A reachability set by the pre-flight check or by a request is left as it is.
    if (!m_reachabilityFollowsBackend)
        return;
    m_reachabilityFollowsBackend = false;
    // A running session whose backend is now available is checked afresh; otherwise the line
    // returns to unknown.
    if (m_state.isListening() && !unavailable)
        fireAndForget(checkBackendReachability(), lcSession);
    else
        setBackendReachability(BackendReachability::unknown());
}

void SessionController::retryBackend()
{
    ChatBackend *backend = backendResolver ? backendResolver() : nullptr;
    if (!backend)
        return;
    // Before the preparation: its first state change already reads as a retry.
    m_backendRetry = BackendRetry::asked;
    fireAndForget(backend->prepareModel(), lcSession);
}

void SessionController::stopSession()
{
    if (m_state.isIdle())
        return;
    // Playback and prewarming stop before the idle state is published.
    if (stopSpeaking)
        stopSpeaking();
    if (ChatBackend *backend = backendResolver ? backendResolver() : nullptr)
        backend->stopPrewarm();
    setState(State::idle());
    setPausedForSilence(false);
    setLiveText({});
    setStreamingText({});
    // The reachability is reset and disowned before backendStatusChanged runs, so that call
    // applies the idle rules from scratch and may show a failure again.
    setBackendReachability(BackendReachability::unknown());
    m_reachabilityFollowsBackend = false;
    backendStatusChanged();
    fireAndForget(closeOut(), lcSession);
}

QCoro::Task<> SessionController::closeOut()
{
    QPointer<SessionController> self(this);
    // While this is set, startSession queues instead of starting.
    m_closingOut = true;
    m_speech.stop();
    // Waiting lets the last transcriptions arrive through appendSegment, so the record closed
    // below holds them.
    co_await m_speech.waitForPendingTranscriptions();
    if (!self)
        co_return;
    // The queued start runs only after the record is closed, so at most one record is open at a
    // time.
    closeRecord();
    m_closingOut = false;
    if (m_queuedStart) {
        const std::optional<SessionMode> mode = m_queuedStart->mode;
        m_queuedStart.reset();
        fireAndForget(startSession(mode), lcSession);
    }
}

void SessionController::closeRecord()
{
    if (m_current) {
        m_current->endedAt = m_scheduler.now();
        m_current->transcript = m_transcript;
        // The pending partial is dropped, and the closed record keeps only committed segments.
        m_current->pendingPartial.reset();
        m_current->pendingPartialStartedAt.reset();
        m_store.save(*m_current);
    }
    // After this, appendSegment logs and drops any segment that still arrives, and late answers
    // reach the store through storeAnswer.
    m_current.reset();
    m_modeBeforeEscalation.reset();
}

QCoro::Task<> SessionController::checkBackendReachability()
{
    QPointer<SessionController> self(this);
    ChatBackend *backend = backendResolver ? backendResolver() : nullptr;
    if (!backend) {
        setBackendReachability(BackendReachability::unreachable(ChatBackendError::notConfigured().description()));
        co_return;
    }
    // From here the reachability belongs to the check, so backendStatusChanged overrides it only
    // when it has an unavailability to show.
    m_reachabilityFollowsBackend = false;
    setBackendReachability(BackendReachability::checking());
    // Built outside the await: GCC 12 miscompiles a braced list inside co_await.
    QList<ChatMessage> request;
    request.append(ChatMessage::user(reachabilityPrompt));
    const auto outcome = co_await backend->complete(request, {}, reachabilityReplyTokens);
    if (!self)
        co_return;
    if (const auto *error = std::get_if<ChatBackendError>(&outcome)) {
        const QString description = error->description();
        qCCritical(lcSession, "backend pre-flight failed: %s", qUtf8Printable(description));
        setBackendReachability(BackendReachability::unreachable(description));
        // A model still on its way says so as it goes on.
        backendStatusChanged();
        co_return;
    }
    // Any completion without an error counts as reachable, whatever the reply says.
    setBackendReachability(BackendReachability::reachable());
}

// The running record

void SessionController::appendSegment(const TranscriptSegment &segment)
{
    // Unlike setTranscript, this always emits, since a segment is always added.
    QList<TranscriptSegment> transcript = m_transcript;
    transcript.append(segment);
    m_transcript = transcript;
    emit transcriptChanged(m_transcript);
    qCInfo(lcSession, "segment appended, transcript now %lld segments", qlonglong(m_transcript.size()));
    // The published transcript grows even without a record; only the saving and the prewarming are
    // skipped.
    if (!m_current) {
        qCCritical(lcSession, "segment dropped — no current session record");
        return;
    }
    m_current->transcript = m_transcript;
    // Each committed segment saves the whole record, then prewarms the backend for the request the
    // mode will make next.
    m_store.save(*m_current);
    prewarmNextResponse();
}

void SessionController::throttleCheckpoint(const QString &text)
{
    m_pendingCheckpoint = text;
    // While a timer is pending, later texts only replace the pending one.
    if (m_checkpointTimer)
        return; // the latest value goes out when the interval ends
    const Instant now = m_scheduler.now();
    // The controller's first checkpoint, or one that comes a full interval after the last, is
    // written at once.
    if (!m_lastCheckpointAt || now - *m_lastCheckpointAt >= checkpointInterval) {
        flushCheckpoint();
        return;
    }
    // A clock set back makes the last checkpoint lie ahead: wait one whole
    // interval, not until the clock catches up with it.
    const double elapsed = std::max(0.0, now - *m_lastCheckpointAt);
    // With an interval of 2 and the last checkpoint 0.5 earlier, the timer waits 1.5 and then
    // writes the newest text seen meanwhile.
    const double wait = checkpointInterval - elapsed;
    m_checkpointTimer = m_scheduler.callAfter(wait, this, [this] {
        m_checkpointTimer.reset();
        flushCheckpoint();
    });
}

void SessionController::flushCheckpoint()
{
    if (!m_pendingCheckpoint)
        return;
    const QString text = *m_pendingCheckpoint;
    m_pendingCheckpoint.reset();
    // The interval counts from the moment a checkpoint is written, whether that happens directly
    // or from the timer.
    m_lastCheckpointAt = m_scheduler.now();
    checkpointPartial(text);
}

void SessionController::checkpointPartial(const QString &text)
{
    // With no open record, the pending text is used up but nothing is saved.
    if (!m_current)
        return;
    const QString trimmed = Text::trimmed(text);
    if (!trimmed.isEmpty()) {
        // An unchanged partial, by Text::equal on the trimmed text, saves nothing.
        if (m_current->pendingPartial && Text::equal(*m_current->pendingPartial, trimmed))
            return;
        m_current->pendingPartial = trimmed;
        m_current->pendingPartialStartedAt = m_speech.currentUtteranceStartedAt();
    } else {
        // An empty live text clears a saved partial, and a save happens only if there was one.
        if (!m_current->pendingPartial)
            return;
        m_current->pendingPartial.reset();
        m_current->pendingPartialStartedAt.reset();
    }
    // The committed transcript is saved along with it, so the record is current on both counts.
    m_current->transcript = m_transcript;
    m_store.save(*m_current);
}

std::optional<SessionRecord> SessionController::currentSessionSnapshot() const
{
    if (!m_current)
        return std::nullopt;
    SessionRecord snapshot = *m_current;
    // The live utterance becomes the last segment when it has text, so the snapshot needs no
    // pending partial.
    snapshot.transcript =
        LiveTranscript{m_transcript, m_speech.liveText(), m_speech.currentUtteranceStartedAt()}.segments(m_scheduler);
    snapshot.pendingPartial.reset();
    snapshot.pendingPartialStartedAt.reset();
    return snapshot;
}

// Responses

void SessionController::escalate(EscalationKind kind)
{
    // Runs only while listening, and never for a summary; a request while escalating or speaking
    // is ignored.
    if (!m_state.isListening() || kind == EscalationKind::summary)
        return;
    const SessionMode mode = *m_state.mode();

    ChatBackend *backend = backendResolver ? backendResolver() : nullptr;
    if (!backend) {
        setLastError(ChatBackendError::notConfigured().description());
        return;
    }

    QString overText;
    const QList<ChatMessage> conversation = conversationFor(
        kind, LiveTranscript{m_transcript, m_speech.liveText(), m_speech.currentUtteranceStartedAt()}, overText);
    if (kind == EscalationKind::full)
        qCInfo(lcSession, "escalate(.full) over %lld turns, %lld chars", qlonglong(conversation.size()),
               qlonglong(Text::characterCount(overText)));
    // The text the request is over must be non-blank, and the conversation must hold a user
    // message with text.
    if (Text::trimmed(overText).isEmpty() || !ResponsePipeline::hasUserText(conversation)) {
        setLastError(nothingTranscribedText);
        return;
    }

    // The mode is kept so finishEscalation can return to it.
    m_modeBeforeEscalation = mode;
    setState(State::escalating(kind));
    setLastError(std::nullopt);
    setStreamingText({});

    QList<MCPToolDefinition> tools;
    ToolRunner runner;
    // Echo requests get no tools and no runner, so the pipeline never enters its tool loop for
    // them.
    if (kind == EscalationKind::full) {
        tools = toolsResolver ? toolsResolver() : QList<MCPToolDefinition>{};
        runner = toolRunner;
    }
    // The request carries the session id and the generation of the moment it was made; with no
    // open record the id is null.
    const Request request{kind, mode, overText, m_current ? m_current->id : QUuid{}, m_sessionGeneration};
    fireAndForget(runEscalation(request, conversation, backend, tools, runner), lcSession);
}

QList<ChatMessage> SessionController::conversationFor(EscalationKind kind, const LiveTranscript &live,
                                                      QString &overText) const
{
    if (kind == EscalationKind::full) {
        // A full answer covers the whole session text and builds on the responses already in the
        // open record.
        overText = fullSessionText(live);
        return ResponseConversation::forKind(kind, overText,
                                             m_current ? m_current->responses : QList<StoredResponse>{});
    }
    const auto found = m_lastConsumedIndex.find(EscalationKind::echo);
    // Echoes start at the transcript size recorded when the last echo was handled, or at 0. With
    // an echo consumed at 3 segments and 5 committed now, segments 3 and 4 plus the live segment
    // are echoed; with nothing committed since, slice returns the whole transcript.
    const qsizetype from = found == m_lastConsumedIndex.end() ? 0 : found->second;
    QStringList texts;
    for (const TranscriptSegment &segment : live.slice(from, m_scheduler))
        texts.append(segment.text);
    // Joined but not trimmed; escalate trims before testing for blank text.
    overText = texts.join(QLatin1Char(' '));
    return ResponseConversation::forKind(EscalationKind::echo, overText, {});
}

void SessionController::prewarmNextResponse()
{
    // Silent sessions are never prewarmed, and nothing is prewarmed while escalating or speaking.
    if (!m_state.isListening() || *m_state.mode() == SessionMode::silent)
        return;
    ChatBackend *backend = backendResolver ? backendResolver() : nullptr;
    if (!backend)
        return;
    // What the session's own mode asks for at the pause or at the end of a
    // turn, over the committed text only: the live text is still changing.
    const EscalationKind kind = *m_state.mode() == SessionMode::fullAssistant ? EscalationKind::full
                                                                              : EscalationKind::echo;
    QString overText;
    QList<ChatMessage> conversation = conversationFor(kind, LiveTranscript{m_transcript, {}, std::nullopt}, overText);
    if (!ResponsePipeline::hasUserText(conversation))
        return;
    const QList<MCPToolDefinition> tools = kind == EscalationKind::full && toolsResolver ? toolsResolver()
                                                                                         : QList<MCPToolDefinition>{};
    const ResponsePipeline::FirstTurn first =
        ResponsePipeline::firstTurn(kind, std::move(conversation), tools, bool(toolRunner));
    backend->prewarm(first.messages, first.tools);
}

QCoro::Task<> SessionController::runEscalation(Request request, QList<ChatMessage> conversation, ChatBackend *backend,
                                               QList<MCPToolDefinition> tools, ToolRunner runner)
{
    QPointer<SessionController> self(this);
    const quint64 generation = request.sessionGeneration;
    auto onPartial = [self, generation](const QString &text) {
        // Partial text of an earlier session's request is not shown in a newer one.
        if (self && self->m_sessionGeneration == generation)
            self->setStreamingText(text);
    };
    const ResponsePipeline::Outcome outcome =
        co_await ResponsePipeline::run(request.kind, conversation, backend, tools, runner, onPartial);
    // If the controller is gone, the answer is stored nowhere.
    if (!self)
        co_return;
    if (const auto *error = std::get_if<ChatBackendError>(&outcome))
        handleFailure(request, *error);
    else
        handleResult(request, std::get<ResponsePipeline::Result>(outcome));
}

void SessionController::handleResult(const Request &request, const ResponsePipeline::Result &result)
{
    // A newer session has started since the request: the response still
    // belongs with the session that asked, but nothing of the newer one changes.
    const bool sameSession = request.sessionGeneration == m_sessionGeneration;
    const Instant now = m_scheduler.now();
    if (sameSession) {
        setStreamingText({});
        // Consumption is marked only on success and only for the current session, so a failed echo
        // leaves its text to be echoed again.
        markConsumed(request.kind);
        m_reachabilityFollowsBackend = false;
        setBackendReachability(BackendReachability::reachable());
        setLastResponse(EscalationResponse{Uuid::fresh(), result.kind, result.text, result.backendLabel, now});
    }
    // Stored whatever the generation: into the open record when that is the session that asked,
    // otherwise into the stored copy of the older session.
    recordResponse(request.sessionID, result.kind, result.text, request.overText);
    if (!sameSession)
        return;
    // The echoed speech text is remembered, so the next silence pause echoes only when the text
    // has changed.
    if (result.kind == EscalationKind::echo)
        m_lastEchoedTranscript = Text::trimmed(m_speech.fullText());

    const bool speak = shouldSpeakResolver && shouldSpeakResolver();
    // Reading aloud needs the resolver's consent, a non-empty text and a state still escalating; a
    // stop in the meantime leaves the controller idle.
    if (speak && !result.text.isEmpty() && m_state.isEscalating()) {
        setState(State::speaking());
        // Capture stays muted for the whole reading, until finishEscalation or skipSpeech unmutes
        // it.
        m_speech.setMutedForPlayback(true);
        // Each reading gets a new token, so a completion counts only for its own reading within
        // the same session.
        const quint64 token = ++m_readingToken;
        QPointer<SessionController> self(this);
        const SessionMode mode = request.mode;
        auto completion = [self, token, generation = request.sessionGeneration, mode] {
            if (self && self->m_readingToken == token && self->m_sessionGeneration == generation)
                self->finishEscalation(mode);
        };
        // With no speaker set, the completion runs at once and ends the escalation without a
        // reading.
        if (speakResponse)
            speakResponse(result.text, completion);
        else
            completion();
        return;
    }
    finishEscalation(request.mode);
}

void SessionController::handleFailure(const Request &request, const ChatBackendError &error)
{
    // A failure of an earlier session's request changes nothing.
    if (request.sessionGeneration != m_sessionGeneration)
        return;
    // One message in one place: the backend line under the transcript. It
    // goes when the session ends, as the failure belongs to it.
    m_reachabilityFollowsBackend = false;
    setBackendReachability(BackendReachability::unreachable(error.description()));
    finishEscalation(request.mode);
    // Called last, so an unavailability the backend reports replaces the plain error text.
    backendStatusChanged();
}

void SessionController::recordResponse(const QUuid &sessionID, EscalationKind kind, const QString &text,
                                       const std::optional<QString> &overText)
{
    const StoredResponse response{Uuid::fresh(), kind, text, m_scheduler.now(), overText};
    if (m_current && m_current->id == sessionID) {
        // The whole record is saved, with the current transcript beside the new response.
        m_current->responses.append(response);
        m_current->transcript = m_transcript;
        m_store.save(*m_current);
        return;
    }
    if (SavedSessionActions::storeAnswer(m_store, sessionID, response))
        return;
    qCCritical(lcSession, "response dropped — no session record to attach it to");
}

void SessionController::finishEscalation(SessionMode fallbackMode)
{
    setStreamingText({});
    m_speech.setMutedForPlayback(false);
    // After a stop the state is idle and stays idle; only escalating or speaking returns to
    // listening.
    if (m_state.isEscalating() || m_state.isSpeaking())
        setState(State::listening(m_modeBeforeEscalation.value_or(fallbackMode)));
    m_modeBeforeEscalation.reset();
}

void SessionController::skipSpeech()
{
    if (!m_state.isSpeaking())
        return;
    ++m_readingToken; // the stopped reading's completion no longer counts
    if (stopSpeaking)
        stopSpeaking();
    m_speech.setMutedForPlayback(false);
    // Without a saved mode it falls back to silent listening.
    setState(State::listening(m_modeBeforeEscalation.value_or(SessionMode::silent)));
    m_modeBeforeEscalation.reset();
}

void SessionController::markConsumed(EscalationKind kind)
{
    // The transcript size when the answer is handled; conversationFor reads the echo entry back as
    // its starting index.
    m_lastConsumedIndex[kind] = m_transcript.size();
}

void SessionController::handleBargeIn()
{
    // Speech interrupts a reading only when the resolver allows it.
    if (!m_state.isSpeaking() || !(interruptOnSpeechResolver && interruptOnSpeechResolver()))
        return;
    qCInfo(lcSession, "barge-in: stopping playback");
    skipSpeech();
}

void SessionController::followPausedForSilence(bool paused)
{
    // Repeated reports of the same pause state are ignored, so one pause triggers at most one
    // echo.
    if (paused == m_capturePaused)
        return;
    m_capturePaused = paused;
    setPausedForSilence(paused);
    if (paused)
        handleSilencePause();
}

void SessionController::handleSilencePause()
{
    // Only a listening echo session echoes at a pause.
    if (m_state != State::listening(SessionMode::echo))
        return;
    const QString heard = Text::trimmed(m_speech.fullText());
    // No request when nothing was heard or nothing changed since the last echo.
    if (!heard.isEmpty() && !Text::equal(heard, m_lastEchoedTranscript))
        escalate(EscalationKind::echo);
}

QString SessionController::fullSessionText() const
{
    return fullSessionText(LiveTranscript{m_transcript, m_speech.liveText(), m_speech.currentUtteranceStartedAt()});
}

QString SessionController::fullSessionText(const LiveTranscript &live) const
{
    // The capture's full text wins when it is non-blank; the transcript with its live segment is
    // used only when that text is blank.
    const QString heard = Text::trimmed(m_speech.fullText());
    if (!heard.isEmpty())
        return heard;
    return live.text(m_scheduler);
}
