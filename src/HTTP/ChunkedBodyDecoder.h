#pragma once

#include <QByteArray>

// Decodes a body sent with "Transfer-Encoding: chunked" (RFC 9112 §7.1)
// as its bytes arrive in reads of any size. Chunk extensions and trailer
// fields are read and dropped. Both the decoded body and the framing are
// bounded, so a peer cannot make it hold or scan without limit. The
// outcome depends only on the bytes, never on how they were split.
// A stream without end is decoded with the largest qint64 as its bound and
// its body taken as it comes (takeBody); what is held is then bounded by
// what its reader feeds at once, since no chunk holds more than it came in.
class ChunkedBodyDecoder {
public:
    enum class State { needsMore, complete, malformed, tooLarge };

    explicit ChunkedBodyDecoder(qint64 maximumBodyBytes);

    // Adds received bytes; those after the end of the body are ignored.
    State feed(const char *data, qsizetype size);
    State state() const { return m_state; }
    const QByteArray &body() const { return m_body; }
    // The body decoded since the last take.
    QByteArray takeBody();

    // A chunk-size line or trailer line longer than this is refused.
    static constexpr qsizetype maximumLineBytes = 4096;

private:
    enum class Step { sizeLine, data, dataEnd, trailer };
    enum class LineProgress { partial, complete, malformed, tooLarge };

    // Collects bytes up to and including CR LF into m_line (without them).
    LineProgress collectLine(const char *data, qsizetype size, qsizetype &at);
    // Acts on the line just collected, as the current step reads it.
    State takeLine();
    State takeSizeLine(const QByteArray &line);

    qint64 m_maximumBodyBytes;
    qint64 m_framingBytes = 0;
    Step m_step = Step::sizeLine;
    State m_state = State::needsMore;
    qint64 m_remaining = 0; // of the current chunk's data
    qint64 m_bodyBytes = 0; // decoded so far, taken or not
    bool m_afterCR = false;
    QByteArray m_line;
    QByteArray m_body;
};
