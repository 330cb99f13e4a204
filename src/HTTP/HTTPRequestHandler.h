#pragma once

#include "HTTP/HTTPHeaderSection.h"
#include "HTTP/HTTPRequest.h"
#include "HTTP/HTTPResponse.h"

#include <qcoro/qcorotask.h>

#include <optional>

// What a LocalHTTPListener serves: the one place where the layer above
// (paths, tokens, protocols) meets the HTTP server, which knows none of it.
class HTTPRequestHandler {
public:
    virtual ~HTTPRequestHandler() = default;

    // The response to a complete request; may take its time. The listener
    // keeps the handler alive until it has answered.
    virtual QCoro::Task<HTTPResponse> respond(HTTPRequest request) = 0;

    // Sees the header section before any of the body is read: a response
    // refuses the request with it, none lets the body in.
    virtual std::optional<HTTPResponse> admit(const HTTPHeaderSection &) { return std::nullopt; }
};
