/*
 * Drives a raw HTTP/1.1 exchange over loopback. exchange connects and writes the chunks one at a
 * time, optionally half-closing afterwards. It then runs the event loop until the server
 * disconnects or the deadline passes. parse splits what arrived into status, reason, headers and
 * body, and post builds request bytes whose Content-Length matches the body.
 */
#include "support/RawHTTPClient.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTest>

#include <sys/socket.h>

namespace RawHTTPClient {

QString Reply::header(const QString &name) const
{
    for (const auto &[key, value] : headerLines) {
        if (key == name)
            return value;
    }
    return {};
}

Reply parse(const QByteArray &raw)
{
    Reply reply;
    reply.raw = raw;
    // Without the blank line that ends the head, only raw is filled and status stays 0.
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return reply;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    if (statusLine.size() < 3 || statusLine[0] != "HTTP/1.1")
        return reply;
    reply.status = statusLine[1].toInt();
    // The reason is everything after "HTTP/1.1 404 ", so a reason such as "Not Found" stays whole:
    // the offset is 8 + 3 + 2 = 13.
    reply.reason = QString::fromUtf8(lines.first().trimmed().mid(statusLine[0].size() + statusLine[1].size() + 2));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(": ");
        reply.headerLines.append({QString::fromUtf8(line.left(colon)), QString::fromUtf8(line.mid(colon + 2))});
    }
    // The body is everything after the blank line; Content-Length is not consulted.
    reply.body = raw.mid(end + 4);
    return reply;
}

Reply exchange(quint16 port, const QList<QByteArray> &chunks, const Options &options)
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(options.deadlineMilliseconds))
        return {};
    QByteArray received;
    // Bytes are gathered as they arrive, so data read before the server closes is kept.
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    for (const QByteArray &chunk : chunks) {
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
        socket.write(chunk);
        socket.flush();
        // Lets the server take each chunk as a read of its own.
        QCoreApplication::processEvents();
    }
    if (options.finishWriting) {
        socket.flush();
        ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
    }
    // closed is false when the deadline passes first; the reply is still parsed from whatever
    // arrived.
    const bool closed = QTest::qWaitFor(
        [&] {
            if (options.whileWaiting)
                options.whileWaiting();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        options.deadlineMilliseconds);
    // Picks up bytes that were buffered after the last readyRead handler ran.
    received += socket.readAll();
    Reply reply = parse(received);
    reply.closedByServer = closed;
    return reply;
}

Reply exchange(quint16 port, const QByteArray &bytes)
{
    return exchange(port, QList<QByteArray>{bytes});
}

QByteArray post(const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body, const QByteArray &method,
                const QByteArray &path)
{
    QByteArray bytes = method + ' ' + path + " HTTP/1.1\r\n";
    for (const auto &[name, value] : headers)
        bytes += name + ": " + value + "\r\n";
    bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    return bytes;
}

} // namespace RawHTTPClient
