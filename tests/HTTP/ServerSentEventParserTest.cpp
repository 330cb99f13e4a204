#include "HTTP/ServerSentEventParser.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

// Beside the type (found by its argument), so failures print events.
void PrintTo(const ServerSentEvent &event, std::ostream *os)
{
    *os << "{type " << event.type.toStdString() << ", data \"" << event.data.toStdString() << "\", id "
        << event.lastEventID.toStdString() << '}';
}

namespace {

struct Case {
    const char *what;
    QByteArray stream;
    QList<ServerSentEvent> events;
    QString lastEventID;
    std::optional<qint64> retry;
};

QList<ServerSentEvent> feedInPieces(ServerSentEventParser &parser, const QByteArray &stream, qsizetype piece)
{
    QList<ServerSentEvent> events;
    for (qsizetype at = 0; at < stream.size(); at += piece)
        events += parser.feed(stream.mid(at, piece));
    return events;
}

TEST(ServerSentEventParser, ReadsEveryFieldAndLineEndWhereverTheStreamIsSplit)
{
    static const char nulStream[] = "id: 9\ndata: a\n\nid: x\0y\ndata: b\n\nid\ndata: c\n\n";
    const QByteArray withNul(nulStream, sizeof nulStream - 1);
    const Case cases[] = {
        {"one message, LF", "data: {\"id\":1}\n\n", {{"message", "{\"id\":1}", ""}}, "", std::nullopt},
        {"CRLF and CR line ends", "data: a\r\n\r\ndata: b\r\rdata: c\n\n",
         {{"message", "a", ""}, {"message", "b", ""}, {"message", "c", ""}}, "", std::nullopt},
        {"CRLF inside one event", "event: a\r\ndata: x\r\ndata: y\r\n\r\n", {{"a", "x\ny", ""}}, "", std::nullopt},
        {"multi-line data joined by line feeds", "data: first\ndata: second\ndata\n\n",
         {{"message", "first\nsecond\n", ""}}, "", std::nullopt},
        {"event type, id and retry", "event: endpoint\nid: 7\nretry: 1500\ndata: x\n\ndata: y\n\n",
         {{"endpoint", "x", "7"}, {"message", "y", "7"}}, "7", 1500},
        {"comments and unknown fields are skipped", ": keep-alive\nfoo: bar\ndata: z\n:\n\n",
         {{"message", "z", ""}}, "", std::nullopt},
        {"no space after the colon, and only one space is removed", "data:tight\ndata:  two\n\n",
         {{"message", "tight\n two", ""}}, "", std::nullopt},
        {"an event without data is not dispatched", "event: ping\nid: 3\n\ndata: after\n\n",
         {{"message", "after", "3"}}, "3", std::nullopt},
        {"an empty data line is an event with empty data", "id: 1\ndata:\n\n", {{"message", "", "1"}}, "1",
         std::nullopt},
        {"a retry that is not all digits is ignored", "retry: 12a\nretry: -5\ndata: r\n\n", {{"message", "r", ""}},
         "", std::nullopt},
        {"an id holding NUL is ignored; an empty id resets", withNul,
         {{"message", "a", "9"}, {"message", "b", "9"}, {"message", "c", ""}}, "", std::nullopt},
        {"a leading byte-order mark is dropped", "\xEF\xBB\xBF" "data: bom\n\n", {{"message", "bom", ""}}, "",
         std::nullopt},
        {"only the stream's first byte-order mark is dropped; later ones are text",
         "\xEF\xBB\xBF" "id: \xEF\xBB\xBF" "i\nevent: \xEF\xBB\xBF" "e\ndata: \xEF\xBB\xBF" "d\ndata:\xEF\xBB\xBF\n\n",
         {{QStringLiteral("\uFEFFe"), QStringLiteral("\uFEFFd\n\uFEFF"), QStringLiteral("\uFEFFi")}}, QStringLiteral("\uFEFFi"),
         std::nullopt},
        {"UTF-8 across pieces", "data: caf\xC3\xA9 \xE2\x80\x94 ok\n\n", {{"message", "caf\u00E9 \u2014 ok", ""}}, "",
         std::nullopt},
        {"an unfinished event at the end is not dispatched", "data: done\n\ndata: half", {{"message", "done", ""}},
         "", std::nullopt},
    };
    for (const Case &row : cases) {
        for (const qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(5), row.stream.size()}) {
            SCOPED_TRACE(std::string(row.what) + ", pieces of " + std::to_string(piece));
            ServerSentEventParser parser;
            EXPECT_EQ(feedInPieces(parser, row.stream, piece), row.events);
            EXPECT_EQ(parser.lastEventID(), row.lastEventID);
            EXPECT_EQ(parser.retryMilliseconds(), row.retry);
        }
    }
}

TEST(ServerSentEventParser, StopsAtALineOrAnEventLargerThanItsLimit)
{
    const struct {
        const char *what;
        QByteArray stream;
        bool over;
        qsizetype events;
    } cases[] = {
        {"a line at the limit", "data: " + QByteArray(10, 'x') + "\n\n", false, 1},
        {"a line past the limit, never ended", "data: " + QByteArray(11, 'x'), true, 0},
        {"many data lines past the limit together", QByteArray("data: abcd\n").repeated(4) + "\n", true, 0},
        {"small events one after another", QByteArray("data: abcd\n\n").repeated(50), false, 50},
        {"events before the long line are kept", "data: a\n\ndata: " + QByteArray(40, 'y') + "\n\ndata: b\n\n", true, 1},
    };
    for (const auto &row : cases) {
        for (const qsizetype piece : {qsizetype(1), qsizetype(7), row.stream.size()}) {
            SCOPED_TRACE(std::string(row.what) + ", pieces of " + std::to_string(piece));
            ServerSentEventParser parser(16);
            EXPECT_EQ(feedInPieces(parser, row.stream, piece).size(), row.events);
            EXPECT_EQ(parser.overLimit(), row.over);
            EXPECT_TRUE(parser.feed("data: later\n\n").isEmpty() || !row.over);
        }
    }
}

} // namespace
