// The popover clicked through every session state, offscreen, with a
// screenshot of each state.

#include "PopoverFixture.h"

#include "ModelPreparation/DownloadRetries.h"
#include "Platform/EngineError.h"
#include "Platform/RecognizerEngine.h"
#include "Speech/SpeechCapture.h"
#include "Speech/SpeechRecognizer.h"
#include "support/FakeAudioInput.h"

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
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QThreadPool>
#include <QToolButton>

#include <atomic>

namespace {

// Fixture that builds one popover on the PopoverTest objects and records what its callbacks ask
// for. Tests read `opened` and `quits` to see which windows the footer asked for and how often it
// asked to quit.
class MenuBarContentTest : public PopoverTest {
protected:
    MenuBarContentTest()
    {
        // Each window the popover asks to open is appended in order, so a test can compare the
        // whole sequence, such as history then settings.
        content.openWindow = [this](const QString &identifier) { opened << identifier; };
        // Counts every quit request, whether it comes from the shortcut or from the button.
        content.quit = [this] { ++quits; };
    }

    // Lays the popover out at its width, as the tray window shows it.
    void layOut()
    {
        // Showing first gives the widget a real layout to measure before the size hint is taken.
        content.show();
        settle();
        content.adjustSize();
        // Takes the larger of the hint and popoverWidth on each axis. Zero never wins the height,
        // so the height stays the hint's: a hint 280 wide becomes popoverWidth wide, which the
        // tests expect to be 320.
        content.resize(content.sizeHint().expandedTo(QSize(MenuBarContent::popoverWidth, 0)));
        // Fits again after the width is fixed, so the height can follow text that wraps
        // differently at the new width.
        content.adjustSize();
        settle();
    }

    void shoot(const QString &name)
    {
        // Every screenshot is taken at the tray width, after pending layout has settled, so it
        // shows the popover as the tray does.
        layOut();
        UIScreenshot::save(content, QStringLiteral("popover-") + name);
    }

    // Visibility relative to the popover, so the answer does not depend on whether the popover's
    // own window is on screen.
    bool shown(const QWidget *w) const { return w->isVisibleTo(&content); }

    // Dereferences without a check, so it assumes the popover always has an active section, even
    // while it is hidden in the idle state.
    ActiveSessionSection &active() { return *content.activeSection(); }

    // Declared in the derived class, so it is built after the PopoverTest base and its controller,
    // preferences, capture and synthesizer already exist.
    MenuBarContent content{controller, preferences, capture, synthesizer};
    QStringList opened;
    int quits = 0;
};

// A speech engine that fails while offline, and otherwise learns its size
// from the source's listing, then holds its download until let go.
class ListingEngine final : public RecognizerEngine {
public:
    // The variant and display name are fixed, so the popover's notices are predictable.
    QString defaultVariant() const override { return QStringLiteral("test"); }
    QString displayName() const override { return QStringLiteral("Test speech model"); }
    // Reports 574,000,000 bytes until a download has set `listed`, then the listed figure. The
    // notice reads "574 MB" before the listing and "8 MB" after it.
    qint64 modelSizeBytes() const override { return listed ? listed.load() : 574'000'000; }
    // Checked in order. While offline it throws a permanent error. Otherwise, if unreachable is
    // set, it throws a plain error once. Otherwise it records the size, reports progress and
    // blocks.
    QString download(const QString &, const QString &base, const ProgressHandler &progress) override
    {
        // The permanent kind makes the first preparation end as failed, which is what shows the
        // retry button.
        if (offline)
            throw EngineError(QStringLiteral("The model hub has no such repository (HTTP 404)."),
                              EngineError::Persistence::permanent);
        // exchange clears the flag as it reads it, so exactly one attempt fails this way and the
        // next one gets through to the listing.
        if (unreachable.exchange(false))
            throw EngineError(QStringLiteral("The model hub could not be reached: Connection refused."));
        // Set before the progress report, so the size the engine gives and the one carried in the
        // report agree.
        listed = 8'000'000;
        progress({0.1, 0, 1, listed});
        // Blocks the thread running the download until the test releases `held`. The tests release
        // it, then wait for the global thread pool, so no download outlives the engine.
        held.acquire();
        return base;
    }
    // Always throws, so preparation never becomes ready. The tests only look at the preparing and
    // failed notices.
    std::shared_ptr<Recognizer> load(const QString &, const QString &) override
    {
        throw EngineError(QStringLiteral("The test ends here."));
    }

