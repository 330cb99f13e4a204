/*
 * Checks how HotkeyRecorder turns a raw X11 key press into the stored key code and modifier flags,
 * and that clicking the recorder twice keeps an existing combination. The first test runs each row
 * of a case table through the static capture and compares the resulting kind. It also compares
 * code and flags, but only for rows that are recorded. The second test drives one recorder through
 * setCombo and two clicks while counting comboRecorded emissions.
 */
#include "UI/HotkeyRecorder.h"

#include <gtest/gtest.h>

namespace {

using Kind = HotkeyRecorder::Capture::Kind;

// Raw X11 keycodes and modifier-state bits given to capture; x11Unmapped is the keycode used by
// the row whose key has no stored code.
constexpr quint32 x11K = 45, x11KeypadOne = 87, x11Unmapped = 255;
constexpr quint32 x11Shift = 0x1, x11Lock = 0x2, x11Control = 0x4, x11Mod1 = 0x8, x11Mod4 = 0x40;
// Short aliases for the expected flag sums. Read together, the Ctrl+Alt and keypad rows show that
// Control maps to command and Alt (Mod1) maps to option.
constexpr quint64 option = HotkeyCombo::optionFlag, command = HotkeyCombo::commandFlag;

} // namespace

TEST(HotkeyRecorder, MapsAnX11PressToTheStoredForm)
{
    // One press. keycode and state are the raw X11 values, and modifiers and key are Qt's view of
    // the same press. combo matters only when kind is recorded.
    struct Case {
        const char *name;
        quint32 keycode;
        quint32 state;
        Qt::KeyboardModifiers modifiers;
        int key;
        Kind kind;
        HotkeyCombo combo;
    };
    // The rows separate three outcomes. A modifier key pressed alone is ignored. A key without a
    // real modifier is refused, and so is a key without a stored code. Caps Lock adds capsLockFlag
    // on top of real modifiers but never counts as a modifier by itself.
    const Case cases[] = {
        {"Ctrl+Alt+K",
         x11K,
         x11Control | x11Mod1,
         Qt::ControlModifier | Qt::AltModifier,
         Qt::Key_K,
         Kind::recorded,
         {40, option | command}},
        {"Shift alone counts",
         x11K,
         x11Shift,
         Qt::ShiftModifier,
         Qt::Key_K,
         Kind::recorded,
         {40, HotkeyCombo::shiftFlag}},
        {"Super is the Control bit",
         x11K,
         x11Mod4,
         Qt::MetaModifier,
         Qt::Key_K,
         Kind::recorded,
         {40, HotkeyCombo::controlFlag}},
        {"Caps Lock is kept",
         x11K,
         x11Lock | x11Control | x11Mod1,
         Qt::ControlModifier | Qt::AltModifier,
         Qt::Key_K,
         Kind::recorded,
         {40, option | command | HotkeyRecorder::capsLockFlag}},
        {"keypad key",
         x11KeypadOne,
         x11Control,
         Qt::ControlModifier | Qt::KeypadModifier,
         Qt::Key_1,
         Kind::recorded,
         {0x53, command | HotkeyRecorder::numericPadFlag}},
        {"plain key", x11K, 0, Qt::NoModifier, Qt::Key_K, Kind::refused, {}},
        {"Caps Lock is no modifier", x11K, x11Lock, Qt::NoModifier, Qt::Key_K, Kind::refused, {}},
        {"Escape without modifier", 9, 0, Qt::NoModifier, Qt::Key_Escape, Kind::refused, {}},
        {"key without a stored code", x11Unmapped, x11Control, Qt::ControlModifier, Qt::Key_unknown, Kind::refused, {}},
        {"Ctrl alone", 37, x11Control, Qt::ControlModifier, Qt::Key_Control, Kind::ignored, {}},
        {"Caps Lock key", 66, 0, Qt::NoModifier, Qt::Key_CapsLock, Kind::ignored, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HotkeyRecorder::Capture capture = HotkeyRecorder::capture(c.keycode, c.state, c.modifiers, c.key);
        EXPECT_EQ(capture.kind, c.kind);
        // Refused and ignored captures carry no meaningful combo, so only recorded rows compare
        // it.
        if (c.kind == Kind::recorded) {
            EXPECT_EQ(capture.combo.keyCode, c.combo.keyCode);
            EXPECT_EQ(capture.combo.modifierFlagsRawValue, c.combo.modifierFlagsRawValue);
        }
    }
}

TEST(HotkeyRecorder, PressingTwiceKeepsTheCombination)
{
    HotkeyRecorder recorder;
    const HotkeyCombo stored{2, option | command};
    recorder.setCombo(stored);
    EXPECT_EQ(recorder.text(), QStringLiteral("Ctrl+Alt+D"));
    int recorded = 0;
    // The counter must stay at zero, because a cancelled recording never records anything.
    QObject::connect(&recorder, &HotkeyRecorder::comboRecorded, [&] { ++recorded; });
    // The first click enters recording and replaces the shown text with the prompt.
    recorder.click();
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(recorder.text(), QStringLiteral("Press a key…"));
    // A second click while recording cancels it. The stored combo and its text come back
    // unchanged.
    recorder.click();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.combo(), stored);
    EXPECT_EQ(recorder.text(), QStringLiteral("Ctrl+Alt+D"));
    EXPECT_EQ(recorded, 0);
}
