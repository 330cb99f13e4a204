#pragma once

#include <QWidget>

class HotkeyRecorder;
class Preferences;

// The Hotkeys pane: one recorder for each of the three global hot keys. A
// recorded combination is stored in the preferences at once; the
// application object re-registers the hot key when its preference changes.
class HotkeySettings : public QWidget {
    Q_OBJECT
public:
    explicit HotkeySettings(Preferences &preferences, QWidget *parent = nullptr);

    HotkeyRecorder *startStopRecorder() const { return m_startStop; }
    HotkeyRecorder *escalateEchoRecorder() const { return m_escalateEcho; }
    HotkeyRecorder *escalateFullRecorder() const { return m_escalateFull; }

private:
    HotkeyRecorder *m_startStop;
    HotkeyRecorder *m_escalateEcho;
    HotkeyRecorder *m_escalateFull;
};