    // Starts true, so a fresh engine's first preparation fails for good.
    std::atomic_bool offline{true};
    std::atomic_bool unreachable{false}; // the next download fails as a network would
    // Atomic because the download thread writes it while the UI thread reads it through
    // modelSizeBytes.
    std::atomic<qint64> listed{0};
    // Starts with no permits, so acquire waits until release.
    QSemaphore held;
};

} // namespace

// "Try again" after the speech model failed: the popover says it is being
// prepared again, as onboarding does, not that it could not be loaded; and
// the size it names is the one the source listed.
TEST_F(PopoverTest, aRetriedSpeechModelShowsAsBeingPreparedAgainWithItsListedSize)
{
    // Shared with the recognizer, so the test can flip the engine's flags while the capture owns
    // the recognizer.
    auto engine = std::make_shared<ListingEngine>();
    SpeechCapture speechCapture(std::make_unique<SpeechRecognizer>(engine, scheduler, folder.filePath("speech")),
                                std::make_unique<FakeAudioInput>(), scheduler);
    CaptureStatus status(speechCapture);
    MenuBarContent popover(controller, preferences, status, synthesizer);
    const auto notice = [&] { return popover.speechModelNoticeLabel()->text(); };

    // The offline engine throws its permanent error, so this preparation ends as failed without
    // retrying.
    QCoro::waitFor(speechCapture.prepareModel());
    ASSERT_TRUE(speechCapture.modelState().isFailed());
    EXPECT_TRUE(notice().contains("could not be loaded")) << notice().toStdString();
    ASSERT_TRUE(popover.speechModelRetryButton()->isVisibleTo(&popover));

    // Brought online before the click, so the retried preparation reaches the listing and then
    // blocks on `held`.
    engine->offline = false;
    popover.speechModelRetryButton()->click();
    // Depending on timing the notice names 574 MB or 8 MB. The prefix check accepts either, and
    // the exact text is checked once the listing is in.
    settle();
    // The listing may already be in, with its size: either way a preparation.
    EXPECT_TRUE(notice().startsWith("Preparing the speech model. The first run downloads about "))
        << notice().toStdString();
    EXPECT_FALSE(popover.speechModelRetryButton()->isVisibleTo(&popover)) << "nothing to try again while it prepares";
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice().contains("8 MB"); }, 30000)) << notice().toStdString();
    EXPECT_EQ(notice(), "Preparing the speech model. The first run downloads about 8 MB.");
    // This popover is not the fixture's, so it is sized here before its screenshot.
    popover.resize(MenuBarContent::popoverWidth, popover.sizeHint().height());
    UIScreenshot::save(popover, QStringLiteral("popover-speech-model-retried"));
    // Release first and then wait for the pool, so the blocked download returns and load throws
    // before the test's objects go away.
    engine->held.release();
    QThreadPool::globalInstance()->waitForDone();
    settle();
}

// A speech model waiting to retry reads as a retry, with its attempt and
// countdown, as onboarding reads it; the next attempt as a preparation.
TEST_F(PopoverTest, aSpeechModelWaitingToRetryReadsAsARetryWithItsCountdown)
{
    auto engine = std::make_shared<ListingEngine>();
    // Online but unreachable once: the first attempt fails in a way that is retried, and the
    // second attempt lists its size.
    engine->offline = false;
    engine->unreachable = true;
    SpeechCapture speechCapture(std::make_unique<SpeechRecognizer>(engine, scheduler, folder.filePath("speech")),
                                std::make_unique<FakeAudioInput>(), scheduler);
    CaptureStatus status(speechCapture);
    MenuBarContent popover(controller, preferences, status, synthesizer);
    const auto notice = [&] { return popover.speechModelNoticeLabel()->text(); };

    // Held as a task rather than awaited, so the test can inspect the notice during the retry wait
    // and await the preparation at the end.
    QCoro::Task<> preparing = speechCapture.prepareModel();
    // The wait runs on the virtual clock: it lasts until the test moves it on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice().contains("Retrying"); }, 30000)) << notice().toStdString();
    // The countdown may read 1 or 2 seconds depending on when the label is read, so the pattern
    // accepts either.
    const QRegularExpression retry(
        QStringLiteral("^Preparing the speech model\\. Attempt 1 of 4 failed: The model hub "
                       "could not be reached: Connection refused\\. Retrying in [12] s\\.$"));
    EXPECT_TRUE(retry.match(notice()).hasMatch()) << notice().toStdString();
    EXPECT_FALSE(popover.speechModelRetryButton()->isVisibleTo(&popover)) << "it is trying again by itself";
    popover.resize(MenuBarContent::popoverWidth, popover.sizeHint().height());
    UIScreenshot::save(popover, QStringLiteral("popover-speech-model-retrying"));

    // Moves the virtual clock past the first wait. The second attempt finds `unreachable` cleared,
    // so it lists 8 MB and blocks.
    scheduler.advance(downloadRetryWait(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice().contains("8 MB"); }, 30000)) << notice().toStdString();
    EXPECT_EQ(notice(), "Preparing the speech model. The first run downloads about 8 MB.");
    engine->held.release();
    // Awaits the preparation, which ends once the released download returns and load throws.
    QCoro::waitFor(std::move(preparing));
    settle();
}

