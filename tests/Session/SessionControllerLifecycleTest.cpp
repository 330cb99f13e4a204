/*
 * Exercises the lifecycle of SessionController through the fixture's scripted capture, store and
 * backend. It covers starting in a mode, stopping and toggling, refused starts, and closing a
 * record only after the capture's last segment arrives. It also covers checkpointing the live
 * partial, the live snapshot and the backend-reachability line under the transcript. Results are
 * read through state(), lastError(), backendReachability(), the store, files on disk and the
 * shared log. Time moves only through the virtual scheduler, so every interval below is exact.
 */
#include "SessionControllerFixture.h"

#include "Core/LogStore.h"

namespace {

using State = SessionController::State;

// True when the log holds an entry in the Session category whose message matches exactly.
bool logged(const QString &message)
{
    const auto entries = LogStore::instance().entries();
    return std::any_of(entries.begin(), entries.end(), [&](const LogStore::Entry &entry) {
        return entry.category == QStringLiteral("Session") && entry.message == message;
    });
}

} // namespace

TEST_F(SessionControllerTest, startsInTheModeAskedForWithItsEndpointingAndAnOpenRecord)
{
    const struct {
        SessionMode mode;
        Endpointing endpointing;
    } cases[] = {
        {SessionMode::silent, Endpointing::longPauseTolerant},
        {SessionMode::echo, Endpointing::longPauseTolerant},
        {SessionMode::fullAssistant, Endpointing::turnBased},
    };
    // Set once before the loop; each start must hand it to the capture unchanged.
    preferences.setSilenceBeforePauseSeconds(12);
    for (const auto &c : cases) {
        SCOPED_TRACE(toString(c.mode).toStdString());
        start(c.mode);
        EXPECT_EQ(controller.state(), State::listening(c.mode));
        EXPECT_EQ(speech.endpointing(), c.endpointing);
        EXPECT_EQ(speech.silenceBeforePauseSeconds(), 12);
        EXPECT_EQ(controller.backendReachability(), BackendReachability::reachable());
        EXPECT_TRUE(logged(QStringLiteral("startSession(mode: %1)").arg(toString(c.mode))));

        // The record is written to disk at start, open (no endedAt) and with an empty transcript.
        const auto record = onDisk(currentID());
        ASSERT_TRUE(record);
        EXPECT_EQ(record->mode, c.mode);
        EXPECT_EQ(record->startedAt, scheduler.now());
        EXPECT_FALSE(record->endedAt);
        EXPECT_TRUE(record->transcript.isEmpty());

        // Starting again while it runs changes nothing.
        QCoro::waitFor(controller.startSession(SessionMode::silent));
        // A second start while listening is ignored: the mode stays, the capture's start count
        // grows only by one per case, and no error is set.
        EXPECT_EQ(controller.state(), State::listening(c.mode));
        EXPECT_EQ(speech.startCount, int(&c - cases) + 1);
        EXPECT_FALSE(controller.lastError());
        stop();
        // Stopping resets reachability to unknown; each case leaves one stored session, three in
        // all.
        EXPECT_EQ(controller.backendReachability(), BackendReachability::unknown());
    }
    EXPECT_EQ(store.sessions().size(), 3);
}

TEST_F(SessionControllerTest, toggleStartsInTheDefaultModeAndStopsFromAnyRunningState)
{
    preferences.setDefaultSessionMode(SessionMode::echo);
    // Answers the start's pre-flight, so only the later answer is left for the echo request.
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("ok")}));
    controller.toggleSession();
    scheduler.runPending();
    EXPECT_EQ(controller.state(), State::listening(SessionMode::echo));

    speech.commit(QStringLiteral("thinking about it"));
    // Paced streaming holds the controller in escalating, so the toggle below stops it mid-answer
    // and must silence speech exactly once.
    backend.setPacing(&scheduler, 1);
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("You are thinking.")}));
    controller.escalate(EscalationKind::echo);
    ASSERT_EQ(controller.state(), State::escalating(EscalationKind::echo));
    controller.toggleSession();
    EXPECT_EQ(controller.state(), State::idle());
    EXPECT_EQ(stopSpeakingCount, 1);
    EXPECT_FALSE(speech.isListening());

    // stopSession in idle does nothing.
    controller.stopSession();
    // A stop with nothing running does not call stopSpeaking again.
    EXPECT_EQ(stopSpeakingCount, 1);
}

