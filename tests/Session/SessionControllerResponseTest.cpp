/*
 * Tests the response path of the session controller: committed speech becomes an echo or full
 * request to the scripted backend, and the answer is streamed, read aloud, stored in the session
 * record and shown as the last response. The tests also cover refusals, failures, skips,
 * interruption of playback, and requests computed ahead of time. Each test starts a session
 * through the fixture and scripts backend replies with enqueue. Streams advance through the
 * scheduler or finishStreaming. A reading ends only when a test calls the completion captured in
 * readingCompletions, so the test decides when playback finishes.
 */
#include "SessionControllerFixture.h"

#include "Response/ConversationBuilder.h"

namespace {

using State = SessionController::State;

// Any other shape of conversation yields a marker string, so a wrong request fails the comparison
// instead of indexing out of range.
QString echoRequestText(const QList<ChatMessage> &conversation)
{
    // system prompt, then the one user message
    return conversation.size() == 2 ? conversation[1].content : QStringLiteral("<unexpected conversation>");
}

} // namespace

// One session per mode through listening, escalating, speaking and back,
// each asking the way its mode does.
TEST_F(SessionControllerTest, walksListeningEscalatingSpeakingAndIdleInEachMode)
{
    // Each mode asks in its own way: silent by an explicit full escalation, echo by a silence
    // pause, and fullAssistant by a commit that ends the turn.
    const struct {
        SessionMode mode;
        EscalationKind kind;
        std::function<void()> ask;
    } cases[] = {
        {SessionMode::silent, EscalationKind::full, [this] { controller.escalate(EscalationKind::full); }},
        {SessionMode::echo, EscalationKind::echo, [this] { speech.setPaused(true); }},
        {SessionMode::fullAssistant, EscalationKind::full,
         [this] { speech.commit(QStringLiteral("what do you think"), /*endsTurn*/ true); }},
    };
    speakResponses = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(toString(c.mode).toStdString());
        start(c.mode);
        // The spy is created after start(), so the recorded walk begins at escalating and leaves
        // out the start transition.
        QSignalSpy states(&controller, &SessionController::stateChanged);
        speech.commit(QStringLiteral("I keep going back and forth"));
        backend.setPacing(&scheduler, 1);
        backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Here is "), QStringLiteral("a reply.")}));

        c.ask();
        EXPECT_EQ(controller.state(), State::escalating(c.kind));
        // At pacing 1, two scheduler steps deliver both chunks, so the streaming text reads "Here
        // is " plus "a reply.".
        scheduler.advance(2);
        EXPECT_EQ(controller.streamingText(), QStringLiteral("Here is a reply."));
        finishStreaming();
        EXPECT_EQ(controller.state(), State::speaking());
        // The speech input stays muted through the reading and is unmuted once the completion
        // runs.
        EXPECT_TRUE(speech.isMuted());
        EXPECT_TRUE(controller.streamingText().isEmpty());
        ASSERT_EQ(spoken.size(), 1);
        EXPECT_EQ(spoken.takeFirst(), QStringLiteral("Here is a reply."));

        // Calling the captured completion ends the reading and returns the controller to listening
        // in the session's own mode.
        readingCompletions.takeFirst()();
        EXPECT_EQ(controller.state(), State::listening(c.mode));
        EXPECT_FALSE(speech.isMuted());
        ASSERT_TRUE(controller.lastResponse());
        EXPECT_EQ(controller.lastResponse()->kind, c.kind);
        EXPECT_EQ(controller.lastResponse()->backendLabel, QStringLiteral("Test model"));

        const QUuid id = currentID();
        // Pacing is cleared before the stop so that each iteration starts unpaced until it sets
        // pacing again.
        backend.setPacing(nullptr, 0);
        stop();
        EXPECT_EQ(controller.state(), State::idle());
        QList<State> walk;
        for (const auto &arguments : states)
            walk.append(arguments.at(0).value<State>());
        // Exactly four state changes per mode: escalating, speaking, listening, then idle after
        // the stop.
        EXPECT_EQ(walk, (QList<State>{State::escalating(c.kind), State::speaking(), State::listening(c.mode),
                                      State::idle()}));
        const auto record = onDisk(id);
        ASSERT_TRUE(record);
        ASSERT_EQ(record->responses.size(), 1);
        EXPECT_EQ(record->responses[0].text, QStringLiteral("Here is a reply."));
        EXPECT_EQ(record->responses[0].kind, c.kind);
        EXPECT_TRUE(record->endedAt);
    }
}