TEST_F(MenuBarContentTest, idleShowsTheIdleSectionAndReturnStartsASession)
{
    content.show();
    // layOut shows the popover too, and gives it the width the width check below expects.
    layOut();
    EXPECT_TRUE(shown(content.idleSection()));
    EXPECT_FALSE(shown(content.activeSection()));
    EXPECT_FALSE(shown(active().stopButton()));
    EXPECT_EQ(content.statusPill()->text(), "IDLE");
    EXPECT_EQ(content.hotkeyHintLabel()->text(), "Hotkey: Ctrl+Alt+D");
    // The tray width, checked after layOut has widened the popover to popoverWidth.
    EXPECT_EQ(content.width(), 320);
    EXPECT_FALSE(shown(content.speechModelNoticeRow()));
    EXPECT_FALSE(shown(content.errorLabel()));
    EXPECT_FALSE(shown(content.toolCountLabel()));
    shoot("idle");

    // Starting a session asks the backend once, as the pre-flight check, so an answer is queued
    // for that request.
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("ok")}));
    QTest::keyClick(&content, Qt::Key_Return);
    // Runs the work the start scheduled, so the controller reaches listening before its state is
    // checked.
    scheduler.runPending();
    settle();
    // A session started with Return uses the default mode, silent here.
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
    // The echo description takes this preference: 47.5 s is shown as "48s".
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
    // The capture here is the fixture's fake, so this text comes from the recognizer state the
    // test sets.
    capture.setRecognizerState(ModelState::preparing());
    EXPECT_TRUE(shown(content.speechModelNoticeRow()));
    EXPECT_EQ(content.speechModelNoticeLabel()->text(),
              "Preparing the speech model. The first run downloads about 574 MB.");
    shoot("model-downloading");
    // Audio held while the model prepares changes the notice's wording.
    capture.setModelPendingAudio(true);
    EXPECT_TRUE(content.speechModelNoticeLabel()->text().startsWith("Preparing the speech model — what you say"));
    shoot("model-holding-audio");
    EXPECT_FALSE(shown(content.speechModelRetryButton())) << "nothing to try again while it prepares";
    capture.setModelPendingAudio(false);

    // A failure shows as one: the model's name, the reason, and a way on.
    int preparations = 0;
    // The retry button calls this hook on the capture, and the test counts the calls.
    capture.prepareModel = [&] { ++preparations; };
    capture.setModelName("Whisper large-v3-turbo");
    // The notice joins the model's name and this reason, and ends it with a full stop.
    capture.setRecognizerState(ModelState::failed("The model hub could not be reached: Connection refused"));
    EXPECT_TRUE(shown(content.speechModelNoticeRow()));
    EXPECT_EQ(content.speechModelNoticeLabel()->text(),
              "The speech model (Whisper large-v3-turbo) could not be loaded: The model hub could not be reached: "
              "Connection refused.");
    ASSERT_TRUE(shown(content.speechModelRetryButton()));
    shoot("model-failed");
    content.speechModelRetryButton()->click();
    EXPECT_EQ(preparations, 1);
    // A ready model hides the whole notice row, including its retry button.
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
    // Plain text, so an error message is never read as rich text.
    EXPECT_EQ(content.errorLabel()->textFormat(), Qt::PlainText);
    layOut();
    // 28 pixels narrower than the 320-pixel popover. Together with the next check, this shows the
    // long error wraps instead of widening the popover.
    EXPECT_LE(content.errorLabel()->width(), 320 - 28);
    // Taller than two lines of its font, so it has wrapped onto at least three.
    EXPECT_GT(content.errorLabel()->height(), 2 * QFontMetrics(content.errorLabel()->font()).height());
    EXPECT_EQ(content.width(), 320);

    // One tool gives the singular wording. A count of zero hides the label, as checked below.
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
    // The Ctrl+Q shortcut is sent to the window, so the test waits until it is active before
    // sending it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&content, 30000));
    content.historyButton()->click();
    content.settingsButton()->click();
    // The two footer buttons ask for their windows by these identifiers, in click order.
    EXPECT_EQ(opened, (QStringList{"history", "settings"}));
    QTest::keyClick(&content, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    content.quitButton()->click();
    EXPECT_EQ(quits, 2);
}

