#include "HTTP/ServerSentEventParser.h"

#include <algorithm>
#include <utility>

namespace {

// A field value on its own, flushed at its end: a value that ends inside a
// UTF-8 sequence ends in U+FFFD, as decoding the whole stream would give.
// A byte-order mark inside the stream is text (only the stream's first one
// is dropped, before any line is read).
QString decoded(const QByteArray &value)
{
    return ServerSentEvent::decoded(value);
}

// Up to `count` bytes of a line from byte `from` on, across its pieces.
QByteArray bytesOf(const QByteArrayList &pieces, qsizetype from, qsizetype count)
{
    QByteArray bytes;
    for (const QByteArray &piece : pieces) {
        if (bytes.size() >= count)
            break;
        if (from >= piece.size()) {
            from -= piece.size();
            continue;
        }
        bytes.append(piece.constData() + from, std::min(piece.size() - from, count - bytes.size()));
        from = 0;
    }
    return bytes;
}

// The longest field name this parser knows ("event", "retry").
constexpr qsizetype longestFieldName = 5;
// What tells a line's field: a byte-order mark, the name and ": ".
constexpr qsizetype lineHead = 3 + longestFieldName + 2;

} // namespace

QList<ServerSentEvent> ServerSentEventParser::feed(const QByteArray &bytes)
{
    QList<ServerSentEvent> events;
    scan(bytes, &events);
    return events;
}

bool ServerSentEventParser::wouldPassLimit(const QByteArray &bytes) const
{
    ServerSentEventParser trial = *this;
    trial.scan(bytes, nullptr);
    return trial.m_overLimit;
}

// A line's bytes are taken a run at a time: up to its end, or to the end
// of `bytes` when it goes on in the next read.
void ServerSentEventParser::scan(const QByteArray &bytes, QList<ServerSentEvent> *events)
{
    if (m_overLimit)
        return;
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype at = 0;
    while (at < size) {
        if (m_afterCR) {
            m_afterCR = false;
            if (data[at] == '\n' && ++at == size)
                return;
        }
        qsizetype end = at;
        while (end < size && data[end] != '\n' && data[end] != '\r')
            ++end;
        if (m_lineSize + (end - at) > m_limit) {
            m_overLimit = true;
            m_line.clear();
            m_lineSize = 0;
            return;
        }
        if (end == size) {
            const qsizetype kept = events ? end - at : std::clamp<qsizetype>(lineHead - m_line.size(), 0, end - at);
            m_line.append(QByteArrayView(data + at, kept));
            m_lineSize += end - at;
            return;
        }
        m_afterCR = data[end] == '\r';
        // The line's last piece is read where it lies; what is kept of it
        // is copied.
        QByteArrayList pieces = m_line.take();
        pieces.append(QByteArray::fromRawData(data + at, end - at));
        processLine(std::move(pieces), std::exchange(m_lineSize, 0) + (end - at), events);
        at = end + 1;
        if (m_overLimit)
            return;
    }
}

qsizetype ServerSentEventParser::occupied() const
{
    qsizetype bytes = m_line.occupied() + m_data.capacity() * qsizetype(sizeof(QByteArray));
    for (const QByteArray &piece : m_data)
        bytes += piece.capacity();
    return bytes;
}

void ServerSentEventParser::dropUnfinished()
{
    m_line.clear();
    m_lineSize = 0;
    m_type.clear();
    m_data = {};
    m_dataBytes = 0;
    m_hasData = false;
}

// Without `events` only the sizes are kept, for wouldPassLimit().
void ServerSentEventParser::processLine(QByteArrayList pieces, qsizetype size, QList<ServerSentEvent> *events)
{
    qsizetype from = 0;
    if (!m_started) {
        m_started = true;
        if (bytesOf(pieces, 0, 3) == "\xEF\xBB\xBF")
            from = 3;
    }
    if (from == size) {
        if (m_hasData && events) {
            ServerSentEvent event;
            if (!m_type.isEmpty())
                event.type = m_type;
            m_data.last().chop(1); // the last line's LF
            if (m_data.last().isEmpty() && m_data.size() > 1)
                m_data.removeLast();
            event.data = std::exchange(m_data, {});
            event.lastEventID = m_lastEventID;
            events->append(std::move(event));
        }
        m_type.clear();
        m_data.clear();
        m_dataBytes = 0;
        m_hasData = false;
        return;
    }
    // Enough of the line to tell its field: a colon past the longest known
    // name ends a field this parser ignores.
    const QByteArray head = bytesOf(pieces, from, longestFieldName + 2);
    if (head.startsWith(':'))
        return;
    const qsizetype colon = head.left(longestFieldName + 1).indexOf(':');
    if (colon < 0 && size - from > longestFieldName)
        return;
    const QByteArray field = colon < 0 ? head : head.left(colon);
    qsizetype valueFrom = colon < 0 ? size : from + colon + 1;
    if (colon >= 0 && head.size() > colon + 1 && head[colon + 1] == ' ')
        ++valueFrom;

    if (field == "data") {
        m_dataBytes += size - valueFrom + 1;
        if (m_dataBytes > m_limit) {
            m_overLimit = true;
            m_data.clear();
            return;
        }
        if (events)
            appendData(std::move(pieces), valueFrom);
        m_hasData = true;
        return;
    }
    if (!events)
        return;
    const QByteArray value = bytesOf(pieces, valueFrom, size - valueFrom);
    if (field == "event") {
        m_type = decoded(value);
    } else if (field == "id") {
        if (!value.contains('\0'))
            m_lastEventID = decoded(value);
    } else if (field == "retry") {
        bool digitsOnly = !value.isEmpty();
        for (const char c : value)
            digitsOnly = digitsOnly && c >= '0' && c <= '9';
        bool ok = false;
        const qint64 milliseconds = value.toLongLong(&ok);
        if (digitsOnly && ok)
            m_retry = milliseconds;
    }
}

// The line's bytes from `from` on, and its LF. Pieces kept from earlier
// reads are taken over as they are; the first is cut where the value
// starts, the last (which lies in the caller's bytes) copied, and a short
// line goes into the piece before it, so small events stay one piece.
void ServerSentEventParser::appendData(QByteArrayList pieces, qsizetype from)
{
    constexpr qsizetype smallPiece = 256;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QByteArray &piece = pieces[i];
        if (from >= piece.size()) {
            from -= piece.size();
            continue;
        }
        const qsizetype count = piece.size() - from;
        if (!m_data.isEmpty() && count <= smallPiece && m_data.last().size() <= smallPiece)
            m_data.last().append(piece.constData() + from, count);
        else if (from == 0 && i + 1 < pieces.size())
            m_data.append(std::move(piece));
        else
            m_data.append(QByteArray(piece.constData() + from, count));
        from = 0;
    }
    if (m_data.isEmpty() || m_data.last().size() > smallPiece)
        m_data.append(QByteArray());
    m_data.last().append('\n');
}
