/*
 * Decodes an HTTP chunked body incrementally from bytes split anywhere: size line, chunk data, the
 * CR LF after it, and after the zero-size chunk, trailer lines until an empty one. Once the state
 * leaves needsMore it stays there, and any later bytes are ignored. Decoded body and framing bytes
 * are each capped at the maximum.
 */
#include "MCP/ChunkedBodyDecoder.h"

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

ChunkedBodyDecoder::ChunkedBodyDecoder(qint64 maximumBodyBytes) : m_maximumBodyBytes(maximumBodyBytes)
{
}

// Builds m_line across calls until CR LF and returns true with the CR dropped; a lone LF or CR
// stays in the line. It also returns true once the line passes maximumLineBytes by one, so an
// overlong line is refused instead of buffered without end.
bool ChunkedBodyDecoder::collectLine(const char *data, qsizetype size, qsizetype &at)
{
    while (at < size) {
        const char c = data[at++];
        ++m_framingBytes;
        if (c == '\n' && m_line.endsWith('\r')) {
            m_line.chop(1);
            return true;
        }
        m_line.append(c);
        if (m_line.size() > maximumLineBytes + 1)
            return true; // refused by the caller
    }
    return false;
}

ChunkedBodyDecoder::State ChunkedBodyDecoder::feed(const char *data, qsizetype size)
{
    qsizetype at = 0;
    while (m_state == State::needsMore && at < size) {
        switch (m_step) {
        case Step::sizeLine:
            if (collectLine(data, size, at))
                m_state = takeSizeLine();
            break;
        case Step::data: {
            // Copies only what the chunk still owes; the rest of the buffer is the framing that
            // follows.
            const qsizetype taken = qsizetype(std::min<qint64>(m_remaining, size - at));
            m_body.append(data + at, taken);
            at += taken;
            m_remaining -= taken;
            if (m_remaining == 0)
                m_step = Step::dataEnd;
            break;
        }
        case Step::dataEnd:
            if (collectLine(data, size, at)) {
                // Chunk data is followed by CR LF and nothing else.
                if (!m_line.isEmpty())
                    m_state = State::malformed;
                m_line.clear();
                m_step = Step::sizeLine;
            }
            break;
        case Step::trailer:
            if (collectLine(data, size, at))
                m_state = takeTrailerLine();
            break;
        }
        // Framing beyond the body's own size is a peer padding the stream.
        if (m_state == State::needsMore && m_framingBytes > m_maximumBodyBytes)
            m_state = State::tooLarge;
    }
    return m_state;
}

ChunkedBodyDecoder::State ChunkedBodyDecoder::takeSizeLine()
{
    const QByteArray line = std::exchange(m_line, {});
    if (line.size() > maximumLineBytes)
        return State::malformed;
    // chunk-size = 1*HEXDIG, then optional white space and extensions.
    qint64 chunkSize = 0;
    qsizetype at = 0;
    for (; at < line.size() && hexValue(line[at]) >= 0; ++at) {
        // The size is refused as soon as it passes the limit, so a long run of digits cannot
        // overflow. For example, "1a" gives 1, then 1*16+10 = 26.
        chunkSize = chunkSize * 16 + hexValue(line[at]);
        if (chunkSize > m_maximumBodyBytes)
            return State::tooLarge;
    }
    if (at == 0)
        return State::malformed;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    // After the digits and blanks, only an extension starting with ';' may follow. "1a;x=y" is
    // accepted; "1a z" is malformed.
    if (at < line.size() && line[at] != ';')
        return State::malformed;

    if (chunkSize == 0) {
        m_step = Step::trailer;
        return State::needsMore;
    }
    // The limit covers the whole body, not each chunk: with 100 bytes decoded and a limit of 120,
    // a 21-byte chunk is refused.
    if (m_body.size() + chunkSize > m_maximumBodyBytes)
        return State::tooLarge;
    m_remaining = chunkSize;
    m_step = Step::data;
    return State::needsMore;
}

ChunkedBodyDecoder::State ChunkedBodyDecoder::takeTrailerLine()
{
    const QByteArray line = std::exchange(m_line, {});
    if (line.size() > maximumLineBytes)
        return State::malformed;
    // The empty line ends the trailer section and the body.
    return line.isEmpty() ? State::complete : State::needsMore;
}
