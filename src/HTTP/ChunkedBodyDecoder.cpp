#include "HTTP/ChunkedBodyDecoder.h"

#include <algorithm>
#include <utility>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

ChunkedBodyDecoder::ChunkedBodyDecoder(qint64 maximumBodyBytes)
    : m_maximumBodyBytes(maximumBodyBytes)
{
}

QByteArray ChunkedBodyDecoder::takeBody()
{
    return std::exchange(m_body, {});
}

ChunkedBodyDecoder::LineProgress ChunkedBodyDecoder::collectLine(const char *data, qsizetype size, qsizetype &at)
{
    // Decided byte by byte, so the outcome is the same however the bytes
    // were split into reads.
    while (at < size) {
        const char c = data[at++];
        // Framing beyond the body's own size is a peer padding the stream.
        if (++m_framingBytes > m_maximumBodyBytes)
            return LineProgress::tooLarge;
        if (m_afterCR) {
            m_afterCR = false;
            if (c != '\n')
                return LineProgress::malformed;
            return LineProgress::complete;
        }
        if (c == '\r') {
            m_afterCR = true;
            continue;
        }
        // Chunk lines end in CR LF; no chunk-size, extension or trailer
        // field may hold a bare CR or LF.
        if (c == '\n' || m_line.size() >= maximumLineBytes)
            return LineProgress::malformed;
        m_line.append(c);
    }
    return LineProgress::partial;
}

ChunkedBodyDecoder::State ChunkedBodyDecoder::feed(const char *data, qsizetype size)
{
    qsizetype at = 0;
    while (m_state == State::needsMore && at < size) {
        if (m_step == Step::data) {
            const qsizetype taken = qsizetype(std::min<qint64>(m_remaining, size - at));
            m_body.append(data + at, taken);
            m_bodyBytes += taken;
            at += taken;
            m_remaining -= taken;
            if (m_remaining == 0)
                m_step = Step::dataEnd;
            continue;
        }
        switch (collectLine(data, size, at)) {
        case LineProgress::partial:
            break;
        case LineProgress::malformed:
            m_state = State::malformed;
            break;
        case LineProgress::tooLarge:
            m_state = State::tooLarge;
            break;
        case LineProgress::complete:
            m_state = takeLine();
            break;
        }
    }
    return m_state;
}

ChunkedBodyDecoder::State ChunkedBodyDecoder::takeLine()
{
    const QByteArray line = std::exchange(m_line, {});
    switch (m_step) {
    case Step::sizeLine:
        return takeSizeLine(line);
    case Step::dataEnd:
        // Chunk data is followed by CR LF and nothing else.
        if (!line.isEmpty())
            return State::malformed;
        m_step = Step::sizeLine;
        return State::needsMore;
    case Step::trailer:
        // The empty line ends the trailer section and the body.
        return line.isEmpty() ? State::complete : State::needsMore;
    case Step::data:
        break;
    }
    return State::malformed;
}

ChunkedBodyDecoder::State ChunkedBodyDecoder::takeSizeLine(const QByteArray &line)
{

    // chunk-size = 1*HEXDIG, then optional white space and extensions.
    qint64 chunkSize = 0;
    qsizetype at = 0;
    for (; at < line.size() && hexValue(line[at]) >= 0; ++at) {
        // Checked before the shift too, so a bound near qint64's own cannot overflow.
        if (chunkSize > m_maximumBodyBytes / 16)
            return State::tooLarge;
        chunkSize = chunkSize * 16 + hexValue(line[at]);
        if (chunkSize > m_maximumBodyBytes)
            return State::tooLarge;
    }
    if (at == 0)
        return State::malformed;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    if (at < line.size() && line[at] != ';')
        return State::malformed;

    if (chunkSize == 0) {
        m_step = Step::trailer;
        return State::needsMore;
    }
    if (chunkSize > m_maximumBodyBytes - m_bodyBytes)
        return State::tooLarge;
    m_remaining = chunkSize;
    m_step = Step::data;
    return State::needsMore;
}
