/*
 * Tests the voice settings pane and its static text helpers: the default voice choice, voice
 * descriptions, and the sentence about how fast the voice model reads. The fixture builds on the
 * session controller fixture and adds a SpeechSynthesizer over a scripted engine. The controller's
 * spoken responses and the pane's preview go through that one synthesizer, so a preview can cut
 * into a session's reading. readings() lists every text the scripted engine was asked to read, in
 * order. Each pane is built over the fixture's preferences, so changes made through the pane or
 * stored elsewhere can be checked on both sides.
 */
#include "UI/VoiceSettings.h"

#include "Session/SessionControllerFixture.h"
#include "Speech/SpeechSynthesizer.h"
#include "Speech/VoiceCatalog.h"
#include "support/ScriptedSynthesisEngine.h"
#include "support/UIScreenshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

// A session controller (as the controller's own tests build it) beside a
// synthesizer over a scripted engine whose voice model is ready.
class VoiceSettingsTest : public SessionControllerTest {
protected:
    void SetUp() override
    {
        // The model is prepared before any test runs, so previews and responses can start reading
        // at once.
        QCoro::Task<> preparing = synthesizer.prepareModel();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Moves the fixture's scheduler on by 0.5 per poll until the model reports ready,
                // for at most 30000 ms.
                scheduler.advance(0.5);
                return synthesizer.modelState().isReady();
            },
            30000));
        // The controller reads responses through the same synthesizer.
        controller.speakResponse = [this](const QString &text, std::function<void()> completion) {
            synthesizer.speak(text, std::nullopt, std::move(completion));
        };
        controller.stopSpeaking = [this] { synthesizer.cancel(false); };
    }

    std::unique_ptr<VoiceSettings> makePane()
    {
        return std::make_unique<VoiceSettings>(preferences, synthesizer, VoiceCatalog::entries(), &controller);
    }

    // Puts the session into reading an echo aloud.
    void speakAResponse()
    {
        // Response reading must be switched on before the session starts, or the echo would not be
        // spoken.
        speakResponses = true;
        start(SessionMode::echo);
        echoAgain(QStringLiteral("You said a thing."));
    }

    void echoAgain(const QString &answer)
    {
        // One echo turn: a committed utterance, a scripted answer, an echo escalation and the end
        // of streaming. It ends with the controller speaking the answer.
        speech.commit(QStringLiteral("I keep going back and forth"));
        backend.enqueue(ScriptedChatBackend::answer({answer}));
        controller.escalate(EscalationKind::echo);
        finishStreaming();
        ASSERT_TRUE(controller.state().isSpeaking());
    }

    const QList<ScriptedSynthesizer::Reading> readings() const
    {
        QList<ScriptedSynthesizer::Reading> all;
        // The scripted engine keeps its readings by pointer, so each is copied out into a snapshot
        // list.
        for (const auto &reading : voices->synthesizer->readings)
            all.append(*reading);
        return all;
    }

    // Declared before synthesizer because members initialise in declaration order and the
    // synthesizer is built from this engine.
    std::shared_ptr<ScriptedSynthesisEngine> voices = std::make_shared<ScriptedSynthesisEngine>();
    // Voice models live in a models folder under the fixture's folder.
    SpeechSynthesizer synthesizer{voices, scheduler, folder.filePath(QStringLiteral("models"))};
};

} // namespace

TEST(VoiceSettingsText, SelectionAndDetail)
{
    const QList<VoiceCatalog::Entry> voices = VoiceCatalog::entries();
    // With no stored voice, the pane selects serena.
    EXPECT_EQ(VoiceSettings::selectedIdentifier(std::nullopt), QStringLiteral("serena"));
    EXPECT_EQ(VoiceSettings::selectedIdentifier(QStringLiteral("ryan")), QStringLiteral("ryan"));
    EXPECT_EQ(VoiceSettings::detail(voices, QStringLiteral("serena")),
              QStringLiteral("Warm, gentle young female voice."));
    EXPECT_EQ(VoiceSettings::detail(voices, QStringLiteral("uncle-fu")),
              QStringLiteral("Seasoned male voice with a low, mellow timbre."));
    // Matching is case-sensitive: a different case finds no entry and gives an empty detail.
    EXPECT_EQ(VoiceSettings::detail(voices, QStringLiteral("Serena")), QString()); // exact text only
    EXPECT_EQ(VoiceSettings::detail(voices, QStringLiteral("gone")), QString());
}

TEST(VoiceSettingsText, HowFastTheVoiceModelReadsOnThisComputer)
{
    EXPECT_EQ(VoiceSettings::paceText(std::nullopt), QString());
    // 1.64 s of computing per second of speech reads as slower, with the ratio rounded to 1.6. The
    // second value, 9.04, is the first-sound delay rounded to 9.0.
    EXPECT_EQ(VoiceSettings::paceText(SpeechPace{1.64, 9.04}),
              QStringLiteral("On this computer Qwen3-TTS reads slower than real time (1.6 s of computing per second "
                             "of speech): its first sound takes about 9.0 s."));
    EXPECT_EQ(
        VoiceSettings::paceText(SpeechPace{0.8, 1.31}),
        QStringLiteral("On this computer Qwen3-TTS reads faster than real time: its first sound takes about 1.3 s."));
}

