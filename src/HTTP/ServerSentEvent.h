#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

// One event of a text/event-stream.
struct ServerSentEvent {
    QString type = QStringLiteral("message"); // the "event" field; "message" when absent
    // The "data" lines joined by line feeds, as the stream's bytes, in the
    // pieces they were read in: a large event is neither joined nor decoded
    // by the reader, whose thread may be the interface's.
    QByteArrayList data;
    QString lastEventID; // the stream's last "id" at dispatch

    qsizetype dataSize() const
    {
        qsizetype size = 0;
        for (const QByteArray &piece : data)
            size += piece.size();
        return size;
    }
    // The data joined, as valid UTF-8: invalid or unfinished sequences
    // become U+FFFD, as the stream's decoding makes them.
    QByteArray utf8() const;
    QString text() const { return decoded(data.join()); }

    // `bytes` as the event-stream rules decode UTF-8, kept as UTF-8.
    static QByteArray wellFormedUTF8(QByteArray bytes);
    // The same as text; a byte-order mark is kept as U+FEFF.
    static QString decoded(const QByteArray &bytes);
};
