#pragma once

#include "Hotkeys/HotkeyManager.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class CustomKeybindings;
class HotkeyRecorder;
class WorkingHotkeys;
class Preferences;
class QLabel;
class QPushButton;

// The Hotkeys pane: one recorder for each of the three global hot keys. A
// recorded combination is stored in the preferences at once; the
// application object re-registers the hot key when its preference changes.
// Where the desktop's portal chooses the keys, the recorders show what it
// assigned. Whenever a hot key is not bound, whatever the reason, its
// recorder says so and the pane names the commands to bind in the desktop's
// keyboard settings, and on GNOME offers to add them to its custom
// shortcuts. There each recorder shows the key GNOME holds for its entry,
// however it was set; a recorded key is written to its entry while the
// entry exists, and a removed entry can be added again.
class HotkeySettings : public QWidget {
    Q_OBJECT
public:
    struct Desktop {
        // The program the commands run; this executable when empty.
        QString program;
        // GNOME's custom shortcuts, where the desktop has them; none offered
        // when null.
        std::shared_ptr<CustomKeybindings> gnome;
    };

    // Without the hot-key manager the pane only records.
    explicit HotkeySettings(Preferences &preferences, QWidget *parent = nullptr);
    HotkeySettings(Preferences &preferences, HotkeyManager *hotkeys, QWidget *parent = nullptr);
    HotkeySettings(Preferences &preferences, HotkeyManager *hotkeys, Desktop desktop, QWidget *parent = nullptr);

    HotkeyRecorder *startStopRecorder() const { return m_startStop; }
    HotkeyRecorder *escalateEchoRecorder() const { return m_escalateEcho; }
    HotkeyRecorder *escalateFullRecorder() const { return m_escalateFull; }

    // The text about the desktop's part: what the portal assigned after a
    // recording, or the commands to bind; hidden when there is none.
    QLabel *desktopNote() const { return m_note; }
    // GNOME only: add the commands to its custom shortcuts, or remove them.
    QPushButton *gnomeAddButton() const { return m_gnomeAdd; }
    QPushButton *gnomeRemoveButton() const { return m_gnomeRemove; }

    static const QString commandsIntro; // "Global hot keys cannot be registered in this session. …"
    static const QString notAllBoundIntro; // "Not every hot key could be bound in this session …"
    static const QString gnomeAddedText; // "Added to GNOME's custom keyboard shortcuts. …"
    static const QString gnomePartlyAddedText; // "Some of them are in GNOME's custom keyboard shortcuts …"
    static const QString desktopSettingsHint; // where a key the desktop keeps is changed

private:
    void addToGnome();
    void removeFromGnome();
    void writeGnomeEntry(HotkeyManager::Action action);
    void refreshDesktop();
    HotkeyCombo comboOf(HotkeyManager::Action action) const;
    QString commandLines() const;
    HotkeyRecorder *recorderOf(HotkeyManager::Action action) const;

    Preferences &m_preferences;
    QPointer<HotkeyManager> m_hotkeys;
    Desktop m_desktop;
    WorkingHotkeys *m_working = nullptr;
    HotkeyRecorder *m_startStop;
    HotkeyRecorder *m_escalateEcho;
    HotkeyRecorder *m_escalateFull;
    QLabel *m_note = nullptr;
    QPushButton *m_gnomeAdd = nullptr;
    QPushButton *m_gnomeRemove = nullptr;
    // The latest recording's action and what it asked the portal for.
    std::optional<std::pair<HotkeyManager::Action, QString>> m_lastRecording;
    QString m_recordingNote; // what the desktop made of it
};
