#include "SingleInstance.h"

#include "Core/Log.h"
#include "Hotkeys/HotkeyCommands.h"
#include "Platform/PrivateFiles.h"
#include "Storage/PrivateFolder.h"
#include "Storage/SessionStore.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace {

// What a later launch sends, one line, and what the primary answers once
// it has acted on it.
constexpr char answer[] = "ok\n";
constexpr qint64 longestLine = 64;

struct Wire {
    SingleInstance::Request request;
    const char *line;
};
constexpr Wire wires[] = {
    {SingleInstance::Request::show, "show\n"},
    {SingleInstance::Request::toggleSession, "toggle-session\n"},
    {SingleInstance::Request::echo, "echo\n"},
    {SingleInstance::Request::assist, "assist\n"},
};

QByteArray lineOf(SingleInstance::Request request)
{
    for (const Wire &wire : wires) {
        if (wire.request == request)
            return wire.line;
    }
    return {};
}

} // namespace

std::optional<SingleInstance::Request> SingleInstance::requestFromArguments(const QStringList &arguments)
{
    std::optional<HotkeyManager::Action> found;
    for (const QString &argument : arguments) {
        const std::optional<HotkeyManager::Action> action = HotkeyCommands::actionOf(argument);
        if (!action)
            continue;
        if (found && *found != *action)
            return std::nullopt;
        found = action;
    }
    if (!found)
        return Request::show;
    switch (*found) {
    case HotkeyManager::Action::startStop: return Request::toggleSession;
    case HotkeyManager::Action::escalateEcho: return Request::echo;
    case HotkeyManager::Action::escalateFull: return Request::assist;
    }
    return std::nullopt;
}

std::optional<HotkeyManager::Action> SingleInstance::actionFor(Request request)
{
    switch (request) {
    case Request::show: return std::nullopt;
    case Request::toggleSession: return HotkeyManager::Action::startStop;
    case Request::echo: return HotkeyManager::Action::escalateEcho;
    case Request::assist: return HotkeyManager::Action::escalateFull;
    }
    return std::nullopt;
}

void SingleInstance::runActionsWith(HotkeyManager &hotkeys)
{
    connect(this, &SingleInstance::actionRequested, &hotkeys, [&hotkeys](Request request) {
        if (const auto action = actionFor(request))
            hotkeys.run(*action);
    });
}

bool SingleInstance::startsWhenNotRunning(Request request)
{
    return request == Request::show || request == Request::toggleSession;
}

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

SingleInstance::Outcome SingleInstance::claim(Request request, int timeoutMs)
{
    // The lock lives in the application folder, which holds the sessions:
    // made for the user alone from the start.
    PrivateFolder::make(QFileInfo(m_lock.fileName()).absolutePath());
    const QDeadlineTimer deadline(timeoutMs);
    while (true) {
        if (m_lock.tryLock(0)) {
            // QLockFile gives it the umask's mode; the folder already keeps
            // everyone else out, and this leaves a later launch nothing to
            // tighten.
            QFile::setPermissions(m_lock.fileName(), PrivateFiles::ownerOnly);
            if (!startsWhenNotRunning(request)) {
                m_lock.unlock();
                return Outcome::notRunning;
            }
            // Without the socket later launches cannot reach us, but they
            // still find the lock and start nothing.
            listen();
            return Outcome::primary;
        }
        if (askPrimary(request, int(qMax<qint64>(deadline.remainingTime(), 0))))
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
        qCWarning(lcSingleInstance, "cannot listen on %s: %s", qPrintable(m_socketPath),
                  qPrintable(m_server->errorString()));
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                if (!peer->canReadLine()) {
                    // Nothing we expect is this long: a stray peer.
                    if (peer->bytesAvailable() > longestLine)
                        peer->abort();
                    return;
                }
                const QByteArray line = peer->readLine(longestLine);
                // One line per connection: what follows it is never acted on.
                QObject::disconnect(peer, &QLocalSocket::readyRead, nullptr, nullptr);
                for (const Wire &wire : wires) {
                    if (line != wire.line)
                        continue;
                    // Anything after the one line makes the message a stray one.
                    if (peer->bytesAvailable() > 0)
                        break;
                    if (wire.request == Request::show)
                        emit showRequested();
                    else
                        emit actionRequested(wire.request);
                    peer->write(answer);
                    break;
                }
                peer->disconnectFromServer();
            });
        }
    });
    return true;
}

bool SingleInstance::askPrimary(Request request, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    const QDeadlineTimer deadline(qMax(timeoutMs, 1));
    if (!socket.waitForConnected(int(qMax<qint64>(deadline.remainingTime(), 1))))
        return false;
    socket.write(lineOf(request));
    if (!socket.waitForBytesWritten(int(qMax<qint64>(deadline.remainingTime(), 1))))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 1))))
            return false;
    }
    return socket.readLine(longestLine) == answer;
}
