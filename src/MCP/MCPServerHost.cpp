/*
 * Runs the local MCP endpoint. start reads the token and builds a protocol server. Its tool calls
 * ask the provider factory for a fresh provider and run it off the main thread. The server is
 * wrapped in a stateless transport and handed to the HTTP listener inside a request handler that
 * holds the token. On success the host keeps the server and transport and reports the bound port;
 * on a listener error it closes the new transport and reports the listener's description. stop
 * undoes this, and the static helpers make, extract and compare bearer tokens.
 */
#include "MCP/MCPServerHost.h"

#include "MCP/MCPRequestHandler.h"

#include "Core/Log.h"
#include "Core/OffMainThread.h"
#include "Core/Text.h"

#include <QCoreApplication>
#include <QPointer>

#include <sys/random.h>

#include <cerrno>

namespace {

// Reported as the failed status when the token provider gives nothing or only whitespace, which
// includes an empty generateToken result.
const QString noTokenText = QStringLiteral("No access token. Generate one in Settings \u203A MCP.");

QString serverVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    // An empty application version becomes "0", so the protocol server is never given an empty
    // version.
    return version.isEmpty() ? QStringLiteral("0") : version;
}

// The store's work runs off the main thread, so a long search holds up no
// other request and no window; the provider's closures are safe there.
QCoro::Task<MCPProtocolServer::ToolResult> runTool(SessionToolProvider provider, QString name,
                                                   std::optional<QJsonObject> arguments)
{
    // The closure captures provider, name and arguments by value, because it runs on another
    // thread while this frame is suspended.
    QCoro::Task<SessionToolProvider::Result> running =
        awaitOffMainThread([provider, name, arguments] { return provider.call(name, arguments); });
    const SessionToolProvider::Result result = co_await running;
    // A ToolError becomes a result carrying its description with the second field true; otherwise
    // the variant holds the tool's text, passed with false.
    if (const auto *error = std::get_if<SessionToolProvider::ToolError>(&result))
        co_return MCPProtocolServer::ToolResult{error->description(), true};
    co_return MCPProtocolServer::ToolResult{std::get<QString>(result), false};
}

} // namespace

// The listener is created as a child of this host, so Qt deletes it with the host.
MCPServerHost::MCPServerHost(ProviderFactory providerFactory, TokenProvider tokenProvider, Scheduler &scheduler,
                             QObject *parent)
    : QObject(parent)
    , m_providerFactory(std::move(providerFactory))
    , m_tokenProvider(std::move(tokenProvider))
    , m_listener(new LocalHTTPListener({lcMCPServer, QStringLiteral("MCP")}, scheduler, this))
{
}

MCPServerHost::~MCPServerHost() = default;

std::optional<QString> MCPServerHost::endpointURL() const
{
    if (m_status.kind != Status::Kind::running)
        return std::nullopt;
    return QStringLiteral("http://127.0.0.1:%1/mcp").arg(m_status.port);
}

void MCPServerHost::setStatus(Status status)
{
    // An equal status emits nothing, so calling stop twice signals once.
    if (status == m_status)
        return;
    m_status = std::move(status);
    emit statusChanged();
}

