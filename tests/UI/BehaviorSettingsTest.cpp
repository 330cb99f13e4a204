/*
 * Tests the Behavior settings pane in four parts: the static caption and login-hint texts, how the
 * pause slider writes to preferences, the launch-at-login switch against the login item status and
 * error, and the note left by a diagnostics export. BehaviorSettingsTest builds the pane on
 * SettingsFixture's app and preferences. It passes a callback that counts setup requests, one that
 * reports the fixture's current loginStatus, and a scripted save dialog whose answer each test
 * sets before exporting.
 */
#include "UI/BehaviorSettings.h"

#include "UI/SettingsFixture.h"

#include "Support/SaveDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QSlider>

#include <cmath>
#include <limits>

namespace {

// This is everything after the number in the pause caption; each check puts the expected seconds
// in front of it.
const QString captionTail = QStringLiteral(
    "s of silence marks the session paused — it keeps listening, only Stop ends it. In Echo mode this is also when "
    "an Echo fires; lower it for frequent mirrors, raise it to ramble undisturbed.");

class ScriptedSaveDialog final : public SaveDialog {
public:
    // Returns whatever answer holds and counts the call. nullopt plays a cancel, and an empty
    // QString plays an OK with no location.
    std::optional<QString> exec(const Request &) override
    {
        ++asked;
        return answer;
    }
    std::optional<QString> answer;
    int asked = 0;
};

class BehaviorSettingsTest : public SettingsFixture {
protected:
    std::unique_ptr<BehaviorSettings> makePane()
    {
        // The status lambda reads loginStatus on every call, so a test can change it after the
        // pane exists and the next action sees the new value.
        return std::make_unique<BehaviorSettings>(
            *app, preferences, [this] { ++setupShown; }, saveDialog, [this] { return loginStatus; });
    }
    ScriptedSaveDialog saveDialog;
    int setupShown = 0;
};

} // namespace

TEST(BehaviorSettingsText, PauseCaptionShowsWholeSeconds)
{
    const struct {
        double seconds;
        const char *number;
    } cases[] = {
        {10, "10"},
        {45, "45"},
        {120, "120"},
        {47.9, "47"},
        {200, "200"},
        {3, "3"},
        {std::numeric_limits<double>::quiet_NaN(), "45"},
        {std::numeric_limits<double>::infinity(), "45"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(BehaviorSettings::pauseCaption(c.seconds), QString::fromLatin1(c.number) + captionTail);
    }
}

TEST(BehaviorSettingsText, LoginHintPrefersTheErrorThenTheStatus)
{
    using Status = LoginItem::Status;
    const struct {
        std::optional<QString> error;
        Status status;
        std::optional<QString> hint;
    } cases[] = {
        {QStringLiteral("Disk full"), Status::enabled, QStringLiteral("Disk full")},
        {std::nullopt, Status::notFound, QStringLiteral("Available once Ponderly is installed.")},
        {std::nullopt, Status::notRegistered, std::nullopt},
        {std::nullopt, Status::enabled, std::nullopt},
    };
    // An error text is shown even when the status is enabled. notFound has its own hint;
    // notRegistered and enabled give none.
    for (const auto &c : cases)
        EXPECT_EQ(BehaviorSettings::loginHint(c.error, c.status), c.hint);
}

TEST_F(BehaviorSettingsTest, SliderWritesStepsOfFiveAndLeavesAnOutOfRangeValueAlone)
{
    // Building the pane must not clamp or rewrite the stored 200. Only moving the slider writes,
    // in steps of 5 from 10 to 120: minimum 10, one step 15, maximum 120.
    preferences.setSilenceBeforePauseSeconds(200);
    auto pane = makePane();
    // Shown unchanged, stored unchanged, until the slider is moved.
    EXPECT_EQ(preferences.silenceBeforePauseSeconds(), 200);
    const auto captions = pane->findChildren<QLabel *>();
    // The label list is taken once, before the slider moves. The later check for 15 therefore
    // passes only if the same caption label is updated in place.
    const auto shows = [&](const QString &text) {
        return std::any_of(captions.begin(), captions.end(), [&](QLabel *label) { return label->text() == text; });
    };
    EXPECT_TRUE(shows(QStringLiteral("200") + captionTail));

    pane->pauseSlider()->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(preferences.silenceBeforePauseSeconds(), 10);
    pane->pauseSlider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(preferences.silenceBeforePauseSeconds(), 15);
    EXPECT_TRUE(shows(QStringLiteral("15") + captionTail));
    pane->pauseSlider()->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(preferences.silenceBeforePauseSeconds(), 120);
}

TEST_F(BehaviorSettingsTest, LoginSwitchFollowsTheServiceAndShowsItsHint)
{
    loginStatus = LoginItem::Status::notFound;
    auto pane = makePane();
    // Worded before the switch is touched.
    EXPECT_FALSE(pane->loginHintLabel()->isHidden());
    EXPECT_EQ(pane->loginHintLabel()->text(), QStringLiteral("Available once Ponderly is installed."));

    // With notRegistered set, the click turns launch at login on and hides the hint.
    loginStatus = LoginItem::Status::notRegistered;
    pane->loginSwitch()->click();
    EXPECT_TRUE(app->launchAtLogin());
    EXPECT_TRUE(pane->loginSwitch()->isChecked());
    EXPECT_TRUE(pane->loginHintLabel()->isHidden());

    // A registration that does not take springs back and says why.
    pane->loginSwitch()->click();
    // The error is set only after the switch was turned off, so the next attempt to turn it on
    // fails. The switch and the app setting then revert, and the error's description becomes the
    // hint.
    loginError = LoginItem::Error{LoginItem::Error::Kind::writeFailed, QStringLiteral("read-only file system")};
    pane->loginSwitch()->click();
    EXPECT_FALSE(pane->loginSwitch()->isChecked());
    EXPECT_FALSE(app->launchAtLogin());
    EXPECT_FALSE(pane->loginHintLabel()->isHidden());
    EXPECT_EQ(pane->loginHintLabel()->text(), loginError->description());
    UIScreenshot::save(*pane, QStringLiteral("settings-behavior-login-error"));
}

TEST_F(BehaviorSettingsTest, FailedExportLeavesANoteTheNextExportClears)
{
    auto pane = makePane();
    EXPECT_TRUE(pane->diagnosticsNoteLabel()->isHidden());
    saveDialog.answer = QString(); // OK without a location
    pane->exportDiagnostics();
    EXPECT_FALSE(pane->diagnosticsNoteLabel()->isHidden());
    // An empty location is treated as a failure, and the note carries this exact message.
    EXPECT_EQ(pane->diagnosticsNoteLabel()->text(),
              QStringLiteral("Export failed: The save panel returned no location."));
    UIScreenshot::save(*pane, QStringLiteral("settings-behavior-export-failed"));

    saveDialog.answer = std::nullopt; // cancelled
    pane->exportDiagnostics();
    // A cancel is not a failure; it hides the note the failed export left. asked then confirms
    // that both exports reached the dialog.
    EXPECT_TRUE(pane->diagnosticsNoteLabel()->isHidden());
    EXPECT_EQ(saveDialog.asked, 2);
}
