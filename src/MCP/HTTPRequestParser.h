#pragma once

#include "MCP/HTTPParseError.h"
#include "MCP/HTTPRequest.h"

#include <QByteArray>

#include <optional>

// Reads one HTTP/1.1 request from the bytes of successive reads. A request
// is held in memory whole, so both the header section and the declared
// body are bounded.
class HTTPRequestParser {
public:
    // A header section still incomplete at this many buffered bytes is refused.
    static constexpr qsizetype maximumHeaderBytes = 1'000'000;
    static constexpr qint64 maximumBodyBytes = 1'000'000;
    // Each read asks for at most this many bytes.
    static constexpr qint64 readSize = 65'536;

    enum class State { needsMore, complete, failed };

    // Adds the bytes of one read.
    State feed(const QByteArray &bytes);
    // The peer has finished sending: a request missing part of its body is
    // handed on as it stands; one missing part of its header is not.
    State finish();

    State state() const { return m_state; }
    const HTTPRequest &request() const { return m_request; }
    std::optional<HTTPParseError> error() const { return m_error; }

private:
    State fail(HTTPParseError error);
    State readHeaderSection(qsizetype terminatorAt);
    State checkBody();

    State m_state = State::needsMore;
    std::optional<HTTPParseError> m_error;
    QByteArray m_buffer; // header bytes until the terminator is found
    bool m_headerRead = false;
    qint64 m_declaredLength = 0;
    HTTPRequest m_request;
};
