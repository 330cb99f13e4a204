/*
 * Checks how the session controller behaves when a stop and a new start overlap, or when work from
 * an old session finishes late, using the fixture's scripted speech, backend, scheduler and store.
 * Each test keeps one operation pending: a close-out, a permission gate, a paced answer stream or
 * a reading completion. It then lets that operation finish after the next session has begun. The
 * tests check that the stopped session's record still receives its late data, while the new
 * session's state, mute history and record stay as they were.
 */
#include "SessionControllerFixture.h"

namespace {

using State = SessionController::State;

} // namespace

// The stop is followed at once by a start, without letting the close-out run first. The start must
// wait until the stopped session's last heard text has been written to its record.
TEST_F(SessionControllerTest, startRightAfterStopWaitsForTheCloseOutOfTheStoppedSession)
{
    start(SessionMode::echo);
    speech.commit(QStringLiteral("old session"));
    // This text is heard but not committed, so it reaches the old record only through the
    // close-out; it must become the second transcript entry checked below.
    speech.hear(QStringLiteral("its last words"));
    const QUuid old = currentID();

    controller.stopSession();
    QCoro::waitFor(controller.startSession(SessionMode::silent));
    EXPECT_EQ(controller.state(), State::idle()) << "the start waits for the close-out";
    EXPECT_EQ(store.sessions().size(), 1);

    // Advancing the scheduler one step, answering the new session's pre-flight with "ok" and
    // delivering the pending speech lets both the close-out and the waiting start finish.
    scheduler.advance(1);
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("ok")}));
    speech.deliverPending();
    scheduler.runPending();

    const auto closed = onDisk(old);
    ASSERT_TRUE(closed);
    EXPECT_TRUE(closed->endedAt);
    ASSERT_EQ(closed->transcript.size(), 2);
    EXPECT_EQ(closed->transcript[1].text, QStringLiteral("its last words"));

    EXPECT_EQ(controller.state(), State::listening(SessionMode::silent));
    const QUuid fresh = currentID();
    ASSERT_NE(fresh, old);
    const auto opened = onDisk(fresh);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->endedAt);
    EXPECT_TRUE(opened->transcript.isEmpty());
    EXPECT_TRUE(controller.transcript().isEmpty());
    // Two records in total: the closed session and the fresh one, so the start created exactly one
    // record.
    EXPECT_EQ(store.sessions().size(), 2);

    // A commit made after the switch lands only in the fresh record, which then has 1 entry, while
    // the old record keeps its 2.
    speech.commit(QStringLiteral("new session"));
    EXPECT_EQ(onDisk(fresh)->transcript.size(), 1);
    EXPECT_EQ(onDisk(old)->transcript.size(), 2);
}

TEST_F(SessionControllerTest, secondStartWhileThePermissionIsAskedCreatesNoSecondRecord)
{
    // With the gate closed, the permission request stays unanswered, so both toggles and the
    // explicit start all arrive while it waits.
    permissionGate.close();
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("ok")}));
    controller.toggleSession();
    controller.toggleSession();
    QCoro::waitFor(controller.startSession(SessionMode::fullAssistant));
    // Only one permission request and one waiter are allowed, and nothing leaves idle until the
    // gate opens.
    EXPECT_EQ(permissionRequests, 1);
    EXPECT_EQ(permissionGate.waiting(), 1);
    EXPECT_EQ(controller.state(), State::idle());

    permissionGate.open();
    scheduler.runPending();
    // The session that comes up uses the preferences' default mode, not the fullAssistant mode the
    // later start asked for, and speech is started once.
    EXPECT_EQ(controller.state(), State::listening(preferences.defaultSessionMode()));
    EXPECT_EQ(speech.startCount, 1);
    EXPECT_EQ(store.sessions().size(), 1);
}

TEST_F(SessionControllerTest, lateResponseGoesToTheSessionThatAskedAndLeavesTheNewOneAlone)
{
    speakResponses = true;
    start(SessionMode::echo);
    speech.commit(QStringLiteral("the old question"));
    const QUuid old = currentID();
    // Pacing 1 releases one chunk per scheduler step, so the escalation is still streaming when
    // stop() ends the session.
    backend.setPacing(&scheduler, 1);
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Old "), QStringLiteral("answer.")}));
    controller.escalate(EscalationKind::full);

    stop();
    backend.setPacing(nullptr, 0);
    // The pre-flight of the new session is answered before the old stream
    // continues.
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("ok")}));
    QCoro::waitFor(controller.startSession(SessionMode::fullAssistant));
    ASSERT_EQ(controller.state(), State::listening(SessionMode::fullAssistant));
    const QUuid fresh = currentID();
    speech.commit(QStringLiteral("new words"));
    const QList<bool> mutesBefore = speech.muteHistory;

    // The old stream finishes only now, while the new session is already listening.
    finishStreaming();

    EXPECT_EQ(controller.state(), State::listening(SessionMode::fullAssistant));
    EXPECT_EQ(speech.muteHistory, mutesBefore) << "the new session's mute is untouched";
    EXPECT_TRUE(spoken.isEmpty());
    EXPECT_FALSE(controller.lastResponse());
    EXPECT_TRUE(controller.streamingText().isEmpty());

    // The late answer is stored in the old record, tied to the question that asked for it.
    const auto oldRecord = onDisk(old);
    ASSERT_EQ(oldRecord->responses.size(), 1);
    EXPECT_EQ(oldRecord->responses[0].text, QStringLiteral("Old answer."));
    EXPECT_EQ(oldRecord->responses[0].overText, QStringLiteral("the old question"));
    EXPECT_EQ(oldRecord->transcript.size(), 1);
    EXPECT_TRUE(oldRecord->endedAt);
    const auto newRecord = onDisk(fresh);
    EXPECT_TRUE(newRecord->responses.isEmpty());
    EXPECT_EQ(newRecord->transcript.size(), 1);
}

TEST_F(SessionControllerTest, readingOfAStoppedSessionEndingLateLeavesTheNewSessionAlone)
{
    speakResponses = true;
    start(SessionMode::echo);
    speech.commit(QStringLiteral("read this"));
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Reading.")}));
    controller.escalate(EscalationKind::echo);
    ASSERT_EQ(controller.state(), State::speaking());
    stop();
    // Stopping during a reading stops the playback exactly once.
    EXPECT_EQ(stopSpeakingCount, 1);

    start(SessionMode::silent);
    // The new session's echo is paced, so it is still escalating when the old reading's completion
    // fires.
    backend.setPacing(&scheduler, 1);
    speech.commit(QStringLiteral("new"));
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Echo.")}));
    controller.escalate(EscalationKind::echo);
    const QList<bool> mutesBefore = speech.muteHistory;

    // The stopped session's reading completion runs late: it must neither move the state back to
    // listening nor touch the mute.
    readingCompletions.takeFirst()();
    EXPECT_EQ(controller.state(), State::escalating(EscalationKind::echo));
    EXPECT_EQ(speech.muteHistory, mutesBefore);
}
