#pragma once

#include "HTTP/HeldBytes.h"
#include "HTTP/ServerSentEvent.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>

#include <optional>

// Turns the bytes of a text/event-stream into events as the HTML event
// stream rules read it: lines end in CR, LF or CRLF; an empty line
// dispatches; lines starting with ":" are comments; fields are event, data,
// id and retry, anything else is ignored. Bytes may arrive split anywhere,
// even between the CR and LF of one line end or inside a UTF-8 sequence.
//
// A line, or an event's data, longer than `limit` bytes stops the parser:
// it reports overLimit() and ignores every later byte, so a stream without
// line ends cannot grow it without end.
//
// An event's data is kept as the bytes it came in, each byte copied once,
// so feeding a large event costs no more per call than its bytes in that
// call; its decoding is left to whoever reads it (ServerSentEvent::utf8()).
class ServerSentEventParser {
public:
    explicit ServerSentEventParser(qsizetype limit = 4 * 1024 * 1024)
        : m_limit(limit)
    {
    }

    // The events completed by these bytes.
    QList<ServerSentEvent> feed(const QByteArray &bytes);

    // Whether these bytes, fed next, would stop the parser at its limit;
    // the parser itself is left as it is.
    bool wouldPassLimit(const QByteArray &bytes) const;

    // The memory the parser holds: the line and the event under way.
    qsizetype occupied() const;
    // Lets go of the line and the event under way; the last id and retry
    // stay.
    void dropUnfinished();

    // The last "id" seen (kept across events), and the last valid "retry".
    QString lastEventID() const { return m_lastEventID; }
    std::optional<qint64> retryMilliseconds() const { return m_retry; }
    bool overLimit() const { return m_overLimit; }

private:
    void scan(const QByteArray &bytes, QList<ServerSentEvent> *events);
    // A line is the pieces it came in; `size` bytes in all.
    void processLine(QByteArrayList pieces, qsizetype size, QList<ServerSentEvent> *events);
    void appendData(QByteArrayList pieces, qsizetype from);

    qsizetype m_limit;
    // A line that goes on past the bytes fed so far, in chunks: one buffer
    // grown to megabytes would be copied (into fresh pages) each time it
    // doubles, all in one read, and the pieces as they came would keep
    // whatever their buffers held, however few bytes each brought. A data
    // line's chunks become the event's without a copy. (Without events
    // only the line's head is kept: wouldPassLimit() needs its size.)
    HeldBytes m_line;
    qsizetype m_lineSize = 0;
    bool m_afterCR = false; // a CR ended the last line; a following LF belongs to it
    bool m_started = false; // past the optional byte-order mark
    bool m_overLimit = false;
    QString m_type;
    QByteArrayList m_data; // each data line followed by LF
    qsizetype m_dataBytes = 0;
    bool m_hasData = false;
    QString m_lastEventID;
    std::optional<qint64> m_retry;
};