TEST_F(SessionControllerTest, echoCoversWhatWasSaidSinceTheLastEchoLiveTextIncluded)
{
    start(SessionMode::silent);
    speech.commit(QStringLiteral("A"));
    speech.commit(QStringLiteral("B"));

    backend.setPacing(&scheduler, 1);
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("You said A and B.")}));
    // The echo is paced, so it is still running when C is committed on the next line.
    controller.escalate(EscalationKind::echo);
    // Committed while the echo runs: counts as consumed when it finishes.
    speech.commit(QStringLiteral("C"));
    finishStreaming();
    backend.setPacing(nullptr, 0);
    // The echo covers only A and B, joined by a space; C arrived after the request was built.
    EXPECT_EQ(echoRequestText(backend.conversations().last()), QStringLiteral("Here is what I just said:\n\nA B"));

    speech.commit(QStringLiteral("D"));
    // D is committed and " E " is only heard live; the echo trims the live text and joins it with
    // the rest, giving "D E".
    speech.hear(QStringLiteral(" E "));
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("D, then E.")}));
    controller.escalate(EscalationKind::echo);
    EXPECT_EQ(echoRequestText(backend.conversations().last()), QStringLiteral("Here is what I just said:\n\nD E"));

    // Nothing committed since: the whole session again.
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("All of it.")}));
    controller.escalate(EscalationKind::echo);
    // The live E is included again, while the stored transcript below holds only the four commits
    // A to D.
    EXPECT_EQ(echoRequestText(backend.conversations().last()),
              QStringLiteral("Here is what I just said:\n\nA B C D E"));

    const auto record = onDisk(currentID());
    ASSERT_EQ(record->responses.size(), 3);
    EXPECT_EQ(record->responses[0].overText, QStringLiteral("A B"));
    EXPECT_EQ(record->responses[1].overText, QStringLiteral("D E"));
    EXPECT_EQ(record->responses[2].overText, QStringLiteral("A B C D E"));
    EXPECT_EQ(record->transcript.size(), 4);
    EXPECT_TRUE(backend.toolLists().last().isEmpty()) << "an echo is offered no tools";
}

TEST_F(SessionControllerTest, fullAnswerSeesTheSessionWithEarlierAnswersAndTheTools)
{
    const MCPToolDefinition search{QStringLiteral("search_sessions"), QStringLiteral("Search."),
                                   QByteArrayLiteral("{}"), MCPToolDefinition::builtInServerID};
    tools = {search};
    QList<ToolCall> ran;
    // The runner records each tool call and answers with fixed text, so the test can check that
    // the model's call ran exactly once.
    controller.toolRunner = [&ran](ToolCall call) -> QCoro::Task<ToolResult> {
        ran.append(call);
        co_return ToolResult{QStringLiteral("no earlier sessions")};
    };

    start(SessionMode::echo);
    speech.commit(QStringLiteral("should I move"));
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Maybe.")}));
    controller.escalate(EscalationKind::full);
    EXPECT_EQ(controller.state(), State::listening(SessionMode::echo)) << "back in the session's own mode";

    speech.commit(QStringLiteral("the rent is high"));
    const ToolCall call{QStringLiteral("1"), QStringLiteral("search_sessions"), QStringLiteral("{}")};
    // The first reply is only a tool call with no text, and the second gives the final answer. So
    // the second-to-last conversation and tool list are the request that offered the tools.
    backend.enqueue(ScriptedChatBackend::answer({}, {call}));
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral(" Then move. ")}));
    controller.escalate(EscalationKind::full);

    ASSERT_EQ(ran, QList<ToolCall>{call});
    EXPECT_EQ(backend.toolLists().at(backend.toolLists().size() - 2), QList<MCPToolDefinition>{search});
    const QList<ChatMessage> asked = backend.conversations().at(backend.conversations().size() - 2);
    // The request carries the full system prompt, the earlier turn with its answer "Maybe.", and
    // then the new user text.
    const QList<ChatMessage> expected{ChatMessage::system(ResponsePipeline::systemPrompt(EscalationKind::full)),
                                      ChatMessage::user(QStringLiteral("should I move")),
                                      ChatMessage::assistant(QStringLiteral("Maybe.")),
                                      ChatMessage::user(QStringLiteral("the rent is high"))};
    EXPECT_EQ(asked, expected);

    ASSERT_TRUE(controller.lastResponse());
    // The answer " Then move. " is stored and shown trimmed.
    EXPECT_EQ(controller.lastResponse()->text, QStringLiteral("Then move."));
    const auto record = onDisk(currentID());
    ASSERT_EQ(record->responses.size(), 2);
    // The full answer covers every commit of the session joined by spaces, not only the text since
    // the previous answer.
    EXPECT_EQ(record->responses[1].overText, QStringLiteral("should I move the rent is high"));
    EXPECT_EQ(record->responses[1].date, controller.lastResponse()->date);
}

