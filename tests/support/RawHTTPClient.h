#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>

// A loopback client that writes raw bytes and reads what the server sends
// until it closes, on the test's own event loop.
namespace RawHTTPClient {

struct Reply {
    bool closedByServer = false; // the server closed within the deadline
    QByteArray raw;
    int status = 0; // 0 when nothing parsable came back
    QString reason;
    QList<QPair<QString, QString>> headerLines; // in the order sent
    QByteArray body;

    QString header(const QString &name) const; // exact name, first line
};

struct Options {
    bool finishWriting = false; // half-close after the last chunk
    int deadlineMilliseconds = 5000; // for the server to answer and close
    std::function<void()> whileWaiting; // run repeatedly while waiting for the answer
};

Reply exchange(quint16 port, const QList<QByteArray> &chunks, const Options &options = {});
Reply exchange(quint16 port, const QByteArray &bytes);

// A POST with the given headers (name, value) and body, as one write.
QByteArray post(const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body,
                const QByteArray &method = "POST", const QByteArray &path = "/mcp");

Reply parse(const QByteArray &raw);

} // namespace RawHTTPClient
