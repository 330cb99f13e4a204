/*
 * Turns each HTTPParseError into one readable sentence.
 */
#include "HTTP/HTTPParseError.h"

QString description(HTTPParseError error)
{
    switch (error) {
    case HTTPParseError::malformed:
        return QStringLiteral("Malformed HTTP request.");
    case HTTPParseError::tooLarge:
        return QStringLiteral("Request too large.");
    case HTTPParseError::closedEarly:
        return QStringLiteral("Connection closed before the request finished.");
    case HTTPParseError::timedOut:
        return QStringLiteral("The request did not arrive in time.");
    case HTTPParseError::malformedChunking:
        return QStringLiteral("Malformed chunked request body.");
    case HTTPParseError::missingHost:
        return QStringLiteral("HTTP/1.1 request without a Host header.");
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer;
    // the text is then empty.
    return {};
}
