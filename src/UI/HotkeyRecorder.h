#pragma once

#include "Models/HotkeyCombo.h"

#include <QPushButton>

#include <functional>
#include <optional>

class QKeyEvent;

// A button that shows a hot key and, once pressed, records the next key
// press that holds Shift, Ctrl, Alt or Super as the new combination. While
// recording it holds the keyboard grab, so the press reaches it wherever the
// pointer is and window shortcuts (Ctrl+W, Ctrl+Q) are recorded instead of
// performed. A press without one of those modifiers beeps and recording goes
// on; a press of a modifier or lock key alone is not a key press here.
class HotkeyRecorder : public QPushButton {
    Q_OBJECT
public:
    // Modifier bits of the stored form that key events carry besides the four
    // modifiers; kept in a recorded combination, never shown.
    static constexpr quint64 capsLockFlag = 0x10000;
    static constexpr quint64 numericPadFlag = 0x200000;

    // What one key press while recording comes to.
    struct Capture {
        enum class Kind { ignored, refused, recorded };
        Kind kind = Kind::ignored;
        HotkeyCombo combo; // when recorded
    };

    // A press as X11 reports it: its keycode and state mask, with the
    // modifiers and key as Qt reads them (Qt knows which real modifier
    // carries Alt and Super on this server).
    static Capture capture(quint32 x11Keycode, quint32 x11State, Qt::KeyboardModifiers modifiers, int qtKey);

    explicit HotkeyRecorder(QWidget *parent = nullptr);
    ~HotkeyRecorder() override;

    HotkeyCombo combo() const { return m_combo; }
    // Shows a combination stored elsewhere; does not emit comboRecorded.
    void setCombo(const HotkeyCombo &combo);

    // Where the key that works is not the combination (the desktop's portal
    // chose it, or the desktop's own shortcut holds another), it is shown
    // instead, in the desktop's words.
    void setAssignedTrigger(const std::optional<QString> &trigger);
    // A hot key that does not work right now (the desktop refused it or gave
    // it no key, or nothing can bind keys here) shows the combination as
    // such: "Ctrl+Alt+D (not bound)".
    void setBound(bool bound);
    static const QString notBoundSuffix; // " (not bound)"

    bool isRecording() const { return m_recording; }
    void setRecording(bool recording);

    // The refusal of a press without a modifier; tests replace it.
    std::function<void()> beep;

signals:
    void comboRecorded(const HotkeyCombo &combo);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refreshText();

    HotkeyCombo m_combo;
    std::optional<QString> m_assignedTrigger;
    bool m_bound = true;
    bool m_recording = false;
};
