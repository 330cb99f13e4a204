#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

// One Ponderly per user. The first process holds a lock file in the
// application folder and listens on a local socket in the user's runtime
// folder; a later launch finds the lock taken, asks the first process over
// the socket to show itself, and goes away without touching any session.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        primary,     // this process holds the lock and listens
        handedOver,  // another process holds it and was asked to show itself
        unreachable, // another process holds it but did not take the request
    };

    // `lockPath` is the lock file; `socketPath` the socket's full path.
    SingleInstance(QString lockPath, QString socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // <application folder>/ponderly.lock
    static QString defaultLockPath();
    // $XDG_RUNTIME_DIR/app.ponderly.Ponderly.socket, or the application
    // folder when the runtime folder is unknown.
    static QString defaultSocketPath();

    // Takes the lock, or hands over to the process that has it. Waits at
    // most `timeoutMs` for a process that is still starting up to listen.
    Outcome claim(int timeoutMs = 5000);

    // Stops listening and gives the lock up, as the destructor would.
    void release();

signals:
    // A later launch asked this (primary) process to show itself.
    void showRequested();

private:
    bool listen();
    bool askPrimaryToShow(int timeoutMs);

    QString m_socketPath;
    QLockFile m_lock;
    QLocalServer *m_server = nullptr;
};