TEST_F(SessionControllerTest, refusedStartLeavesNoRecordBehind)
{
    // An earlier session whose transcript stays visible.
    start(SessionMode::silent);
    speech.commit(QStringLiteral("earlier words"));
    stop();
    const QList<TranscriptSegment> earlier = controller.transcript();
    ASSERT_EQ(earlier.size(), 1);

    // Two more controllers share the store and preferences but have their own captures: one whose
    // speech model is not prepared yet, and one whose model load failed.
    ManualSpeechCapture unprepared(scheduler);
    SessionController waitingForModel(unprepared, store, preferences, scheduler);
    waitingForModel.permissionRequester = []() -> QCoro::Task<bool> { co_return true; };
    ManualSpeechCapture broken(scheduler);
    broken.failModel(QStringLiteral("The model hub could not be reached: Connection refused"));
    SessionController modelFailed(broken, store, preferences, scheduler);
    modelFailed.permissionRequester = []() -> QCoro::Task<bool> { co_return true; };

    // Cases run in order and share the fixture: the first leaves permission refused, so the last
    // must grant it again. Only the main controller ran the earlier session, so only it still
    // shows that transcript after a refusal.
    const struct {
        const char *name;
        SessionController *controller;
        std::function<void()> arrange;
        QString error;
        QList<TranscriptSegment> transcript;
    } cases[] = {
        {"permission refused", &controller, [this] { permissionGranted = false; },
         QStringLiteral("Microphone permission is required. Allow microphone access in your system's privacy "
                        "settings."),
         earlier},
        {"speech model not ready",
         &waitingForModel,
         [] {},
         QStringLiteral("The speech model is still downloading. Ponderly will be ready in a moment."),
         {}},
        // Not "still downloading": nothing will change until the user acts.
        {"speech model failed",
         &modelFailed,
         [] {},
         QStringLiteral("A session needs the speech model, which could not be loaded. Press Try again above."),
         {}},
        {"capture cannot start",
         &controller,
         [this] {
             permissionGranted = true;
             speech.startError = CaptureError::audioInputUnavailable();
         },
         CaptureError::audioInputUnavailable().description(),
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        QCoro::waitFor(c.controller->startSession(SessionMode::echo));
        EXPECT_EQ(c.controller->state(), State::idle());
        EXPECT_EQ(c.controller->lastError(), c.error);
        EXPECT_FALSE(c.controller->currentSessionSnapshot());
        EXPECT_EQ(c.controller->transcript(), c.transcript);
        EXPECT_EQ(store.sessions().size(), 1) << "only the earlier session is stored";
    }
    // Nothing for the next launch to repair.
    SessionStore nextLaunch(folder.path(), scheduler);
    // A fresh store over the same folder finds only the earlier session, so no refused start left
    // a file behind.
    EXPECT_EQ(nextLaunch.sessions().size(), 1);
}

TEST_F(SessionControllerTest, closedRecordHoldsTheLastUtteranceCommittedByTheStop)
{
    start(SessionMode::silent);
    speech.commit(QStringLiteral("first line"));
    scheduler.advance(5);
    // The partial is checkpointed to disk as pendingPartial before the stop.
    speech.hear(QStringLiteral("last words"));
    scheduler.advance(4);
    const QUuid id = currentID();
    ASSERT_EQ(onDisk(id)->pendingPartial, QStringLiteral("last words"));

    // Stopping returns to idle and clears the live text at once. The record stays open while
    // isClosingOut, waiting for the capture to commit what it still held.
    controller.stopSession();
    EXPECT_EQ(controller.state(), State::idle());
    EXPECT_TRUE(controller.liveText().isEmpty());
    EXPECT_TRUE(controller.isClosingOut());
    EXPECT_FALSE(onDisk(id)->endedAt) << "closed only once the last segment is in";

    // endedAt is the time the last segment arrives, 3 s after the stop, and both pending-partial
    // fields are cleared.
    scheduler.advance(3);
    speech.deliverPending();
    const auto closed = onDisk(id);
    ASSERT_TRUE(closed);
    ASSERT_EQ(closed->transcript.size(), 2);
    EXPECT_EQ(closed->transcript[1].text, QStringLiteral("last words"));
    EXPECT_EQ(closed->endedAt, scheduler.now());
    EXPECT_FALSE(closed->pendingPartial);
    EXPECT_FALSE(closed->pendingPartialStartedAt);
    EXPECT_FALSE(controller.isClosingOut());
    EXPECT_EQ(controller.transcript(), closed->transcript) << "the finished session stays visible";

    // A segment with no running record is shown but not stored.
    speech.start(Endpointing::longPauseTolerant);
    // The capture is restarted outside any session: the stray segment joins the visible transcript
    // but not the closed record, and the drop is logged.
    speech.commit(QStringLiteral("stray"));
    EXPECT_EQ(controller.transcript().size(), 3);
    EXPECT_EQ(onDisk(id)->transcript.size(), 2);
    EXPECT_TRUE(logged(QStringLiteral("segment dropped — no current session record")));
}

TEST_F(SessionControllerTest, checkpointsTheLiveTextAtMostEveryFourSecondsLatestWins)
{
    start(SessionMode::silent);
    const QUuid id = currentID();
    // Counts store saves. A blank live text with no partial stored yet writes nothing.
    QSignalSpy saves(&store, &SessionStore::sessionsChanged);

    // A blank live text with nothing stored saves nothing.
    speech.hear(QStringLiteral("  \n"));
    EXPECT_EQ(saves.count(), 0);

    scheduler.advance(4);
    const Instant utteranceStart = scheduler.now();
    // The first change of an interval saves at once and records when the utterance began.
    speech.hear(QStringLiteral("so"));
    EXPECT_EQ(saves.count(), 1) << "the first value of an interval goes out at once";
    EXPECT_EQ(onDisk(id)->pendingPartial, QStringLiteral("so"));
    EXPECT_EQ(onDisk(id)->pendingPartialStartedAt, utteranceStart);

    // Trace: the save happens at T, and the changes at T+1 and T+2 wait. At T+3.5 there is still
    // one save. At T+4 the interval ends and the latest text, trimmed to 'so what if', is written.
    scheduler.advance(1);
    speech.hear(QStringLiteral("so what"));
    scheduler.advance(1);
    speech.hear(QStringLiteral(" so what if \n"));
    scheduler.advance(1.5);
    EXPECT_EQ(saves.count(), 1);
    scheduler.advance(0.5);
    EXPECT_EQ(saves.count(), 2);
    EXPECT_EQ(onDisk(id)->pendingPartial, QStringLiteral("so what if")) << "trimmed, latest wins";

    // The same text again saves nothing.
    scheduler.advance(10);
    // Text equal to what is stored, after trimming, causes no save however much time passes.
    speech.hear(QStringLiteral("so what if"));
    scheduler.advance(10);
    EXPECT_EQ(saves.count(), 2);
    // Nor does the same text in another Unicode encoding.
    speech.hear(QStringLiteral("caf\u00E9"));
    scheduler.advance(10);
    ASSERT_EQ(saves.count(), 3);
    // Precomposed and decomposed accents compare equal, so switching from one to the other saves
    // nothing, while 'so what if' differs and saves again.
    speech.hear(QStringLiteral("cafe\u0301"));
    scheduler.advance(10);
    EXPECT_EQ(saves.count(), 3) << "canonically equal to what is stored";
    speech.hear(QStringLiteral("so what if"));
    scheduler.advance(10);
    ASSERT_EQ(saves.count(), 4);

    // The utterance is committed: its segment is saved, then the blank
    // live text clears the pending partial.
    speech.commit();
    // A commit with no argument commits the heard text and costs two saves, the segment first and
    // then the cleared partial, taking the count from 4 to 6.
    EXPECT_EQ(saves.count(), 6);
    const auto record = onDisk(id);
    EXPECT_FALSE(record->pendingPartial);
    EXPECT_FALSE(record->pendingPartialStartedAt);
    ASSERT_EQ(record->transcript.size(), 1);
    EXPECT_EQ(record->transcript[0].text, QStringLiteral("so what if"));
}

TEST_F(SessionControllerTest, checkpointsGoOnWithinAnIntervalAfterTheClockIsSetBack)
{
    start(SessionMode::silent);
    const QUuid id = currentID();
    scheduler.advance(4);
    speech.hear(QStringLiteral("before"));
    ASSERT_EQ(onDisk(id)->pendingPartial, QStringLiteral("before"));

    // The clock jumps back an hour, yet the next checkpoint must still go out after one interval
    // instead of waiting for the clock to pass the last save time.
    scheduler.setNow(scheduler.now() - 3600);
    speech.hear(QStringLiteral("before and after"));
    scheduler.advance(SessionController::checkpointInterval);
    EXPECT_EQ(onDisk(id)->pendingPartial, QStringLiteral("before and after"));
}

TEST_F(SessionControllerTest, snapshotShowsTheLiveUtteranceWithoutPendingFields)
{
    EXPECT_FALSE(controller.currentSessionSnapshot());
    start(SessionMode::echo);
    speech.commit(QStringLiteral("one"));
    speech.hear(QStringLiteral("two and"));
    scheduler.advance(5);
    speech.hear(QStringLiteral("two and three"));
    ASSERT_TRUE(onDisk(currentID())->pendingPartial);

    // The snapshot adds the live utterance as a last segment dated when the capture says it began.
    // It leaves the pending fields empty and is not saved.
    const auto snapshot = controller.currentSessionSnapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->transcript.size(), 2);
    EXPECT_EQ(snapshot->transcript[1].text, QStringLiteral("two and three"));
    EXPECT_EQ(snapshot->transcript[1].timestamp, *speech.currentUtteranceStartedAt());
    EXPECT_FALSE(snapshot->pendingPartial);
    EXPECT_FALSE(snapshot->pendingPartialStartedAt);
    EXPECT_EQ(onDisk(currentID())->transcript.size(), 1) << "the snapshot is not saved";
}