TEST_F(SessionControllerTest, silencePauseAsksForAnEchoOnlyInEchoModeAndOnlyForNewText)
{
    start(SessionMode::silent);
    speech.commit(QStringLiteral("quiet thoughts"));
    speech.setPaused(true);
    EXPECT_TRUE(controller.isPausedForSilence());
    EXPECT_TRUE(controller.lastResponse() == std::nullopt) << "silent mode asks for nothing";
    stop();
    EXPECT_FALSE(controller.isPausedForSilence());

    start(SessionMode::echo);
    speech.commit(QStringLiteral("first idea"));
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("An idea.")}));
    speech.setPaused(true);
    // The backend is unpaced, so the echo finishes within setPaused(true).
    EXPECT_EQ(controller.lastResponse()->text, QStringLiteral("An idea."));
    // Repeats of the same value are ignored.
    speech.setPaused(true);
    // A pause over text that was already echoed asks for nothing.
    speech.setPaused(false);
    speech.setPaused(true);
    // No reply was taken from the queue and the record still holds one response, so neither the
    // repeated pause nor the re-pause asked anything.
    EXPECT_EQ(backend.remainingReplies(), 0);
    EXPECT_EQ(onDisk(currentID())->responses.size(), 1);

    speech.setPaused(false);
    speech.commit(QStringLiteral("second idea"));
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Another.")}));
    speech.setPaused(true);
    // Only the text committed since the last echo is sent.
    EXPECT_EQ(echoRequestText(backend.conversations().last()),
              QStringLiteral("Here is what I just said:\n\nsecond idea"));
    EXPECT_EQ(onDisk(currentID())->responses.size(), 2);

    // A finished turn outside full-assistant mode asks for nothing.
    speech.commit(QStringLiteral("turn"), /*endsTurn*/ true);
    EXPECT_EQ(controller.state(), State::listening(SessionMode::echo));
}

TEST_F(SessionControllerTest, speechOverThePlaybackStopsItWhenInterruptionIsAllowed)
{
    speakResponses = true;
    start(SessionMode::echo);
    speech.commit(QStringLiteral("hello"));
    // The first pass forbids interruption and the second allows it, in the same session.
    for (const bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt);
        interruptOnSpeech = interrupt;
        backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Hi.")}));
        controller.escalate(EscalationKind::echo);
        ASSERT_EQ(controller.state(), State::speaking());
        speech.speechOverPlayback();
        EXPECT_EQ(controller.state(), interrupt ? State::listening(SessionMode::echo) : State::speaking());
        EXPECT_EQ(stopSpeakingCount, interrupt ? 1 : 0);
        EXPECT_EQ(speech.isMuted(), !interrupt);
        // Without interruption the reading must be ended by hand before the next escalation can
        // start.
        if (!interrupt)
            readingCompletions.takeFirst()();
    }
    // Each pass mutes once and unmutes once: the first unmute comes from the completion, the
    // second from the interruption.
    EXPECT_EQ(speech.muteHistory, (QList<bool>{true, false, true, false}));
}

