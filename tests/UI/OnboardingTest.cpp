#include "PopoverFixture.h"

#include "Hotkeys/HotkeyCommands.h"
#include "Hotkeys/HotkeyManager.h"
#include "Platform/CustomKeybindings.h"
#include "Platform/UnavailableGlobalShortcuts.h"
#include "Speech/SpeechCapture.h"
#include "UI/ActivityIndicator.h"
#include "UI/ModelRow.h"
#include "UI/ModelStatus.h"
#include "UI/OnboardingView.h"
#include "UI/OnboardingWindow.h"
#include "UI/PlainButton.h"
#include "UI/WindowActivation.h"

#include "support/FakeAudioInput.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {

using Status = Permissions::Status;

// A recognizer engine whose download hands back the base path it is given and whose load yields a
// recognizer that transcribes nothing, so a capture built on it finishes preparing without files
// or network.
class ReadyRecognizerEngine final : public RecognizerEngine {
public:
    class Silent final : public Recognizer {
        QStringList transcribe(const std::vector<float> &) override { return {}; }
    };
    QString defaultVariant() const override { return QStringLiteral("test"); }
    QString displayName() const override { return QStringLiteral("Test speech model"); }
    qint64 modelSizeBytes() const override { return 0; }
    // Returns the base directory unchanged and never reports progress, so preparation goes
    // straight from download to load.
    QString download(const QString &, const QString &base, const ProgressHandler &) override { return base; }
    std::shared_ptr<Recognizer> load(const QString &, const QString &) override { return std::make_shared<Silent>(); }
};

// A permission prompt the test answers.
struct Prompt {
    // Read by the view through MicrophoneAccess::status; tests set it before building a view to
    // start from that answer.
    Status status = Status::notDetermined;
    // What a request turns status into once the gate lets it through.
    Status answer = Status::granted;
    // Closing it holds a request in progress so the test can look at the view while it waits;
    // opening it lets the request finish.
    ManualGate gate;
    int requests = 0;
    int privacyOpened = 0;

    // The lambdas capture this, so the Prompt must outlive every view built from the returned
    // access; the fixture's member order keeps that true for makeView.
    MicrophoneAccess access()
    {
        MicrophoneAccess m;
        m.status = [this] { return status; };
        m.request = [this]() -> QCoro::Task<Status> {
            ++requests;
            // Status changes only after the gate opens, which is why the view reads "Not
            // requested" until then.
            co_await gate;
            status = answer;
            co_return answer;
        };
        m.openPrivacySettings = [this] { ++privacyOpened; };
        return m;
    }
};

// Fixture for OnboardingView alone: models, prompt and counters are members, so each test arranges
// them before makeView and checks them after.
class OnboardingTest : public PopoverTest {
protected:
    OnboardingTest()
    {
        speechModel.setName("Test speech model");
        languageModel.setName("Qwen3.5-4B");
        voiceModel.setName("eSpeak NG");
        // Each prepare action only appends the model's name, so a test can tell exactly which row
        // asked to prepare, for example {"Qwen3.5-4B"} after that row's button is clicked.
        for (ModelStatus *m : {&speechModel, &languageModel, &voiceModel})
            m->prepareAction = [this, m] { prepared << m->name(); };
    }

    std::unique_ptr<OnboardingView> makeView()
    {
        // The finish callback only counts, so a test checks finishes to see whether "Get started"
        // ran.
        auto view = std::make_unique<OnboardingView>(
            preferences, speechModel, languageModel, voiceModel, [this] { ++finishes; }, prompt.access());
        view->show();
        // Shows the view and lets queued work run, so the first status reads and layout are done
        // before any assertion.
        settle();
        return view;
    }

    // Makes every model ready at once; with the microphone granted this is what enables "Get
    // started".
    void allReady()
    {
        for (ModelStatus *m : {&speechModel, &languageModel, &voiceModel})
            m->setState(ModelState::ready());
    }

    ModelStatus speechModel, languageModel, voiceModel;
    Prompt prompt;
    // Names recorded by the prepare actions, in click order.
    QStringList prepared;
    int finishes = 0;
};

