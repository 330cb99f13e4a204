/*
 * Tests SavedSessionActions, which asks a chat backend for an echo, full or summary answer about a
 * stored session, writes the result into the store, and corrects single transcript lines. Each
 * test builds a saved record through the fixture and issues a request. It then advances the
 * virtual scheduler so a paced backend streams its answer, and reads the result back from the
 * store or disk and from the requestFinished reports. Sessions the controller is still recording
 * are refused, both for answers and for corrections.
 */
#include "Session/SavedSessionActions.h"

#include "support/QtPrinters.h"
#include "support/SessionWorld.h"

#include <gtest/gtest.h>

namespace {

class SavedSessionActionsTest : public ::testing::Test, public SessionWorld {
protected:
    // Records every requestFinished report with the scheduler time it arrived at, so tests can
    // match a stored response's date. Permission is granted at once so sessions started here are
    // never refused for the microphone.
    SavedSessionActionsTest()
    {
        QObject::connect(&actions, &SavedSessionActions::requestFinished, &actions,
                         [this](const QUuid &id, EscalationKind kind, const std::optional<QString> &error) {
                             finished.append({id, kind, error, scheduler.now()});
                         });
        controller.permissionRequester = []() -> QCoro::Task<bool> { co_return true; };
    }

    // Saves a closed 60 s session with two lines, at 5 and 20 s, and an existing summary, then
    // returns the copy as saved. A test can later tell the store's current copy from the one it
    // asked about.
    SessionRecord savedSession()
    {
        SessionRecord record;
        record.id = QUuid::createUuid();
        record.startedAt = Instant::fromSeconds(1'799'996'000);
        record.endedAt = record.startedAt + 60;
        record.transcript = {
            {QUuid::createUuid(), QStringLiteral("The launch date keeps moving."), record.startedAt + 5, {}},
            {QUuid::createUuid(), QStringLiteral("Maybe the copy is the blocker."), record.startedAt + 20, {}},
        };
        record.summary = QStringLiteral("An older summary.");
        store.save(record);
        return record;
    }

    struct Finished {
        QUuid id;
        EscalationKind kind;
        std::optional<QString> error;
        Instant at;
    };
    QList<Finished> finished;
    SavedSessionActions actions{&store, &controller, [this]() -> ChatBackend * { return &backend; }, &scheduler};
};

// The answer goes into the copy stored when it arrives, with what was
// changed meanwhile kept; a summary replaces the one there was.
TEST_F(SavedSessionActionsTest, answersLandInTheStoresCurrentCopy)
{
    for (const EscalationKind kind : {EscalationKind::echo, EscalationKind::full, EscalationKind::summary}) {
        SCOPED_TRACE(toString(kind).toStdString());
        finished.clear();
        const SessionRecord asked = savedSession();
        // Pacing makes the answer stream over scheduler time, so nothing is reported yet and the
        // record can still be changed before the answer lands.
        backend.setPacing(&scheduler, 1);
        // The two chunks join to '  The answer.\n', which is stored trimmed as 'The answer.'.
        backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("  The "), QStringLiteral("answer.\n")}));
        actions.request(kind, asked);
        EXPECT_TRUE(finished.isEmpty());

        // Corrects a line in the stored copy while the answer is still streaming; the final
        // transcript must match this change, not the asked copy.
        SessionRecord changed = *stored(asked.id);
        changed.transcript[1].correct(QStringLiteral("Maybe the onboarding copy is the blocker."));
        store.save(changed);
        scheduler.advance(60);

        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(finished.at(0).id, asked.id);
        EXPECT_EQ(finished.at(0).kind, kind);
        EXPECT_EQ(finished.at(0).error, std::nullopt);
        const std::optional<SessionRecord> after = onDisk(asked.id);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->transcript, changed.transcript);
        if (kind == EscalationKind::summary) {
            EXPECT_EQ(after->summary, QStringLiteral("The answer."));
            EXPECT_TRUE(after->responses.isEmpty());
        } else {
            EXPECT_EQ(after->summary, asked.summary);
            ASSERT_EQ(after->responses.size(), 1);
            EXPECT_EQ(after->responses.at(0).kind, kind);
            EXPECT_EQ(after->responses.at(0).text, QStringLiteral("The answer."));
            // overText keeps the transcript as it stood when asked, before the correction, and
            // date is the time the report was emitted.
            EXPECT_EQ(after->responses.at(0).overText, asked.transcriptText());
            EXPECT_EQ(after->responses.at(0).date, finished.at(0).at);
        }
    }
}