QCoro::Task<> MCPServerHost::start(std::optional<quint16> preferredPort)
{
    // The token is read once per start, and a missing provider counts as no token.
    const std::optional<QString> token = m_tokenProvider ? m_tokenProvider() : std::nullopt;
    if (!token || Text::trimmed(*token).isEmpty()) {
        setStatus(Status::failed(noTokenText));
        co_return;
    }

    auto server = std::make_shared<MCPProtocolServer>(QStringLiteral("Ponderly"), serverVersion());
    // Listing ignores the factory: it always answers SessionToolProvider::all().
    server->setListToolsHandler([] { return SessionToolProvider::all(); });
    // A tool call that arrives after the host is destroyed finds self null and runs on an empty
    // provider instead of the factory.
    const QPointer<MCPServerHost> self(this);
    server->setCallToolHandler([self](QString name, std::optional<QJsonObject> arguments) {
        const SessionToolProvider provider = self && self->m_providerFactory ? self->m_providerFactory()
                                                                             : SessionToolProvider::empty();
        return runTool(provider, std::move(name), std::move(arguments));
    });
    // The transport shares ownership of the server, so the server lives as long as any handler
    // still holding the transport.
    auto transport = std::make_shared<MCPStatelessTransport>(server);

    // Connections accepted before a restart finish with the handler they were given.
    const auto started = m_listener->start(preferredPort, std::make_shared<MCPRequestHandler>(*token, transport));
    // On failure the new transport is closed and not kept; the server and transport from an
    // earlier start, if any, stay held.
    if (const auto *error = std::get_if<LocalHTTPListener::ListenerError>(&started)) {
        transport->close();
        const QString message = LocalHTTPListener::description(*error);
        setStatus(Status::failed(message));
        qCCritical(lcMCPServer, "MCP server failed to start: %s", qUtf8Printable(message));
        co_return;
    }

    m_server = std::move(server);
    m_transport = std::move(transport);
    const quint16 port = std::get<quint16>(started);
    setStatus(Status::running(port));
    qCInfo(lcMCPServer, "MCP server started on port %hu", port);
}

QCoro::Task<> MCPServerHost::stop()
{
    // Stopping the listener first accepts no new connections. Closing the transport makes any
    // handle call that starts afterwards answer 404. Resetting only drops the host's references.
    m_listener->stop();
    if (m_transport)
        m_transport->close();
    m_server.reset();
    m_transport.reset();
    setStatus(Status::stopped());
    qCInfo(lcMCPServer, "MCP server stopped");
    // Nothing is awaited, so the task completes within the call.
    co_return;
}

QString MCPServerHost::generateToken()
{
    // 24 bytes encode to exactly 32 base64 characters (24 × 4 / 3), with no padding.
    QByteArray bytes(24, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        // getrandom may fill fewer bytes than asked, so the loop resumes at the offset already
        // filled.
        const ssize_t got = getrandom(bytes.data() + filled, size_t(bytes.size() - filled), 0);
        if (got < 0) {
            // A signal interruption is retried; any other error gives the empty string.
            if (errno == EINTR)
                continue;
            return {}; // never a token from unfilled bytes
        }
        filled += got;
    }
    // The base64url alphabet uses '-' and '_' instead of '+' and '/'.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString MCPServerHost::bearerToken(const QString &authorization)
{
    // credentials = auth-scheme 1*SP token68, the scheme in any letter case
    // (RFC 9110 §11.1, §11.4); anything else presents no token.
    static const QLatin1StringView scheme("Bearer");
    const QString value = Text::trimmed(authorization);
    // "Bearer" alone fails the size test, and "Bearerabc" fails because the character after the
    // scheme is 'a' and not a space or tab.
    if (value.size() <= scheme.size() || !value.startsWith(scheme, Qt::CaseInsensitive)
        || (value[scheme.size()] != u' ' && value[scheme.size()] != u'\t'))
        return {};
    return Text::trimmed(value.mid(scheme.size()));
}

bool MCPServerHost::constantTimeEquals(const QString &a, const QString &b)
{
    const QByteArray left = a.toUtf8();
    const QByteArray right = b.toUtf8();
    // Only the length can end the comparison early.
    if (left.size() != right.size())
        return false;
    // volatile keeps the compiler from ending the loop at the first difference.
    volatile unsigned char difference = 0;
    // Each byte pair's XOR is ORed in, so any differing bit leaves difference nonzero; 'a' (0x61)
    // against 'c' (0x63) adds 0x02.
    for (qsizetype i = 0; i < left.size(); ++i)
        difference = difference | (static_cast<unsigned char>(left[i]) ^ static_cast<unsigned char>(right[i]));
    return difference == 0;
}
