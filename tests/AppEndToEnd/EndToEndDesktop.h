#pragma once

// What the end-to-end tests run the real executable in: a display of its
// own with a window manager and an XEmbed tray, a fresh home folder, and
// the test audio server's microphone played at a real microphone's pace.

#include "support/ChildProcess.h"
#include "support/TestAudioPipe.h"
#include "support/XEmbedTray.h"

#include <QImage>
#include <QList>
#include <QMutex>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>

// Generous: a machine with every core busy takes many times longer than an
// idle one, and a condition that holds ends the wait at once.
inline constexpr int upDeadline = 60000;

// Xvfb on a display number it picks itself, with openbox and trayer.
class Desktop {
public:
    Desktop() = default;
    ~Desktop();
    // Empty once all three are up; otherwise which one did not come up,
    // with its output.
    QString start();

    QString xdotool(const QStringList &arguments) const;
    QStringList search(const QStringList &arguments) const;
    QRect geometry(const QString &window) const;
    void click(const QRect &area) const;
    void key(const QString &keys) const;
    bool acceptsClients() const;
    bool hasWindowManager() const;
    QImage grab(const QRect &area) const;
    // The pixels of `area` once two looks 200 ms apart agree (a window
    // just mapped is still painting); null when they never did.
    QImage steadyGrab(const QRect &area) const;

    QString display;
    QProcessEnvironment environment;

private:
    std::unique_ptr<ChildProcess> m_server;
    std::unique_ptr<ChildProcess> m_windowManager;
    XEmbedTray m_tray;
};

// A home folder of its own for the application, on the test session's audio
// server and keyring.
class AppHome {
public:
    explicit AppHome(const Desktop &desktop);
    QProcessEnvironment environment;
    QString path(const QString &relative) const { return m_home.filePath(relative); }
    QString database() const;
    QString preferences() const;

private:
    QTemporaryDir m_home;
};

// The running application seen from outside: its tray icon, its popover
// and its log.
class RunningApp {
public:
    RunningApp(Desktop &desktop, const QProcessEnvironment &environment);
    ChildProcess &child() { return m_child; }
    QString log() { return m_child.log(); }
    bool logged(const QString &text) { return m_child.log().contains(text); }
    // Waits for the icon in the tray, in its final place; empty when it
    // never docked.
    QString waitForTrayIcon();
    QRect iconArea() const { return m_iconArea; }
    QString visiblePopover() const;
    // Clicks the icon until the popover is shown (or hidden); false when it
    // never was. A click toggles, and one on a popover still on its way
    // would undo it, so clicks come seconds apart.
    bool clickIconUntilPopover(bool shown);
    QStringList visibleWindows(const QString &title) const;

private:
    Desktop &m_desktop;
    ChildProcess m_child;
    QString m_trayIcon;
    QRect m_iconArea;
};

// The test microphone, fed on a thread of its own at a real microphone's
// pace: silence, and the recordings it is given, in turn. Audio flows the
// whole time, as from a real microphone in a quiet room.
class Microphone {
public:
    explicit Microphone(TestAudioPipe &pipe);
    ~Microphone();
    void say(const QList<qint16> &samples);
    // Recordings played to their end.
    int said() const { return m_said; }
    bool failed() const { return m_failed; }

private:
    void run();

    TestAudioPipe &m_pipe;
    QMutex m_lock;
    QList<QList<qint16>> m_queue;
    std::atomic<int> m_said{0};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
