/*
 * Checks that ServerSentEventParser turns a byte stream into the same events, last event ID and
 * retry value however the stream is cut into reads. Each table row is fed through feedInPieces at
 * several piece sizes into a fresh parser, and the decoded events are compared as Event values. A
 * second test builds parsers with a limit of 16 and checks when they stop for good. A third feeds
 * one byte per oversized buffer and bounds what the parser keeps through occupied().
 */
#include "HTTP/ServerSentEventParser.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// An event as its reader sees it, data decoded.
struct Event {
    QString type;
    QString data;
    QString lastEventID;
    // The defaulted equality lets EXPECT_EQ compare whole QList<Event> values, field by field.
    friend bool operator==(const Event &, const Event &) = default;
};

// Found by GoogleTest through argument-dependent lookup, so a failing comparison prints each
// event's fields instead of raw bytes.
void PrintTo(const Event &event, std::ostream *os)
{
    *os << "{type " << event.type.toStdString() << ", data \"" << event.data.toStdString() << "\", id "
        << event.lastEventID.toStdString() << '}';
}

// One table row: the stream, the events it must yield in order, and the parser's last event ID and
// retry value once the whole stream is in.
struct Case {
    const char *what;
    QByteArray stream;
    QList<Event> events;
    QString lastEventID;
    // nullopt where no retry field in the stream was accepted.
    std::optional<qint64> retry;
};

// Cuts the stream into consecutive pieces of the given size, the last one shorter when the size
// does not divide it (12 bytes in pieces of 5 go as 5, 5 and 2), and collects every event in
// order.
QList<Event> feedInPieces(ServerSentEventParser &parser, const QByteArray &stream, qsizetype piece)
{
    QList<Event> events;
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        // feed returns only the events finished by this piece, so the parser must carry partial
        // lines, a CR awaiting a possible LF, and partial UTF-8 sequences from one call to the
        // next.
        for (const ServerSentEvent &event : parser.feed(stream.mid(at, piece)))
            events.append({event.type, event.text(), event.lastEventID});
    }
    return events;
}

TEST(ServerSentEventParser, ReadsEveryFieldAndLineEndWhereverTheStreamIsSplit)
{
    static const char nulStream[] = "id: 9\ndata: a\n\nid: x\0y\ndata: b\n\nid\ndata: c\n\n";
    // The explicit length keeps the embedded NUL; built from the char pointer alone, the array
    // would end at the first \0. Subtracting one drops the literal's terminating NUL.
    const QByteArray withNul(nulStream, sizeof nulStream - 1);
    const Case cases[] = {
        {"one message, LF", "data: {\"id\":1}\n\n", {{"message", "{\"id\":1}", ""}}, "", std::nullopt},
        {"CRLF and CR line ends",
         "data: a\r\n\r\ndata: b\r\rdata: c\n\n",
         {{"message", "a", ""}, {"message", "b", ""}, {"message", "c", ""}},
         "",
         std::nullopt},
        {"CRLF inside one event", "event: a\r\ndata: x\r\ndata: y\r\n\r\n", {{"a", "x\ny", ""}}, "", std::nullopt},
        {"multi-line data joined by line feeds",
         "data: first\ndata: second\ndata\n\n",
         {{"message", "first\nsecond\n", ""}},
         "",
         std::nullopt},
        {"event type, id and retry",
         "event: endpoint\nid: 7\nretry: 1500\ndata: x\n\ndata: y\n\n",
         {{"endpoint", "x", "7"}, {"message", "y", "7"}},
         "7",
         1500},
        {"comments and unknown fields are skipped",
         ": keep-alive\nfoo: bar\ndata: z\n:\n\n",
         {{"message", "z", ""}},
         "",
         std::nullopt},
        {"no space after the colon, and only one space is removed",
         "data:tight\ndata:  two\n\n",
         {{"message", "tight\n two", ""}},
         "",
         std::nullopt},
        {"an event without data is not dispatched",
         "event: ping\nid: 3\n\ndata: after\n\n",
         {{"message", "after", "3"}},
         "3",
         std::nullopt},
        {"an empty data line is an event with empty data",
         "id: 1\ndata:\n\n",
         {{"message", "", "1"}},
         "1",
         std::nullopt},
        {"a retry that is not all digits is ignored",
         "retry: 12a\nretry: -5\ndata: r\n\n",
         {{"message", "r", ""}},
         "",
         std::nullopt},
        {"an id holding NUL is ignored; an empty id resets",
         withNul,
         {{"message", "a", "9"}, {"message", "b", "9"}, {"message", "c", ""}},
         "",
         std::nullopt},
        {"a leading byte-order mark is dropped",
         "\xEF\xBB\xBF"
         "data: bom\n\n",
         {{"message", "bom", ""}},
         "",
         std::nullopt},
        {"only the stream's first byte-order mark is dropped; later ones are text",
         "\xEF\xBB\xBF"
         "id: \xEF\xBB\xBF"
         "i\nevent: \xEF\xBB\xBF"
         "e\ndata: \xEF\xBB\xBF"
         "d\ndata:\xEF\xBB\xBF\n\n",
         {{QStringLiteral("\uFEFFe"), QStringLiteral("\uFEFFd\n\uFEFF"), QStringLiteral("\uFEFFi")}},
         QStringLiteral("\uFEFFi"),
         std::nullopt},
        {"UTF-8 across pieces",
         "data: caf\xC3\xA9 \xE2\x80\x94 ok\n\n",
         {{"message", "caf\u00E9 \u2014 ok", ""}},
         "",
         std::nullopt},
        {"a value that ends inside a UTF-8 sequence ends in U+FFFD",
         "event: e\xC3\nid: i\xE2\x80\ndata: d\xF0\x9F\x98\ndata: \xE2\x80\x94\n\n",
         {{QStringLiteral("e\uFFFD"), QStringLiteral("d\uFFFD\n\u2014"), QStringLiteral("i\uFFFD")}},
         QStringLiteral("i\uFFFD"),
         std::nullopt},
        {"bytes that are no UTF-8 become U+FFFD, one for each part that cannot be finished",
         "data: a\xFFz\xC3(\xE0\x80\xED\xA0\x80\xF4\x90\n\n",
         {{"message", QStringLiteral("a\uFFFDz\uFFFD(\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"), ""}},
         "",
         std::nullopt},
        {"a field name longer than any known one is ignored",
         "datax: no\ndata_\ndata: yes\n\n",
         {{"message", "yes", ""}},
         "",
         std::nullopt},
        {"an unfinished event at the end is not dispatched",
         "data: done\n\ndata: half",
         {{"message", "done", ""}},
         "",
         std::nullopt},
    };
    for (const Case &row : cases) {
        // Pieces of 1 put a CR and its LF in separate reads and cut every UTF-8 sequence; the
        // whole stream as one piece checks the unsplit path.
        for (const qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(5), row.stream.size()}) {
            SCOPED_TRACE(std::string(row.what) + ", pieces of " + std::to_string(piece));
            // A new parser for each piece size, since the last event ID and the retry value
            // persist across events.
            ServerSentEventParser parser;
            EXPECT_EQ(feedInPieces(parser, row.stream, piece), row.events);
            EXPECT_EQ(parser.lastEventID(), row.lastEventID);
            EXPECT_EQ(parser.retryMilliseconds(), row.retry);
        }
    }
}

