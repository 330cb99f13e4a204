#pragma once

#include "HTTP/HTTPResponse.h"

#include <QByteArray>
#include <QString>

// Turns a response into the bytes sent on a one-request connection.
namespace HTTPResponseWriter {

// The reason phrase of a status line; "Error" for codes without their own.
QString reason(int status);

// Status line, headers sorted by name (with Content-Length and
// Connection: close set) and the blank line: everything before the body.
QByteArray head(const HTTPResponse &response);

// The head, then the body.
QByteArray serialize(const HTTPResponse &response);

} // namespace HTTPResponseWriter