TEST_F(SessionControllerTest, preflightReportsWhetherTheBackendAnswers)
{
    const ChatBackendError refused = ChatBackendError::transport(QStringLiteral("model failed to load"));
    // Three pre-flight outcomes: a reply makes the backend reachable, a failure reports its
    // description, and no backend reports notConfigured without asking anything.
    const struct {
        const char *name;
        bool backendAvailable;
        std::optional<ScriptedChatBackend::Reply> reply;
        BackendReachability expected;
    } cases[] = {
        {"answers", true, ScriptedChatBackend::answer({QStringLiteral("ok")}), BackendReachability::reachable()},
        {"fails", true, ScriptedChatBackend::failure(refused), BackendReachability::unreachable(refused.description())},
        {"no backend", false, std::nullopt,
         BackendReachability::unreachable(ChatBackendError::notConfigured().description())},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        backendAvailable = c.backendAvailable;
        if (c.reply)
            backend.enqueue(*c.reply);
        QCoro::waitFor(controller.startSession(SessionMode::silent));
        scheduler.runPending();
        EXPECT_EQ(controller.backendReachability(), c.expected);
        // Pre-flight only informs; the session keeps listening whatever it finds.
        EXPECT_EQ(controller.state(), State::listening(SessionMode::silent)) << "a failed pre-flight never stops it";
        stop();
    }
    // Two conversations, because the no-backend case asks nothing. Each is capped at
    // reachabilityReplyTokens and holds a single user message with no tools.
    ASSERT_EQ(backend.conversations().size(), 2);
    // The check needs a word: its reply is cut after a few tokens.
    EXPECT_EQ(backend.limits(),
              (QList<int>{SessionController::reachabilityReplyTokens, SessionController::reachabilityReplyTokens}));
    EXPECT_LE(SessionController::reachabilityReplyTokens, 16);
    EXPECT_EQ(backend.conversations()[0], QList<ChatMessage>{ChatMessage::user(QStringLiteral("Reply with: ok"))});
    EXPECT_TRUE(backend.toolLists()[0].isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("backend pre-flight failed: ") + refused.description()));
}

