/*
 * Turns one key press into a stored hot-key combination and wraps that in a button that records
 * it. The static capture is a pure function that maps an X11 keycode and state, plus Qt's reading
 * of the modifiers and key, to ignored, refused or recorded. While recording, keyPressEvent feeds
 * every press to capture and acts on the answer. Recording starts and stops on click, ends on a
 * recorded press or when the widget hides, and holds the keyboard grab only in between. Each
 * change of combination, binding state, assigned trigger or recording state goes through
 * refreshText, so the label always matches the fields.
 */
#include "UI/HotkeyRecorder.h"

#include "Hotkeys/HotkeyNames.h"
#include "Hotkeys/KeyCodeTable.h"

#include <QApplication>
#include <QKeyEvent>

namespace {

// X11's core state bit of Caps Lock.
constexpr quint32 x11LockMask = 0x2;

// A press of any of these keys alone comes to Kind::ignored, so the user can hold modifiers before
// the main key without ending the recording or hearing a beep.
bool isModifierOrLockKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

} // namespace

HotkeyRecorder::Capture HotkeyRecorder::capture(quint32 x11Keycode, quint32 x11State, Qt::KeyboardModifiers modifiers,
                                                int qtKey)
{
    // The default Capture is Kind::ignored with an empty combination.
    if (isModifierOrLockKey(qtKey))
        return {};
    // Qt's modifiers map onto the stored bits as Shift to shift, Ctrl to command, Alt to option
    // and Meta (Super) to control; Ctrl+Alt+D thus gives commandFlag | optionFlag.
    quint64 flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= HotkeyCombo::shiftFlag;
    if (modifiers & Qt::ControlModifier)
        flags |= HotkeyCombo::commandFlag;
    if (modifiers & Qt::AltModifier)
        flags |= HotkeyCombo::optionFlag;
    if (modifiers & Qt::MetaModifier)
        flags |= HotkeyCombo::controlFlag;
    const quint64 fourModifiers = HotkeyCombo::shiftFlag | HotkeyCombo::controlFlag | HotkeyCombo::optionFlag
                                  | HotkeyCombo::commandFlag;
    // Shift alone is enough, so Shift+D is recorded while a bare D is refused.
    if (!(flags & fourModifiers))
        return {Capture::Kind::refused, {}};
    // A key the stored form has no code for cannot be bound.
    const std::optional<quint32> keyCode = KeyCodeTable::keyCode(x11Keycode);
    if (!keyCode)
        return {Capture::Kind::refused, {}};
    // Caps Lock and keypad bits are added only after the modifier test, so neither can satisfy it
    // on its own.
    if (x11State & x11LockMask)
        flags |= capsLockFlag;
    if (modifiers & Qt::KeypadModifier)
        flags |= numericPadFlag;
    return {Capture::Kind::recorded, HotkeyCombo{*keyCode, flags}};
}

HotkeyRecorder::HotkeyRecorder(QWidget *parent)
    : QPushButton(parent)
    , beep([] { QApplication::beep(); })
{
    setMinimumWidth(120);
    setFocusPolicy(Qt::StrongFocus);
    // A second click while recording cancels it and keeps the previous combination.
    connect(this, &QPushButton::clicked, this, [this] { setRecording(!m_recording); });
    refreshText();
}

HotkeyRecorder::~HotkeyRecorder()
{
    // The grab is released only if this widget still holds it, so a grab another widget took later
    // is left alone.
    if (QWidget::keyboardGrabber() == this)
        releaseKeyboard();
}

const QString HotkeyRecorder::notBoundSuffix = QStringLiteral(" (not bound)");

void HotkeyRecorder::setCombo(const HotkeyCombo &combo)
{
    m_combo = combo;
    refreshText();
}

void HotkeyRecorder::setAssignedTrigger(const std::optional<QString> &trigger)
{
    m_assignedTrigger = trigger;
    refreshText();
}

void HotkeyRecorder::setBound(bool bound)
{
    m_bound = bound;
    refreshText();
}

void HotkeyRecorder::setRecording(bool recording)
{
    // The early return keeps a repeated call from grabbing or releasing twice.
    if (recording == m_recording)
        return;
    m_recording = recording;
    if (recording) {
        setFocus(Qt::OtherFocusReason);
        grabKeyboard();
    } else if (QWidget::keyboardGrabber() == this) {
        releaseKeyboard();
    }
    refreshText();
}

bool HotkeyRecorder::event(QEvent *event)
{
    // Accepting the override makes Qt deliver the press to us instead of
    // running the window's shortcut for it.
    if (m_recording && event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return QPushButton::event(event);
}

void HotkeyRecorder::keyPressEvent(QKeyEvent *event)
{
    if (!m_recording) {
        QPushButton::keyPressEvent(event);
        return;
    }
    // The press is accepted whatever capture decides, so a key such as Space never reaches the
    // button's own handling and clicks it.
    event->accept();
    const Capture result = capture(event->nativeScanCode(), event->nativeModifiers(), event->modifiers(), event->key());
    switch (result.kind) {
    case Capture::Kind::ignored:
        return;
    case Capture::Kind::refused:
        if (beep)
            beep();
        return;
    case Capture::Kind::recorded:
        // The combination is stored before recording ends so that refreshText shows it, and the
        // signal follows so that its handlers already see isRecording() false.
        m_combo = result.combo;
        setRecording(false);
        emit comboRecorded(m_combo);
        return;
    }
}

void HotkeyRecorder::keyReleaseEvent(QKeyEvent *event)
{
    // Presses are taken while recording, so their releases are too.
    if (m_recording)
        event->accept();
    else
        QPushButton::keyReleaseEvent(event);
}

void HotkeyRecorder::hideEvent(QHideEvent *event)
{
    // A hidden recorder stops recording, which also drops its keyboard grab.
    setRecording(false);
    QPushButton::hideEvent(event);
}

void HotkeyRecorder::refreshText()
{
    // An unbound hot key shows its combination plus the suffix and ignores any trigger; a bound
    // one with a non-empty assigned trigger shows that trigger instead; an empty trigger leaves
    // the combination.
    QString shown = HotkeyNames::display(m_combo);
    if (!m_bound)
        shown += notBoundSuffix;
    else if (m_assignedTrigger && !m_assignedTrigger->isEmpty())
        shown = *m_assignedTrigger;
    // The desktop's text is untrusted: a literal "&" must not become a mnemonic.
    setText(m_recording ? QStringLiteral("Press a key…") : QString(shown).replace(u'&', QStringLiteral("&&")));
}
