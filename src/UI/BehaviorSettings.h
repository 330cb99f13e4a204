#pragma once

#include "Support/LoginItem.h"

#include <QWidget>

#include <functional>
#include <optional>

class AppState;
class Preferences;
class QCheckBox;
class QLabel;
class QSlider;
class SaveDialog;

// The Behavior pane: the silence that marks a session paused, the login
// item, the setup window and the diagnostics export. Every control writes
// through the shared objects at once.
class BehaviorSettings : public QWidget {
    Q_OBJECT
public:
    // The slider's range and step, in seconds.
    static constexpr int minimumPause = 10, maximumPause = 120, pauseStep = 5;

    // "45s of silence marks the session paused — …", the value's whole seconds.
    static QString pauseCaption(double seconds);
    // The hint under the login switch: the last error, else what the
    // service's status asks of the user; none when there is nothing to say.
    static std::optional<QString> loginHint(const std::optional<QString> &error, LoginItem::Status status);

    // `showSetup` opens the setup window; `saveDialog` asks where the
    // diagnostics go; `loginStatus` reads the login item's status afresh.
    BehaviorSettings(AppState &app, Preferences &preferences, std::function<void()> showSetup, SaveDialog &saveDialog,
                     std::function<LoginItem::Status()> loginStatus, QWidget *parent = nullptr);

    QSlider *pauseSlider() const { return m_slider; }
    QCheckBox *loginSwitch() const { return m_login; }
    // Present only while there is something to say.
    QLabel *loginHintLabel() const { return m_hint; }
    QLabel *diagnosticsNoteLabel() const { return m_note; }

    void exportDiagnostics();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refreshPause();
    void refreshLogin();

    AppState &m_app;
    Preferences &m_preferences;
    SaveDialog &m_saveDialog;
    std::function<LoginItem::Status()> m_loginStatus;
    QSlider *m_slider;
    QLabel *m_pauseCaption;
    QCheckBox *m_login;
    QLabel *m_hint;
    QLabel *m_note;
};
