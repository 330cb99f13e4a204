// The popover clicked through every session state, offscreen, with a
// screenshot of each state.

#include "PopoverFixture.h"

#include "UI/ActiveSessionSection.h"
#include "UI/BackendStatusLine.h"
#include "UI/CaptureActivityLine.h"
#include "UI/MenuBarContent.h"
#include "UI/PlainButton.h"
#include "UI/ResponseCard.h"
#include "UI/StatusPill.h"
#include "UI/StreamingCard.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

namespace {

class MenuBarContentTest : public PopoverTest {
protected:
    MenuBarContentTest()
    {
        content.openWindow = [this](const QString &identifier) { opened << identifier; };
        content.quit = [this] { ++quits; };
    }

    // Lays the popover out at its width, as the tray window shows it.
    void layOut()
    {
        content.show();
        settle();
        content.adjustSize();
        content.resize(content.sizeHint().expandedTo(QSize(MenuBarContent::popoverWidth, 0)));
        content.adjustSize();
        settle();
    }

    void shoot(const QString &name)
    {
        layOut();
        UIScreenshot::save(content, QStringLiteral("popover-") + name);
    }

    bool shown(const QWidget *w) const { return w->isVisibleTo(&content); }

    ActiveSessionSection &active() { return *content.activeSection(); }

    MenuBarContent content{controller, preferences, capture, synthesizer};
    QStringList opened;
    int quits = 0;
};

} // namespace

TEST_F(MenuBarContentTest, idleShowsTheIdleSectionAndReturnStartsASession)
{
    content.show();
    layOut();
    EXPECT_TRUE(shown(content.idleSection()));
    EXPECT_FALSE(shown(content.activeSection()));
    EXPECT_FALSE(shown(active().stopButton()));
    EXPECT_EQ(content.statusPill()->text(), "IDLE");
    EXPECT_EQ(content.hotkeyHintLabel()->text(), "Hotkey: Ctrl+Alt+D");
    EXPECT_EQ(content.width(), 320);
    EXPECT_FALSE(shown(content.speechModelNoticeRow()));
    EXPECT_FALSE(shown(content.errorLabel()));
    EXPECT_FALSE(shown(content.toolCountLabel()));
    shoot("idle");

    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("ok")}));
    QTest::keyClick(&content, Qt::Key_Return);
    scheduler.runPending();
    settle();
    EXPECT_EQ(controller.state(), SessionControllerState::listening(SessionMode::silent));
    EXPECT_FALSE(shown(content.idleSection()));
    EXPECT_TRUE(shown(content.activeSection()));
    EXPECT_EQ(content.statusPill()->text(), "LISTENING");

    // While a session runs, Return no longer starts or stops anything.
    QTest::keyClick(&content, Qt::Key_Return);
    settle();
    EXPECT_EQ(controller.state(), SessionControllerState::listening(SessionMode::silent));
}

TEST_F(MenuBarContentTest, modeControlWritesThePreferenceAndTheDescriptionFollows)
{
    preferences.setSilenceBeforePauseSeconds(47.5);
    content.modeButton(SessionMode::echo)->click();
    EXPECT_EQ(preferences.defaultSessionMode(), SessionMode::echo);
    EXPECT_EQ(content.modeDescriptionLabel()->text(),
              "Paraphrases what you've said after a 48s pause, or on Ctrl+Alt+E.");
    shoot("idle-echo");
    content.modeButton(SessionMode::fullAssistant)->click();
    EXPECT_EQ(preferences.defaultSessionMode(), SessionMode::fullAssistant);
    EXPECT_TRUE(content.modeDescriptionLabel()->text().startsWith("Replies after a 1.5s pause"));
    // A change made elsewhere (the settings window) shows at once.
    preferences.setDefaultSessionMode(SessionMode::silent);
    EXPECT_TRUE(content.modeButton(SessionMode::silent)->isChecked());
    EXPECT_TRUE(content.modeDescriptionLabel()->text().startsWith("Transcribes only."));
}

