#include "HTTP/HTTPRequestParser.h"

#include "Core/Text.h"

#include <QRegularExpression>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <utility>

namespace {

const QByteArray headerTerminator = QByteArrayLiteral("\r\n\r\n");

// Content-Length as a whole decimal number; anything else counts as 0.
// Digits too many for 64 bits are simply too large.
std::optional<qint64> declaredLength(const QString &value, bool *tooLarge)
{
    static const QRegularExpression number(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    *tooLarge = false;
    if (!number.match(value).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 length = value.toLongLong(&ok);
    if (!ok) {
        if (!value.startsWith(u'-'))
            *tooLarge = true;
        return std::nullopt;
    }
    return length;
}

// Where the first CR LF CR LF at or after `from` starts, or -1. Sixteen
// places are tried at once: stopping at each line end costs a section of
// many short lines several times what one long line costs.
qsizetype findTerminator(const char *data, qsizetype from, qsizetype size)
{
    qsizetype at = from;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const auto at16 = [data](qsizetype i) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i)); };
    for (; at + 3 + 16 <= size; at += 16) {
        const __m128i first = _mm_and_si128(_mm_cmpeq_epi8(at16(at), cr), _mm_cmpeq_epi8(at16(at + 1), lf));
        const __m128i second = _mm_and_si128(_mm_cmpeq_epi8(at16(at + 2), cr), _mm_cmpeq_epi8(at16(at + 3), lf));
        if (const int found = _mm_movemask_epi8(_mm_and_si128(first, second)))
            return at + __builtin_ctz(unsigned(found));
    }
#endif
    for (; at + 4 <= size; ++at) {
        if (data[at] == '\r' && data[at + 1] == '\n' && data[at + 2] == '\r' && data[at + 3] == '\n')
            return at;
    }
    return -1;
}

} // namespace

HTTPRequestParser::State HTTPRequestParser::fail(HTTPParseError error)
{
    m_error = error;
    m_state = State::failed;
    return m_state;
}

HTTPRequestParser::State HTTPRequestParser::feed(const QByteArray &bytes)
{
    if (m_readingBody && m_state == State::needsMore)
        return takeBody(bytes.constData(), bytes.size());
    if (m_state == State::headerComplete) {
        m_buffer.append(bytes); // held until the owner lets the body in
        return m_state;
    }
    if (m_state != State::needsMore)
        return m_state;
    // The terminator may straddle two reads.
    const qsizetype searchFrom = qMax<qsizetype>(0, m_buffer.size() - (headerTerminator.size() - 1));
    m_buffer.append(bytes);
    // Only a terminator that ends within the cap counts, so whether a
    // section is read depends on its bytes, not on where the reads split them.
    const qsizetype searchTo = qMin(m_buffer.size(), maximumHeaderBytes);
    const qsizetype terminatorAt = findTerminator(m_buffer.constData(), searchFrom, searchTo);
    if (terminatorAt >= 0)
        return readHeaderSection(terminatorAt);
    if (m_buffer.size() >= maximumHeaderBytes)
        return fail(HTTPParseError::tooLarge);
    return m_state;
}

HTTPRequestParser::State HTTPRequestParser::finish()
{
    if (m_state == State::headerComplete)
        beginBody();
    if (m_state != State::needsMore)
        return m_state;
    if (!m_readingBody)
        return fail(HTTPParseError::closedEarly);
    m_state = State::complete;
    return m_state;
}

HTTPRequestParser::State HTTPRequestParser::readHeaderSection(qsizetype terminatorAt)
{
    // The section keeps the buffer itself; what follows it is the body's start.
    QByteArray rest = m_buffer.mid(terminatorAt + headerTerminator.size());
    m_buffer.truncate(terminatorAt);
    m_section = HTTPHeaderSection::parse(std::exchange(m_buffer, std::move(rest)));
    if (!m_section)
        return fail(HTTPParseError::malformed);

    // Two credentials, two lengths or two codings leave it open which one a
    // proxy or the handler would honour; such a request is refused outright.
    // RFC 9112 §3.2: the same goes for Host, which HTTP/1.1 requires.
    for (const auto name : {QLatin1StringView("authorization"), QLatin1StringView("content-length"),
                            QLatin1StringView("transfer-encoding"), QLatin1StringView("host")}) {
        if (m_section->count(name) > 1)
            return fail(HTTPParseError::malformed);
    }
    if (m_section->version() == QLatin1String("HTTP/1.1") && m_section->count(QLatin1StringView("host")) == 0)
        return fail(HTTPParseError::missingHost);

    if (const auto coding = m_section->header(QLatin1StringView("Transfer-Encoding"))) {
        // Only chunked is understood, and a length beside it could be
        // read differently by something in between; HTTP/1.0 has no
        // transfer codings, so its framing is faulty (RFC 9112 §6.1).
        if (Text::trimmed(*coding).compare(QLatin1StringView("chunked"), Qt::CaseInsensitive) != 0
            || m_section->count(QLatin1StringView("content-length")) > 0
            || m_section->version() == QLatin1String("HTTP/1.0"))
            return fail(HTTPParseError::malformed);
        m_framing = Framing::chunked;
    } else if (const auto value = m_section->header(QLatin1StringView("Content-Length"))) {
        bool tooLarge = false;
        m_declaredLength = declaredLength(*value, &tooLarge).value_or(0);
        if (tooLarge || m_declaredLength > maximumBodyBytes)
            return fail(HTTPParseError::tooLarge);
    }
    m_state = State::headerComplete;
    return m_state;
}

HTTPRequestParser::State HTTPRequestParser::beginBody()
{
    if (m_state != State::headerComplete)
        return m_state;
    m_state = State::needsMore;
    m_readingBody = true;
    const QByteArray first = std::exchange(m_buffer, {});
    return takeBody(first.constData(), first.size());
}

HTTPRequestParser::State HTTPRequestParser::takeBody(const char *data, qsizetype size)
{
    if (m_framing == Framing::chunked) {
        switch (m_chunked.feed(data, size)) {
        case ChunkedBodyDecoder::State::needsMore:
            return m_state;
        case ChunkedBodyDecoder::State::complete:
            m_state = State::complete;
            return m_state;
        case ChunkedBodyDecoder::State::malformed:
            return fail(HTTPParseError::malformedChunking);
        case ChunkedBodyDecoder::State::tooLarge:
            return fail(HTTPParseError::tooLarge);
        }
    }
    // Bytes beyond the declared length that came in the same reads stay.
    m_body.append(data, size);
    if (m_body.size() >= m_declaredLength)
        m_state = State::complete;
    return m_state;
}

bool HTTPRequestParser::expectsContinue() const
{
    if (!m_section)
        return false;
    const auto expectation = m_section->header(QLatin1StringView("Expect"));
    return expectation
           && Text::trimmed(*expectation).compare(QLatin1StringView("100-continue"), Qt::CaseInsensitive) == 0;
}

HTTPRequest HTTPRequestParser::request() const
{
    HTTPRequest request;
    if (!m_section)
        return request;
    request.method = m_section->method();
    request.path = m_section->path();
    request.headers = m_section->headers();
    request.body = m_framing == Framing::chunked ? m_chunked.body() : m_body;
    return request;
}