TEST_F(MenuBarContentTest, walksListeningEscalatingSpeakingAndBackByItsButtons)
{
    // Responses are read aloud, so a finished answer puts the controller in the speaking state.
    speakResponses = true;
    start();
    settle();
    EXPECT_EQ(active().transcriptLabel()->text(), "Nothing transcribed yet — start talking.");
    // Nothing to copy while the transcript is empty.
    EXPECT_FALSE(active().copyButton()->isEnabled());
    EXPECT_FALSE(shown(active().streamingCard()));
    EXPECT_FALSE(shown(active().responseCard()));
    EXPECT_FALSE(shown(active().thinkingRow()));
    EXPECT_FALSE(shown(active().speakingRow()));
    EXPECT_FALSE(shown(active().pausedLabel()));
    // A reachable backend draws no status line at all.
    EXPECT_FALSE(shown(active().backendLine())) << "reachable takes no room";
    shoot("listening-empty");

    speech.commit("I keep going back and forth on the offer");
    // The heard text's surrounding spaces and newline are trimmed, and it is joined to the
    // committed text with one space.
    speech.hear("  and the move\n");
    capture.setHearingSpeech(true);
    settle();
    EXPECT_EQ(active().transcriptLabel()->text(), "I keep going back and forth on the offer and the move");
    EXPECT_TRUE(active().copyButton()->isEnabled());
    EXPECT_EQ(active().activityLine()->shownText(), "Listening…");
    // The activity line keeps a fixed 16-pixel height, so the popover does not jump as its text
    // changes.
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
    // Both escalation buttons stay disabled while an escalation runs.
    EXPECT_FALSE(active().echoButton()->isEnabled());
    EXPECT_FALSE(active().assistButton()->isEnabled());
    EXPECT_EQ(content.statusPill()->text(), "THINKING");
    shoot("thinking");
    // One tick releases the first piece, which replaces the thinking row with the streaming card.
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

    // Skip stops the speech and returns to listening, with the microphone no longer muted.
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
    // Ends the second reading aloud, so the stop below starts from listening.
    synthesizer.cancel(false);
    settle();

    active().stopButton()->click();
    // Stopping waits on the speech input: delivering what it held and running the scheduler lets
    // the controller reach idle.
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
    // The pause makes the controller ask for an echo, and the answer queued above is read aloud.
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
    // With speech skipped, the pause the session still holds is what the pill shows.
    EXPECT_EQ(content.statusPill()->text(), "PAUSED");
    shoot("paused");

    capture.setTranscribing(true);
    capture.setHearingSpeech(true);
    // Transcribing wins over hearing speech when both are set.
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
    // Stop ends this session before the next start.
    stop();

    backendAvailable = false;
    // The pacing is cleared so the next check answers at once, now as unreachable.
    backend.setPacing(nullptr, 0);
    start();
    settle();
    ASSERT_EQ(controller.backendReachability().kind(), BackendReachability::Kind::unreachable);
    EXPECT_TRUE(shown(active().backendLine()));
    EXPECT_EQ(active().backendLine()->toolTip(), BackendStatusLine::unreachableTooltip());
    // The line shows the reachability message itself, with a fixed tooltip.
    EXPECT_EQ(active().backendLine()->shownText(), controller.backendReachability().message());
    shoot("backend-unreachable");
}

