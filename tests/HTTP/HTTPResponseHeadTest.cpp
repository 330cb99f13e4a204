/*
 * Checks that HTTPResponseHead::parse turns a status line and its fields into a status, a reason
 * and a field list, and refuses heads that two readers could read apart. Each table row gives
 * bytes and an expected status, with 0 meaning no head at all. The second test checks endOf, which
 * finds where the head ends, against every way the reads could split the bytes.
 */
#include "HTTP/HTTPResponseHead.h"

#include <gtest/gtest.h>

namespace {

// Joins the fields as "name=value;" in the order fields() gives them, so one string comparison
// checks both the values and their order.
std::string fieldsOf(const HTTPResponseHead &head)
{
    std::string text;
    for (const auto &[name, value] : head.fields())
        text += name.toStdString() + "=" + value.toStdString() + ";";
    return text;
}

TEST(HTTPResponseHead, ReadsWhatAServerMaySendAndRefusesWhatTwoReadersWouldReadApart)
{
    // The status line plus exactly maximumFields fields, with no blank line yet: one row adds
    // "\r\n" to end the head at the limit, another adds one more field to go past it.
    QByteArray manyFields = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < HTTPResponseHead::maximumFields; ++i)
        manyFields += "X-" + QByteArray::number(i) + ": v\r\n";
    const struct {
        const char *what;
        QByteArray bytes;
        int status; // 0: refused
        QByteArray reason = {};
        std::string fields = {};
    } cases[] = {
        {"a plain head", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\n", 404, "Not Found", "Content-Length=3;"},
        {"no reason, and HTTP/1.0", "HTTP/1.0 204\r\n\r\n", 204},
        {"an empty reason", "HTTP/1.1 200 \r\n\r\n", 200},
        {"values trimmed of spaces and tabs", "HTTP/1.1 200 OK\r\nA:\t one two \t\r\nB:\r\n\r\n", 200, "OK",
         "A=one two;B=;"},
        {"an obsolete fold joins its field", "HTTP/1.1 200 OK\r\nA: one\r\n \t two\r\nB: x\r\n\r\n", 200, "OK",
         "A=one two;B=x;"},
        {"lines ending in bare line feeds", "HTTP/1.1 200 OK\nA: 1\n\n", 200, "OK", "A=1;"},
        {"as many fields as allowed", manyFields + "\r\n", 200, "OK", {}},
        {"one field too many", manyFields + "Y: 1\r\n\r\n", 0},
        {"a fold before any field", "HTTP/1.1 200 OK\r\n A: 1\r\n\r\n", 0},
        {"a line without a colon", "HTTP/1.1 200 OK\r\nA 1\r\n\r\n", 0},
        {"white space before the colon", "HTTP/1.1 200 OK\r\nA : 1\r\n\r\n", 0},
        {"an empty name", "HTTP/1.1 200 OK\r\n: 1\r\n\r\n", 0},
        {"a bare CR inside a value", "HTTP/1.1 200 OK\r\nA: 1\rB: 2\r\n\r\n", 0},
        {"a NUL inside a value", QByteArray("HTTP/1.1 200 OK\r\nA: 1\0B\r\n\r\n", 27), 0},
        {"HTTP/2 framing", "HTTP/2 200\r\n\r\n", 0},
        {"a status of two digits", "HTTP/1.1 20 OK\r\n\r\n", 0},
        {"a status of four digits", "HTTP/1.1 2000 OK\r\n\r\n", 0},
        {"no status line", "\r\n", 0},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        const std::optional<HTTPResponseHead> head = HTTPResponseHead::parse(row.bytes);
        if (row.status == 0) {
            EXPECT_FALSE(head.has_value());
            continue;
        }
        ASSERT_TRUE(head.has_value());
        EXPECT_EQ(head->status(), row.status);
        EXPECT_EQ(head->reason().toStdString(), row.reason.toStdString());
        // An empty expected string skips this check, so the "as many fields as allowed" row checks
        // only the status and reason.
        if (!row.fields.empty()) {
            EXPECT_EQ(fieldsOf(*head), row.fields);
        }
    }
}

// A reader looks only at what came since its last look: the end is found
// in the same place however the bytes were split.
TEST(HTTPResponseHead, FindsTheBlankLineWhereverTheReadsSplitIt)
{
    for (const QByteArray &bytes :
         {QByteArray("HTTP/1.1 200 OK\r\nA: 1\r\n\r\nbody\r\n\r\n"), QByteArray("HTTP/1.1 200 OK\nA: 1\n\nbody\n\n"),
          QByteArray("HTTP/1.1 200 OK\r\nA: 1\n\r\nbody")}) {
        SCOPED_TRACE(bytes.toStdString());
        // end is the offset just past the blank line, so the bytes from there must begin with
        // "body" for the CRLF, bare LF and mixed "\n\r\n" endings alike.
        const qsizetype end = HTTPResponseHead::endOf(bytes);
        ASSERT_EQ(bytes.mid(end), "body" + bytes.mid(end + 4));
        for (qsizetype split = 0; split < end; ++split) {
            SCOPED_TRACE(split);
            // No prefix shorter than end holds a whole blank line, so each must report -1.
            ASSERT_EQ(HTTPResponseHead::endOf(bytes.left(split)), -1);
            // The second argument is where the last look stopped; the end must still be found when
            // the blank line straddles it, as with a split between the two line breaks.
            EXPECT_EQ(HTTPResponseHead::endOf(bytes, split), end);
        }
    }
}

} // namespace
