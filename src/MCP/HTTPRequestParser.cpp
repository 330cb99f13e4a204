#include "MCP/HTTPRequestParser.h"

#include "Core/Text.h"

#include <QRegularExpression>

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
    // At each LF, a look back: a substring search stops at every CR LF of
    // a section of many short lines and costs several times more there.
    const char *data = m_buffer.constData();
    const qsizetype size = m_buffer.size();
    qsizetype terminatorAt = -1;
    for (qsizetype at = searchFrom; (at = HTTPHeaderSection::findLineFeed(data, at, size)) < size; ++at) {
        if (at >= 3 && data[at - 1] == '\r' && data[at - 2] == '\n' && data[at - 3] == '\r') {
            terminatorAt = at - 3;
            break;
        }
    }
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
    for (const auto name : {QLatin1StringView("authorization"), QLatin1StringView("content-length"),
                            QLatin1StringView("transfer-encoding")}) {
        if (m_section->count(name) > 1)
            return fail(HTTPParseError::malformed);
    }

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
    return expectation && Text::trimmed(*expectation).compare(QLatin1StringView("100-continue"), Qt::CaseInsensitive) == 0;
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
