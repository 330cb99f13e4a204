/*
 * Checks that HTTPResponseWriter names only the listed statuses, giving every other status
 * "Error", and that serialize sorts the headers and writes its own Connection and Content-Length.
 */
#include "HTTP/HTTPResponseWriter.h"

#include <gtest/gtest.h>

TEST(HTTPResponseWriter, ReasonPhrases)
{
    const std::pair<int, const char *> cases[] = {
        {200, "OK"},
        {202, "Accepted"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {413, "Payload Too Large"},
        {403, "Error"},
        {406, "Error"},
        {415, "Error"},
        {421, "Error"},
        {500, "Error"},
    };
    for (const auto &[status, phrase] : cases) {
        SCOPED_TRACE(status);
        EXPECT_EQ(HTTPResponseWriter::reason(status), QString(phrase));
    }
}

TEST(HTTPResponseWriter, SortsHeadersAndOwnsLengthAndConnection)
{
    const HTTPResponse response{415,
                                {{"Content-Type", "application/json"},
                                 {"Content-Length", "999"},
                                 {"Connection", "keep-alive"},
                                 {"connection", "upgrade"},
                                 {"a-lower", "1"}},
                                QByteArray("h\xc3\xa9llo")};
    // Only the exact-case "Connection" and "Content-Length" entries are replaced, by close and the
    // body's byte count: "h\xc3\xa9llo" is 6 bytes though 5 characters. "connection" stays as
    // given and sorts after capitals, since headers are in byte order.
    EXPECT_EQ(HTTPResponseWriter::serialize(response), QByteArray("HTTP/1.1 415 Error\r\n"
                                                                  "Connection: close\r\n"
                                                                  "Content-Length: 6\r\n"
                                                                  "Content-Type: application/json\r\n"
                                                                  "a-lower: 1\r\n"
                                                                  "connection: upgrade\r\n"
                                                                  "\r\n"
                                                                  "h\xc3\xa9llo"));
}
