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

#include <algorithm>

namespace {

// What a later launch sends, one line: the request and its deadline on the
// machine's monotonic clock in nanoseconds ("echo 123456789\n"). The primary
// answers before it acts, and only before the deadline.
constexpr char answer[] = "ok\n";
constexpr qint64 longestLine = 64;
// A deadline further ahead than this is no later launch's.
constexpr qint64 farthestDeadlineNs = 120'000'000'000;

struct Wire {
    SingleInstance::Request request;
    const char *word;
};
constexpr Wire wires[] = {
    {SingleInstance::Request::show, "show"},
    {SingleInstance::Request::toggleSession, "toggle-session"},
    {SingleInstance::Request::echo, "echo"},
    {SingleInstance::Request::assist, "assist"},
};

QByteArray lineOf(SingleInstance::Request request, const QDeadlineTimer &deadline)
{
    for (const Wire &wire : wires) {
        if (wire.request == request)
            return QByteArray(wire.word) + ' ' + QByteArray::number(deadline.deadlineNSecs()) + '\n';
    }
    return {};
}

// The request of a well-formed line whose deadline has not passed.
std::optional<SingleInstance::Request> requestOf(const QByteArray &line)
{
    if (!line.endsWith('\n'))
        return std::nullopt;
    const QList<QByteArray> parts = line.chopped(1).split(' ');
    if (parts.size() != 2)
        return std::nullopt;
    const QByteArray &digits = parts.at(1);
    if (digits.isEmpty() || digits.size() > 19
        || !std::all_of(digits.cbegin(), digits.cend(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    bool ok = false;
    const qint64 deadline = digits.toLongLong(&ok);
    const qint64 now = QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs();
    if (!ok || deadline <= now || deadline - now > farthestDeadlineNs)
        return std::nullopt;
    for (const Wire &wire : wires) {
        if (parts.at(0) == wire.word)
            return wire.request;
    }
    return std::nullopt;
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
    case HotkeyManager::Action::startStop:
        return Request::toggleSession;
    case HotkeyManager::Action::escalateEcho:
        return Request::echo;
    case HotkeyManager::Action::escalateFull:
        return Request::assist;
    }
    return std::nullopt;
}

std::optional<HotkeyManager::Action> SingleInstance::actionFor(Request request)
{
    switch (request) {
    case Request::show:
        return std::nullopt;
    case Request::toggleSession:
        return HotkeyManager::Action::startStop;
    case Request::echo:
        return HotkeyManager::Action::escalateEcho;
    case Request::assist:
        return HotkeyManager::Action::escalateFull;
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
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
    , m_lock(lockPath)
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
    const Outcome outcome = claimWithoutListening(request, timeoutMs);
    // Without the socket later launches cannot reach us, but they still
    // find the lock and start nothing.
    if (outcome == Outcome::primary)
        listen();
    return outcome;
}

SingleInstance::Outcome SingleInstance::claimWithoutListening(Request request, int timeoutMs)
{
    // The lock lives in the application folder, which holds the sessions:
    // made for the user alone from the start.
    PrivateFolder::make(QFileInfo(m_lock.fileName()).absolutePath());
    const QDeadlineTimer deadline(qMax(timeoutMs, 1), Qt::PreciseTimer);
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
            return Outcome::primary;
        }
        if (askPrimary(request, deadline))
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
        while (QLocalSocket *peer = m_server->nextPendingConnection())
            serve(peer);
    });
    return true;
}

void SingleInstance::serve(QLocalSocket *peer)
{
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
        const std::optional<Request> request = requestOf(line);
        // Anything after the one line makes the message a stray one; a late
        // request was given up by its sender already.
        if (!request || peer->bytesAvailable() > 0) {
            peer->disconnectFromServer();
            return;
        }
        // The answer leaves before the action runs, so the sender, which waits
        // past its deadline, hears of every request that was acted on.
        peer->write(answer);
        peer->flush();
        peer->disconnectFromServer();
        if (*request == Request::show)
            emit showRequested();
        else
            emit actionRequested(*request);
    });
}

bool SingleInstance::askPrimary(Request request, const QDeadlineTimer &deadline)
{
    if (deadline.hasExpired())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(int(qMax<qint64>(deadline.remainingTime(), 1))))
        return false;
    // Sent, the request may be acted on until its deadline: its answer is
    // awaited a while past it.
    const QDeadlineTimer answerBy = QDeadlineTimer::addNSecs(deadline, qint64(answerGraceMs) * 1'000'000);
    const QByteArray line = lineOf(request, deadline);
    socket.write(line);
    if (!socket.waitForBytesWritten(int(qMax<qint64>(answerBy.remainingTime(), 1))))
        return false;
    while (!socket.canReadLine()) {
        if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0)
            return false;
        if (!socket.waitForReadyRead(int(qMax<qint64>(answerBy.remainingTime(), 1))) && answerBy.hasExpired())
            return socket.canReadLine() && socket.readLine(longestLine) == answer;
    }
    return socket.readLine(longestLine) == answer;
}
