#pragma once

#include "HTTP/ChunkedBodyDecoder.h"
#include "HTTP/HTTPHeaderSection.h"
#include "HTTP/HTTPParseError.h"
#include "HTTP/HTTPRequest.h"

#include <QByteArray>

#include <optional>

// Reads one HTTP/1.1 request from the bytes of successive reads. A request
// is held in memory whole, so both the header section and the body are
// bounded. Reading stops after the header section until `beginBody`, so
// the owner can refuse a request before any of its body is looked at.
class HTTPRequestParser {
public:
    // A header section is read only when it ends, blank line included,
    // within this many bytes; past them it is refused.
    static constexpr qsizetype maximumHeaderBytes = 1'000'000;
    static constexpr qint64 maximumBodyBytes = 1'000'000;
    // Each read asks for at most this many bytes.
    static constexpr qint64 readSize = 65'536;

    enum class State { needsMore, headerComplete, complete, failed };

    // Adds the bytes of one read.
    State feed(const QByteArray &bytes);
    // After `headerComplete`: goes on with the body.
    State beginBody();
    // The peer has finished sending: a request missing part of its body is
    // handed on as it stands; one missing part of its header is not.
    State finish();

    State state() const { return m_state; }
    // Present from `headerComplete` on.
    const std::optional<HTTPHeaderSection> &headerSection() const { return m_section; }
    // The peer asked to be told to go on before it sends its body.
    bool expectsContinue() const;
    // Once complete.
    HTTPRequest request() const;
    std::optional<HTTPParseError> error() const { return m_error; }

private:
    enum class Framing { length, chunked };

    State fail(HTTPParseError error);
    State readHeaderSection(qsizetype terminatorAt);
    State takeBody(const char *data, qsizetype size);

    State m_state = State::needsMore;
    std::optional<HTTPParseError> m_error;
    QByteArray m_buffer; // header bytes until the terminator is found, then the body's first bytes
    std::optional<HTTPHeaderSection> m_section;
    bool m_readingBody = false;
    Framing m_framing = Framing::length;
    qint64 m_declaredLength = 0;
    ChunkedBodyDecoder m_chunked{maximumBodyBytes};
    QByteArray m_body;
};
