#include "HTTP/ServerSentEventParser.h"

#include <QStringDecoder>

namespace {

// Each field value on its own; a byte-order mark inside the stream is text
// (only the stream's first one is dropped, before any line is read).
QString decoded(const QByteArray &value)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(value);
}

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
            m_lineParts.clear();
            m_lineSize = 0;
            return;
        }
        if (end == size) {
            m_lineParts.append(at == 0 ? bytes : QByteArray(data + at, end - at));
            m_lineSize += end - at;
            return;
        }
        m_afterCR = data[end] == '\r';
        if (m_lineParts.isEmpty()) {
            // A line whole in these bytes is read where it lies.
            processLine(QByteArray::fromRawData(data + at, end - at), events);
        } else {
            m_lineParts.append(QByteArray::fromRawData(data + at, end - at));
            const QByteArray line = m_lineParts.join();
            m_lineParts.clear();
            m_lineSize = 0;
            processLine(line, events);
        }
        at = end + 1;
        if (m_overLimit)
            return;
    }
}

// Without `events` only the sizes are kept, for wouldPassLimit().
void ServerSentEventParser::processLine(const QByteArray &rawLine, QList<ServerSentEvent> *events)
{
    QByteArray line = rawLine;
    if (!m_started) {
        m_started = true;
        if (line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
    }
    if (line.isEmpty()) {
        if (m_hasData && events) {
            ServerSentEvent event;
            if (!m_type.isEmpty())
                event.type = m_type;
            event.data = m_data;
            if (event.data.endsWith(QLatin1Char('\n')))
                event.data.chop(1);
            event.lastEventID = m_lastEventID;
            events->append(std::move(event));
        }
        m_type.clear();
        m_data.clear();
        m_dataBytes = 0;
        m_hasData = false;
        return;
    }
    if (line.startsWith(':'))
        return;
    if (!events && !line.startsWith("data"))
        return;

    const qsizetype colon = line.indexOf(':');
    const QByteArray field = colon < 0 ? line : line.left(colon);
    QByteArray value = colon < 0 ? QByteArray() : line.mid(colon + 1);
    if (value.startsWith(' '))
        value.remove(0, 1);

    if (field == "event") {
        m_type = decoded(value);
    } else if (field == "data") {
        m_dataBytes += value.size() + 1;
        if (m_dataBytes > m_limit) {
            m_overLimit = true;
            m_data.clear();
            return;
        }
        if (events)
            m_data += decoded(value) + QLatin1Char('\n');
        m_hasData = true;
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
