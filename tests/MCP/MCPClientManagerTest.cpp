// The manager's pure rules; its connections are tested against real
// servers in RemoteToolServersTest.

#include "MCP/MCPClientError.h"
#include "MCP/MCPClientManager.h"

#include "support/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

QJsonArray content(const char *json)
{
    // Text that is not a JSON array gives an empty QJsonArray.
    return QJsonDocument::fromJson(json).array();
}

TEST(MCPClientManager, FlattensContentOnePiecePerItem)
{
    // The rows show that text is kept as it is, even if it is only spaces; that image and audio
    // become placeholders; that a resource without text adds nothing, not even a separator; and
    // that pieces are joined with newlines.
    const struct {
        const char *content;
        QString text;
    } cases[] = {
        {R"([{"type":"text","text":"lookup result"},{"type":"image","data":"AA==","mimeType":"image/png"}])",
         "lookup result\n[image]"},
        {R"([{"type":"resource","resource":{"uri":"a:b","blob":"AA=="}},{"type":"resource","resource":{"uri":"c:d"}}])",
         ""},
        {R"([{"type":"resource","resource":{"uri":"a:b","blob":"AA=="}},{"type":"text","text":"  "}])", "  "},
        {R"([{"type":"resource_link","uri":"https://x.example/r","name":"Report"},{"type":"audio","data":"AA=="}])",
         "[resource: Report \u2014 https://x.example/r]\n[audio]"},
        {R"([])", ""},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.content);
        EXPECT_EQ(MCPClientManager::flatten(content(row.content)), row.text);
    }
}

TEST(MCPClientManager, DecodesOnlyJSONObjectsAsArguments)
{
    // Whitespace around an object is ignored; empty text, an array, a bare string and broken JSON
    // all give an empty object instead of an error.
    const struct {
        QString text;
        QJsonObject arguments;
    } cases[] = {
        {"", {}},
        {" \n{}\t", {}},
        {"{ }", {}},
        {R"( {"query":"garden","limit":2} )", QJsonObject{{"query", "garden"}, {"limit", 2}}},
        {"[1]", {}},
        {"\"text\"", {}},
        {"{\"broken\":", {}},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(MCPClientManager::decodeArguments(row.text), row.arguments);
    }
}

TEST(MCPClientManager, ErrorTextsQuoteTheNameAndCutALongServerText)
{
    EXPECT_EQ(MCPToolError::unknownTool("lookup").description(),
              "No connected MCP server provides a tool named \u201Clookup\u201D.");
    EXPECT_EQ(MCPToolError::toolFailed("lookup", "").description(), "Tool \u201Clookup\u201D failed: ");

    // 100 copies of "word " make 500 characters, enough to pass serverTextLimit.
    const QString longText = QString("word ").repeated(100);
    const QString cut = MCPClientError::http(502, "Bad Gateway", longText + "\n").description();
    const QString head = "The server answered HTTP 502 Bad Gateway: ";
    ASSERT_TRUE(cut.startsWith(head)) << cut.toStdString();
    // The ellipsis is inside the limit: the cut text is exactly the head plus serverTextLimit
    // characters.
    EXPECT_EQ(cut.size(), head.size() + MCPClientError::serverTextLimit);
    EXPECT_TRUE(cut.endsWith("\u2026"));
    // A body that is only whitespace adds nothing, and the sentence ends after the status.
    EXPECT_EQ(MCPClientError::http(404, "Not Found", " \n").description(), "The server answered HTTP 404 Not Found.");
    // An empty reason phrase is left out, and a newline with its indentation becomes a single
    // space.
    EXPECT_EQ(MCPClientError::http(500, "", "line one\n  line two").description(),
              "The server answered HTTP 500: line one line two");
}

TEST(MCPClientManager, TheLogKeepsOnlyPonderlysOwnWordsOfAnError)
{
    // Wherever an error carries text from the server or from a URL, the log gets only fixed words;
    // in the last three rows the log gets the whole description.
    const struct {
        MCPClientError error;
        QString logged;
    } cases[] = {
        {MCPClientError::http(401, "Unauthorized", "key sk-123 is wrong"), "HTTP 401"},
        {MCPClientError::rpc(-32001, "Session abc not found"), "JSON-RPC error -32001"},
        {MCPClientError::network("Error transferring http://h/mcp?key=sk-123"), "a network failure"},
        {MCPClientError::tls("certificate of h?key=sk-123"), "a TLS failure"},
        {MCPClientError::redirect("https://elsewhere/?key=sk-123"), "a redirect that is not followed"},
        {MCPClientError::unsupportedVersion("sk-123"), "an unsupported protocol version"},
        {MCPClientError::schemaTooLarge("sk-123", 64 * 1024), "a message or tool list past the limits"},
        {MCPClientError::timedOut(15), "The server did not answer within 15 seconds."},
        {MCPClientError::connectionRefused("127.0.0.1:9"),
         "Could not connect to 127.0.0.1:9: the connection was refused."},
        {MCPClientError::invalidResponse("the answer is empty"),
         "The server's answer is not a valid MCP message: the answer is empty."},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.error.description().toStdString());
        EXPECT_EQ(row.error.logText(), row.logged);
    }
}

} // namespace
