/*
 * Builds the errors the MCP client reports. Each factory pairs a Kind with a sentence for the
 * user. Text that comes from the server (failure details, redirect targets, versions, JSON-RPC
 * messages, tool names) goes through ServerText::shown before it is put into that sentence. The
 * http and rpc errors also keep their numeric code. logText gives a shorter form for the log: a
 * fixed phrase for kinds whose sentence may carry such text, and the full sentence for the rest.
 */
#include "MCP/MCPClientError.h"

#include "MCP/ServerText.h"

namespace {

// Wraps the text in curly quotes without escaping it, so a quote mark inside the text shows as it
// is.
QString quoted(const QString &text)
{
    return QStringLiteral("\u201C") + text + QStringLiteral("\u201D");
}

// Integer division rounds down: 4 * 1024 * 1024 bytes gives "4 MB", 1.5 MB gives "1 MB", and
// anything under 1 MB gives "0 MB".
QString megabytes(qsizetype bytes)
{
    return QString::number(bytes / (1024 * 1024)) + QStringLiteral(" MB");
}

QString seconds(double value)
{
    return value == 1 ? QStringLiteral("1 second") : QString::number(value, 'g', 3) + QStringLiteral(" seconds");
}

} // namespace

MCPClientError MCPClientError::unsupportedScheme(const QString &scheme)
{
    const QString what =
        scheme.isEmpty() ? QStringLiteral("The address has no scheme")
                         : QStringLiteral("The address scheme ") + quoted(scheme) + QStringLiteral(" is not supported");
    return {Kind::unsupportedAddress, what + QStringLiteral("; use an http:// or https:// address.")};
}

MCPClientError MCPClientError::missingHost()
{
    return {Kind::unsupportedAddress, QStringLiteral("The address names no server.")};
}

MCPClientError MCPClientError::insecureToken()
{
    return {
        Kind::insecureToken,
        QStringLiteral("The token is sent only over https, or over http to this computer; use an https:// address.")};
}

MCPClientError MCPClientError::connectionRefused(const QString &server)
{
    return {Kind::connectionRefused,
            QStringLiteral("Could not connect to ") + server + QStringLiteral(": the connection was refused.")};
}

MCPClientError MCPClientError::hostNotFound(const QString &host)
{
    return {Kind::hostNotFound, QStringLiteral("The server ") + quoted(host) + QStringLiteral(" could not be found.")};
}

// The limit is the number of seconds the passed deadline was set for, not the time actually spent.
MCPClientError MCPClientError::timedOut(double limit)
{
    return {Kind::timedOut, QStringLiteral("The server did not answer within ") + seconds(limit) + QStringLiteral(".")};
}

MCPClientError MCPClientError::listingTimedOut(double limit)
{
    return {Kind::timedOut,
            QStringLiteral("The server did not list all its tools within ") + seconds(limit) + QStringLiteral(".")};
}

// Qt's text of a failure may quote the server's reason phrase.
MCPClientError MCPClientError::network(const QString &detail)
{
    return {Kind::network, QStringLiteral("The connection failed: ") + ServerText::shown(detail)};
}

MCPClientError MCPClientError::tls(const QString &detail)
{
    return {Kind::tls, QStringLiteral("The secure connection could not be established: ") + ServerText::shown(detail)};
}

MCPClientError MCPClientError::http(int status, const QString &reason, const QString &serverText)
{
    // The body text and the reason phrase are cut to separate limits, so a long body cannot crowd
    // out the status.
    const QString text = ServerText::shown(serverText, serverTextLimit);
    const QString shownReason = ServerText::shown(reason, reasonLimit);
    QString description = QStringLiteral("The server answered HTTP ") + QString::number(status);
    // When the reason shows as "Not Found" and there is no body text, status 404 gives "The server
    // answered HTTP 404 Not Found."; with body text, ": " and that text replace the full stop.
    if (!shownReason.isEmpty())
        description += QLatin1Char(' ') + shownReason;
    description += text.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + text;
    // The status is kept as the error's code, which logText reports.
    return {Kind::http, description, status};
}

MCPClientError MCPClientError::redirect(const QString &target)
{
    return {Kind::redirect, QStringLiteral("The server redirected to ") + quoted(ServerText::shown(target))
                                + QStringLiteral(", which Ponderly does not follow.")};
}

MCPClientError MCPClientError::redirectLoop()
{
    return {Kind::redirect, QStringLiteral("The server redirects in a loop; Ponderly stopped following it.")};
}

MCPClientError MCPClientError::tooManyRedirects(int redirects)
{
    return {Kind::redirect,
            QStringLiteral("The server redirected more than %1 times; Ponderly stopped following it.").arg(redirects)};
}