// The backend line as a slow first download goes on under a running
// session: its figures, a retry counted down, a failure whose reason is
// far longer than the line's three lines, and nothing once the model answers.
TEST_F(MenuBarContentTest, backendLineFollowsTheModelAndItsWayOnStaysInView)
{
    const QString model = QStringLiteral("The language model (Qwen3.5-4B) ");
    // The second field is the failed flag. Only failures offer a retry button, which the loop
    // checks.
    const auto downloading = [&](const QString &figures) {
        return BackendUnavailability{model + "is still downloading (" + figures
                                         + "). Echo and Assist answer once it "
                                           "is ready.",
                                     false};
    };
    const auto waiting = [&](int seconds) {
        return BackendUnavailability{
            model
                + QStringLiteral("is still downloading. Attempt 1 of 4 failed: The model hub could not be reached: "
                                 "Connection refused. Retrying in %1 s.")
                      .arg(seconds),
            false};
    };
    // A hub's whole answer, as long as a server may make it.
    const QString reason =
        QStringLiteral(
            "The model hub does not have the repository unsloth/Qwen3.5-4B-GGUF at revision main (HTTP 404). ")
        + QStringList(12, QStringLiteral("Repository not found or access denied.")).join(' ');
    const BackendUnavailability failed{model + "could not be loaded: " + reason, true};
    const BackendUnavailability waitingLong{
        model + "is still downloading. Attempt 2 of 4 failed: " + reason + " Retrying in 4 s.", false};

    backend.setUnavailability(downloading("8% · 24.6 MB"));
    // The pre-flight check answers with the model unavailable, so the session starts with the line
    // showing.
    backend.enqueue(ScriptedChatBackend::failure(ChatBackendError::modelUnavailable(downloading("8%").text)));
    QCoro::waitFor(controller.startSession(SessionMode::echo));
    settle();
    BackendStatusLine *line = active().backendLine();
    EXPECT_TRUE(shown(line));
    shoot("backend-downloading");
    // simplified turns the line breaks the line inserts into spaces, so the drawn text compares
    // with the one-line message.
    EXPECT_EQ(line->shownText().simplified().toStdString(), downloading("8% · 24.6 MB").text.toStdString());

    // A step with no screenshot name is only laid out.
    const struct {
        BackendUnavailability unavailability;
        const char *screenshot;
    } steps[] = {{downloading("29% · 96.1 MB · 12.4 MB/s · 4 min left"), nullptr},
                 {waiting(2), "backend-retrying"},
                 {waiting(1), nullptr},
                 {waitingLong, "backend-retrying-long-reason"},
                 {failed, "backend-failed-long-reason"}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.unavailability.text.toStdString());
        backend.setUnavailability(step.unavailability);
        // Makes the controller read the backend's unavailability again. Without this call the line
        // would keep the previous step's text.
        controller.backendStatusChanged();
        if (step.screenshot)
            shoot(step.screenshot);
        else
            layOut();
        ASSERT_TRUE(shown(line));
        const QString drawn = line->shownText();
        // At most maximumLines lines, counted as one more than the line breaks.
        EXPECT_LE(drawn.count('\n'), BackendStatusLine::maximumLines - 1);
        // Only text drawn without an ellipsis must be whole. A cut text is checked by its ending
        // instead.
        if (!drawn.contains(QStringLiteral("…"))) {
            EXPECT_EQ(drawn.simplified().toStdString(), step.unavailability.text.toStdString());
        }
        // What happens next (a retry's countdown) is never cut off.
        if (!step.unavailability.failed) {
            // section(". ", -1) takes the last sentence. For waiting(2) that is "Retrying in 2
            // s.", which must close the drawn text even when the reason before it is cut.
            EXPECT_TRUE(drawn.simplified().endsWith(step.unavailability.text.section(QStringLiteral(". "), -1)))
                << drawn.toStdString();
        }
        // The retry button shows exactly for failures.
        EXPECT_EQ(shown(line->retryButton()), step.unavailability.failed);
    }

    // The reason is cut; the way on is whole, below it, inside the popover.
    const QString drawn = line->shownText();
    // The last step was the long failure, so its reason is drawn cut, ending in the ellipsis.
    EXPECT_TRUE(drawn.endsWith(QStringLiteral("…"))) << drawn.toStdString();
    EXPECT_TRUE(failed.text.startsWith(drawn.section('\n', 0, 0)));
    PlainButton *retry = line->retryButton();
    EXPECT_EQ(retry->text(), "Try again");
    // The button's rectangle in popover coordinates, so it can be tested against the popover's own
    // rectangle.
    const QRect button(retry->mapTo(&content, QPoint(0, 0)), retry->size());
    EXPECT_TRUE(content.rect().contains(button)) << "the button lies inside the popover";
    EXPECT_GE(button.width(), retry->sizeHint().width()) << "drawn whole";
    const int before = backend.prepareCount();
    retry->click();
    settle();
    // One click asks the backend for exactly one more preparation.
    EXPECT_EQ(backend.prepareCount(), before + 1);

    // Ready: checked once more, then the line is gone.
    backend.setUnavailability(std::nullopt);
    // Becoming available triggers one more check, and this answer lets it succeed.
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("ok")}));
    controller.backendStatusChanged();
    scheduler.runPending();
    settle();
    EXPECT_FALSE(shown(line));
    shoot("backend-ready");

    // With no session, in echo mode, the failure stays said, with its way on.
    preferences.setDefaultSessionMode(SessionMode::echo);
    backend.setUnavailability(failed);
    controller.backendStatusChanged();
    stop();
    settle();
    ASSERT_TRUE(controller.state().isIdle());
    BackendStatusLine *idleLine = content.idleBackendLine();
    EXPECT_TRUE(shown(idleLine));
    EXPECT_TRUE(shown(idleLine->retryButton()));
    EXPECT_TRUE(failed.text.startsWith(idleLine->shownText().section('\n', 0, 0)));
    shoot("idle-backend-failed");

    // "Try again" there: the retry is said as it goes, never a blank line
    // that would read as success, until the model fails again.
    idleLine->retryButton()->click();
    settle();
    // Each step of the retry keeps the line up with its full text and no retry button, so an empty
    // line never stands for success.
    for (const BackendUnavailability &going : {downloading("3%"), waiting(2)}) {
        backend.setUnavailability(going);
        controller.backendStatusChanged();
        settle();
        EXPECT_TRUE(shown(idleLine)) << going.text.toStdString();
        EXPECT_FALSE(shown(idleLine->retryButton()));
        EXPECT_EQ(idleLine->shownText().simplified().toStdString(), going.text.toStdString());
    }
    shoot("idle-backend-retrying");
    backend.setUnavailability(failed);
    controller.backendStatusChanged();
    settle();
    EXPECT_TRUE(shown(idleLine->retryButton()));
    content.modeButton(SessionMode::silent)->click();
    settle();
    // A mode that needs no model hides the idle backend line.
    EXPECT_FALSE(shown(idleLine)) << "silent mode needs no model";
}

