/*
 * Checks whether WAYLAND_DISPLAY names a live compositor: it resolves the socket path as the
 * client library would, tries a Unix stream connect and closes the socket right away.
 */
#include "Platform/WaylandDisplay.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

bool WaylandDisplay::isReachable()
{
    const QString name = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (name.isEmpty())
        return false;
    // As the Wayland client library finds the socket.
    const QByteArray path =
        QFile::encodeName(QDir::isAbsolutePath(name) ? name : qEnvironmentVariable("XDG_RUNTIME_DIR") + u'/' + name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit in sun_path with room for its terminating zero, which the zeroed address
    // already holds.
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    int connected;
    // The connect is retried when a signal interrupts it; any other failure, such as a refusal on
    // a stale socket file, gives false.
    do
        connected = ::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    while (connected != 0 && errno == EINTR);
    ::close(socket);
    return connected == 0;
}