TEST_F(SessionControllerTest, skipReturnsToTheSessionsModeAndALateCompletionChangesNothing)
{
    speakResponses = true;
    start(SessionMode::fullAssistant);
    controller.skipSpeech();
    EXPECT_EQ(stopSpeakingCount, 0) << "skip outside speaking does nothing";

    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Sure.")}));
    speech.commit(QStringLiteral("tell me"), /*endsTurn*/ true);
    ASSERT_EQ(controller.state(), State::speaking());
    // Skipping during a reading stops the playback once, unmutes, and returns to the session's
    // mode.
    controller.skipSpeech();
    EXPECT_EQ(controller.state(), State::listening(SessionMode::fullAssistant));
    EXPECT_EQ(stopSpeakingCount, 1);
    EXPECT_FALSE(speech.isMuted());

    // The next request is running when the skipped reading reports its end.
    backend.setPacing(&scheduler, 1);
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("More.")}));
    controller.escalate(EscalationKind::full);
    ASSERT_EQ(controller.state(), State::escalating(EscalationKind::full));
    // The skipped reading's completion arrives while the next request is escalating and leaves the
    // state unchanged.
    readingCompletions.takeFirst()();
    EXPECT_EQ(controller.state(), State::escalating(EscalationKind::full));
    finishStreaming();
    EXPECT_EQ(controller.state(), State::speaking());
}

TEST_F(SessionControllerTest, refusedAndFailedRequestsLeaveTheSessionListening)
{
    start(SessionMode::echo);

    // Nothing said yet.
    controller.escalate(EscalationKind::echo);
    // Both request kinds are refused with the same message while nothing has been committed.
    EXPECT_EQ(controller.lastError(), QStringLiteral("Nothing has been transcribed yet."));
    controller.escalate(EscalationKind::full);
    EXPECT_EQ(controller.lastError(), QStringLiteral("Nothing has been transcribed yet."));

    speech.commit(QStringLiteral("something"));
    // With the backend unavailable, the request is refused with the not-configured description and
    // the state stays listening.
    backendAvailable = false;
    controller.escalate(EscalationKind::full);
    EXPECT_EQ(controller.lastError(), ChatBackendError::notConfigured().description());
    EXPECT_EQ(controller.state(), State::listening(SessionMode::echo));
    backendAvailable = true;

    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Fine.")}));
    controller.escalate(EscalationKind::echo);
    const auto previous = controller.lastResponse();
    ASSERT_TRUE(previous);
    EXPECT_FALSE(controller.lastError());

    const ChatBackendError failure = ChatBackendError::http(503, QStringLiteral("busy"));
    // The failure follows a partial chunk "Part". That text must not show up in the streaming text
    // or replace the previous response.
    backend.enqueue(ScriptedChatBackend::failure(failure, {QStringLiteral("Part")}));
    controller.escalate(EscalationKind::full);
    // Said once, on the backend line, which goes with the session.
    EXPECT_FALSE(controller.lastError());
    EXPECT_EQ(controller.backendReachability(), BackendReachability::unreachable(failure.description()));
    EXPECT_EQ(controller.state(), State::listening(SessionMode::echo));
    EXPECT_EQ(controller.lastResponse(), previous);
    EXPECT_TRUE(controller.streamingText().isEmpty());
    EXPECT_FALSE(speech.isMuted());
    EXPECT_EQ(onDisk(currentID())->responses.size(), 1) << "a failed request stores nothing";

    // While a request runs, further requests do nothing.
    backend.setPacing(&scheduler, 1);
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Slow.")}));
    // Counting conversations proves that the second escalate never reached the backend.
    const qsizetype asked = backend.conversations().size();
    controller.escalate(EscalationKind::echo);
    controller.escalate(EscalationKind::full);
    EXPECT_EQ(controller.state(), State::escalating(EscalationKind::echo));
    EXPECT_FALSE(controller.lastError());
    finishStreaming();
    EXPECT_EQ(backend.conversations().size(), asked + 1) << "the second request never reached the backend";
    EXPECT_EQ(backend.remainingReplies(), 0);
    EXPECT_EQ(onDisk(currentID())->responses.size(), 2);
}

