#pragma once

#include <QString>

// Why a request could not be read from a connection.
enum class HTTPParseError {
    malformed,
    tooLarge,
    closedEarly,
    timedOut, // the peer did not finish its request within the read deadline
    malformedChunking, // a chunked body whose framing breaks the rules
    missingHost, // an HTTP/1.1 request without the Host header it must carry
};

QString description(HTTPParseError error);
