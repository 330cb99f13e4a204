#pragma once

#include "HTTP/HTTPRequestHandler.h"
#include "MCP/MCPStatelessTransport.h"

#include <QString>

#include <memory>

// The local endpoint's side of the HTTP server for one start: a request
// from a foreign origin, without the token or not a POST is refused at its
// header section; the rest goes to the stateless transport.
class MCPRequestHandler final : public HTTPRequestHandler {
public:
    // `token` is compared exactly as given.
    MCPRequestHandler(QString token, std::shared_ptr<const MCPStatelessTransport> transport);

    QCoro::Task<HTTPResponse> respond(HTTPRequest request) override;
    std::optional<HTTPResponse> admit(const HTTPHeaderSection &section) override;

private:
    QString m_token;
    std::shared_ptr<const MCPStatelessTransport> m_transport;
};