TEST_F(MenuBarContentTest, noticeErrorAndToolCountAppearWithTheirConditions)
{
    capture.setRecognizerState(ModelState::preparing());
    EXPECT_TRUE(shown(content.speechModelNoticeRow()));
    EXPECT_EQ(content.speechModelNoticeLabel()->text(),
              "Preparing the speech model. The first run downloads about 574 MB.");
    shoot("model-downloading");
    capture.setModelPendingAudio(true);
    EXPECT_TRUE(content.speechModelNoticeLabel()->text().startsWith("Preparing the speech model — what you say"));
    shoot("model-holding-audio");
    EXPECT_FALSE(shown(content.speechModelRetryButton())) << "nothing to try again while it prepares";
    capture.setModelPendingAudio(false);

    // A failure shows as one: the model's name, the reason, and a way on.
    int preparations = 0;
    capture.prepareModel = [&] { ++preparations; };
    capture.setModelName("Whisper large-v3-turbo");
    capture.setRecognizerState(ModelState::failed("The model hub could not be reached: Connection refused"));
    EXPECT_TRUE(shown(content.speechModelNoticeRow()));
    EXPECT_EQ(content.speechModelNoticeLabel()->text(),
              "The speech model (Whisper large-v3-turbo) could not be loaded: The model hub could not be reached: "
              "Connection refused.");
    ASSERT_TRUE(shown(content.speechModelRetryButton()));
    shoot("model-failed");
    content.speechModelRetryButton()->click();
    EXPECT_EQ(preparations, 1);
    capture.setRecognizerState(ModelState::ready());
    EXPECT_FALSE(shown(content.speechModelNoticeRow()));

    // A refused start lands on the error line, which wraps inside the width.
    permissionGranted = false;
    controller.toggleSession();
    scheduler.runPending();
    settle();
    ASSERT_TRUE(controller.lastError());
    EXPECT_TRUE(shown(content.errorLabel()));
    EXPECT_EQ(content.errorLabel()->text(), *controller.lastError());
    EXPECT_EQ(content.errorLabel()->textFormat(), Qt::PlainText);
    layOut();
    EXPECT_LE(content.errorLabel()->width(), 320 - 28);
    EXPECT_GT(content.errorLabel()->height(), 2 * QFontMetrics(content.errorLabel()->font()).height());
    EXPECT_EQ(content.width(), 320);

    content.setToolCount(1);
    EXPECT_TRUE(shown(content.toolCountLabel()));
    EXPECT_EQ(content.toolCountLabel()->text(), "1 MCP tool ready");
    shoot("error-and-tools");
    content.setToolCount(0);
    EXPECT_FALSE(shown(content.toolCountLabel()));
}

TEST_F(MenuBarContentTest, footerOpensWindowsAndCtrlQQuits)
{
    content.show();
    content.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&content, 30000));
    content.historyButton()->click();
    content.settingsButton()->click();
    EXPECT_EQ(opened, (QStringList{"history", "settings"}));
    QTest::keyClick(&content, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    content.quitButton()->click();
    EXPECT_EQ(quits, 2);
}

TEST_F(MenuBarContentTest, walksListeningEscalatingSpeakingAndBackByItsButtons)
{
    speakResponses = true;
    start();
    settle();
    EXPECT_EQ(active().transcriptLabel()->text(), "Nothing transcribed yet — start talking.");
    EXPECT_FALSE(active().copyButton()->isEnabled());
    EXPECT_FALSE(shown(active().streamingCard()));
    EXPECT_FALSE(shown(active().responseCard()));
    EXPECT_FALSE(shown(active().thinkingRow()));
    EXPECT_FALSE(shown(active().speakingRow()));
    EXPECT_FALSE(shown(active().pausedLabel()));
    EXPECT_FALSE(shown(active().backendLine())) << "reachable takes no room";
    shoot("listening-empty");

    speech.commit("I keep going back and forth on the offer");
    speech.hear("  and the move\n");
    capture.setHearingSpeech(true);
    settle();
    EXPECT_EQ(active().transcriptLabel()->text(), "I keep going back and forth on the offer and the move");
    EXPECT_TRUE(active().copyButton()->isEnabled());
    EXPECT_EQ(active().activityLine()->shownText(), "Listening…");
    EXPECT_EQ(active().activityLine()->height(), 16);
    shoot("listening-hearing");
    capture.setHearingSpeech(false);

    // Echo: thinking until the first piece streams.
    backend.setPacing(&scheduler, 1);
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("You keep "), QStringLiteral("coming back to it.")}));
    active().echoButton()->click();
    EXPECT_EQ(controller.state(), SessionControllerState::escalating(EscalationKind::echo));
    settle();
    EXPECT_TRUE(shown(active().thinkingRow()));
    EXPECT_FALSE(active().echoButton()->isEnabled());
    EXPECT_FALSE(active().assistButton()->isEnabled());
    EXPECT_EQ(content.statusPill()->text(), "THINKING");
    shoot("thinking");
    scheduler.advance(1);
    settle();
    EXPECT_TRUE(shown(active().streamingCard()));
    EXPECT_FALSE(shown(active().thinkingRow()));
    EXPECT_EQ(active().streamingCard()->text(), "You keep ");
    shoot("streaming");

    // The answer is read aloud: speaking row with Skip, Echo and Assist enabled.
    finishStreaming();
    settle();
    ASSERT_EQ(controller.state(), SessionControllerState::speaking());
    EXPECT_TRUE(synthesizer.isSpeaking());
    EXPECT_TRUE(shown(active().speakingRow()));
    EXPECT_TRUE(shown(active().responseCard()));
    EXPECT_TRUE(active().echoButton()->isEnabled());
    EXPECT_EQ(active().responseCard()->readAloudButton()->accessibleName(), "Stop reading");
    EXPECT_EQ(content.statusPill()->text(), "SPEAKING");
    shoot("speaking");

    active().skipButton()->click();
    settle();
    EXPECT_EQ(controller.state(), SessionControllerState::listening(SessionMode::silent));
    EXPECT_FALSE(speech.isMuted());
    EXPECT_FALSE(shown(active().speakingRow()));
    EXPECT_TRUE(shown(active().responseCard()));
    shoot("listening-with-response");

    // Asking again keeps the previous card up while nothing has streamed.
    askForEcho({QStringLiteral("Second answer.")});
    settle();
    EXPECT_TRUE(shown(active().thinkingRow()));
    EXPECT_TRUE(shown(active().responseCard()));
    EXPECT_EQ(active().responseCard()->response().text, "You keep coming back to it.");
    shoot("thinking-with-previous-response");
    finishStreaming();
    synthesizer.cancel(false);
    settle();

    active().stopButton()->click();
    speech.deliverPending();
    scheduler.runPending();
    settle();
    EXPECT_EQ(controller.state(), SessionControllerState::idle());
    EXPECT_TRUE(shown(content.idleSection()));
}