TEST_F(MenuBarContentTest, copyButtonCopiesTheSessionAndKeepsItsCheckmarkIntoTheNextSession)
{
    start();
    // Only heard text, trimmed of its spaces and newline.
    speech.hear("  hello\n");
    settle();
    EXPECT_EQ(active().transcriptLabel()->text(), "hello");
    ASSERT_TRUE(active().copyButton()->isEnabled());
    // The icon before the click, compared below to show that it changed to the checkmark.
    const QImage before = active().copyButton()->icon().pixmap(14).toImage();
    active().copyButton()->click();
    EXPECT_TRUE(active().copiedTranscript());
    const QString copied = QApplication::clipboard()->text();
    // The copy is the whole session under a heading, not only the transcript label's text.
    EXPECT_TRUE(copied.startsWith("# Ponderly session")) << copied.toStdString();
    EXPECT_TRUE(copied.contains("hello"));
    EXPECT_NE(active().copyButton()->icon().pixmap(14).toImage(), before);
    shoot("copied");

    stop();
    start();
    settle();
    EXPECT_TRUE(active().copiedTranscript()) << "the checkmark stays into the next session";
    // The new session's transcript is empty, so copying is disabled even though the checkmark
    // stays.
    EXPECT_FALSE(active().copyButton()->isEnabled());
}

TEST_F(MenuBarContentTest, transcriptBoxKeepsItsHeightAndScrollPosition)
{
    start();
    // Thirty sentences overflow the fixed-height box, so it must scroll.
    for (int i = 0; i < 30; ++i)
        speech.commit(QStringLiteral("Sentence number %1 of a long stretch of thinking out loud.").arg(i));
    layOut();
    QScrollArea *scroll = active().transcriptScroll();
    EXPECT_EQ(scroll->height(), 120);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0) << "opens at the top";
    // A position chosen by hand, which later text must not move.
    scroll->verticalScrollBar()->setValue(40);
    speech.commit("One more.");
    layOut();
    // New text arriving leaves the scroll position where the person put it.
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 40) << "never scrolls by itself";
    EXPECT_EQ(scroll->height(), 120);
    shoot("long-transcript");
}
