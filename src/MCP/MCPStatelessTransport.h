#pragma once

#include "MCP/HTTPRequest.h"
#include "MCP/HTTPResponse.h"
#include "MCP/MCPProtocolServer.h"

#include <qcoro/qcorotask.h>

#include <memory>

// Turns one HTTP request into one HTTP response for the protocol server:
// checks the request (body, Host, Origin, Accept, Content-Type, protocol
// version, in that order) and answers a JSON-RPC request directly from its
// own dispatch. Answers are never streamed, and no request waits on another.
class MCPStatelessTransport {
public:
    explicit MCPStatelessTransport(std::shared_ptr<const MCPProtocolServer> server);

    // Suspends only while a tool runs.
    QCoro::Task<HTTPResponse> handle(HTTPRequest request) const;

    // After closing, every request is answered 404.
    void close() { m_closed = true; }
    bool isClosed() const { return m_closed; }

private:
    std::shared_ptr<const MCPProtocolServer> m_server;
    bool m_closed = false;
};
