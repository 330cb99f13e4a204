// The recorder under the test X server: presses are injected with xdotool
// (XTest), so each one travels through the server, the keyboard grab and
// Qt's key-event delivery, as a person's would.

#include "Hotkeys/HotkeyManager.h"
#include "Session/SessionController.h"
#include "UI/SettingsFixture.h"
#include "Storage/PreferenceStore.h"
#include "Storage/Preferences.h"
#include "UI/HotkeyRecorder.h"
#include "UI/HotkeySettings.h"

#include <QProcess>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

constexpr quint64 optionCommand = HotkeyCombo::optionFlag | HotkeyCombo::commandFlag;

void press(const QString &keys)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}), 0);
}

class HotkeyRecorderX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        m_window.setWindowTitle(QStringLiteral("Hot keys"));
        auto *layout = new QVBoxLayout(&m_window);
        m_pane = new HotkeySettings(m_preferences, &m_window);
        layout->addWidget(m_pane);
        m_pane->startStopRecorder()->beep = [this] { ++m_beeps; };
        // A window shortcut that a recorded Ctrl+W must not set off.
        auto *close = new QShortcut(QKeySequence(QStringLiteral("Ctrl+W")), &m_window);
        QObject::connect(close, &QShortcut::activated, [this] { ++m_closeShortcuts; });
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window, 30000));
    }

    HotkeyRecorder *recorder() const { return m_pane->startStopRecorder(); }

    // Starts recording as a click would and waits until the grab is held.
    void startRecording()
    {
        recorder()->click();
        ASSERT_TRUE(recorder()->isRecording());
        ASSERT_TRUE(QTest::qWaitFor([this] { return QWidget::keyboardGrabber() == recorder(); }, 30000));
    }

    bool waitForStored(const HotkeyCombo &combo)
    {
        return QTest::qWaitFor([&] { return m_preferences.startStopHotkey() == combo; }, 30000);
    }

    QTemporaryDir m_dir;
    PreferenceStore m_store{m_dir.filePath(QStringLiteral("preferences.json"))};
    Preferences m_preferences{m_store};
    QWidget m_window;
    HotkeySettings *m_pane = nullptr;
    int m_beeps = 0;
    int m_closeShortcuts = 0;
};

} // namespace

TEST_F(HotkeyRecorderX11, RecordsTheNextPressWithAModifier)
{
    startRecording();
    press(QStringLiteral("ctrl+alt+k"));
    ASSERT_TRUE(waitForStored({40, optionCommand}));
    EXPECT_FALSE(recorder()->isRecording());
    EXPECT_EQ(recorder()->text(), QStringLiteral("Ctrl+Alt+K"));
    EXPECT_EQ(m_beeps, 0);
}

// The pane over the real application object: the stored combination is
// grabbed again at once and starts a session; the old one no longer does.
class HotkeyRecorderAppX11 : public SettingsFixture {};

TEST_F(HotkeyRecorderAppX11, ARecordedHotKeyStartsASessionAtOnce)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    HotkeySettings pane(preferences);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane, 30000));
    HotkeyRecorder *recorder = pane.startStopRecorder();
    recorder->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QWidget::keyboardGrabber() == recorder; }, 30000));
    press(QStringLiteral("ctrl+alt+k"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return preferences.startStopHotkey() == HotkeyCombo{40, optionCommand};
        },
        30000));
    ASSERT_TRUE(QTest::qWaitFor([] { return QWidget::keyboardGrabber() == nullptr; }, 30000));

    int startStops = 0;
    const std::function<void()> toggle = app->hotkeys().handlers.value(HotkeyManager::Action::startStop);
    app->hotkeys().handlers[HotkeyManager::Action::startStop] = [&] {
        ++startStops;
        toggle();
    };
    // The server delivers presses in order: had the old combination still
    // been grabbed, its press would arrive before the new one's.
    press(QStringLiteral("ctrl+alt+d"));
    press(QStringLiteral("ctrl+alt+k"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            scheduler.advance(0.1);
            return app->session().state().isListening();
        },
        30000));
    EXPECT_EQ(startStops, 1);
    press(QStringLiteral("ctrl+alt+k"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            scheduler.advance(0.1);
            return app->session().state().isIdle();
        },
        30000));
}

TEST_F(HotkeyRecorderX11, APlainKeyBeepsAndRecordingGoesOn)
{
    const HotkeyCombo before = m_preferences.startStopHotkey();
    startRecording();
    press(QStringLiteral("k"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_beeps == 1; }, 30000));
    // A modifier pressed alone neither beeps nor ends recording.
    press(QStringLiteral("ctrl"));
    press(QStringLiteral("shift+k"));
    ASSERT_TRUE(waitForStored({40, HotkeyCombo::shiftFlag}));
    EXPECT_EQ(m_beeps, 1);
    EXPECT_NE(before, m_preferences.startStopHotkey());
}

TEST_F(HotkeyRecorderX11, WindowShortcutsAreRecordedNotPerformed)
{
    startRecording();
    press(QStringLiteral("ctrl+w"));
    ASSERT_TRUE(waitForStored({13, HotkeyCombo::commandFlag}));
    EXPECT_EQ(m_closeShortcuts, 0);
    EXPECT_EQ(recorder()->text(), QStringLiteral("Ctrl+W"));
}

TEST_F(HotkeyRecorderX11, CapsLockIsKeptInTheBitsButNotShown)
{
    press(QStringLiteral("Caps_Lock"));
    startRecording();
    press(QStringLiteral("ctrl+alt+k"));
    const bool stored = waitForStored({40, optionCommand | HotkeyRecorder::capsLockFlag});
    press(QStringLiteral("Caps_Lock"));
    ASSERT_TRUE(stored) << m_preferences.startStopHotkey().modifierFlagsRawValue;
    EXPECT_EQ(recorder()->text(), QStringLiteral("Ctrl+Alt+K"));
}
