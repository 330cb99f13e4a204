#pragma once

#include "MCP/ServerText.h"

#include <QString>

// Why the remote tool-server client could not connect, list or call: a
// plain text for the settings window and the assistant, with the kind for
// code that needs to tell them apart. Every text that came from the server
// is cleaned and cut (ServerText::shown) before it is kept.
class MCPClientError {
public:
    enum class Kind {
        unsupportedAddress, // not http or https, or no host
        insecureToken, // a token would travel over plain http off this computer
        connectionRefused,
        hostNotFound,
        timedOut,
        network, // any other transport failure
        tls,
        http, // a status outside 2xx
        redirect, // a redirect that is not followed
        invalidResponse,
        unsupportedVersion,
        rpc, // the server answered with a JSON-RPC error
        closed, // the client was disconnected while waiting
        tooManyPages,
        tooLarge, // a message, a tool list or a schema past Ponderly's limits
    };

    static MCPClientError unsupportedScheme(const QString &scheme);
    static MCPClientError missingHost();
    static MCPClientError insecureToken();
    static MCPClientError connectionRefused(const QString &server);
    static MCPClientError hostNotFound(const QString &host);
    static MCPClientError timedOut(double seconds);
    // All pages of the tool list together took longer than `seconds`.
    static MCPClientError listingTimedOut(double seconds);
    static MCPClientError network(const QString &detail);
    static MCPClientError tls(const QString &detail);
    // The server's text is cut to a readable length.
    static MCPClientError http(int status, const QString &reason, const QString &serverText);
    static MCPClientError redirect(const QString &target);
    static MCPClientError redirectLoop();
    static MCPClientError tooManyRedirects(int redirects);
    static MCPClientError invalidResponse(const QString &detail);
    static MCPClientError unsupportedVersion(const QString &version);
    static MCPClientError rpc(int code, const QString &message);
    static MCPClientError closed();
    static MCPClientError tooManyPages(int pages);
    static MCPClientError tooLarge(qsizetype bytes);
    static MCPClientError tooFast(qsizetype bytes);
    // The servers together held more than `bytes` unhandled, `server` the most.
    static MCPClientError overSharedLimit(const QString &server, qint64 bytes);
    // A message within the size limit whose parsed form would pass `bytes`.
    static MCPClientError tooIntricate(qint64 bytes);
    static MCPClientError tooManyTools(int limit);
    static MCPClientError schemaTooLarge(const QString &tool, qsizetype bytes);
    static MCPClientError definitionsTooLarge(qsizetype bytes);

    // Longest server text kept in an HTTP error, and of its reason phrase,
    // in characters.
    static constexpr qsizetype serverTextLimit = ServerText::limit;
    static constexpr qsizetype reasonLimit = 60;

    Kind kind() const { return m_kind; }
    // HTTP status or JSON-RPC error code, where there is one.
    int code() const { return m_code; }
    const QString &description() const { return m_description; }
    // What the log may keep: the description where all of it is Ponderly's
    // own words, else the kind and code alone, since the server's words or
    // Qt's (which may hold the address with its query) could carry a secret.
    QString logText() const;

    friend bool operator==(const MCPClientError &, const MCPClientError &) = default;

private:
    MCPClientError(Kind kind, QString description, int code = 0)
        : m_kind(kind)
        , m_description(std::move(description))
        , m_code(code)
    {
    }
    Kind m_kind;
    QString m_description;
    int m_code;
};