// Builds download progress for a model of 466,000,000 bytes at 12.4 MB/s in one file; for example
// 0.42 gives 195,720,000 downloaded bytes.
ModelDownloadProgress progressAt(double fraction)
{
    ModelDownloadProgress p;
    p.fraction = fraction;
    p.downloadedBytes = qint64(fraction * 466'000'000);
    p.bytesPerSecond = 12'400'000;
    p.totalFiles = 1;
    return p;
}

} // namespace

// Pins the pure texts: the word for each permission status, the readiness rule and where the
// download line switches to loading.
TEST(OnboardingTexts, statusWordsReadinessAndStatusLine)
{
    EXPECT_EQ(OnboardingView::statusWord(Status::granted), "Granted");
    EXPECT_EQ(OnboardingView::statusWord(Status::denied), "Denied");
    EXPECT_EQ(OnboardingView::statusWord(Status::notDetermined), "Not requested");
    EXPECT_EQ(OnboardingView::statusWord(Status::restricted), "Restricted");

    // Each row after the first changes one input from the all-ready case, so start is allowed only
    // with the microphone granted and all three models ready.
    const struct {
        Status mic;
        bool speech, language, voice, ready;
    } cases[] = {
        {Status::granted, true, true, true, true},        {Status::denied, true, true, true, false},
        {Status::notDetermined, true, true, true, false}, {Status::restricted, true, true, true, false},
        {Status::granted, false, true, true, false},      {Status::granted, true, false, true, false},
        {Status::granted, true, true, false, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OnboardingView::readyToStart(c.mic, c.speech, c.language, c.voice), c.ready);

    // At 0.999 the line still reads as downloading with the progress summary.
    EXPECT_EQ(ModelRow::statusLine(progressAt(0.999)), "Downloading… " + progressAt(0.999).summary());
    EXPECT_TRUE(ModelRow::statusLine(progressAt(0.42)).startsWith("Downloading… 42%"));
    // From 0.9995 up the line reads "Loading…", so a download that is all but done is shown as
    // loading.
    EXPECT_EQ(ModelRow::statusLine(progressAt(0.9995)), "Loading…");
    EXPECT_EQ(ModelRow::statusLine(progressAt(1.0)), "Loading…");
}

// On a first launch every row shows its own state and nothing can start until the microphone is
// granted and every model is ready.
TEST_F(OnboardingTest, firstLaunchShowsEachModelsStateAndWaitsForAllOfThem)
{
    speechModel.setState(ModelState::ready());
    languageModel.setState(ModelState::preparing());
    languageModel.setProgress(progressAt(0.42));
    auto view = makeView();
    EXPECT_FALSE(view->reopened());
    // The three hotkey labels show the default preference combos while no HotkeyManager is
    // followed.
    EXPECT_EQ(view->hotkeyLabel(0)->text(), "Ctrl+Alt+D");
    EXPECT_EQ(view->hotkeyLabel(1)->text(), "Ctrl+Alt+E");
    EXPECT_EQ(view->hotkeyLabel(2)->text(), "Ctrl+Alt+F");
    EXPECT_EQ(view->micStatusLabel()->text(), "Not requested");
    EXPECT_EQ(view->micButton()->text(), "Grant microphone access");
    EXPECT_TRUE(view->micButton()->isEnabled());
    EXPECT_FALSE(view->privacyButton()->isVisibleTo(view.get()));

    ModelRow *language = view->modelRow(1);
    EXPECT_EQ(language->titleLabel()->text(), "Assistant — Qwen3.5-4B");
    EXPECT_TRUE(language->progressBar()->isVisibleTo(view.get()));
    // The bar counts thousandths of the fraction: 0.42 shows as 420.
    EXPECT_EQ(language->progressBar()->value(), 420);
    EXPECT_TRUE(language->statusLabel()->text().startsWith("Downloading… 42%"));
    ModelRow *voice = view->modelRow(2);
    EXPECT_TRUE(voice->spinner()->isVisibleTo(view.get()));
    EXPECT_EQ(voice->titleLabel()->text(), "Voice — eSpeak NG");
    // The voice model was never given a state here; on a first launch it shows a spinner, not a
    // load button.
    EXPECT_FALSE(voice->loadButton()->isVisibleTo(view.get())) << "a first launch loads every model by itself";
    EXPECT_FALSE(view->getStartedButton()->isEnabled());
    UIScreenshot::save(*view, "onboarding-first-launch");

    // The same row switches from a download line to "Loading…" when new progress arrives, without
    // the view being rebuilt.
    languageModel.setProgress(progressAt(0.9995));
    EXPECT_EQ(language->statusLabel()->text(), "Loading…");

    // The microphone request: spinner and disabled while it is under way.
    prompt.gate.close();
    // With the gate closed the click starts a request that stays pending, so the in-progress state
    // can be checked.
    view->micButton()->click();
    settle();
    // While requesting, the button is disabled and its text is empty, with the spinner in its
    // place.
    EXPECT_TRUE(view->requesting());
    EXPECT_FALSE(view->micButton()->isEnabled());
    EXPECT_TRUE(view->micButton()->text().isEmpty());
    UIScreenshot::save(*view, "onboarding-requesting");
    // Opening the gate lets the request set status to granted; settle lets the view pick up the
    // result.
    prompt.gate.open();
    settle();
    EXPECT_FALSE(view->requesting());
    EXPECT_EQ(view->micStatusLabel()->text(), "Granted");
    EXPECT_EQ(view->micButton()->text(), "Microphone access granted");
    EXPECT_FALSE(view->micButton()->isEnabled());

    // Return does nothing until every model is ready.
    QTest::keyClick(view.get(), Qt::Key_Return);
    // Return was pressed while two models were not ready, so finish must not have run.
    EXPECT_EQ(finishes, 0);
    allReady();
    EXPECT_TRUE(view->getStartedButton()->isEnabled());
    UIScreenshot::save(*view, "onboarding-ready");
    // The window is activated and waited for, up to 30 seconds, so the second Return key press
    // reaches it.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), 30000));
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(finishes, 1);
    // Finishing also records in the preferences that onboarding is complete.
    EXPECT_TRUE(preferences.hasCompletedOnboarding());
}

// Failed models each get a title that names the model, and "Try again" re-prepares only its own
// row.
TEST_F(OnboardingTest, failedModelsAreNamedAndTryAgainBringsOneBack)
{
    // The microphone starts granted so that only the models keep "Get started" disabled.
    prompt.status = Status::granted;
    // Offline, two models fail alike; their rows must still tell them apart.
    const QString offline = "The model hub could not be reached: Connection refused";
    // The speech and language models fail with the same message; the titles differ only by the
    // model they name.
    speechModel.setState(ModelState::failed(offline));
    voiceModel.setState(ModelState::ready());
    languageModel.setState(ModelState::failed(offline));
    auto view = makeView();
    EXPECT_EQ(view->modelRow(0)->titleLabel()->text(),
              "The speech model (Test speech model) could not be loaded: " + offline + ".");
    ModelRow *row = view->modelRow(1);
    EXPECT_EQ(row->titleLabel()->text(), "The language model (Qwen3.5-4B) could not be loaded: " + offline + ".");
    // The title is plain text, so an error message is shown literally and never as markup.
    EXPECT_EQ(row->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(row->tryAgainButton()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->getStartedButton()->isEnabled());
    UIScreenshot::save(*view, "onboarding-failed");
    row->tryAgainButton()->click();
    // Only the language row's prepare action ran; the failed speech row was not touched.
    EXPECT_EQ(prepared, QStringList{"Qwen3.5-4B"});
    speechModel.setState(ModelState::ready());
    languageModel.setState(ModelState::ready());
    EXPECT_TRUE(view->getStartedButton()->isEnabled());
    EXPECT_FALSE(row->tryAgainButton()->isVisibleTo(view.get()));
}

// While a download waits to retry, the row says which attempt failed and counts down, then says
// the next attempt runs.
TEST_F(OnboardingTest, betweenDownloadAttemptsARowSaysItIsRetrying)
{
    languageModel.setState(ModelState::preparing());
    ModelDownloadProgress waiting;
    // The attempt about to run is 3, so the text names attempt 2 as the one that failed.
    waiting.attempt = 3;
    // Half a second of wait is shown rounded up as "1 s".
    waiting.retryWait = 0.5;
    waiting.retryReason = "The model hub could not be reached: Connection refused";
    languageModel.setProgress(waiting);
    auto view = makeView();
    QLabel *status = view->modelRow(1)->statusLabel();
    EXPECT_EQ(status->text(),
              "Attempt 2 of 4 failed: The model hub could not be reached: Connection refused. Retrying in 1 s.");
    UIScreenshot::save(*view, "onboarding-retrying");
    // Once the wait is over the row says the next attempt runs.
    EXPECT_TRUE(QTest::qWaitFor([&] { return status->text().endsWith("Trying again (attempt 3 of 4)…"); }, 30000))
        << status->text().toStdString();

    // Its first progress report ends the retry line.
    languageModel.setProgress(progressAt(0.1));
    // Once a real progress report arrives the retry text is replaced by the usual download line.
    EXPECT_TRUE(status->text().startsWith("Downloading… 10%")) << status->text().toStdString();
}

// A denied microphone shows a button to the privacy settings, and the label is read again only
// when the view is shown anew.
TEST_F(OnboardingTest, deniedMicrophoneOffersThePrivacySettingsUntilShownAgain)
{
    prompt.status = Status::denied;
    auto view = makeView();
    EXPECT_EQ(view->micStatusLabel()->text(), "Denied");
    ASSERT_TRUE(view->privacyButton()->isVisibleTo(view.get()));
    view->privacyButton()->click();
    EXPECT_EQ(prompt.privacyOpened, 1);
    UIScreenshot::save(*view, "onboarding-denied");

    // Granted in the system settings: the row keeps "Denied" until the view
    // is shown anew.
    prompt.status = Status::granted;
    // Letting events run is not enough: the status is not read again while the view stays shown.
    settle();
    EXPECT_EQ(view->micStatusLabel()->text(), "Denied");
    // Hiding and showing again makes the view read the permission status afresh.
    view->hide();
    view->show();
    settle();
    EXPECT_EQ(view->micStatusLabel()->text(), "Granted");
    EXPECT_FALSE(view->privacyButton()->isVisibleTo(view.get()));
}

// Opened after onboarding was completed, a model that is not ready offers a load button instead of
// loading by itself.
TEST_F(OnboardingTest, reopenedAfterTheModelWasReleasedOffersToLoadIt)
{
    // This preference is what makes reopened() true for the new view.
    preferences.setHasCompletedOnboarding(true);
    prompt.status = Status::granted;
    speechModel.setState(ModelState::ready());
    voiceModel.setState(ModelState::ready());
    auto view = makeView();
    EXPECT_TRUE(view->reopened());
    ModelRow *row = view->modelRow(1);
    // The language model was left in its default state, so its row shows the load button and no
    // spinner.
    ASSERT_TRUE(row->loadButton()->isVisibleTo(view.get()));
    EXPECT_FALSE(row->spinner()->isVisibleTo(view.get()));
    UIScreenshot::save(*view, "onboarding-reopened");
    // Clicking load runs only that model's prepare action.
    row->loadButton()->click();
    EXPECT_EQ(prepared, QStringList{"Qwen3.5-4B"});
}

// Hotkey labels follow changes to the preferences while the view is shown.
TEST_F(OnboardingTest, hotkeyRowsFollowThePreferences)
{
    auto view = makeView();
    // Key code 40 with the option and command flags reads as "Ctrl+Alt+K".
    preferences.setEscalateEchoHotkey(HotkeyCombo{40, HotkeyCombo::optionFlag | HotkeyCombo::commandFlag});
    EXPECT_EQ(view->hotkeyLabel(1)->text(), "Ctrl+Alt+K");
}

// The desktop's custom shortcuts, held in memory.
class HeldKeybindings final : public CustomKeybindings {
public:
    // Looks the slot up in the in-memory table; an unknown slot yields nullopt.
    std::optional<Entry> entry(const QString &slot) const override
    {
        const auto found = m_entries.constFind(slot);
        return found == m_entries.constEnd() ? std::nullopt : std::optional<Entry>(*found);
    }
    // Always stores the entry, replacing any earlier one for the slot, emits changed and reports
    // success.
    bool set(const QString &slot, const Entry &entry) override
    {
        m_entries.insert(slot, entry);
        emit changed();
        return true;
    }
    // Emits changed even when the slot held nothing.
    void remove(const QString &slot) override
    {
        m_entries.remove(slot);
        emit changed();
    }

private:
    // Entries by slot name.
    QHash<QString, Entry> m_entries;
};

// Once the view follows a HotkeyManager, its labels show only keys that really run a command, and
// with none bound the introduction names the command line instead.
TEST_F(OnboardingTest, theHotkeysAreNamedAsTheyWorkAndWithoutOneTheIntroductionSaysHowToStart)
{
    // A shortcut backend that binds nothing, so the registered combo stays inactive.
    UnavailableGlobalShortcuts nothing;
    HotkeyManager hotkeys(nothing);
    hotkeys.registerCombo(preferences.startStopHotkey(), HotkeyManager::Action::startStop);
    auto custom = std::make_shared<HeldKeybindings>();
    auto view = makeView();
    EXPECT_EQ(view->hotkeyLabel(0)->text(), "Ctrl+Alt+D") << "as recorded until told how they work";
    // From here on the labels come from the manager and the custom keybindings instead of the
    // recorded preferences.
    view->followHotkeys(hotkeys, custom);

    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(view->hotkeyLabel(row)->text(), OnboardingView::notBoundText);
    // With no key bound the introduction does not say "Press" a key.
    const QString without = view->introductionLabel()->text();
    EXPECT_FALSE(without.contains("Press")) << without.toStdString();
    EXPECT_TRUE(without.contains("ponderly --toggle-session")) << without.toStdString();
    UIScreenshot::save(*view, "onboarding-no-hotkeys");

    // The desktop's own shortcut runs the command: that key is named.
    custom->set(HotkeyCommands::customSlot(HotkeyManager::Action::startStop),
                {"Ponderly: Start / Stop session", "ponderly --toggle-session", "<Control><Alt>j"});
    // The desktop entry's accelerator "<Control><Alt>j" is shown as "Ctrl+Alt+J", and the
    // introduction names that key.
    EXPECT_EQ(view->hotkeyLabel(0)->text(), "Ctrl+Alt+J");
    EXPECT_TRUE(view->introductionLabel()->text().contains("Press Ctrl+Alt+J anywhere"))
        << view->introductionLabel()->text().toStdString();
    // Only the start/stop slot was set; the escalation rows stay unbound.
    EXPECT_EQ(view->hotkeyLabel(1)->text(), OnboardingView::notBoundText);

    // Removing the entry emits changed, and the label goes back to the unbound text.
    custom->remove(HotkeyCommands::customSlot(HotkeyManager::Action::startStop));
    EXPECT_EQ(view->hotkeyLabel(0)->text(), OnboardingView::notBoundText);
}

// The onboarding window is a single pinned window: closing it leaves onboarding unfinished, "Get
// started" finishes it, and a later opening builds a fresh view.
TEST_F(PopoverTest, onboardingWindowIsOneWindowPinnedShownUntilGetStarted)
{
    // The capture runs on ReadyRecognizerEngine, so its speech model can be made ready without
    // downloads.
    SpeechCapture capture(std::make_unique<SpeechRecognizer>(std::make_shared<ReadyRecognizerEngine>(), scheduler,
                                                             folder.filePath("models")),
                          std::make_unique<FakeAudioInput>(), scheduler);
    // Waits until the speech model is prepared, so the window's speech row starts ready.
    QCoro::waitFor(capture.prepareModel());
    ModelStatus *language = nullptr;
    // The factory creates the language ModelStatus with the window's parent, so the window owns
    // it; it is ready from the start.
    auto languageModel = [&language](QObject *parent) {
        language = new ModelStatus(parent);
        language->setName("Qwen3.5-4B");
        language->setState(ModelState::ready());
        return language;
    };
    // Starting with the app shown only in the tray lets the test see the window change the
    // presence and give it back.
    WindowActivation::startObserving();
    WindowActivation::setPresence(WindowActivation::Presence::trayOnly);

    OnboardingWindow::show(preferences, capture, synthesizer, languageModel);
    // The first show does not create the window at once; the window appears on a later turn of the
    // event loop.
    EXPECT_EQ(OnboardingWindow::window(), nullptr) << "presented on a later turn";
    // A second show before then must not lead to a second window.
    OnboardingWindow::show(preferences, capture, synthesizer, languageModel);
    settle();
    QWidget *window = OnboardingWindow::window();
    ASSERT_NE(window, nullptr);
    // Counts visible windows with the onboarding title to prove only one was made.
    int windows = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        windows += w->windowTitle() == "Welcome to Ponderly" && w->isVisible();
    EXPECT_EQ(windows, 1);
    // The window opens at 460 by 600.
    EXPECT_EQ(window->size(), QSize(460, 600));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(WindowActivation::pinnedWindowShown);
    EXPECT_EQ(WindowActivation::presence(), WindowActivation::Presence::windowShown);
    // Closing a first onboarding puts it aside, unfinished; asked for, it
    // comes back.
    window->close();
    // After closing, the window is gone, it is no longer pinned, and onboarding is still not
    // complete.
    settle();
    EXPECT_EQ(OnboardingWindow::window(), nullptr);
    EXPECT_FALSE(WindowActivation::pinnedWindowShown);
    EXPECT_FALSE(preferences.hasCompletedOnboarding());
    // Asked for again, the window comes back.
    OnboardingWindow::show(preferences, capture, synthesizer, languageModel);
    settle();
    window = OnboardingWindow::window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());

    OnboardingView *view = OnboardingWindow::view();
    ASSERT_NE(view, nullptr);
    // Reads the microphone and model statuses again so that, with the recognizer, synthesizer and
    // language model all ready, "Get started" can be enabled.
    view->refreshStatuses();
    ASSERT_TRUE(view->getStartedButton()->isEnabled());
    // "Get started" closes the window, unpins it, gives the presence back to the tray and records
    // onboarding as complete.
    view->getStartedButton()->click();
    settle();
    EXPECT_EQ(OnboardingWindow::window(), nullptr);
    EXPECT_FALSE(WindowActivation::pinnedWindowShown);
    EXPECT_EQ(WindowActivation::presence(), WindowActivation::Presence::trayOnly);
    EXPECT_TRUE(preferences.hasCompletedOnboarding());

    // Opened again from the settings: a fresh view, and it can be closed.
    OnboardingWindow::show(preferences, capture, synthesizer, languageModel);
    settle();
    ASSERT_NE(OnboardingWindow::window(), nullptr);
    // A window opened after completion holds a new view, not the one that finished, and no
    // microphone request is pending in it.
    EXPECT_NE(OnboardingWindow::view(), view);
    EXPECT_FALSE(OnboardingWindow::view()->requesting());
    EXPECT_TRUE(OnboardingWindow::window()->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    // Closing this one also restores the tray-only presence.
    OnboardingWindow::window()->close();
    settle();
    EXPECT_EQ(OnboardingWindow::window(), nullptr);
    EXPECT_EQ(WindowActivation::presence(), WindowActivation::Presence::trayOnly);
}

// Model statuses made with ModelStatus::following take their names and readiness from the real
// capture and synthesizer.
TEST_F(PopoverTest, statusesFollowTheRealCaptureAndSynthesizer)
{
    SpeechCapture capture(std::make_unique<SpeechRecognizer>(std::make_shared<ReadyRecognizerEngine>(), scheduler,
                                                             folder.filePath("models")),
                          std::make_unique<FakeAudioInput>(), scheduler);
    // A capture status following the same capture shows its recognizer moving from idle to ready
    // alongside the speech model status.
    CaptureStatus captureStatus(capture);
    // The speech model is named after the engine's display name; the voice model after the
    // synthesis engine's.
    std::unique_ptr<ModelStatus> speechModel(ModelStatus::following(capture));
    std::unique_ptr<ModelStatus> voiceModel(ModelStatus::following(synthesizer));
    EXPECT_EQ(speechModel->name(), "Test speech model");
    EXPECT_EQ(voiceModel->name(), "Test voices");
    // The voice model is ready because the PopoverTest fixture prepared the synthesizer in its
    // constructor.
    EXPECT_TRUE(voiceModel->isReady());
    EXPECT_EQ(captureStatus.recognizerState(), ModelState::idle());
    EXPECT_FALSE(speechModel->isReady());

    // "Try again" runs the capture's own preparation.
    speechModel->prepare();
    // Preparation ends on a later turn, so the test waits up to 30 seconds for readiness.
    ASSERT_TRUE(QTest::qWaitFor([&] { return speechModel->isReady(); }, 30000));
    EXPECT_EQ(speechModel->state(), ModelState::ready());
    EXPECT_EQ(captureStatus.recognizerState(), ModelState::ready());
}