TEST_F(MenuBarContentTest, pausedLabelBackendLinesAndActivityShowInAnyState)
{
    speakResponses = true;
    start(SessionMode::echo);
    speech.commit("thinking out loud");
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("You are thinking out loud.")}));
    speech.setPaused(true); // asks for an echo in echo mode
    settle();
    finishStreaming();
    settle();
    ASSERT_EQ(controller.state(), SessionControllerState::speaking());
    ASSERT_TRUE(controller.isPausedForSilence());
    EXPECT_TRUE(shown(active().pausedLabel()));
    EXPECT_TRUE(shown(active().speakingRow()));
    shoot("paused-while-speaking");
    active().skipButton()->click();
    settle();
    EXPECT_EQ(content.statusPill()->text(), "PAUSED");
    shoot("paused");

    capture.setTranscribing(true);
    capture.setHearingSpeech(true);
    EXPECT_EQ(active().activityLine()->shownText(), "Transcribing…");
    shoot("transcribing");
}

TEST_F(MenuBarContentTest, backendStatesAsTheSectionShowsThem)
{
    // The pre-flight check stays open while the backend has not answered.
    backend.setPacing(&scheduler, 5);
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("ok")}));
    QCoro::waitFor(controller.startSession());
    settle();
    ASSERT_EQ(controller.backendReachability().kind(), BackendReachability::Kind::checking);
    EXPECT_TRUE(shown(active().backendLine()));
    EXPECT_EQ(active().backendLine()->shownText(), "Checking backend…");
    shoot("backend-checking");
    stop();

    backendAvailable = false;
    backend.setPacing(nullptr, 0);
    start();
    settle();
    ASSERT_EQ(controller.backendReachability().kind(), BackendReachability::Kind::unreachable);
    EXPECT_TRUE(shown(active().backendLine()));
    EXPECT_EQ(active().backendLine()->toolTip(), BackendStatusLine::unreachableTooltip());
    EXPECT_EQ(active().backendLine()->shownText(), controller.backendReachability().message());
    shoot("backend-unreachable");
}

TEST_F(MenuBarContentTest, copyButtonCopiesTheSessionAndKeepsItsCheckmarkIntoTheNextSession)
{
    start();
    speech.hear("  hello\n");
    settle();
    EXPECT_EQ(active().transcriptLabel()->text(), "hello");
    ASSERT_TRUE(active().copyButton()->isEnabled());
    const QImage before = active().copyButton()->icon().pixmap(14).toImage();
    active().copyButton()->click();
    EXPECT_TRUE(active().copiedTranscript());
    const QString copied = QApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith("# Ponderly session")) << copied.toStdString();
    EXPECT_TRUE(copied.contains("hello"));
    EXPECT_NE(active().copyButton()->icon().pixmap(14).toImage(), before);
    shoot("copied");

    stop();
    start();
    settle();
    EXPECT_TRUE(active().copiedTranscript()) << "the checkmark stays into the next session";
    EXPECT_FALSE(active().copyButton()->isEnabled());
}

TEST_F(MenuBarContentTest, transcriptBoxKeepsItsHeightAndScrollPosition)
{
    start();
    for (int i = 0; i < 30; ++i)
        speech.commit(QStringLiteral("Sentence number %1 of a long stretch of thinking out loud.").arg(i));
    layOut();
    QScrollArea *scroll = active().transcriptScroll();
    EXPECT_EQ(scroll->height(), 120);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0) << "opens at the top";
    scroll->verticalScrollBar()->setValue(40);
    speech.commit("One more.");
    layOut();
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 40) << "never scrolls by itself";
    EXPECT_EQ(scroll->height(), 120);
    shoot("long-transcript");
}
