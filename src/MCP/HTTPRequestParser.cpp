#include "MCP/HTTPRequestParser.h"

#include "Core/Text.h"

#include <QRegularExpression>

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
    if (m_state != State::needsMore)
        return m_state;
    if (m_headerRead) {
        m_request.body.append(bytes);
        return checkBody();
    }
    // The terminator may straddle two reads.
    const qsizetype searchFrom = qMax<qsizetype>(0, m_buffer.size() - (headerTerminator.size() - 1));
    m_buffer.append(bytes);
    const qsizetype terminatorAt = m_buffer.indexOf(headerTerminator, searchFrom);
    if (terminatorAt >= 0)
        return readHeaderSection(terminatorAt);
    if (m_buffer.size() >= maximumHeaderBytes)
        return fail(HTTPParseError::tooLarge);
    return m_state;
}

HTTPRequestParser::State HTTPRequestParser::finish()
{
    if (m_state != State::needsMore)
        return m_state;
    if (!m_headerRead)
        return fail(HTTPParseError::closedEarly);
    m_state = State::complete;
    return m_state;
}

HTTPRequestParser::State HTTPRequestParser::readHeaderSection(qsizetype terminatorAt)
{
    m_headerRead = true;
    const QString head = QString::fromUtf8(m_buffer.left(terminatorAt));
    m_request.body = m_buffer.mid(terminatorAt + headerTerminator.size());
    m_buffer.clear();

    const QStringList lines = head.split(QStringLiteral("\r\n"));
    const QStringList requestLine = lines.first().split(u' ', Qt::SkipEmptyParts);
    if (requestLine.size() < 2)
        return fail(HTTPParseError::malformed);
    m_request.method = requestLine[0];
    m_request.path = requestLine[1];

    bool sawAuthorization = false;
    bool sawContentLength = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString &line = lines[i];
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString name = Text::trimmed(line.left(colon));
        const QString value = Text::trimmed(line.mid(colon + 1));
        // Two credentials or two lengths leave it open which one a proxy or
        // the handler would honour; such a request is refused outright.
        bool *seen = nullptr;
        if (name.compare(QLatin1String("authorization"), Qt::CaseInsensitive) == 0)
            seen = &sawAuthorization;
        else if (name.compare(QLatin1String("content-length"), Qt::CaseInsensitive) == 0)
            seen = &sawContentLength;
        if (seen) {
            if (*seen)
                return fail(HTTPParseError::malformed);
            *seen = true;
        }
        m_request.headers.insert(name, value);
    }

    if (const auto value = m_request.header(QStringLiteral("Content-Length"))) {
        bool tooLarge = false;
        m_declaredLength = declaredLength(*value, &tooLarge).value_or(0);
        if (tooLarge)
            return fail(HTTPParseError::tooLarge);
    }
    if (m_declaredLength > maximumBodyBytes)
        return fail(HTTPParseError::tooLarge);
    return checkBody();
}

HTTPRequestParser::State HTTPRequestParser::checkBody()
{
    // Bytes beyond the declared length that came in the same reads stay.
    if (m_request.body.size() >= m_declaredLength)
        m_state = State::complete;
    return m_state;
}
