/*
 * Tests the speak toggle on response callouts in the session detail view, built on the HistoryTest
 * world whose voices keep reading until stopped. The callouts share one speaking state with each
 * other and with the running session's spoken answers. Pressing any toggle while something is
 * being read stops it rather than starting a new reading. The next press reads that callout's own
 * text, using the preferred voice when one is set.
 */
#include "UI/SessionDetailView.h"

#include "HistoryFixture.h"
#include "UI/CalloutBox.h"

#include <QToolButton>

namespace {

class CalloutSpeechTest : public HistoryTest {
protected:
    // Every test here needs the synthesizer's model ready; prepareVoices asserts that before any
    // view is built.
    void SetUp() override { prepareVoices(); }

    static QList<CalloutBox *> callouts(const SessionDetailView &view)
    {
        // Callouts come back in timeline order: index 0 is the saved echo and index 1 the full
        // response added later, as the readings checks confirm.
        return view.timeline()->findChildren<CalloutBox *>();
    }
    // Each reading is a (text, voice) pair recorded by the held voices.
    QList<std::pair<QString, QString>> readings() const { return engine->voices->readings; }
};

} // namespace

TEST_F(CalloutSpeechTest, TheToggleReadsWithThePreferredVoiceAndStopsAnyReading)
{
    SessionRecord record = savedSession();
    // +90 places this answer after the saved echo at +60; its last field holds the session's
    // transcript text.
    record.responses.append({QUuid::createUuid(), EscalationKind::full, QStringLiteral("Ship the copy first."),
                             record.startedAt + 90, record.transcriptText()});
    store.save(record);
    preferences.setVoiceIdentifier(QStringLiteral("ryan"));
    SessionDetailView view(record, services());
    view.resize(560, 420);
    const QList<CalloutBox *> boxes = callouts(view);
    ASSERT_EQ(boxes.size(), 2);
    for (CalloutBox *box : boxes)
        EXPECT_EQ(box->speakSymbol(), QStringLiteral("speaker.wave.2"));

    boxes.at(1)->speakButton()->click();
    ASSERT_EQ(readings().size(), 1);
    EXPECT_EQ(readings().last(), std::make_pair(QStringLiteral("Ship the copy first."), QStringLiteral("ryan")));
    EXPECT_TRUE(synthesizer.isSpeaking());
    // One flag for all speech: every callout offers to stop it.
    for (CalloutBox *box : boxes)
        EXPECT_EQ(box->speakSymbol(), QStringLiteral("stop.circle"));
    UIScreenshot::save(view, QStringLiteral("history-detail-speaking"));

    boxes.at(0)->speakButton()->click();
    EXPECT_FALSE(synthesizer.isSpeaking());
    // The press on the other callout only stops the speech: no new reading is recorded.
    EXPECT_EQ(readings().size(), 1);
    EXPECT_EQ(boxes.at(0)->speakSymbol(), QStringLiteral("speaker.wave.2"));

    preferences.setVoiceIdentifier(std::nullopt);
    boxes.at(0)->speakButton()->click();
    ASSERT_EQ(readings().size(), 2);
    // With no voice preference the reading uses serena.
    EXPECT_EQ(readings().last(), std::make_pair(record.responses.at(0).text, QStringLiteral("serena")));
}

TEST_F(CalloutSpeechTest, StoppingTheRunningSessionsAnswerLetsItListenAgain)
{
    const SessionRecord old = savedSession();
    preferences.setSpeakResponses(true);
    startSession();
    speech.commit(QStringLiteral("What should I cut from the launch?"));
    scheduler.runPending();
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Cut the blog post.")}));
    controller.escalate(EscalationKind::echo);
    // This waits in real time for the echo's answer to be spoken; while it plays, the speech input
    // is muted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.state().isSpeaking(); }, 30000));
    ASSERT_TRUE(controller.state().isSpeaking());
    ASSERT_TRUE(speech.isMuted());
    ASSERT_TRUE(synthesizer.isSpeaking());

    SessionDetailView view(*stored(old.id), services());
    CalloutBox *box = callouts(view).first();
    EXPECT_EQ(box->speakSymbol(), QStringLiteral("stop.circle"));
    // The older session's view still offers stop while the live answer plays. Pressing it ends the
    // speech and returns the controller to listening with input unmuted.
    box->speakButton()->click();
    EXPECT_FALSE(synthesizer.isSpeaking());
    EXPECT_TRUE(controller.state().isListening());
    EXPECT_FALSE(speech.isMuted());

    // The next press reads the callout's own text.
    box->speakButton()->click();
    EXPECT_EQ(readings().last().first, old.responses.first().text);
}