TEST(ServerSentEventParser, StopsAtALineOrAnEventLargerThanItsLimit)
{
    // over is whether the parser must report overLimit() afterwards, and events is how many events
    // it yields before stopping.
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
        {"events before the long line are kept", "data: a\n\ndata: " + QByteArray(40, 'y') + "\n\ndata: b\n\n", true,
         1},
    };
    for (const auto &row : cases) {
        for (const qsizetype piece : {qsizetype(1), qsizetype(7), row.stream.size()}) {
            SCOPED_TRACE(std::string(row.what) + ", pieces of " + std::to_string(piece));
            // A limit of 16 bytes, small enough that the rows cross it with short literals.
            ServerSentEventParser parser(16);
            EXPECT_EQ(feedInPieces(parser, row.stream, piece).size(), row.events);
            // The third row's lines are 10 bytes each, each under the limit, so the flag there
            // shows the limit also covers what one event gathers.
            EXPECT_EQ(parser.overLimit(), row.over);
            // Once over its limit the parser yields nothing more, even for a well-formed event; a
            // parser within its limit may return anything here.
            EXPECT_TRUE(parser.feed("data: later\n\n").isEmpty() || !row.over);
        }
    }
}

TEST(ServerSentEventParser, HoldsWhatItKeepsInBuffersOfItsOwnSizeHoweverSmallTheReads)
{
    // Each byte comes in a buffer with room for a socket's whole read.
    const struct {
        const char *what;
        QByteArray stream;
    } cases[] = {
        {"one long data line", "data: " + QByteArray(3000, 'x')},
        {"an event of many data lines", QByteArray("data: ab\n").repeated(400)},
        {"an event of long data lines", ("data: " + QByteArray(700, 'y') + "\n").repeated(6)},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        ServerSentEventParser parser;
        for (const char c : row.stream) {
            QByteArray read;
            // The large reserve means a parser that kept the caller's buffers, rather than copying
            // into its own, would hold about 16 KiB per byte and break the bound below.
            read.reserve(16 * 1024);
            read.append(c);
            EXPECT_TRUE(parser.feed(read).isEmpty());
        }
        // The bound grows with the stream, not with the number of reads or their capacity.
        EXPECT_LE(parser.occupied(), 4 * row.stream.size() + 4096);
        // The blank line ends the event that all the earlier bytes built up.
        const QList<ServerSentEvent> events = parser.feed("\n\n");
        ASSERT_EQ(events.size(), 1);
        QByteArray data;
        // Expected data strips "data: " (6 bytes) from each line and ends each with a line feed; a
        // stream ending in '\n' also splits into a trailing empty piece, which adds one more line
        // feed.
        for (const QByteArray &line : row.stream.split('\n'))
            data += line.mid(6) + '\n';
        // For "data: ab\n" repeated, the built text ends in "ab\n\n", so two bytes are cut; an
        // unterminated single line leaves one line feed to cut.
        EXPECT_EQ(events.first().data.join(), data.left(row.stream.endsWith('\n') ? data.size() - 2 : data.size() - 1));
    }
}

} // namespace