MCPClientError MCPClientError::invalidResponse(const QString &detail)
{
    return {Kind::invalidResponse,
            QStringLiteral("The server's answer is not a valid MCP message: ") + detail + QStringLiteral(".")};
}

MCPClientError MCPClientError::unsupportedVersion(const QString &version)
{
    return {Kind::unsupportedVersion, QStringLiteral("The server speaks MCP version ")
                                          + quoted(ServerText::shown(version))
                                          + QStringLiteral(", which Ponderly does not support.")};
}

MCPClientError MCPClientError::rpc(int code, const QString &message)
{
    const QString text = ServerText::shown(message);
    // When the message shows as empty, the code stands in for it: -32601 gives "The server
    // reported error -32601."
    return {Kind::rpc, text.isEmpty() ? QStringLiteral("The server reported error %1.").arg(code) : text, code};
}

MCPClientError MCPClientError::closed()
{
    return {Kind::closed, QStringLiteral("The connection to the server was closed.")};
}

MCPClientError MCPClientError::tooManyPages(int pages)
{
    return {Kind::tooManyPages,
            QStringLiteral("The server kept listing tools past %1 pages; Ponderly stopped asking.").arg(pages)};
}

MCPClientError MCPClientError::tooLarge(qsizetype bytes)
{
    // tooLarge, tooFast, overSharedLimit, tooIntricate and the tool-list limits below all share
    // Kind::tooLarge. Callers that branch on the kind treat them alike; only the sentence tells
    // them apart.
    return {Kind::tooLarge, QStringLiteral("The server sent a message larger than ") + megabytes(bytes)
                                + QStringLiteral("; Ponderly stopped reading it.")};
}

MCPClientError MCPClientError::tooFast(qsizetype bytes)
{
    return {Kind::tooLarge, QStringLiteral("The server sent more than ") + megabytes(bytes)
                                + QStringLiteral(" faster than Ponderly could read it; Ponderly stopped reading.")};
}

MCPClientError MCPClientError::overSharedLimit(const QString &server, qint64 bytes)
{
    return {Kind::tooLarge, QStringLiteral("The tool servers together sent more than ") + megabytes(bytes)
                                + QStringLiteral(" that Ponderly had not yet read through, the most of it from ")
                                + server + QStringLiteral("; Ponderly stopped reading it.")};
}

MCPClientError MCPClientError::tooIntricate(qint64 bytes)
{
    return {Kind::tooLarge,
            QStringLiteral("The server sent a message of so many small values that reading it would take more than ")
                + megabytes(bytes) + QStringLiteral(" of memory; Ponderly stopped reading it.")};
}

MCPClientError MCPClientError::tooManyTools(int limit)
{
    return {Kind::tooLarge,
            QStringLiteral("The server lists more than %1 tools; Ponderly keeps none of them.").arg(limit)};
}

MCPClientError MCPClientError::schemaTooLarge(const QString &tool, qsizetype bytes)
{
    // The size is rounded down to whole kilobytes: schemaLimit, 64 * 1024 bytes, reads "64 kB".
    return {Kind::tooLarge,
            QStringLiteral("The input schema of the tool ") + quoted(ServerText::shown(tool))
                + QStringLiteral(" is larger than %1 kB; Ponderly keeps none of this server\u2019s tools.")
                      .arg(bytes / 1024)};
}

MCPClientError MCPClientError::definitionsTooLarge(qsizetype bytes)
{
    return {Kind::tooLarge, QStringLiteral("The server\u2019s tool definitions are larger than ") + megabytes(bytes)
                                + QStringLiteral(" in all; Ponderly keeps none of them.")};
}

QString MCPClientError::logText() const
{
    // The kinds handled first return a fixed phrase, with the numeric code for http and rpc,
    // instead of their sentence, whose parts from the server's answer then stay out of the log.
    // The kinds listed after them fall through to the full description.
    switch (m_kind) {
    case Kind::http:
        return QStringLiteral("HTTP %1").arg(m_code);
    case Kind::rpc:
        return QStringLiteral("JSON-RPC error %1").arg(m_code);
    case Kind::network:
        return QStringLiteral("a network failure");
    case Kind::tls:
        return QStringLiteral("a TLS failure");
    case Kind::redirect:
        return QStringLiteral("a redirect that is not followed");
    case Kind::unsupportedVersion:
        return QStringLiteral("an unsupported protocol version");
    case Kind::tooLarge:
        return QStringLiteral("a message or tool list past the limits");
    case Kind::unsupportedAddress:
    case Kind::insecureToken:
    case Kind::connectionRefused:
    case Kind::hostNotFound:
    case Kind::timedOut:
    case Kind::invalidResponse:
    case Kind::closed:
    case Kind::tooManyPages:
        // Every Kind is named and there is no default case. A Kind left out of this switch can
        // then be reported by the compiler's warning about unhandled enumerators.
        break;
    }
    return m_description;
}
