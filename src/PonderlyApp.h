#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class AppState;
class QSystemTrayIcon;

// The application's faces: the tray item whose click opens the popover,
// the "history" and "settings" windows opened by identifier (at most one
// of each), the "Settings…" command on Ctrl+, and onboarding at launch.
// Closing a window never quits, except where the desktop has no system
// tray: there the popover opens at launch as a small normal window, the
// application's main window, and closing it quits. Main thread only.
class CustomKeybindings;

class PonderlyApp : public QObject {
    Q_OBJECT
public:
    static const QString historyIdentifier; // "history"
    static const QString settingsIdentifier; // "settings"

    explicit PonderlyApp(AppState &app, QObject *parent = nullptr);
    ~PonderlyApp() override;

    // The process entry: one instance per user, then the application
    // object, the scenes and the event loop.
    static int main(int argc, char **argv);
    // The application's names, icon and locale, as the entry sets them
    // once the QApplication exists.
    static void describeApplication();

    // Shows the tray item and, when onboarding has not been completed, the
    // onboarding window.
    void launch();

    // Starts a session as the start/stop hot key does, once the speech
    // model's preparation has ended (at once when it already has).
    static void startSessionOnceSpeechSettles(AppState &app);

    // Creates the window or brings the open one forward, then activates it.
    void openWindow(const QString &identifier);
    // The open window with that identifier, if any.
    QWidget *window(const QString &identifier) const;

    // The popover, placed at the tray icon (or at the cursor).
    void showPopover();
    void togglePopover();
    QWidget *popover() const { return m_popover; }
    bool hasTrayIcon() const { return m_tray != nullptr; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Ends the process as "Quit Ponderly" does.
    void quit();
    void installQuitKey(QWidget *window);
    void placeBesidePopover(QWidget *onboarding);
    QWidget *createWindow(const QString &identifier);
    void installSettingsCommand(QWidget *window);
    void showOnboarding();

    AppState &m_app;
    QSystemTrayIcon *m_tray = nullptr;
    QPointer<QWidget> m_popover;
    // Set when the popover hid itself because the user clicked elsewhere,
    // so that a click on the tray icon that caused it does not reopen it.
    QElapsedTimer m_popoverHiddenAt;
    QHash<QString, QPointer<QWidget>> m_windows;
    bool m_languageModelWasReady = false;
    // The desktop's custom shortcuts, one for every window that names keys.
    std::shared_ptr<CustomKeybindings> m_customKeybindings;
};
