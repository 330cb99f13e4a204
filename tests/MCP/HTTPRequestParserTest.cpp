/*
 * Feeds HTTPRequestParser a table of chunked inputs and checks the state, the error and the parsed
 * request it ends in. A second test checks that header values are trimmed and that lookup ignores
 * case. Each case is fed one read at a time through run(), which stops feeding once the parser
 * leaves needsMore and can then signal that the peer has closed.
 */
#include "MCP/HTTPRequestParser.h"

#include <gtest/gtest.h>

namespace {

using State = HTTPRequestParser::State;

// The defaults let failing or waiting rows leave out method, path and body, which are checked only
// when the state is complete.
struct ParseCase {
    const char *name;
    QList<QByteArray> reads; // one entry per read
    bool peerFinishes = false;
    State state;
    std::optional<HTTPParseError> error = std::nullopt;
    QString method = {};
    QString path = {};
    QByteArray body = {};
};

// Splits the input so that each byte is its own feed call, which exercises every split point,
// including one inside the blank line that ends the header.
QList<QByteArray> bytewise(const QByteArray &bytes)
{
    QList<QByteArray> reads;
    for (char c : bytes)
        reads.append(QByteArray(1, c));
    return reads;
}

// Reads after the first complete or failed state are never fed. finish() is called whatever the
// state, even after a complete request.
HTTPRequestParser run(const ParseCase &c)
{
    HTTPRequestParser parser;
    for (const QByteArray &read : c.reads) {
        if (parser.feed(read) != State::needsMore)
            break;
    }
    if (c.peerFinishes)
        parser.finish();
    return parser;
}

TEST(HTTPRequestParser, ReadsRequestsAcrossReadsAndLimits)
{
    const QByteArray simple = "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}";
    // The body limit is one million bytes: 1000000 waits for its body, while 1000001 and a value
    // that overflows 64 bits fail as tooLarge. A Content-Length that is not a number, or is
    // negative, is treated as absent, so the body is whatever arrived. A Content-Length in mixed
    // case still counts, so that row waits for four bytes. A header of about one million bytes
    // fails, but 999000 bytes still waits. Repeating Authorization or Content-Length, in any case,
    // is malformed.
    const ParseCase cases[] = {
        {"one read", {simple}, false, State::complete, {}, "POST", "/mcp", "{}"},
        {"terminator split across reads", {"GET / HTTP/1.1\r\nA: b\r\n\r", "\n"}, false, State::complete, {}, "GET", "/"},
        {"one byte per read", bytewise(simple), false, State::complete, {}, "POST", "/mcp", "{}"},
        {"two spaces separate once", {"POST  /x?q=1  HTTP/1.1\r\n\r\n"}, false, State::complete, {}, "POST", "/x?q=1"},
        {"lower-case method kept", {"post / HTTP/1.1\r\n\r\n"}, false, State::complete, {}, "post", "/"},
        {"one-word request line", {"POST\r\n\r\n"}, false, State::failed, HTTPParseError::malformed},
        {"no Content-Length: body as it came", {"POST / HTTP/1.1\r\n\r\nab"}, false, State::complete, {}, "POST", "/", "ab"},
        {"Content-Length not a number", {"POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\nab"}, false, State::complete, {},
         "POST", "/", "ab"},
        {"Content-Length in mixed case waits for the body", {"POST / HTTP/1.1\r\ncOnTeNt-LeNgTh: 4\r\n\r\nab"}, false,
         State::needsMore},
        {"body in a later read", {"POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", "cd"}, false, State::complete, {},
         "POST", "/", "abcd"},
        {"bytes beyond the length stay", {"POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\nabc"}, false, State::complete, {},
         "POST", "/", "abc"},
        {"peer finishes inside the body", {"POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nab"}, true, State::complete, {},
         "POST", "/", "ab"},
        {"peer finishes inside the header", {"POST / HTTP/1.1\r\nHost: x"}, true, State::failed,
         HTTPParseError::closedEarly},
        {"peer sends nothing", {}, true, State::failed, HTTPParseError::closedEarly},
        {"Content-Length at the limit waits", {"POST / HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n"}, false,
         State::needsMore},
        {"Content-Length above the limit", {"POST / HTTP/1.1\r\nContent-Length: 1000001\r\n\r\n"}, false, State::failed,
         HTTPParseError::tooLarge},
        {"Content-Length beyond 64 bits", {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n"}, false,
         State::failed, HTTPParseError::tooLarge},
        {"negative Content-Length", {"POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\nab"}, false, State::complete, {},
         "POST", "/", "ab"},
        {"header section of a million bytes", {"GET / HTTP/1.1\r\nX: " + QByteArray(1'000'000, 'a')}, false,
         State::failed, HTTPParseError::tooLarge},
        {"header section just below the limit", {"GET / HTTP/1.1\r\nX: " + QByteArray(999'000, 'a')}, false,
         State::needsMore},
        {"repeated Authorization", {"POST / HTTP/1.1\r\nAuthorization: a\r\nauthorization: b\r\n\r\n"}, false,
         State::failed, HTTPParseError::malformed},
        {"repeated Content-Length", {"POST / HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n"}, false,
         State::failed, HTTPParseError::malformed},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.name);
        const HTTPRequestParser parser = run(c);
        EXPECT_EQ(parser.state(), c.state);
        EXPECT_EQ(parser.error(), c.error);
        // request() is compared only for complete rows, because failed and waiting rows set no
        // expected values.
        if (c.state == State::complete) {
            EXPECT_EQ(parser.request().method, c.method);
            EXPECT_EQ(parser.request().path, c.path);
            EXPECT_EQ(parser.request().body, c.body);
        }
    }
}

TEST(HTTPRequestParser, KeepsHeadersTrimmedAndFindsThemInAnyCase)
{
    HTTPRequestParser parser;
    // The header block has a line with no colon, a repeated name, an empty value and an invalid
    // UTF-8 byte, each kept or dropped in its own way.
    ASSERT_EQ(parser.feed("POST / HTTP/1.1\r\n"
                          "X-Token:   a b \t\r\n"
                          "no colon here\r\n"
                          "X-Dup: first\r\n"
                          "X-Dup: second\r\n"
                          "Empty:\r\n"
                          "Bad: caf\xff\r\n\r\n"),
              State::complete);
    const HTTPRequest &request = parser.request();
    EXPECT_EQ(request.header("x-token"), QString("a b"));
    EXPECT_EQ(request.header("X-DUP"), QString("second"));
    // A header that is present with nothing after the colon yields an empty string, not nullopt.
    EXPECT_EQ(request.header("Empty"), QString());
    // The invalid 0xFF byte is decoded as U+FFFD.
    EXPECT_EQ(request.header("Bad"), QString("caf\uFFFD"));
    // A line with no colon is dropped, not kept as a name.
    EXPECT_EQ(request.header("no colon here"), std::nullopt);
    // The four are X-Token, X-Dup (kept once, with its last value), Empty and Bad.
    EXPECT_EQ(request.headers.size(), 4);
}

} // namespace
