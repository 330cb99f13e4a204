#include "HTTP/HTTPRequestParser.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using State = HTTPRequestParser::State;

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

QList<QByteArray> bytewise(const QByteArray &bytes)
{
    QList<QByteArray> reads;
    for (char c : bytes)
        reads.append(QByteArray(1, c));
    return reads;
}

HTTPRequestParser run(const ParseCase &c)
{
    HTTPRequestParser parser;
    for (const QByteArray &read : c.reads) {
        State state = parser.feed(read);
        if (state == State::headerComplete)
            state = parser.beginBody();
        if (state != State::needsMore)
            break;
    }
    if (c.peerFinishes)
        parser.finish();
    return parser;
}

TEST(HTTPRequestParser, ReadsRequestsAcrossReadsAndLimits)
{
    const QByteArray simple = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}";
    const QByteArray chunked = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "9\r\nWikipedia\r\n"
                               "A;name=value;other\r\n in chunks\r\n"
                               "0\r\nX-Trailer: dropped\r\n\r\n";
    QByteArray paddedChunks;
    while (paddedChunks.size() <= HTTPRequestParser::maximumBodyBytes)
        paddedChunks += "1;" + QByteArray(4000, ';') + "\r\nx\r\n";
    const ParseCase cases[] = {
        {"one read", {simple}, false, State::complete, {}, "POST", "/mcp", "{}"},
        {"terminator split across reads",
         {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nA: b\r\n\r", "\n"},
         false,
         State::complete,
         {},
         "GET",
         "/"},
        {"one byte per read", bytewise(simple), false, State::complete, {}, "POST", "/mcp", "{}"},
        {"two spaces separate once",
         {"POST  /x?q=1  HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
         false,
         State::complete,
         {},
         "POST",
         "/x?q=1"},
        {"lower-case method kept",
         {"post / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
         false,
         State::complete,
         {},
         "post",
         "/"},
        {"one-word request line", {"POST\r\n\r\n"}, false, State::failed, HTTPParseError::malformed},
        {"no Content-Length: body as it came",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nab"},
         false,
         State::complete,
         {},
         "POST",
         "/",
         "ab"},
        {"Content-Length not a number",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1x\r\n\r\nab"},
         false,
         State::complete,
         {},
         "POST",
         "/",
         "ab"},
        {"Content-Length in mixed case waits for the body",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\ncOnTeNt-LeNgTh: 4\r\n\r\nab"},
         false,
         State::needsMore},
        {"body in a later read",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\nab", "cd"},
         false,
         State::complete,
         {},
         "POST",
         "/",
         "abcd"},
        {"bytes beyond the length stay",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n\r\nabc"},
         false,
         State::complete,
         {},
         "POST",
         "/",
         "abc"},
        {"peer finishes inside the body",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 9\r\n\r\nab"},
         true,
         State::complete,
         {},
         "POST",
         "/",
         "ab"},
        {"peer finishes inside the header",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: x"},
         true,
         State::failed,
         HTTPParseError::closedEarly},
        {"peer sends nothing", {}, true, State::failed, HTTPParseError::closedEarly},
        {"Content-Length at the limit waits",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n"},
         false,
         State::needsMore},
        {"Content-Length above the limit",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000001\r\n\r\n"},
         false,
         State::failed,
         HTTPParseError::tooLarge},
        {"Content-Length beyond 64 bits",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999999999999999999\r\n\r\n"},
         false,
         State::failed,
         HTTPParseError::tooLarge},
        {"negative Content-Length",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -5\r\n\r\nab"},
         false,
         State::complete,
         {},
         "POST",
         "/",
         "ab"},
        {"header section of a million bytes",
         {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + QByteArray(1'000'000, 'a')},
         false,
         State::failed,
         HTTPParseError::tooLarge},
        {"header section just below the limit",
         {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + QByteArray(999'000, 'a')},
         false,
         State::needsMore},
        {"repeated Authorization",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: a\r\nauthorization: b\r\n\r\n"},
         false,
         State::failed,
         HTTPParseError::malformed},
        {"repeated Content-Length",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n"},
         false,
         State::failed,
         HTTPParseError::malformed},
        {"chunked body", {chunked}, false, State::complete, {}, "POST", "/", "Wikipedia in chunks"},
        {"chunked body one byte per read",
         bytewise(chunked),
         false,
         State::complete,
         {},
         "POST",
         "/",
         "Wikipedia in chunks"},
        {"chunked in mixed case",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"},
         false,
         State::complete,
         {},
         "POST",
         "/",
         "{}"},
        {"chunked body waits for its last chunk",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n"},
         false,
         State::needsMore},
        {"chunk size not hexadecimal",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
         false,
         State::failed,
         HTTPParseError::malformedChunking},
        {"chunk data longer than its size",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}x\r\n"},
         false,
         State::failed,
         HTTPParseError::malformedChunking},
        {"chunk size line without end",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n2;" + QByteArray(5000, 'e')},
         false,
         State::failed,
         HTTPParseError::malformedChunking},
        {"chunks beyond the body limit",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nF4241\r\n"},
         false,
         State::failed,
         HTTPParseError::tooLarge},
        {"chunk size beyond 64 bits",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF1\r\n"},
         false,
         State::failed,
         HTTPParseError::tooLarge},
        {"endless empty extensions",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" + paddedChunks},
         false,
         State::failed,
         HTTPParseError::tooLarge},
        {"coding other than chunked",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"},
         false,
         State::failed,
         HTTPParseError::malformed},
        {"chunked beside a length",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n"},
         false,
         State::failed,
         HTTPParseError::malformed},
        {"repeated Transfer-Encoding",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\ntransfer-encoding: chunked\r\n\r\n"},
         false,
         State::failed,
         HTTPParseError::malformed},
        {"white space before a colon",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length : 2\r\n\r\n{}"},
         false,
         State::failed,
         HTTPParseError::malformed},
        {"chunked in HTTP/1.0",
         {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"},
         false,
         State::failed,
         HTTPParseError::malformed},
        // RFC 9112 §5.2 and §2.2: a line that starts with white space
        // continues the one before, or indents the first; either way it is
        // no field of its own, and neither is a line without a colon.
        {"length folded onto the line before",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: a\r\n Content-Length: 2\r\n\r\n{}"},
         false,
         State::failed,
         HTTPParseError::malformed},
        {"credential folded with a tab",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n\tAuthorization: Bearer t\r\n\r\n"},
         false,
         State::failed,
         HTTPParseError::malformed},
        {"first field indented",
         {"POST / HTTP/1.1\r\n Host: 127.0.0.1\r\n\r\n"},
         false,
         State::failed,
         HTTPParseError::malformed},
        {"line without a colon",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nno colon here\r\n\r\n"},
         false,
         State::failed,
         HTTPParseError::malformed},
        {"last line without a colon",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length 2\r\n\r\n{}"},
         false,
         State::failed,
         HTTPParseError::malformed},
        // RFC 9112 §3.2: exactly one Host in HTTP/1.1.
        {"HTTP/1.1 without Host",
         {"POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"},
         false,
         State::failed,
         HTTPParseError::missingHost},
        {"Host written twice",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nhost: 127.0.0.1\r\n\r\n"},
         false,
         State::failed,
         HTTPParseError::malformed},
        {"HTTP/1.0 without Host",
         {"POST / HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}"},
         false,
         State::complete,
         {},
         "POST",
         "/",
         "{}"},
        {"peer finishes inside a chunked body",
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n5\r\nde"},
         true,
         State::complete,
         {},
         "POST",
         "/",
         "abcde"},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.name);
        const HTTPRequestParser parser = run(c);
        EXPECT_EQ(parser.state(), c.state);
        EXPECT_EQ(parser.error(), c.error);
        if (c.state == State::complete) {
            EXPECT_EQ(parser.request().method, c.method);
            EXPECT_EQ(parser.request().path, c.path);
            EXPECT_EQ(parser.request().body, c.body);
        }
    }
}

// The blank line is looked for many bytes at a time: wherever it falls,
// behind look-alikes (a lone LF, CR CR LF), in one read or split, the
// header section ends there and the rest is the body.
TEST(HTTPRequestParser, FindsTheBlankLineWhereverItFalls)
{
    for (int padding = 0; padding < 40; ++padding) {
        const QByteArray header =
            "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + QByteArray(padding, 'p') + "\n\r\r\n\rY: \r\n";
        const QByteArray request = header + "\r\n" + "{}\r\n\r\n";
        for (const qsizetype split : {request.size(), qsizetype(header.size() + 1), qsizetype(7)}) {
            SCOPED_TRACE("padding " + std::to_string(padding) + ", reads of " + std::to_string(split));
            HTTPRequestParser parser;
            for (qsizetype at = 0; at < request.size(); at += split)
                parser.feed(request.mid(at, split));
            ASSERT_EQ(parser.state(), State::headerComplete);
            EXPECT_EQ(parser.headerSection()->header(QLatin1StringView("y")), QString());
            EXPECT_EQ(parser.finish(), State::complete);
            EXPECT_TRUE(parser.request().body.startsWith("{}\r\n"));
        }
    }
}

// A section is read when its blank line ends within the cap and refused
// when it does not, wherever the reads split the bytes: the cap is met
// in the middle of a read, at a read's end, or by the read that also
// brings the blank line.
TEST(HTTPRequestParser, WhetherAHeaderSectionFitsDependsOnlyOnItsBytes)
{
    constexpr qsizetype cap = HTTPRequestParser::maximumHeaderBytes;
    constexpr qsizetype readSize = HTTPRequestParser::readSize;
    const QByteArray start = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: ";
    const struct {
        const char *what;
        qsizetype end; // of the blank line
        bool fits;
    } cases[] = {
        {"ends a byte before the cap", cap - 1, true},
        {"ends at the cap", cap, true},
        {"ends a byte past the cap", cap + 1, false},
        {"ends well inside the read that passes the cap", cap + 19'997, false},
    };
    for (const auto &row : cases) {
        const QByteArray request = start + QByteArray(row.end - start.size() - 4, 'x') + "\r\n\r\n{}";
        // The first read's length; the rest come in reads of readSize.
        QList<qsizetype> firstReads{request.size(), 1,           cap - readSize + 3, cap - 2, cap - 1, cap,
                                    cap + 1,        row.end - 3, row.end - 1,        row.end};
        for (qsizetype offset = 2; offset < readSize; offset += 6007)
            firstReads.append(offset);
        for (const qsizetype first : firstReads) {
            SCOPED_TRACE(std::string(row.what) + ", first read of " + std::to_string(first));
            HTTPRequestParser parser;
            State state = parser.feed(request.left(first));
            for (qsizetype at = first; at < request.size() && state == State::needsMore; at += readSize)
                state = parser.feed(request.mid(at, readSize));
            if (row.fits) {
                EXPECT_EQ(state, State::headerComplete);
            } else {
                EXPECT_EQ(state, State::failed);
                EXPECT_EQ(parser.error(), HTTPParseError::tooLarge);
            }
        }
    }
}

TEST(ChunkedBodyDecoder, TheOutcomeDependsOnlyOnTheBytesNotOnHowTheyWereSplit)
{
    using Outcome = ChunkedBodyDecoder::State;
    constexpr qint64 limit = 32; // bytes of body, and of framing beside it
    // Framing is every byte but chunk data: 11 here besides the extension.
    auto withExtension = [](int bytes) { return "1;" + QByteArray(bytes, 'e') + "\r\nx\r\n0\r\n\r\n"; };
    struct Case {
        const char *name;
        QByteArray bytes;
        Outcome outcome;
    };
    const Case cases[] = {
        {"framing at the limit", withExtension(21), Outcome::complete},
        {"framing one byte over, that byte the last", withExtension(22), Outcome::tooLarge},
        {"data at the limit", "20\r\n" + QByteArray(32, 'd') + "\r\n0\r\n\r\n", Outcome::complete},
        {"data one byte over", "21\r\n" + QByteArray(33, 'd') + "\r\n0\r\n\r\n", Outcome::tooLarge},
        {"size line ending in a bare LF", "2\n{}\r\n0\r\n\r\n", Outcome::malformed},
        {"CR without LF", "2\r{}\r\n0\r\n\r\n", Outcome::malformed},
        {"data ending in a bare LF", "2\r\n{}\n0\r\n\r\n", Outcome::malformed},
        {"trailer ending in a bare LF", "0\r\nX: y\n\r\n", Outcome::malformed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One read, every split into two reads, and one byte per read.
        QList<QList<QByteArray>> splits{{c.bytes}, bytewise(c.bytes)};
        for (qsizetype at = 1; at < c.bytes.size(); ++at)
            splits.append({c.bytes.left(at), c.bytes.mid(at)});
        for (const QList<QByteArray> &reads : splits) {
            SCOPED_TRACE(reads.size() == 2 ? "split at " + std::to_string(reads[0].size())
                                           : std::to_string(reads.size()) + " reads");
            ChunkedBodyDecoder decoder(limit);
            for (const QByteArray &read : reads) {
                if (decoder.feed(read.constData(), read.size()) != Outcome::needsMore)
                    break;
            }
            EXPECT_EQ(decoder.state(), c.outcome);
        }
    }
}

// An event stream has no end: its body is taken as it comes, and no chunk
// size, however many digits it has, wraps around the bound.
TEST(ChunkedBodyDecoder, AStreamWithoutABoundIsTakenAsItComesAndItsSizesCannotOverflow)
{
    using Outcome = ChunkedBodyDecoder::State;
    constexpr qint64 unbounded = std::numeric_limits<qint64>::max();
    ChunkedBodyDecoder stream(unbounded);
    QByteArray taken;
    for (int piece = 0; piece < 1000; ++piece) {
        const QByteArray data = QByteArray::number(piece).rightJustified(4, '0');
        const QByteArray chunk = "4\r\n" + data + "\r\n";
        ASSERT_EQ(stream.feed(chunk.constData(), chunk.size()), Outcome::needsMore);
        const QByteArray body = stream.takeBody();
        ASSERT_EQ(body, data) << "each piece is handed on as it comes, not kept";
        taken += body;
    }
    EXPECT_EQ(taken.size(), 4000);
    EXPECT_EQ(stream.feed("0\r\n\r\n", 5), Outcome::complete);

    const struct {
        const char *size;
        Outcome outcome;
    } sizes[] = {
        {"7fffffffffffffff", Outcome::needsMore}, // the bound itself
        {"8000000000000000", Outcome::tooLarge},  {"ffffffffffffffff", Outcome::tooLarge},
        {"10000000000000000", Outcome::tooLarge}, {"fffffffffffffffffffffffffffffff1", Outcome::tooLarge},
    };
    for (const auto &row : sizes) {
        SCOPED_TRACE(row.size);
        ChunkedBodyDecoder decoder(unbounded);
        const QByteArray line = QByteArray(row.size) + "\r\nx";
        EXPECT_EQ(decoder.feed(line.constData(), line.size()), row.outcome);
    }
}

TEST(HTTPRequestParser, KeepsHeadersTrimmedAndFindsThemInAnyCase)
{
    HTTPRequestParser parser;
    ASSERT_EQ(parser.feed("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "X-Token:   a b \t\r\n"
                          "X-Dup: first\r\n"
                          "X-Dup: second\r\n"
                          "Empty:\r\n"
                          "Bad: caf\xff\r\n"
                          "\xC2\xA0Wide\xE2\x80\x83: \xE3\x80\x80v\xC2\xA0\xE2\x80\xA8\r\n"
                          "Lone: a\nb\r\n"
                          "Cut: x\xE2\x80\r\n\r\n"),
              State::headerComplete);
    const HTTPHeaderSection &section = *parser.headerSection();
    EXPECT_EQ(section.header(QLatin1StringView("X-TOKEN")), QString("a b"));
    ASSERT_EQ(parser.beginBody(), State::complete);
    const HTTPRequest request = parser.request();
    EXPECT_EQ(request.header("x-token"), QString("a b"));
    EXPECT_EQ(request.header("X-DUP"), QString("second"));
    EXPECT_EQ(request.header("Empty"), QString());
    EXPECT_EQ(request.header("Bad"), QString("caf\uFFFD"));
    // Unicode white space is trimmed like ASCII, whatever its UTF-8 length.
    EXPECT_EQ(request.header("Wide"), QString("v"));
    // Only CR LF ends a line.
    EXPECT_EQ(request.header("Lone"), QString("a\nb"));
    // A sequence cut short reads as the whole section decoded at once would.
    EXPECT_EQ(request.header("Cut"), QString::fromUtf8("Cut: x\xE2\x80\r\n").mid(5).chopped(2));
    EXPECT_EQ(request.headers.size(), 8);
}

TEST(HTTPRequestParser, HeaderLookupsBeforeTheBodyAgreeWithTheHeaderMap)
{
    // Spellings that differ only in case: the map sorts them and keeps the
    // last line of each, and the early lookup must give the same answer.
    HTTPRequestParser parser;
    ASSERT_EQ(parser.feed("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nexpect: late\r\nExpect: one\r\nEXPECT: "
                          "upper\r\nExpect: two\r\n\r\n"),
              State::headerComplete);
    const auto early = parser.headerSection()->header(QLatin1StringView("expect"));
    ASSERT_EQ(parser.beginBody(), State::complete);
    EXPECT_EQ(early, parser.request().header("expect"));
    EXPECT_EQ(early, QString("upper"));
    EXPECT_EQ(parser.headerSection()->count(QLatin1StringView("Expect")), 4);
}

TEST(HTTPRequestParser, HoldsTheBodyUntilTheOwnerLetsItInAndSaysWhenThePeerWaitsForContinue)
{
    struct Case {
        const char *name;
        QByteArray head;
        bool expectsContinue;
    };
    const Case cases[] = {
        {"100-continue", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-Continue\r\nContent-Length: 2\r\n\r\n",
         true},
        {"no expectation", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n", false},
        {"another expectation", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: something\r\nContent-Length: 2\r\n\r\n",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HTTPRequestParser parser;
        ASSERT_EQ(parser.feed(c.head + "{"), State::headerComplete);
        EXPECT_EQ(parser.feed("}"), State::headerComplete);
        EXPECT_EQ(parser.expectsContinue(), c.expectsContinue);
        EXPECT_EQ(parser.beginBody(), State::complete);
        EXPECT_EQ(parser.request().body, "{}");
    }
}

} // namespace

TEST(HTTPRequestParser, FindsTheLinesThatDecideAdmissionWhereverTheyFallAmongManyOthers)
{
    // The section is looked at in blocks of bytes, and blocks of lines
    // that decide nothing are passed over at once: each case's lines sit
    // among such lines, shifted byte by byte across block boundaries.
    const QByteArray filler = QByteArray("X:\r\nAb-cd:\r\n").repeated(12);
    const struct {
        const char *what;
        QByteArray lines;
        bool admitted;
    } cases[] = {
        {"the lines an admission reads",
         "Content-Length: 5\r\nExpect: 100-continue\r\nOrigin: x\r\nAuthorization: t\r\n", true},
        {"a second length behind white space", "Content-Length: 5\r\n\tContent-Length: 7\r\n", false},
        {"a second length after a lone LF", "Content-Length: 5\r\nA\nB:\r\nContent-Length:7\r\n", false},
        {"white space before a colon", "Ab-cd :\r\n", false},
        {"a line without a colon", "Ab-cd\r\n", false},
        {"a name folded onto the line before", "Ab-cd:\r\n Content-Length: 5\r\n", false},
        {"a second coding spelt with a long s",
         "Transfer-Encoding: chunked\r\nTran\xC5\xBF"
         "fer-Encoding: chunked\r\n",
         false},
    };
    for (const auto &row : cases) {
        for (int shift = 0; shift < 130; ++shift) {
            SCOPED_TRACE(std::string(row.what) + ", shifted by " + std::to_string(shift));
            HTTPRequestParser parser;
            const State state = parser.feed("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nP: " + QByteArray(shift, 'p')
                                            + "\r\n" + filler + row.lines + filler + "\r\n");
            if (!row.admitted) {
                EXPECT_EQ(state, State::failed);
                continue;
            }
            ASSERT_EQ(state, State::headerComplete);
            const HTTPHeaderSection &section = *parser.headerSection();
            const std::pair<QLatin1StringView, std::optional<QString>> found[] = {
                {QLatin1StringView("content-length"), "5"},
                {QLatin1StringView("expect"), "100-continue"},
                {QLatin1StringView("origin"), "x"},
                {QLatin1StringView("authorization"), "t"},
                {QLatin1StringView("transfer-encoding"), std::nullopt},
            };
            for (const auto &[name, value] : found) {
                EXPECT_EQ(section.header(name), value) << name.data();
                EXPECT_EQ(section.count(name), value ? 1 : 0) << name.data();
            }
        }
    }
}