// A session deleted while its answer was coming keeps deleted; the actions
// going away first loses only the report.
TEST_F(SavedSessionActionsTest, anAnswerOutlivesWhatItWasFor)
{
    const SessionRecord deleted = savedSession();
    backend.setPacing(&scheduler, 1);
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Gone.")}));
    actions.request(EscalationKind::echo, deleted);
    // The record is removed while the answer streams; storing the answer must not bring it back,
    // neither in memory nor on disk.
    store.remove(*stored(deleted.id));
    scheduler.advance(60);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).error, std::nullopt);
    EXPECT_EQ(stored(deleted.id), std::nullopt);
    EXPECT_EQ(onDisk(deleted.id), std::nullopt);

    const SessionRecord kept = savedSession();
    auto shortLived = std::make_unique<SavedSessionActions>(
        &store, &controller, [this]() -> ChatBackend * { return &backend; }, &scheduler);
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Still stored.")}));
    shortLived->request(EscalationKind::echo, kept);
    // Destroying the asking object before the answer arrives still lets the answer be written into
    // the stored record.
    shortLived.reset();
    scheduler.advance(60);
    const std::optional<SessionRecord> after = onDisk(kept.id);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->responses.size(), 1);
    EXPECT_EQ(after->responses.at(0).text, QStringLiteral("Still stored."));
}

// Blank lines are no words: a full answer asks nothing, and the user is
// told why.
TEST_F(SavedSessionActionsTest, aBlankSessionIsRefusedWithoutAskingTheModel)
{
    SessionRecord blank = savedSession();
    for (TranscriptSegment &line : blank.transcript)
        line.text = QStringLiteral(" \n ");
    store.save(blank);
    // Refused synchronously: the report arrives without advancing the scheduler, no backend
    // conversation is opened and the summary is untouched.
    actions.request(EscalationKind::full, blank);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).error,
              QStringLiteral("Could not parse the backend response: nothing has been transcribed yet"));
    EXPECT_TRUE(backend.conversations().isEmpty());
    EXPECT_EQ(stored(blank.id)->summary, blank.summary);
}

TEST_F(SavedSessionActionsTest, correctionsSaveOnlyAChangedLineOfASessionNotBeingRecorded)
{
    using Correction = SavedSessionActions::Correction;
    const SessionRecord record = savedSession();
    const TranscriptSegment line = record.transcript.at(0);

    // Same text, an unknown line and an unknown session all return unchanged and leave the record
    // on disk equal to the one saved.
    EXPECT_EQ(actions.correct(record.id, line.id, line.text), Correction::unchanged);
    EXPECT_EQ(actions.correct(record.id, QUuid::createUuid(), QStringLiteral("x")), Correction::unchanged);
    EXPECT_EQ(actions.correct(QUuid::createUuid(), line.id, QStringLiteral("x")), Correction::unchanged);
    EXPECT_EQ(onDisk(record.id), record);

    EXPECT_EQ(actions.correct(record.id, line.id, QStringLiteral("The launch date moved again.")), Correction::saved);
    const std::optional<SessionRecord> after = onDisk(record.id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->transcript.at(0).text, QStringLiteral("The launch date moved again."));
    EXPECT_EQ(after->transcript.at(0).originalText, line.text);

    // The controller would save its own copy over the correction.
    startAnswered(SessionMode::echo);
    const QUuid running = controller.currentSessionSnapshot()->id;
    EXPECT_TRUE(actions.isBeingRecorded(running));
    EXPECT_FALSE(actions.isBeingRecorded(record.id));
    // The running session is refused before its line is looked up, so even a random line id gives
    // beingRecorded rather than unchanged.
    EXPECT_EQ(actions.correct(running, QUuid::createUuid(), QStringLiteral("x")), Correction::beingRecorded);
}

// The controller saves its own copy of the running session whole at its
// next change, over any answer stored into it from here: a request over it
// asks nothing and reports nothing.
TEST_F(SavedSessionActionsTest, requestsOverTheSessionBeingRecordedAreRefused)
{
    startAnswered(SessionMode::silent);
    speech.commit(QStringLiteral("Thinking about the roadmap."));
    // Runs pending work so the committed line is stored before the running record is read back.
    scheduler.runPending();
    const SessionRecord running = *stored(controller.currentSessionSnapshot()->id);
    ASSERT_EQ(running.transcript.size(), 1);
    // Conversations already held, such as one from a start pre-flight, so the check below counts
    // only those the refused requests would add.
    const qsizetype asked = backend.conversations().size();

    for (const EscalationKind kind : {EscalationKind::echo, EscalationKind::full, EscalationKind::summary}) {
        SCOPED_TRACE(toString(kind).toStdString());
        backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Written into the running copy.")}));
        // Each refusal comes back as the request's return value; the queued answers stay unused
        // and no report is emitted.
        EXPECT_EQ(actions.request(kind, running), SavedSessionActions::RequestStart::beingRecorded);
        scheduler.advance(60);
    }
    EXPECT_EQ(backend.conversations().size(), asked);
    EXPECT_TRUE(finished.isEmpty());
    const std::optional<SessionRecord> after = stored(running.id);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->responses.isEmpty());
    EXPECT_EQ(after->summary, std::nullopt);
}

} // namespace