// The line under the transcript says what the model is doing now, step by
// step as the backend announces it, and goes once the model answers.
TEST_F(SessionControllerTest, theBackendLineFollowsTheModelAsItChanges)
{
    // Unavailability texts as the backend announces them; the second field marks a failure rather
    // than progress.
    const auto downloading = [](int percent) {
        return BackendUnavailability{
            QStringLiteral("The language model (Test) is still downloading (%1%). Echo and Assist answer once it is "
                           "ready.")
                .arg(percent),
            false};
    };
    const auto waiting = [](int seconds) {
        return BackendUnavailability{
            QStringLiteral("The language model (Test) is still downloading. Attempt 1 of 4 failed: Connection "
                           "refused. Retrying in %1 s.")
                .arg(seconds),
            false};
    };
    const BackendUnavailability failed{
        QStringLiteral("The language model (Test) could not be loaded: Connection refused."), true};

    // The check at the start meets the download as it stood then.
    backend.setUnavailability(downloading(8));
    // The start's pre-flight fails with the download message, which becomes the line.
    backend.enqueue(ScriptedChatBackend::failure(ChatBackendError::modelUnavailable(downloading(8).text)));
    QCoro::waitFor(controller.startSession(SessionMode::echo));
    scheduler.runPending();
    EXPECT_EQ(controller.backendReachability(), BackendReachability::unreachable(downloading(8).text));

    const std::optional<BackendUnavailability> steps[] = {downloading(29), downloading(96), waiting(2),
                                                          waiting(1),      failed,          downloading(3)};
    // Each announced status replaces the line directly, carrying its failed flag, without asking
    // the backend.
    for (const auto &step : steps) {
        SCOPED_TRACE(step->text.toStdString());
        backend.setUnavailability(step);
        controller.backendStatusChanged();
        EXPECT_EQ(controller.backendReachability(), BackendReachability::unreachable(step->text, step->failed));
    }

    // Ready: the line goes, after the model is checked anew.
    backend.setUnavailability(std::nullopt);
    // Clearing the unavailability triggers a new pre-flight; the line becomes reachable only once
    // that check runs and uses the queued reply.
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("ok")}));
    controller.backendStatusChanged();
    scheduler.runPending();
    EXPECT_EQ(controller.backendReachability(), BackendReachability::reachable());
    EXPECT_EQ(backend.remainingReplies(), 0);
    // A later announcement with nothing in the way changes nothing.
    controller.backendStatusChanged();
    EXPECT_EQ(controller.backendReachability(), BackendReachability::reachable());
    // The count of two is the start's pre-flight plus the one recheck.
    EXPECT_EQ(backend.conversations().size(), 2) << "checked once more, not at every announcement";

    // A request's own failure stays until the next request, whatever the
    // backend says of its download meanwhile.
    speech.commit(QStringLiteral("Where was I"));
    // An echo request's own transport failure sets the line, and a later status announcement does
    // not overwrite it.
    const ChatBackendError dropped = ChatBackendError::transport(QStringLiteral("connection dropped"));
    backend.enqueue(ScriptedChatBackend::failure(dropped));
    controller.escalate(EscalationKind::echo);
    scheduler.runPending();
    EXPECT_EQ(controller.backendReachability(), BackendReachability::unreachable(dropped.description()));
    controller.backendStatusChanged();
    EXPECT_EQ(controller.backendReachability(), BackendReachability::unreachable(dropped.description()));
}