TEST_F(VoiceSettingsTest, ThePaneSaysHowFastTheVoiceModelReadOnceItHasRead)
{
    preferences.setVoiceEngine(QStringLiteral("qwen3-tts"));
    auto pane = makePane();
    // No pace has been measured yet, so the label stays hidden.
    EXPECT_TRUE(pane->paceLabel()->isHidden());
    // The pace the scripted engine will report once its reading ends.
    voices->synthesizer->measuredPace = SpeechPace{2.68, 13.1};
    pane->previewButton()->click();
    ASSERT_FALSE(voices->synthesizer->readings.empty());
    // Ends the preview's reading by hand. The label appears only after the synthesizer has
    // stopped.
    voices->synthesizer->end(voices->synthesizer->readings.back());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !synthesizer.isSpeaking(); }, 30000));
    EXPECT_FALSE(pane->paceLabel()->isHidden());
    EXPECT_EQ(pane->paceLabel()->text(), VoiceSettings::paceText(SpeechPace{2.68, 13.1}));
    UIScreenshot::save(*pane, QStringLiteral("settings-voice-slower-than-real-time"));
}

TEST_F(VoiceSettingsTest, PickerAndSwitchWriteThePreferences)
{
    auto pane = makePane();
    // One entry per catalogue voice.
    ASSERT_EQ(pane->voicePicker()->count(), 9);
    EXPECT_EQ(pane->voicePicker()->currentData().toString(), QStringLiteral("serena"));
    EXPECT_EQ(pane->detailLabel()->text(), QStringLiteral("Warm, gentle young female voice."));
    EXPECT_TRUE(pane->stopButton()->isHidden());
    UIScreenshot::save(*pane, QStringLiteral("settings-voice"));

    pane->speakSwitch()->click();
    EXPECT_TRUE(preferences.speakResponses());
    const int ryan = pane->voicePicker()->findData(QStringLiteral("ryan"));
    pane->voicePicker()->setCurrentIndex(ryan);
    // setCurrentIndex alone does not emit activated in Qt, so the signal is emitted to stand for a
    // choice made by the user.
    emit pane->voicePicker()->activated(ryan);
    EXPECT_EQ(preferences.voiceIdentifier(), QStringLiteral("ryan"));
    EXPECT_EQ(pane->detailLabel()->text(), QStringLiteral("Dynamic male voice with strong rhythmic drive."));

    // A stored voice the list does not have: no selection, no detail.
    preferences.setVoiceIdentifier(QStringLiteral("retired-voice"));
    // An identifier missing from the list clears the selection rather than keeping the last one.
    EXPECT_EQ(pane->voicePicker()->currentIndex(), -1);
    EXPECT_EQ(pane->detailLabel()->text(), QString());
}

TEST_F(VoiceSettingsTest, TheEnginePickerOffersQwen3TtsBesideTheDefaultESpeakNG)
{
    auto pane = makePane();
    ASSERT_EQ(pane->enginePicker()->count(), 2);
    EXPECT_EQ(pane->enginePicker()->currentData().toString(), QStringLiteral("espeak"));
    // No engine is stored, yet the picker shows eSpeak NG as the default.
    EXPECT_FALSE(preferences.voiceEngine());

    const int qwen = pane->enginePicker()->findData(QStringLiteral("qwen3-tts"));
    ASSERT_GE(qwen, 0);
    pane->enginePicker()->setCurrentIndex(qwen);
    // As with the voice picker, activated is emitted by hand to stand for a user's choice.
    emit pane->enginePicker()->activated(qwen);
    EXPECT_EQ(preferences.voiceEngine(), QStringLiteral("qwen3-tts"));
    UIScreenshot::save(*pane, QStringLiteral("settings-voice-qwen3-tts"));

    // Stored elsewhere (another window), shown here.
    preferences.setVoiceEngine(QStringLiteral("espeak"));
    EXPECT_EQ(pane->enginePicker()->currentData().toString(), QStringLiteral("espeak"));
}

TEST_F(VoiceSettingsTest, PreviewSpeaksTheStoredVoiceAndStopEndsIt)
{
    auto pane = makePane();
    pane->previewButton()->click();
    ASSERT_EQ(readings().size(), 1);
    EXPECT_EQ(readings()[0].text, VoiceSettings::previewText);
    // None stored: the synthesizer is given none and picks its default.
    EXPECT_EQ(readings()[0].voice, QStringLiteral("serena"));
    // The stop button appears once the synthesizer reports speaking, which may take event-loop
    // turns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->stopButton()->isHidden(); }, 30000));
    UIScreenshot::save(*pane, QStringLiteral("settings-voice-previewing"));

    pane->stopButton()->click();
    // Stop cancels the reading at once and hides itself again.
    EXPECT_FALSE(synthesizer.isSpeaking());
    EXPECT_TRUE(pane->stopButton()->isHidden());

    // The preview reads the voice stored now, not the one stored when the pane was built.
    preferences.setVoiceIdentifier(QStringLiteral("aiden"));
    pane->previewButton()->click();
    ASSERT_EQ(readings().size(), 2);
    EXPECT_EQ(readings()[1].voice, QStringLiteral("aiden"));
}

TEST_F(VoiceSettingsTest, PreviewDuringASpokenResponseSkipsItThroughTheSession)
{
    speakAResponse();
    auto pane = makePane();
    pane->previewButton()->click();
    // The session listens again instead of waiting for a reading that was cut off.
    EXPECT_EQ(controller.state(), SessionControllerState::listening(SessionMode::echo));
    // The first reading is the echo answer and the second is the preview that replaced it.
    ASSERT_EQ(readings().size(), 2);
    EXPECT_EQ(readings()[1].text, VoiceSettings::previewText);
    EXPECT_TRUE(synthesizer.isSpeaking());

    // Stop during a spoken response does the same.
    pane->stopButton()->click();
    // The first stop ended the preview. A new echo is spoken so the second stop meets a session
    // response.
    echoAgain(QStringLiteral("Another echo."));
    pane->stopButton()->click();
    EXPECT_EQ(controller.state(), SessionControllerState::listening(SessionMode::echo));
    EXPECT_FALSE(synthesizer.isSpeaking());
}
