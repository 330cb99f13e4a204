/*
 * Tests the local MCP server end to end over loopback TCP, plus its transport and protocol layers
 * on their own. The fixture starts an MCPServerHost before each test, using a virtual scheduler
 * and a token getter. Tests then write raw HTTP bytes through RawHTTPClient or QTcpSocket and
 * check the status, headers, JSON-RPC body and log lines. The LogStore singleton is shared by all
 * tests, and each test that reads it clears it first. The standalone tests build their own host,
 * transport or protocol server, and use HeldThreadPool to see whether work finishes on the calling
 * thread or later.
 */
#include "MCP/MCPServerHost.h"

#include "support/HeldThreadPool.h"
#include "support/RawHTTPClient.h"

#include "Core/LogStore.h"
#include "support/VirtualScheduler.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Builds one compact JSON-RPC 2.0 message. Passing QJsonValue::Undefined as the id leaves "id"
// out, which turns the message into a notification. An empty params object leaves "params" out, so
// rpc("ping") carries only jsonrpc, method and an id of 1.
QByteArray rpc(const char *method, const QJsonValue &id = 1, const QJsonObject &params = {})
{
    QJsonObject message{{"jsonrpc", "2.0"}, {"method", method}};
    // Without an id the server has nothing to answer, and the table expects 202 with an empty body
    // for such a message.
    if (!id.isUndefined())
        message.insert("id", id);
    if (!params.isEmpty())
        message.insert("params", params);
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

// Reads the reply body as a JSON object. Invalid JSON, or JSON that is not an object, gives an
// empty object, so later lookups return defaults such as 0 or "" and the expectations fail instead
// of crashing.
QJsonObject json(const RawHTTPClient::Reply &reply)
{
    return QJsonDocument::fromJson(reply.body).object();
}

// Searches every stored log entry for a substring. It relies on the store having been cleared
// earlier in the test, so that lines from other tests do not match.
bool logMentions(const QString &text)
{
    for (const LogStore::Entry &entry : LogStore::instance().entries()) {
        if (entry.message.contains(text))
            return true;
    }
    return false;
}

class MCPServerHostTest : public ::testing::Test {
protected:
    // The log is cleared before start() so that anything start() logs stays visible to the test.
    // The token is set before start() because the host reads it through the getter when it starts,
    // as TheTokenIsReadOncePerStart shows. If the ASSERT fails, gtest skips the test body.
    void SetUp() override
    {
        LogStore::instance().clear();
        token = MCPServerHost::generateToken();
        QCoro::waitFor(host.start());
        ASSERT_EQ(host.status().kind, MCPServerHost::Status::Kind::running);
        // The port is not chosen here; it is read back from the running status, so requests must
        // go to this value.
        port = host.status().port;
    }

    // What a well-behaved client sends, with the right token.
    Headers goodHeaders() const
    {
        // The Host header names the port actually bound. Accept lists both JSON and event streams,
        // and the Authorization header carries the current token; each table row starts from this
        // set and changes one thing.
        return {{"Host", "127.0.0.1:" + QByteArray::number(port)},
                {"Accept", "application/json, text/event-stream"},
                {"Content-Type", "application/json"},
                {"Authorization", "Bearer " + token.toUtf8()}};
    }
    // Drops every header spelled exactly like `name`, then appends the new one at the end. An
    // empty value still sends the header, which the "empty Authorization" row relies on.
    Headers with(const QByteArray &name, const QByteArray &value) const
    {
        Headers headers = without(name);
        headers.append({name, value});
        return headers;
    }
    Headers without(const QByteArray &name) const
    {
        Headers headers = goodHeaders();
        // The match is byte-exact and case-sensitive, so a header spelled in another case
        // survives; rows that need a differently cased duplicate append it on purpose.
        headers.removeIf([&](const auto &header) { return header.first == name; });
        return headers;
    }

    // Starts from the empty provider and replaces only searchSessions. The replacement logs each
    // query and limit into `searches` and finds nothing, so its answers use the "No sessions
    // matched" text.
    SessionToolProvider provider()
    {
        SessionToolProvider provider = SessionToolProvider::empty();
        provider.searchSessions = [this](const QString &query, int limit) {
            searches.append({query, limit});
            return QList<SessionSearch::Hit>{};
        };
        return provider;
    }

    // Virtual time moves only when the test calls advance(), so request deadlines never fire by
    // themselves in fixture tests.
    VirtualScheduler scheduler;
    // The host's token getter returns whatever this holds at the moment it is called, so
    // reassigning it only matters before the next start().
    QString token;
    // Every searchSessions call made through the provider, in order, as (query, limit) pairs.
    QList<QPair<QString, int>> searches;
    // Declared after scheduler, token and searches, so those members exist before the host's
    // lambdas can run, and members are destroyed in reverse order, so the host goes first.
    MCPServerHost host{[this] { return provider(); }, [this] { return std::optional<QString>(token); }, scheduler};
    quint16 port = 0;
};

TEST_F(MCPServerHostTest, RawRequestTable)
{
    // Each 200 row sends this ping with id 1, and the result check below expects that id back.
    const QByteArray ping = rpc("ping");
    // The list of revisions the server names when it refuses an unknown MCP-Protocol-Version; the
    // "unsupported protocol version" row expects it appended to the message.
    const QByteArray versions = "Supported: 2024-11-05, 2025-03-26, 2025-06-18, 2025-11-25";
    QList<QByteArray> bytewise;
    // One chunk per byte, so the server must gather the request line, headers and body across many
    // separate reads.
    for (char c : RawHTTPClient::post(goodHeaders(), ping))
        bytewise.append(QByteArray(1, c));
    // A request framed by chunks, without Content-Length.
    const QByteArray framedPing = QByteArray::number(ping.size(), 16) + "\r\n" + ping + "\r\n0\r\n\r\n";
    // A request written out by hand: `headers`, then `lines` as they are.
    auto handWritten = [&](const QByteArray &version, const Headers &headers, const QByteArray &lines,
                           const QByteArray &body) {
        // No Content-Length is added here; any framing header must come in `headers` or `lines`.
        // The CRLF added after `lines` ends the header section.
        QByteArray bytes = "POST /mcp " + version + "\r\n";
        for (const auto &[name, value] : headers)
            bytes += name + ": " + value + "\r\n";
        return bytes + lines + "\r\n" + body;
    };
    // `codingName` is written as given, so passing "Transfer-Encoding " produces a header with a
    // space before its colon.
    auto chunked = [&](const QByteArray &codingName, const QByteArray &version, const QByteArray &framed) {
        return handWritten(version, goodHeaders(), codingName + ": chunked\r\n", framed);
    };
    // Kept as one ready-made line so that a row can prefix it with white space and fold it onto
    // the header before.
    const QByteArray pingLength = "Content-Length: " + QByteArray::number(ping.size()) + "\r\n";

    // One raw exchange and the reply expected for it. A status of 0 means the connection must
    // close with no HTTP response at all.
    struct Row {
        const char *name;
        QList<QByteArray> chunks;
        int status;
        // The expected Content-Type; it also decides below whether the body is read as JSON or
        // compared as plain text.
        const char *contentType = "application/json";
        int code = 0; // JSON-RPC error code, when one is expected
        QString message = {}; // its message, or the plain-text body
        // Passed to RawHTTPClient::Options; only the "early close" row sets it, and the log later
        // shows that the connection closed before its request finished.
        bool finishWriting = false;
        // Makes the client advance the virtual clock while it waits, so the server's header
        // deadline can pass.
        bool waitForDeadline = false;
    };
    // The "wins over" rows pin down the order of checks. Origin is checked before the token, the
    // method and the body, the body before Host, Host before Accept, and Accept before
    // Content-Type.
    const Row rows[] = {
        // token
        {"no Authorization",
         {RawHTTPClient::post(without("Authorization"), ping)},
         401,
         "text/plain; charset=utf-8",
         0,
         "Unauthorized"},
        {"no Authorization with GET",
         {RawHTTPClient::post(without("Authorization"), ping, "GET")},
         401,
         "text/plain; charset=utf-8",
         0,
         "Unauthorized"},
        {"empty Authorization",
         {RawHTTPClient::post(with("Authorization", ""), ping)},
         401,
         "text/plain; charset=utf-8",
         0,
         "Unauthorized"},
        {"scheme without token",
         {RawHTTPClient::post(with("Authorization", "Bearer "), ping)},
         401,
         "text/plain; charset=utf-8",
         0,
         "Unauthorized"},
        {"wrong token",
         {RawHTTPClient::post(with("Authorization", "Bearer " + QByteArray(32, 'A')), ping)},
         401,
         "text/plain; charset=utf-8",
         0,
         "Unauthorized"},
        {"prefix of the token",
         {RawHTTPClient::post(with("Authorization", "Bearer " + token.toUtf8().chopped(1)), ping)},
         401,
         "text/plain; charset=utf-8",
         0,
         "Unauthorized"},
        {"token with one more character",
         {RawHTTPClient::post(with("Authorization", "Bearer " + token.toUtf8() + "x"), ping)},
         401,
         "text/plain; charset=utf-8",
         0,
         "Unauthorized"},
        {"another scheme",
         {RawHTTPClient::post(with("Authorization", "Basic " + token.toUtf8()), ping)},
         401,
         "text/plain; charset=utf-8",
         0,
         "Unauthorized"},
        {"scheme written twice",
         {RawHTTPClient::post(with("Authorization", "Bearer Bearer " + token.toUtf8()), ping)},
         401,
         "text/plain; charset=utf-8",
         0,
         "Unauthorized"},
        {"scheme glued to the token",
         {RawHTTPClient::post(with("Authorization", "Bearer" + token.toUtf8()), ping)},
         401,
         "text/plain; charset=utf-8",
         0,
         "Unauthorized"},
        {"wrong token with GET",
         {RawHTTPClient::post(with("Authorization", "Bearer nope"), ping, "GET")},
         401,
         "text/plain; charset=utf-8",
         0,
         "Unauthorized"},
        {"token alone",
         {RawHTTPClient::post(with("Authorization", token.toUtf8()), ping)},
         401,
         "text/plain; charset=utf-8",
         0,
         "Unauthorized"},
        {"scheme in any letter case",
         {RawHTTPClient::post(with("Authorization", "bEARER " + token.toUtf8()), ping)},
         200},
        {"tab after the scheme", {RawHTTPClient::post(with("Authorization", "Bearer\t" + token.toUtf8()), ping)}, 200},
        {"white space around the token",
         {RawHTTPClient::post(with("Authorization", "Bearer  " + token.toUtf8() + " \t"), ping)},
         200},
        {"header name in another case",
         {RawHTTPClient::post(without("Authorization") + Headers{{"aUTHORIZATION", "Bearer " + token.toUtf8()}}, ping)},
         200},
        {"repeated Authorization",
         {RawHTTPClient::post(goodHeaders() + Headers{{"authorization", "Bearer x"}}, ping)},
         400,
         "text/plain; charset=utf-8",
         0,
         "Bad Request"},
        // a foreign Origin is refused before anything else is looked at
        {"bad Origin wins over a missing token",
         {RawHTTPClient::post(without("Authorization") + Headers{{"Origin", "http://evil.example"}}, ping)},
         403,
         "application/json",
         -32600,
         "Invalid Request: Forbidden: Origin not allowed"},
        {"bad Origin wins over GET",
         {RawHTTPClient::post(with("Origin", "http://evil.example"), ping, "GET")},
         403,
         "application/json",
         -32600,
         "Invalid Request: Forbidden: Origin not allowed"},
        {"bad Origin wins over a bad body",
         {RawHTTPClient::post(with("Origin", "http://evil.example"), "{nope")},
         403,
         "application/json",
         -32600,
         "Invalid Request: Forbidden: Origin not allowed"},
        // method and path
        {"right token with GET",
         {RawHTTPClient::post(goodHeaders(), ping, "GET")},
         405,
         "text/plain; charset=utf-8",
         0,
         "Method Not Allowed"},
        {"method in lower case",
         {RawHTTPClient::post(goodHeaders(), ping, "post")},
         405,
         "text/plain; charset=utf-8",
         0,
         "Method Not Allowed"},
        {"any path", {RawHTTPClient::post(goodHeaders(), ping, "POST", "/")}, 200},
        // the transport's checks, in order
        {"empty body",
         {RawHTTPClient::post(goodHeaders(), "")},
         400,
         "application/json",
         -32700,
         "Parse error: Invalid JSON: Empty request body"},
        {"body is not JSON",
         {RawHTTPClient::post(goodHeaders(), "{nope")},
         400,
         "application/json",
         -32700,
         "Parse error: Invalid JSON: Invalid JSON-RPC message"},
        {"batch from a client of a revision without batches",
         {RawHTTPClient::post(with("MCP-Protocol-Version", "2025-06-18"), "[" + ping + "]")},
         400,
         "application/json",
         -32600,
         "Invalid Request: Invalid JSON-RPC message"},
        {"object without method or result",
         {RawHTTPClient::post(goodHeaders(), R"({"jsonrpc":"2.0","id":1})")},
         400,
         "application/json",
         -32600,
         "Invalid Request: Invalid JSON-RPC message"},
        {"JSON that is no object",
         {RawHTTPClient::post(goodHeaders(), "42")},
         400,
         "application/json",
         -32600,
         "Invalid Request: Invalid JSON-RPC message"},
        {"two values are no JSON",
         {RawHTTPClient::post(goodHeaders(), "1,2")},
         400,
         "application/json",
         -32700,
         "Parse error: Invalid JSON: Invalid JSON-RPC message"},
        {"bad body wins over a bad Host",
         {RawHTTPClient::post(with("Host", "evil.example:80"), "{nope")},
         400,
         "application/json",
         -32700,
         "Parse error: Invalid JSON: Invalid JSON-RPC message"},
        {"Host of another name",
         {RawHTTPClient::post(with("Host", "localhost.evil.example:80"), ping)},
         421,
         "application/json",
         -32600,
         "Invalid Request: Misdirected Request: Host header not allowed"},
        {"Host without port",
         {RawHTTPClient::post(with("Host", "localhost"), ping)},
         421,
         "application/json",
         -32600,
         "Invalid Request: Misdirected Request: Host header not allowed"},
        {"Host localhost with port", {RawHTTPClient::post(with("Host", "localhost:8080"), ping)}, 200},
        {"Host of IPv6 loopback", {RawHTTPClient::post(with("Host", "[::1]:1"), ping)}, 200},
        {"Host name in capitals",
         {RawHTTPClient::post(with("Host", "LOCALHOST:" + QByteArray::number(port)), ping)},
         200},
        {"bad Host wins over a missing Accept",
         {RawHTTPClient::post(Headers{{"Host", "127.0.0.1.evil:1"}, {"Authorization", "Bearer " + token.toUtf8()}},
                              ping)},
         421,
         "application/json",
         -32600,
         "Invalid Request: Misdirected Request: Host header not allowed"},
        {"Origin of another site",
         {RawHTTPClient::post(with("Origin", "http://evil.example"), ping)},
         403,
         "application/json",
         -32600,
         "Invalid Request: Forbidden: Origin not allowed"},
        {"Origin with a longer name",
         {RawHTTPClient::post(with("Origin", "http://localhost:80.evil.example"), ping)},
         403,
         "application/json",
         -32600,
         "Invalid Request: Forbidden: Origin not allowed"},
        {"Origin of a local page", {RawHTTPClient::post(with("Origin", "http://localhost:3000"), ping)}, 200},
        {"Origin in capitals", {RawHTTPClient::post(with("Origin", "HTTP://LocalHost:3000"), ping)}, 200},
        {"Accept in capitals", {RawHTTPClient::post(with("Accept", "Application/JSON"), ping)}, 200},
        {"Content-Type in capitals", {RawHTTPClient::post(with("Content-Type", "Application/Json"), ping)}, 200},
        {"no Accept",
         {RawHTTPClient::post(without("Accept"), ping)},
         406,
         "application/json",
         -32600,
         "Invalid Request: Not Acceptable: Client must accept application/json"},
        {"Accept of events only",
         {RawHTTPClient::post(with("Accept", "text/event-stream"), ping)},
         406,
         "application/json",
         -32600,
         "Invalid Request: Not Acceptable: Client must accept application/json"},
        {"missing Accept wins over a bad Content-Type",
         {RawHTTPClient::post(without("Accept") + Headers{{"Content-Type", "text/plain"}}, ping)},
         406,
         "application/json",
         -32600,
         "Invalid Request: Not Acceptable: Client must accept application/json"},
        {"Content-Type of another type",
         {RawHTTPClient::post(with("Content-Type", "text/plain"), ping)},
         415,
         "application/json",
         -32600,
         "Invalid Request: Unsupported Media Type: Content-Type must be application/json"},
        {"no Content-Type",
         {RawHTTPClient::post(without("Content-Type"), ping)},
         415,
         "application/json",
         -32600,
         "Invalid Request: Unsupported Media Type: Content-Type must be application/json"},
        {"Content-Type with a parameter",
         {RawHTTPClient::post(with("Content-Type", "application/json; charset=utf-8"), ping)},
         200},
        {"unsupported protocol version",
         {RawHTTPClient::post(with("MCP-Protocol-Version", "1999-01-01"), ping)},
         400,
         "application/json",
         -32600,
         "Invalid Request: Bad Request: Unsupported protocol version: 1999-01-01. " + versions},
        {"supported protocol version", {RawHTTPClient::post(with("mcp-protocol-version", "2025-06-18"), ping)}, 200},
        {"initialize ignores the version header",
         {RawHTTPClient::post(with("MCP-Protocol-Version", "1999-01-01"), rpc("initialize"))},
         200},
        {"notification",
         {RawHTTPClient::post(goodHeaders(), rpc("notifications/initialized", QJsonValue::Undefined))},
         202},
        {"response from the client",
         {RawHTTPClient::post(goodHeaders(), R"({"jsonrpc":"2.0","id":7,"result":{}})")},
         202},
        {"unknown method",
         {RawHTTPClient::post(goodHeaders(), rpc("resources/list"))},
         200,
         "application/json",
         -32601,
         "Method not found"},
        // reading limits
        {"header section too large",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + QByteArray(1'000'000, 'x')},
         400,
         "text/plain; charset=utf-8",
         0,
         "Bad Request"},
        {"declared body too large",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000001\r\n\r\n"},
         400,
         "text/plain; charset=utf-8",
         0,
         "Bad Request"},
        {"repeated Content-Length",
         {RawHTTPClient::post(goodHeaders() + Headers{{"content-length", "2"}}, ping)},
         400,
         "text/plain; charset=utf-8",
         0,
         "Bad Request"},
        {"one byte at a time", bytewise, 200},
        // framing that RFC 9112 refuses
        {"chunked request", {chunked("Transfer-Encoding", "HTTP/1.1", framedPing)}, 200},
        {"white space before a colon",
         {chunked("Transfer-Encoding ", "HTTP/1.1", framedPing)},
         400,
         "text/plain; charset=utf-8",
         0,
         "Bad Request"},
        {"chunked in HTTP/1.0",
         {chunked("Transfer-Encoding", "HTTP/1.0", framedPing)},
         400,
         "text/plain; charset=utf-8",
         0,
         "Bad Request"},
        // Lines that start with white space continue the line before them:
        // read as fields of their own, they would authenticate or frame.
        {"token folded onto the line before",
         {handWritten("HTTP/1.1", without("Authorization"),
                      pingLength + " Authorization: Bearer " + token.toUtf8() + "\r\n", ping)},
         400,
         "text/plain; charset=utf-8",
         0,
         "Bad Request"},
        {"length folded onto the line before",
         {handWritten("HTTP/1.1", goodHeaders(), "\t" + pingLength, ping)},
         400,
         "text/plain; charset=utf-8",
         0,
         "Bad Request"},
        {"line without a colon",
         {handWritten("HTTP/1.1", goodHeaders(), pingLength + "no colon\r\n", ping)},
         400,
         "text/plain; charset=utf-8",
         0,
         "Bad Request"},
        {"HTTP/1.1 without Host",
         {RawHTTPClient::post(without("Host"), ping)},
         400,
         "text/plain; charset=utf-8",
         0,
         "Bad Request"},
        // Refused at once: the deadline would only come if the test advanced it.
        {"chunk line ending in a bare LF",
         {chunked("Transfer-Encoding", "HTTP/1.1", QByteArray::number(ping.size(), 16) + "\n" + ping)},
         400,
         "text/plain; charset=utf-8",
         0,
         "Bad Request"},
        {"early close", {"POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + token.toUtf8()}, 0, "", 0, {}, true},
        // Dropped at the header deadline without an answer.
        {"half a header, then silence",
         {"POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + token.toUtf8() + "\r\n"},
         0,
         "",
         0,
         {},
         false,
         true},
    };
    // Each row uses a fresh connection; SCOPED_TRACE attaches the row's name to any failure inside
    // the loop.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RawHTTPClient::Options options;
        options.finishWriting = row.finishWriting;
        // One virtual tick per wait. Without it, the "half a header" row would never reach the
        // deadline it is meant to test.
        if (row.waitForDeadline)
            options.whileWaiting = [this] { scheduler.advance(1); };
        const auto reply = RawHTTPClient::exchange(port, row.chunks, options);
        // Every row expects the server to close the connection, whether it answered, refused or
        // dropped the request.
        EXPECT_TRUE(reply.closedByServer);
        EXPECT_EQ(reply.status, row.status);
        // Rows with status 0 have no response whose headers or body could be checked.
        if (row.status == 0)
            continue;
        EXPECT_EQ(reply.header("Content-Type"), row.contentType);
        EXPECT_EQ(reply.header("Connection"), "close");
        // The declared length must equal the bytes read, which also shows the body arrived whole
        // before the close.
        EXPECT_EQ(reply.header("Content-Length"), QString::number(reply.body.size()));
        // RFC 9110 §11.6.1 and §15.5.6: what the peer should have sent instead.
        EXPECT_EQ(reply.header("WWW-Authenticate"), row.status == 401 ? "Bearer" : QString());
        // Allow is expected only on 405 and must say POST, the one method the table sees accepted.
        EXPECT_EQ(reply.header("Allow"), row.status == 405 ? "POST" : QString());
        const QJsonObject answer = json(reply);
        // With a code, the body must be a JSON-RPC error; "unknown method" is such a case inside
        // an HTTP 200. With only a message, the body is plain text. A bare 200 must echo id 1 with
        // a result, and a 202 must be empty.
        if (row.code != 0) {
            EXPECT_EQ(answer["error"].toObject()["code"].toInt(), row.code);
            EXPECT_EQ(answer["error"].toObject()["message"].toString(), row.message);
        } else if (!row.message.isEmpty()) {
            EXPECT_EQ(QString::fromUtf8(reply.body), row.message);
        } else if (row.status == 200) {
            EXPECT_TRUE(answer.contains("result")) << reply.body.constData();
            EXPECT_EQ(answer["id"].toInt(), 1);
        } else if (row.status == 202) {
            EXPECT_TRUE(reply.body.isEmpty());
        }
    }

    // Nothing the table sent, refused or answered put the token in the log.
    ASSERT_FALSE(LogStore::instance().entries().isEmpty());
    EXPECT_FALSE(logMentions(token));
    // These two lines come from the "early close" and "half a header" rows, the only ones without
    // an HTTP answer.
    EXPECT_TRUE(logMentions("MCP request failed: Connection closed before the request finished."));
    EXPECT_TRUE(logMentions("MCP request failed: The request did not arrive in time."));
}

TEST_F(MCPServerHostTest, AnswersBatchesOnlyForTheRevisionThatHasThem)
{
    const QByteArray ping1 = rpc("ping", 1);
    const QByteArray list2 = rpc("tools/list", 2);
    // Has no id, so a batch holding it gets no answer entry for it.
    const QByteArray note = rpc("notifications/initialized", QJsonValue::Undefined);
    struct Row {
        const char *name;
        QByteArray version; // MCP-Protocol-Version, none when empty
        QByteArray body;
        int status;
        // Lists the ids of the requests only, in the order they were sent.
        QList<int> answeredIds = {}; // for 200: the answers' ids, in order
    };
    const Row rows[] = {
        // A client that sends no version is taken to speak 2025-03-26.
        {"requests and a notification, no version", "", "[" + ping1 + "," + note + "," + list2 + "]", 200, {1, 2}},
        {"requests, 2025-03-26", "2025-03-26", "[" + list2 + "," + ping1 + "]", 200, {2, 1}},
        {"notifications only", "", "[" + note + "," + note + "]", 202},
        {"responses only", "2025-03-26", R"([{"jsonrpc":"2.0","id":7,"result":{}}])", 202},
        {"2025-06-18 has no batches", "2025-06-18", "[" + ping1 + "]", 400},
        {"2024-11-05 has no batches", "2024-11-05", "[" + ping1 + "]", 400},
        {"empty batch", "", "[]", 400},
        {"initialize in a batch", "", "[" + rpc("initialize", 3) + "]", 400},
        {"responses beside requests", "", "[" + ping1 + R"(,{"jsonrpc":"2.0","id":7,"result":{}}])", 400},
        {"an entry that is no message", "", "[" + ping1 + ",5]", 400},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // An empty version sends no MCP-Protocol-Version header at all, rather than an empty one.
        const Headers headers = row.version.isEmpty() ? goodHeaders() : with("MCP-Protocol-Version", row.version);
        const auto reply = RawHTTPClient::exchange(port, {RawHTTPClient::post(headers, row.body)});
        ASSERT_EQ(reply.status, row.status) << reply.body.constData();
        const QJsonDocument document = QJsonDocument::fromJson(reply.body);
        // Every refused batch here, whatever its fault, gets the JSON-RPC "Invalid Request" code
        // -32600.
        if (row.status == 400) {
            EXPECT_EQ(document.object()["error"].toObject()["code"].toInt(), -32600);
        } else if (row.status == 200) {
            // A batch is answered with an array. In the first row, ping1, the notification and
            // list2 yield ids {1, 2}, because the notification adds nothing.
            ASSERT_TRUE(document.isArray());
            QList<int> ids;
            for (const QJsonValue &answer : document.array()) {
                ids.append(answer["id"].toInt());
                EXPECT_TRUE(answer.toObject().contains("result"));
            }
            EXPECT_EQ(ids, row.answeredIds);
        } else {
            // Batches with only notifications or only responses get 202 and no body.
            EXPECT_TRUE(reply.body.isEmpty());
        }
    }
}

TEST(MCPStatelessTransport, WritesAToolsAnswerOutOffTheMainThread)
{
    // Held in a shared_ptr because the transport is constructed from one.
    auto server = std::make_shared<MCPProtocolServer>("Ponderly", "1");
    // Large enough that answering this call does not finish on the spot, unlike the small ping.
    const QString text(200'000, u'x');
    // Returns at once whatever tool is named, so any wait seen below comes from writing the
    // answer, not from the tool.
    server->setCallToolHandler(
        [text](QString, std::optional<QJsonObject>) -> QCoro::Task<MCPProtocolServer::ToolResult> {
            co_return MCPProtocolServer::ToolResult{text, false};
        });
    MCPStatelessTransport transport(server);
    // Only Accept and Content-Type are sent. The host's token and Host checks are not part of this
    // layer, and the ping still gets an answer.
    auto request = [](const QByteArray &body) {
        return HTTPRequest{"POST", "/", {{"Accept", "application/json"}, {"Content-Type", "application/json"}}, body};
    };

    // A ping's answer is small: it is written on the spot.
    QCoro::Task<HTTPResponse> ping = transport.handle(request(rpc("ping")));
    // The ping's task has finished by the time handle() returns.
    EXPECT_TRUE(ping.isReady());

    // The tool has its result at once, yet the answer is still being
    // written elsewhere when the call returns to the event loop.
    HeldThreadPool pool;
    QCoro::Task<HTTPResponse> call =
        transport.handle(request(rpc("tools/call", 1, {{"name", "anything"}, {"arguments", QJsonObject{}}})));
    // While the pool is held, the call's answer cannot be finished; release() lets it complete so
    // waitFor can return it.
    EXPECT_FALSE(call.isReady());
    pool.release();
    const HTTPResponse response = QCoro::waitFor(std::move(call));
    EXPECT_EQ(response.status, 200);
    const QJsonObject answer = QJsonDocument::fromJson(response.body).object();
    // All 200,000 characters come back in the first content item.
    EXPECT_EQ(answer["result"].toObject()["content"].toArray().first()["text"].toString(), text);
}

// The tool's text is copied into its answer elsewhere too: the thread
// that asked gets the answer back only later, whole and as it was.
TEST(MCPProtocolServer, BuildsAToolsAnswerOffTheAskingThread)
{
    // Runs once for a normal result and once for an error result, so both kinds of ToolResult are
    // checked.
    for (const bool isError : {false, true}) {
        SCOPED_TRACE(isError ? "error" : "result");
        MCPProtocolServer server("Ponderly", "1");
        // The text ends in characters outside Latin-1, so the check also covers characters that
        // need more than one byte in UTF-8.
        const QString text = QString(100'000, u'x') + QStringLiteral("\u201C\u2026\u201D");
        server.setCallToolHandler(
            [text, isError](QString, std::optional<QJsonObject>) -> QCoro::Task<MCPProtocolServer::ToolResult> {
                co_return MCPProtocolServer::ToolResult{text, isError};
            });

        HeldThreadPool pool;
        // answer() takes the parsed request object directly, with no HTTP layer in between.
        QCoro::Task<QJsonObject> answering = server.answer(
            QJsonDocument::fromJson(rpc("tools/call", 7, {{"name", "anything"}, {"arguments", QJsonObject{}}}))
                .object());
        // Even though the handler returns at once, the answer stays unfinished until the pool is
        // released.
        EXPECT_FALSE(answering.isReady());
        pool.release();

        // "isError" appears in the expected result only when it is true; a normal result must not
        // carry the key at all.
        QJsonObject result{{"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
        if (isError)
            result.insert("isError", true);
        // The whole reply is compared, so any extra or missing field fails the test, not just a
        // wrong text.
        EXPECT_EQ(QCoro::waitFor(std::move(answering)),
                  (QJsonObject{{"jsonrpc", "2.0"}, {"id", 7}, {"result", result}}));
    }
}

TEST_F(MCPServerHostTest, AnswersEveryInitializeWithTheNegotiatedVersion)
{
    // A supported revision is echoed back. An unknown or empty one gets the last revision in the
    // server's supported list.
    const std::pair<const char *, const char *> cases[] = {
        {"2025-03-26", "2025-03-26"}, {"2024-11-05", "2024-11-05"}, {"2025-11-25", "2025-11-25"},
        {"1999-01-01", "2025-11-25"}, {"", "2025-11-25"},
    };
    for (const auto &[asked, agreed] : cases) {
        SCOPED_TRACE(asked);
        const auto reply = RawHTTPClient::exchange(
            port,
            RawHTTPClient::post(goodHeaders(), rpc("initialize", 1,
                                                   {{"protocolVersion", asked},
                                                    {"capabilities", QJsonObject{}},
                                                    {"clientInfo", QJsonObject{{"name", "t"}, {"version", "1"}}}})));
        ASSERT_EQ(reply.status, 200);
        const QJsonObject result = json(reply)["result"].toObject();
        EXPECT_EQ(result["protocolVersion"].toString(), agreed);
        // The host reports its own name and version, independent of the protocol servers built
        // directly in the other tests.
        EXPECT_EQ(result["serverInfo"].toObject(), (QJsonObject{{"name", "Ponderly"}, {"version", "0"}}));
        // Tools are the only capability, and the tool list is declared not to change.
        EXPECT_EQ(result["capabilities"].toObject(), (QJsonObject{{"tools", QJsonObject{{"listChanged", false}}}}));
    }
}

TEST_F(MCPServerHostTest, ListsAndCallsTheBuiltInTools)
{
    const auto listed = RawHTTPClient::exchange(port, RawHTTPClient::post(goodHeaders(), rpc("tools/list")));
    const QJsonObject listResult = json(listed)["result"].toObject();
    QStringList names;
    for (const QJsonValue &tool : listResult["tools"].toArray())
        names.append(tool["name"].toString());
    // Exactly three tools, in this order.
    EXPECT_EQ(names, (QStringList{"search_sessions", "get_session", "list_sessions"}));
    // No cursor, so the list is complete in one page.
    EXPECT_FALSE(listResult.contains("nextCursor"));

    struct Case {
        const char *name;
        QJsonObject params;
        QString text;
        bool isError;
    };
    // The search limit arrives as the string "7" and reaches the provider as the integer 7, while
    // the query keeps its spaces. An unknown tool name, compared with case, and a missing argument
    // both come back as tool results with isError set, not as JSON-RPC errors.
    const Case cases[] = {
        {"search",
         {{"name", "search_sessions"}, {"arguments", QJsonObject{{"query", " x "}, {"limit", "7"}}}},
         "No sessions matched \u201C x \u201D.",
         false},
        {"list", {{"name", "list_sessions"}}, "No sessions recorded yet.", false},
        {"unknown tool", {{"name", "Search_sessions"}}, "Ponderly has no tool named 'Search_sessions'.", true},
        {"missing argument",
         {{"name", "get_session"}, {"arguments", QJsonObject{}}},
         "Missing required argument 'id'.",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply =
            RawHTTPClient::exchange(port, RawHTTPClient::post(goodHeaders(), rpc("tools/call", 1, c.params)));
        ASSERT_EQ(reply.status, 200);
        const QJsonObject result = json(reply)["result"].toObject();
        EXPECT_EQ(result["content"].toArray(), (QJsonArray{QJsonObject{{"type", "text"}, {"text", c.text}}}));
        // isError is absent for a success, not merely false, and present and true for a failure.
        EXPECT_EQ(result.contains("isError"), c.isError);
        EXPECT_EQ(result["isError"].toBool(), c.isError);
    }
    // Only the search case reaches the provider, and it does so once.
    EXPECT_EQ(searches, (QList<QPair<QString, int>>{{" x ", 7}}));

    const auto noName = RawHTTPClient::exchange(
        port, RawHTTPClient::post(goodHeaders(), rpc("tools/call", 1, {{"arguments", QJsonObject{}}})));
    // A call without a tool name is a JSON-RPC error, -32602 (invalid params), unlike the
    // tool-level errors above.
    EXPECT_EQ(json(noName)["error"].toObject()["code"].toInt(), -32602);
}

TEST_F(MCPServerHostTest, ClientsUsingTheSameIdGetTheirOwnAnswers)
{
    // Both requests are in flight before either is answered.
    QTcpSocket first, second;
    QByteArray firstReply, secondReply;
    // Both sockets connect before anything is sent, so both requests are open at the same time.
    for (auto *socket : {&first, &second}) {
        socket->setProxy(QNetworkProxy::NoProxy);
        socket->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(socket->waitForConnected(5000));
    }
    QObject::connect(&first, &QTcpSocket::readyRead, [&] { firstReply += first.readAll(); });
    QObject::connect(&second, &QTcpSocket::readyRead, [&] { secondReply += second.readAll(); });
    const QByteArray listCall = RawHTTPClient::post(goodHeaders(), rpc("tools/call", 1, {{"name", "list_sessions"}}));
    const QByteArray searchCall = RawHTTPClient::post(
        goodHeaders(), rpc("tools/call", 1, {{"name", "search_sessions"}, {"arguments", QJsonObject{{"query", "y"}}}}));
    // Each socket sends a partial request first, and the events are processed so the host holds
    // both at once. The rest then arrives in the opposite order. Both use id 1, so the id cannot
    // tell the two answers apart.
    first.write(listCall.left(20));
    second.write(searchCall.left(20));
    QCoreApplication::processEvents();
    second.write(searchCall.mid(20));
    first.write(listCall.mid(20));
    // The server closes each connection after its reply, so a closed socket means its reply is
    // complete.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return first.state() == QAbstractSocket::UnconnectedState
                   && second.state() == QAbstractSocket::UnconnectedState;
        },
        5000));
    // Bytes that arrived just before the close may not have passed through readyRead yet.
    firstReply += first.readAll();
    secondReply += second.readAll();
    EXPECT_EQ(
        json(RawHTTPClient::parse(firstReply))["result"].toObject()["content"].toArray()[0].toObject()["text"].toString(),
        "No sessions recorded yet.");
    EXPECT_EQ(json(RawHTTPClient::parse(secondReply))["result"]
                  .toObject()["content"]
                  .toArray()[0]
                  .toObject()["text"]
                  .toString(),
              "No sessions matched \u201Cy\u201D.");
}

TEST_F(MCPServerHostTest, StopEndsServiceAndARequestAcceptedBeforeGets404)
{
    QTcpSocket early;
    early.setProxy(QNetworkProxy::NoProxy);
    early.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(early.waitForConnected(5000));
    const QByteArray request = RawHTTPClient::post(goodHeaders(), rpc("ping"));
    // Only part of the request is sent, so it is still in progress when the host stops.
    early.write(request.left(10));
    // Let the listener accept it and start reading.
    ASSERT_TRUE(QTest::qWaitFor([&] { return early.bytesToWrite() == 0; }, 5000));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();

    QCoro::waitFor(host.stop());
    EXPECT_EQ(host.status(), MCPServerHost::Status::stopped());
    EXPECT_EQ(host.endpointURL(), std::nullopt);
    EXPECT_TRUE(logMentions("MCP server stopped"));

    QByteArray received;
    QObject::connect(&early, &QTcpSocket::readyRead, [&] { received += early.readAll(); });
    // The connection accepted before stop() stays open; once its request is complete, it gets a
    // 404 saying the transport is gone.
    early.write(request.mid(10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return early.state() == QAbstractSocket::UnconnectedState; }, 5000));
    received += early.readAll();
    const auto reply = RawHTTPClient::parse(received);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(json(reply)["error"].toObject()["message"].toString(),
              "Invalid Request: Not Found: Transport has been terminated");

    // An exchange with no connection reports status 0.
    EXPECT_EQ(RawHTTPClient::exchange(port, request).status, 0); // nothing listens any more
    // Stopping a host that has already stopped keeps it stopped.
    QCoro::waitFor(host.stop());
    EXPECT_EQ(host.status(), MCPServerHost::Status::stopped());
}

TEST_F(MCPServerHostTest, TheTokenIsReadOncePerStart)
{
    const QString first = token;
    // The running host keeps the token it read at start(), so changing the getter's value has no
    // effect until the next start.
    token = MCPServerHost::generateToken();
    auto withToken = [&](const QString &value) {
        Headers headers = with("Authorization", "Bearer " + value.toUtf8());
        return RawHTTPClient::exchange(port, RawHTTPClient::post(headers, rpc("ping"))).status;
    };
    EXPECT_EQ(withToken(first), 200);
    EXPECT_EQ(withToken(token), 401);

    QCoro::waitFor(host.stop());
    // Restarting on the same port reads the getter again. From then on the new token is accepted
    // and the old one is refused.
    QCoro::waitFor(host.start(port));
    ASSERT_EQ(host.status(), MCPServerHost::Status::running(port));
    EXPECT_EQ(withToken(first), 401);
    EXPECT_EQ(withToken(token), 200);
}

TEST(MCPServerHostStart, PublishesTheOutcome)
{
    VirtualScheduler scheduler;
    std::optional<QString> storedToken;
    // No fixture here, so the outcome of every start() is visible, starting from the stopped
    // state.
    MCPServerHost host(
        SessionToolProvider::empty, [&] { return storedToken; }, scheduler);
    EXPECT_EQ(host.status(), MCPServerHost::Status::stopped());

    const QString noToken = "No access token. Generate one in Settings \u203A MCP.";
    // A missing token and one made only of white space both fail with the same message. There is
    // no endpoint, and nothing is logged.
    for (const std::optional<QString> &missing : {std::optional<QString>(), std::optional<QString>(" \n\t")}) {
        storedToken = missing;
        LogStore::instance().clear();
        QCoro::waitFor(host.start());
        EXPECT_EQ(host.status(), MCPServerHost::Status::failed(noToken));
        EXPECT_EQ(host.endpointURL(), std::nullopt);
        EXPECT_TRUE(LogStore::instance().entries().isEmpty());
    }

    storedToken = MCPServerHost::generateToken();
    // Holds a loopback port so that start() on that port cannot bind it.
    QTcpServer squatter;
    squatter.setProxy(QNetworkProxy::NoProxy);
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    QCoro::waitFor(host.start(squatter.serverPort()));
    const QString taken = "Could not open a local port. Another app may be using it.";
    EXPECT_EQ(host.status(), MCPServerHost::Status::failed(taken));
    // Unlike a missing token, a failed bind is logged, with the same text as the status.
    EXPECT_TRUE(logMentions("MCP server failed to start: " + taken));

    // Without a port argument, start() succeeds after the failed bind and reports the port it got,
    // which the endpoint URL and log line both use.
    QCoro::waitFor(host.start());
    ASSERT_EQ(host.status().kind, MCPServerHost::Status::Kind::running);
    const quint16 port = host.status().port;
    EXPECT_EQ(host.endpointURL(), QStringLiteral("http://127.0.0.1:%1/mcp").arg(port));
    EXPECT_TRUE(logMentions(QStringLiteral("MCP server started on port %1").arg(port)));
    QCoro::waitFor(host.stop());
}

TEST(MCPServerHostToken, GeneratedTokensAre32Base64URLCharactersAndDiffer)
{
    // \A and \z anchor the whole string, so exactly 32 characters from the URL-safe Base64
    // alphabet, with no padding, must make up the token.
    const QRegularExpression alphabet("\\A[A-Za-z0-9_-]{32}\\z");
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString token = MCPServerHost::generateToken();
        EXPECT_TRUE(alphabet.match(token).hasMatch()) << token.toStdString();
        seen.insert(token);
    }
    // 200 tokens in a row with no repeat.
    EXPECT_EQ(seen.size(), 200);
}

TEST(MCPServerHostToken, ConstantTimeEquals)
{
    const struct {
        const char *a;
        const char *b;
        bool equal;
    } cases[] = {
        {"", "", true},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"abc", "xbc", false},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"", "a", false},
        {"caf\xc3\xa9", "caf\xc3\xa9", true},
        {"caf\xc3\xa9", "cafe", false}, // é is two bytes
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(MCPServerHost::constantTimeEquals(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.equal);
    }
}

TEST_F(MCPServerHostTest, RefusesARequestWithoutTheTokenBeforeItsBodyArrives)
{
    // The declared body never comes: the refusal must not wait for it.
    struct Case {
        const char *name;
        Headers headers;
        QByteArray method;
        int status;
    };
    // Covers a wrong token, a missing token, and a correct token sent with an unaccepted method.
    const Case cases[] = {
        {"wrong token", with("Authorization", "Bearer nope"), "POST", 401},
        {"no token", without("Authorization"), "POST", 401},
        {"right token, wrong method", goodHeaders(), "PUT", 405},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The body is empty, so the generated head declares a length of 0; the replace below then
        // promises a body that is never sent.
        QByteArray head = RawHTTPClient::post(c.headers, {}, c.method);
        ASSERT_TRUE(head.contains("Content-Length: 0\r\n"));
        // 1,000,000 is one byte under the length the table's "declared body too large" row sends.
        head.replace("Content-Length: 0\r\n", "Content-Length: 1000000\r\n");
        // The virtual clock is never advanced here, so a reply can only come from a refusal made
        // without waiting for the body.
        const auto reply = RawHTTPClient::exchange(port, {head});
        EXPECT_TRUE(reply.closedByServer);
        EXPECT_EQ(reply.status, c.status);
    }
}

TEST(MCPServerHostTools, APingIsAnsweredWhileASearchIsStillRunning)
{
    // The search holds until the test lets it go, as a search over a very
    // large history would.
    QSemaphore release;
    // Atomic because the search writes these flags while the test thread reads them.
    std::atomic<bool> searching = false;
    std::atomic<bool> searched = false;
    const QString token = MCPServerHost::generateToken();
    MCPServerHost host(
        [&] {
            SessionToolProvider provider = SessionToolProvider::empty();
            provider.searchSessions = [&](const QString &, int) {
                searching = true;
                // Waits for the test's release, but for at most 20 seconds, so a failed test
                // cannot leave the search blocked forever.
                release.tryAcquire(1, 20000);
                searched = true;
                return QList<SessionSearch::Hit>{};
            };
            return provider;
        },
        [&] { return std::optional(token); }, Scheduler::system());
    QCoro::waitFor(host.start());
    ASSERT_EQ(host.status().kind, MCPServerHost::Status::Kind::running);
    const quint16 port = host.status().port;
    // Accept names only JSON, which the table shows is enough.
    const Headers headers{{"Host", "127.0.0.1:" + QByteArray::number(port)},
                          {"Accept", "application/json"},
                          {"Content-Type", "application/json"},
                          {"Authorization", "Bearer " + token.toUtf8()}};

    QTcpSocket searcher;
    searcher.setProxy(QNetworkProxy::NoProxy);
    searcher.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(searcher.waitForConnected(5000));
    searcher.write(RawHTTPClient::post(
        headers, rpc("tools/call", 1, {{"name", "search_sessions"}, {"arguments", QJsonObject{{"query", "garden"}}}})));
    // Proceeds only once the search is running and blocked on the semaphore.
    ASSERT_TRUE(QTest::qWaitFor([&] { return searching.load(); }, 5000));

    // A second connection with id 2 is answered while `searched` is still false, so the ping did
    // not wait for the search.
    const auto pong = RawHTTPClient::exchange(port, {RawHTTPClient::post(headers, rpc("ping", 2))});
    EXPECT_EQ(pong.status, 200);
    EXPECT_EQ(json(pong)["id"].toInt(), 2);
    EXPECT_FALSE(searched.load());

    // Unblocks the search; its answer arrives and the server then closes the searcher's
    // connection.
    release.release();
    QByteArray answer;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Reading inside the wait gathers the reply as it arrives, since no readyRead handler
            // is connected here.
            answer += searcher.readAll();
            return searcher.state() == QAbstractSocket::UnconnectedState;
        },
        5000));
    answer += searcher.readAll();
    const auto found = RawHTTPClient::parse(answer);
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(json(found)["result"].toObject()["content"].toArray().first().toObject()["text"].toString(),
              QString::fromUtf8("No sessions matched \u201Cgarden\u201D."));
}

} // namespace