TEST_F(SessionControllerTest, responseOfAStoppedSessionIsStoredAndShownButNotRead)
{
    speakResponses = true;
    start(SessionMode::echo);
    speech.commit(QStringLiteral("before the stop"));
    const QUuid id = currentID();
    backend.setPacing(&scheduler, 1);
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Late answer.")}));
    controller.escalate(EscalationKind::echo);

    // Stopped while the request runs: the close-out waits, the answer arrives.
    speech.hear(QStringLiteral("trailing"));
    // The stop comes after "trailing" is heard and before the paced answer finishes. The answer is
    // still stored and shown, though the session is idle and nothing is spoken.
    controller.stopSession();
    finishStreaming();
    EXPECT_EQ(controller.state(), State::idle());
    EXPECT_TRUE(spoken.isEmpty());
    EXPECT_EQ(controller.lastResponse()->text, QStringLiteral("Late answer."));
    // The trailing text is delivered only now and still becomes the record's second transcript
    // entry.
    speech.deliverPending();

    const auto record = onDisk(id);
    ASSERT_EQ(record->responses.size(), 1);
    EXPECT_EQ(record->responses[0].text, QStringLiteral("Late answer."));
    ASSERT_EQ(record->transcript.size(), 2);
    EXPECT_TRUE(record->endedAt);
}

TEST_F(SessionControllerTest, escalateOutsideListeningAsksNothingAndSetsNoError)
{
    speakResponses = true;
    // Neither kind of request may reach the backend or set an error unless the controller is
    // listening.
    const auto askBoth = [this](const State &expected) {
        const qsizetype asked = backend.conversations().size();
        controller.escalate(EscalationKind::echo);
        controller.escalate(EscalationKind::full);
        EXPECT_EQ(controller.state(), expected);
        EXPECT_FALSE(controller.lastError());
        EXPECT_EQ(backend.conversations().size(), asked);
    };
    {
        SCOPED_TRACE("idle");
        askBoth(State::idle());
    }
    {
        SCOPED_TRACE("speaking");
        start(SessionMode::echo);
        speech.commit(QStringLiteral("say it back"));
        backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Said.")}));
        controller.escalate(EscalationKind::echo);
        ASSERT_EQ(controller.state(), State::speaking());
        askBoth(State::speaking());
    }
}

// After each committed segment the backend computes ahead exactly the
// request that the session's mode makes next, also after an answer; a
// silent session asks for nothing, and a stop ends what runs.
TEST_F(SessionControllerTest, computesAheadExactlyTheRequestTheModeMakesNext)
{
    tools = {{QStringLiteral("search_sessions"), QStringLiteral("Search."), QByteArrayLiteral("{}"),
              MCPToolDefinition::builtInServerID}};
    // The tool runner answers any call, so full requests that call the tool can complete.
    controller.toolRunner = [](ToolCall) -> QCoro::Task<ToolResult> { co_return ToolResult{QStringLiteral("none")}; };
    for (const SessionMode mode : {SessionMode::echo, SessionMode::fullAssistant, SessionMode::silent}) {
        SCOPED_TRACE(toString(mode).toStdString());
        const EscalationKind kind = mode == SessionMode::fullAssistant ? EscalationKind::full : EscalationKind::echo;
        // Pre-warms accumulate across modes, so each count is compared with the value before this
        // mode started.
        const qsizetype before = backend.prewarms().size();
        start(mode);
        speech.commit(QStringLiteral("first thought"));
        speech.commit(QStringLiteral("second thought"));
        if (mode == SessionMode::silent) {
            EXPECT_EQ(backend.prewarms().size(), before);
            stop();
            continue;
        }
        // The first pass escalates with no new commit, and the second after committing a third
        // thought.
        for (const QString &later : {QString(), QStringLiteral("third thought")}) {
            if (!later.isEmpty())
                speech.commit(later);
            backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Reply.")}));
            controller.escalate(kind);
            ASSERT_FALSE(backend.prewarms().isEmpty());
            // The last pre-warm must equal the request actually sent, in both messages and tools.
            EXPECT_EQ(backend.prewarms().last().messages, backend.conversations().last());
            EXPECT_EQ(backend.prewarms().last().tools, backend.toolLists().last());
        }
        EXPECT_EQ(backend.prewarms().size(), before + 3);
        // Echo pre-warms carry no tools, and full ones carry the search tool.
        EXPECT_EQ(backend.prewarms().last().tools.isEmpty(), kind == EscalationKind::echo);
        const int stops = backend.prewarmStops();
        stop();
        // Stopping the session ends the running pre-warm exactly once.
        EXPECT_EQ(backend.prewarmStops(), stops + 1);
    }
}