// With no session, a failed model is said in echo and assistant mode, where
// a press would meet it; a download under way is not, and silent mode
// needs no model.
TEST_F(SessionControllerTest, anIdlePopoverShowsAFailedModelWhereAPressWouldMeetIt)
{
    // With no session, only a failure is shown, and only when the default mode is echo or full
    // assistant; a download in progress stays unknown.
    const BackendUnavailability failed{
        QStringLiteral("The language model (Test) could not be loaded: Connection refused."), true};
    const BackendUnavailability downloading{
        QStringLiteral("The language model (Test) is still downloading (8%). Echo and Assist answer once it is ready."),
        false};
    const struct {
        SessionMode mode;
        BackendUnavailability unavailability;
        BackendReachability expected;
    } cases[] = {
        {SessionMode::echo, failed, BackendReachability::unreachable(failed.text, true)},
        {SessionMode::fullAssistant, failed, BackendReachability::unreachable(failed.text, true)},
        {SessionMode::silent, failed, BackendReachability::unknown()},
        {SessionMode::echo, downloading, BackendReachability::unknown()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(toString(c.mode).toStdString() + " " + c.unavailability.text.toStdString());
        preferences.setDefaultSessionMode(c.mode);
        backend.setUnavailability(c.unavailability);
        controller.backendStatusChanged();
        EXPECT_EQ(controller.backendReachability(), c.expected);
        // Each case clears the unavailability afterwards and expects the line to go back to
        // unknown.
        backend.setUnavailability(std::nullopt);
        controller.backendStatusChanged();
        EXPECT_EQ(controller.backendReachability(), BackendReachability::unknown()) << "gone once it is not true";
    }

    // The mode chosen while the model stays failed decides at once.
    backend.setUnavailability(failed);
    preferences.setDefaultSessionMode(SessionMode::silent);
    controller.backendStatusChanged();
    EXPECT_EQ(controller.backendReachability(), BackendReachability::unknown());
    // A change of default mode is read at once, without a new status announcement.
    preferences.setDefaultSessionMode(SessionMode::echo);
    EXPECT_EQ(controller.backendReachability(), BackendReachability::unreachable(failed.text, true));

    // A session's stop leaves the failure said.
    backend.enqueue(ScriptedChatBackend::failure(ChatBackendError::modelUnavailable(failed.text)));
    // While a session runs, the failure shows even in silent mode, and stopping keeps it.
    QCoro::waitFor(controller.startSession(SessionMode::silent));
    scheduler.runPending();
    EXPECT_EQ(controller.backendReachability(), BackendReachability::unreachable(failed.text, true))
        << "in any mode while a session runs";
    stop();
    EXPECT_EQ(controller.backendReachability(), BackendReachability::unreachable(failed.text, true));

    // "Try again" beside it prepares the backend again, and the line says
    // how that goes until the model is ready or fails again: a retry that
    // left the line blank would read as success.
    const int before = backend.prepareCount();
    // retryBackend prepares the backend once more. Until it settles, downloading or waiting states
    // read as retrying instead of disappearing.
    controller.retryBackend();
    scheduler.runPending();
    EXPECT_EQ(backend.prepareCount(), before + 1);
    const BackendUnavailability waiting{
        QStringLiteral("The language model (Test) is still downloading. Attempt 1 of 4 failed: Connection refused. "
                       "Retrying in 2 s."),
        false};
    for (const BackendUnavailability &going : {downloading, waiting}) {
        backend.setUnavailability(going);
        controller.backendStatusChanged();
        EXPECT_EQ(controller.backendReachability(), BackendReachability::retrying(going.text));
    }
    backend.setUnavailability(failed);
    controller.backendStatusChanged();
    EXPECT_EQ(controller.backendReachability(), BackendReachability::unreachable(failed.text, true));
    // A preparation that no "Try again" asked for is not said.
    backend.setUnavailability(downloading);
    // Once the retry has ended in failure, later download progress is no longer tied to it and
    // shows as unknown.
    controller.backendStatusChanged();
    EXPECT_EQ(controller.backendReachability(), BackendReachability::unknown());

    controller.retryBackend();
    backend.setUnavailability(waiting);
    controller.backendStatusChanged();
    EXPECT_EQ(controller.backendReachability(), BackendReachability::retrying(waiting.text));
    // A retry that ends ready clears the line to unknown, not reachable.
    backend.setUnavailability(std::nullopt);
    controller.backendStatusChanged();
    EXPECT_EQ(controller.backendReachability(), BackendReachability::unknown()) << "ready: nothing to say";
}

TEST_F(SessionControllerTest, captureErrorsReachLastErrorInAnyState)
{
    // Capture errors are recorded both while idle and while listening, and they do not stop the
    // session.
    const CaptureError error = CaptureError::microphoneStopped();
    speech.fail(error);
    EXPECT_EQ(controller.lastError(), error.description());
    start(SessionMode::echo);
    speech.fail(error);
    EXPECT_EQ(controller.lastError(), error.description());
    EXPECT_EQ(controller.state(), State::listening(SessionMode::echo));
}

TEST_F(SessionControllerTest, theSpeechModelsStateIsToldOnceAndARefusalGoesWhenItChanges)
{
    // The popover's notice shows a model that failed; the error line
    // does not say it a second time.
    speech.fail(CaptureError::modelUnavailable(QStringLiteral("file missing")));
    // A failed speech model is not copied into lastError.
    EXPECT_FALSE(controller.lastError());

    ManualSpeechCapture unprepared(scheduler);
    SessionController waiting(unprepared, store, preferences, scheduler);
    waiting.permissionRequester = []() -> QCoro::Task<bool> { co_return true; };
    // The unprepared controller refuses with a 'still downloading' error, which speechModelChanged
    // clears once the model is prepared.
    QCoro::waitFor(waiting.startSession(SessionMode::silent));
    ASSERT_TRUE(waiting.lastError());
    EXPECT_TRUE(waiting.lastError()->contains("still downloading"));
    unprepared.prepareModel();
    waiting.speechModelChanged();
    EXPECT_FALSE(waiting.lastError()) << "it is no longer downloading";

    // Any other error stays.
    unprepared.fail(CaptureError::microphoneStopped());
    // speechModelChanged clears only that download refusal; a microphone error stays.
    waiting.speechModelChanged();
    EXPECT_EQ(waiting.lastError(), CaptureError::microphoneStopped().description());
}
