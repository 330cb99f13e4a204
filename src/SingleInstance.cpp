#include "SingleInstance.h"

#include "Storage/SessionStore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace {

// What a later launch sends, and what the primary answers once it has
// acted on it.
constexpr char showRequest[] = "show\n";
constexpr char showAnswer[] = "ok\n";

} // namespace

SingleInstance::SingleInstance(QString lockPath, QString socketPath, QObject *parent)
    : QObject(parent), m_socketPath(std::move(socketPath)), m_lock(lockPath)
{
    // A lock left by a process that died is taken over at once.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    release();
}

void SingleInstance::release()
{
    // Closing the server removes its socket file.
    if (m_server)
        m_server->close();
    m_lock.unlock();
}

QString SingleInstance::defaultLockPath()
{
    return SessionStore::defaultDirectory() + QStringLiteral("/ponderly.lock");
}

QString SingleInstance::defaultSocketPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = SessionStore::defaultDirectory();
    return folder + QStringLiteral("/app.ponderly.Ponderly.socket");
}

SingleInstance::Outcome SingleInstance::claim(int timeoutMs)
{
    QDir().mkpath(QFileInfo(m_lock.fileName()).absolutePath());
    const QDeadlineTimer deadline(timeoutMs);
    while (true) {
        if (m_lock.tryLock(0)) {
            // Without the socket later launches cannot reach us, but they
            // still find the lock and start nothing.
            listen();
            return Outcome::primary;
        }
        if (askPrimaryToShow(int(qMax<qint64>(deadline.remainingTime(), 0))))
            return Outcome::handedOver;
        // The holder may have exited between our two steps; try the lock again.
        if (deadline.hasExpired())
            return Outcome::unreachable;
        QThread::msleep(50);
    }
}

bool SingleInstance::listen()
{
    // We hold the lock, so a socket file left at the path is a dead
    // process's.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        qWarning("single instance: cannot listen on %s: %s", qPrintable(m_socketPath),
                 qPrintable(m_server->errorString()));
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                if (!peer->canReadLine()) {
                    // Nothing we expect is this long: a stray peer.
                    if (peer->bytesAvailable() > 64)
                        peer->abort();
                    return;
                }
                const QByteArray line = peer->readLine(64);
                if (line == showRequest) {
                    emit showRequested();
                    peer->write(showAnswer);
                }
                peer->disconnectFromServer();
            });
        }
    });
    return true;
}

bool SingleInstance::askPrimaryToShow(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    const QDeadlineTimer deadline(qMax(timeoutMs, 1));
    if (!socket.waitForConnected(int(qMax<qint64>(deadline.remainingTime(), 1))))
        return false;
    socket.write(showRequest);
    if (!socket.waitForBytesWritten(int(qMax<qint64>(deadline.remainingTime(), 1))))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 1))))
            return false;
    }
    return socket.readLine(64) == showAnswer;
}
