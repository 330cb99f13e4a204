#pragma once

#include <QMenu>

#include <functional>

class QAction;
class SessionController;

// The tray icon's context menu, with what tray applications offer there:
// start or stop a session, the history and settings windows, the setup
// while it is unfinished, and quitting.
class TrayMenu : public QMenu {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> openHistory;
        std::function<void()> openSettings;
        std::function<void()> quit;
        // Shows the onboarding window again.
        std::function<void()> openSetup;
    };

    TrayMenu(SessionController &session, Actions actions, QWidget *parent = nullptr);

    // "Start Session" while idle, "Stop Session" while a session runs.
    QAction *sessionAction() const { return m_session; }
    QAction *historyAction() const { return m_history; }
    QAction *settingsAction() const { return m_settings; }
    QAction *quitAction() const { return m_quit; }
    QAction *setupAction() const { return m_setup; }

    // The setup is offered only while onboarding is unfinished.
    void setSetupPending(bool pending);

protected:
    void changeEvent(QEvent *event) override;

private:
    void tintIcons();

    QAction *m_session = nullptr;
    QAction *m_history = nullptr;
    QAction *m_settings = nullptr;
    QAction *m_quit = nullptr;
    QAction *m_setup = nullptr;
};
