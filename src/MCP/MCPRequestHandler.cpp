#include "MCP/MCPRequestHandler.h"

#include "MCP/MCPServerHost.h"

namespace {

// Everything after the token and method is the transport's business.
QCoro::Task<HTTPResponse> handle(HTTPRequest request, std::shared_ptr<const MCPStatelessTransport> transport)
{
    QCoro::Task<HTTPResponse> handling = transport->handle(std::move(request)); // named: see HTTPConnection
    HTTPResponse reply = co_await handling;
    if (!reply.headers.contains(QStringLiteral("Content-Type")))
        reply.headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    co_return reply;
}

} // namespace

MCPRequestHandler::MCPRequestHandler(QString token, std::shared_ptr<const MCPStatelessTransport> transport)
    : m_token(std::move(token))
    , m_transport(std::move(transport))
{
}

QCoro::Task<HTTPResponse> MCPRequestHandler::respond(HTTPRequest request)
{
    return handle(std::move(request), m_transport);
}

// Origin, token and method, checked as soon as the header section is
// complete: a peer without the token gets its refusal before any body is
// read. A foreign Origin is refused first, whatever else is wrong, as the
// transport requires (403).
std::optional<HTTPResponse> MCPRequestHandler::admit(const HTTPHeaderSection &section)
{
    if (const auto origin = section.header(QLatin1StringView("Origin"));
        origin && !MCPStatelessTransport::isAllowedOrigin(*origin))
        return MCPStatelessTransport::forbiddenOrigin();
    const auto authorization = section.header(QLatin1StringView("Authorization"));
    if (!authorization || !MCPServerHost::constantTimeEquals(MCPServerHost::bearerToken(*authorization), m_token)) {
        HTTPResponse response = HTTPResponse::plainText(401, QStringLiteral("Unauthorized"));
        // RFC 9110 §11.6.1: a 401 names the scheme it wants.
        response.headers.insert(QStringLiteral("WWW-Authenticate"), QStringLiteral("Bearer"));
        return response;
    }
    if (section.method() != QLatin1String("POST")) {
        HTTPResponse response = HTTPResponse::plainText(405, QStringLiteral("Method Not Allowed"));
        response.headers.insert(QStringLiteral("Allow"), QStringLiteral("POST")); // RFC 9110 §15.5.6
        return response;
    }
    return std::nullopt;
}
