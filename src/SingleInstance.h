#pragma once

#include "Hotkeys/HotkeyManager.h"

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QLocalServer;

// One Ponderly per user. The first process holds a lock file in the
// application folder and listens on a local socket in the user's runtime
// folder; a later launch finds the lock taken, asks the first process over
// the socket to show itself (or to run one of the hot-key actions, for the
// commands a desktop's own shortcut settings can bind), and goes away
// without touching any session.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // What a launch asks of the running process.
    enum class Request {
        show,          // a plain launch
        toggleSession, // --toggle-session: start or stop a session
        echo,          // --echo: ask for an echo
        assist,        // --assist: ask for a full answer
    };
    Q_ENUM(Request)

    enum class Outcome {
        primary,     // this process holds the lock and listens
        handedOver,  // another process holds it and took the request
        unreachable, // another process holds it but did not take the request
        notRunning,  // nothing runs, and the request does not start Ponderly
    };

    // The request the command line makes: show without one of the three
    // options, nothing when it names more than one.
    static std::optional<Request> requestFromArguments(const QStringList &arguments);
    // Whether the request starts Ponderly when none runs (show and
    // toggleSession do; an echo or a full answer needs a session anyway).
    static bool startsWhenNotRunning(Request request);
    // The hot-key action a request runs; nothing for show.
    static std::optional<HotkeyManager::Action> actionFor(Request request);

    // From now on, an action a later launch asks for runs as its hot key would.
    void runActionsWith(HotkeyManager &hotkeys);

    // `lockPath` is the lock file; `socketPath` the socket's full path.
    SingleInstance(QString lockPath, QString socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // <application folder>/ponderly.lock
    static QString defaultLockPath();
    // $XDG_RUNTIME_DIR/app.ponderly.Ponderly.socket, or the application
    // folder when the runtime folder is unknown.
    static QString defaultSocketPath();

    // Takes the lock, or hands the request to the process that has it.
    // Waits at most `timeoutMs` for a process that is still starting up to
    // listen.
    Outcome claim(int timeoutMs = 5000) { return claim(Request::show, timeoutMs); }
    Outcome claim(Request request, int timeoutMs = 5000);

    // Stops listening and gives the lock up, as the destructor would.
    void release();

signals:
    // A later launch asked this (primary) process to show itself.
    void showRequested();
    // A later launch asked it to run an action (never show).
    void actionRequested(SingleInstance::Request request);

private:
    bool listen();
    bool askPrimary(Request request, int timeoutMs);

    QString m_socketPath;
    QLockFile m_lock;
    QLocalServer *m_server = nullptr;
};
