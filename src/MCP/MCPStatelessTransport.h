#pragma once

#include "HTTP/HTTPRequest.h"
#include "HTTP/HTTPResponse.h"
#include "MCP/MCPProtocolServer.h"

#include <qcoro/qcorotask.h>

#include <memory>

// Turns one HTTP request into one HTTP response for the protocol server:
// checks the request (body, Host, Origin, Accept, Content-Type, protocol
// version, in that order) and answers a JSON-RPC request, or a batch of
// them from a client of the 2025-03-26 revision, directly from its own
// dispatch. Answers are never streamed, and no request waits on another.
class MCPStatelessTransport {
public:
    explicit MCPStatelessTransport(std::shared_ptr<const MCPProtocolServer> server);

    // Suspends while a tool runs and while its answer is written out.
    QCoro::Task<HTTPResponse> handle(HTTPRequest request) const;

    // "http://" and a loopback name with a port, in any letter case.
    static bool isAllowedOrigin(const QString &origin);
    // The answer to a request from any other origin.
    static HTTPResponse forbiddenOrigin();

    // After closing, every request is answered 404.
    void close() { m_closed = true; }
    bool isClosed() const { return m_closed; }

private:
    std::shared_ptr<const MCPProtocolServer> m_server;
    bool m_closed = false;
};
