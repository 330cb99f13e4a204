#pragma once

#include "Hotkeys/HotkeyManager.h"

#include <QDeadlineTimer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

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
        show, // a plain launch
        toggleSession, // --toggle-session: start or stop a session
        echo, // --echo: ask for an echo
        assist, // --assist: ask for a full answer
    };
    Q_ENUM(Request)

    enum class Outcome {
        primary, // this process holds the lock and listens
        handedOver, // another process holds it and took the request
        unreachable, // another process holds it but did not take the request
        notRunning, // nothing runs, and the request does not start Ponderly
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

    // How much longer than its deadline a later launch waits for the
    // answer: the running process acts only before the deadline and answers
    // before it acts, so a request reported as failed never runs.
    static constexpr int answerGraceMs = 1000;

    // Takes the lock and listens, or hands the request to the process that
    // has it. Waits at most `timeoutMs` for a process that is still starting
    // up to listen; a request it has not read by then is never acted on.
    Outcome claim(int timeoutMs = 5000) { return claim(Request::show, timeoutMs); }
    Outcome claim(Request request, int timeoutMs = 5000);
    // The same without listening, for a process that has no event loop to
    // listen with yet: it calls listen() once it has.
    Outcome claimWithoutListening(Request request, int timeoutMs = 5000);
    // Listens on the socket; for the primary only.
    bool listen();

    // Stops listening and gives the lock up, as the destructor would.
    void release();

signals:
    // A later launch asked this (primary) process to show itself.
    void showRequested();
    // A later launch asked it to run an action (never show).
    void actionRequested(SingleInstance::Request request);

private:
    bool askPrimary(Request request, const QDeadlineTimer &deadline);
    void serve(QLocalSocket *peer);

    QString m_socketPath;
    QLockFile m_lock;
    QLocalServer *m_server = nullptr;
};
