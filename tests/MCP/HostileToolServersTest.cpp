// The client against servers that misbehave on purpose
// (tests/peers/hostile-servers.mjs): every limit holds whatever they send.

#include "MCP/MCPClient.h"
#include "MCP/MCPClientManager.h"

#include "ToolServerPeers.h"
#include "support/LogLines.h"
#include "support/QtPrinters.h"
#include "support/VirtualScheduler.h"

#include "Core/Log.h"
#include "Core/Uuid.h"

#include <QJsonDocument>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using Status = MCPClientManager::ServerStatus;

// Declared here because gtest looks up PrintTo by argument type, so a failed comparison of two
// Status values prints them readably instead of as raw bytes.
void PrintTo(const Status &status, std::ostream *os);

namespace {

// Each test starts the hostile peer script in SetUp; the peers object lives as long as the test,
// so seen(), stats() and release() can still reach a peer after a client has finished with it.
class HostileToolServers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty string means the peers started; any other text is the reason they did not.
        const QString failure = peers.start();
        // ASSERT in SetUp ends the test before its body runs and prints the peers' own reason.
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }

    // Runs one full refresh of a single server through a manager made for this call alone, so no
    // connection, tool or failure carries from one table row to the next; QCoro::waitFor drives
    // the event loop until the refresh task ends.
    Status refreshed(const QString &url, MCPClient::Timeouts timeouts)
    {
        MCPClientManager manager(timeouts, Scheduler::system());
        const MCPServerConfig config{Uuid::fresh(), "Hostile", url, true};
        QCoro::waitFor(manager.refresh({config}, {}));
        return manager.status(config.id);
    }

    // Points a client at one named peer; each of the three timeouts defaults to 10, and tests that
    // expect a time limit to end the exchange pass a smaller one.
    MCPClient::Configuration configuration(const QString &server, MCPClient::Timeouts timeouts = {10, 10, 10})
    {
        return {QUrl(peers.url(server)), std::nullopt, "Ponderly", "0.1.0", timeouts};
    }

    // Polls the peer's reports for up to 20 seconds; entries from each poll are appended, so
    // several polls build up one list that the predicate judges whole.
    QJsonArray seenUntil(const QString &server, const std::function<bool(const QJsonArray &)> &enough)
    {
        QJsonArray all;
        // The caller's checks say what was missing when the time ran out.
        static_cast<void>(QTest::qWaitFor(
            [&] {
                for (const QJsonValue &entry : peers.seen(server))
                    all.append(entry);
                return enough(all);
            },
            20000));
        return all;
    }

    // One script serves every misbehaving peer; each test picks a peer by the name it passes to
    // url(), seen() or stats().
    ToolServerPeers peers{QStringLiteral("hostile-servers.mjs")};
};

TEST_F(HostileToolServers, AServerPastALimitFailsWithAPlainTextAndKeepsNothing)
{
    // Texts shown to the user, compared word for word through Status::failed, so the wording and
    // the limit figures are both checked.
    const QString tooLarge = "The server sent a message larger than 4 MB; Ponderly stopped reading it.";
    const QString tooMany = "The server lists more than 1000 tools; Ponderly keeps none of them.";
    // Rows that leave out timeouts take 60 for each, so that only the two rows giving their own
    // small limits can end on time.
    const struct {
        const char *what;
        QString url;
        QString message;
        // Long, so only the rows about time limits end by one, even on a busy machine.
        MCPClient::Timeouts timeouts = {60, 60, 60};
    } cases[] = {
        {"an endless JSON body", peers.url("endlessBody"), tooLarge},
        {"an endless event line", peers.url("endlessLine"), tooLarge},
        {"too many tools on one page", peers.url("bigTools") + "?case=count", tooMany},
        {"too many tools over pages", peers.url("bigTools") + "?case=pages", tooMany},
        {"a huge schema", peers.url("bigTools") + "?case=schema",
         "The input schema of the tool \u201Chuge\u201D is larger than 64 kB; Ponderly keeps none of this "
         "server\u2019s tools."},
        {"huge definitions over pages", peers.url("bigTools") + "?case=definitions",
         "The server\u2019s tool definitions are larger than 4 MB in all; Ponderly keeps none of them."},
        {"an error text with control characters", peers.url("controlText"),
         "The server answered HTTP 500 Internal Server Error: bad[31m red nul done next line"},
        // Each answer within the limit, the handshake as a whole not.
        {"a slow handshake",
         peers.url("slowHandshake") + "?delay=1300",
         "The server did not answer within 2 seconds.",
         {2, 10, 10}},
        {"an answer that drips and never ends",
         peers.url("drip"),
         "The server did not answer within 1 second.",
         {1, 10, 10}},
        {"a redirect back to where one led before", peers.url("redirectLoop"),
         "The server redirects in a loop; Ponderly stopped following it."},
        {"redirects to new addresses without end", peers.url("redirectChain"),
         "The server redirected more than 50 times; Ponderly stopped following it."},
    };
    // Every row gets a fresh manager through refreshed(), so a failure in one row cannot leave
    // state for the next.
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        // Status::failed(message) is compared whole: the row fails unless the status is a failure
        // and its text matches exactly.
        EXPECT_EQ(refreshed(row.url, row.timeouts), Status::failed(row.message));
    }
    // Counted after all rows; requests the bigTools peer saw from all four of its rows are summed
    // together.
    qsizetype pagesAsked = 0;
    for (const QJsonValue &entry : peers.seen("bigTools"))
        pagesAsked += entry["page"].isDouble();
    // The bound is a total over the four bigTools rows; a listing that went on fetching pages
    // after a cap was passed would exceed it.
    EXPECT_LE(pagesAsked, 1 + 2 + 1 + 5) << "the listing stops at the page that passes a cap";
}

// Qt's HTTP thread reads a socket as fast as it can until the read-buffer
// limit reaches it; with the main thread busy for long turns, a limit that
// came late would let a server pour hundreds of megabytes into the client.
// What the server got out is what Qt and the kernel took in.
TEST_F(HostileToolServers, AServerThatWritesAsFastAsItCanGetsOutLittleMoreThanQtsReadBuffer)
{
    // Qt's buffer, the bytes the exchange reads before it stops, the
    // loopback socket's buffers on both ends, with room to spare.
    const qint64 bound = 48 * 1024 * 1024;
    // With an interval of 0 the timer fires on every turn of the main loop and blocks it for 100
    // ms, so the client reads only between long stalls while Qt's HTTP thread goes on reading.
    QTimer busy;
    busy.setInterval(0);
    QObject::connect(&busy, &QTimer::timeout, [] { QThread::msleep(100); });
    const struct {
        const char *what;
        const char *on;
    } cases[] = {
        {"the answer to a POST", "post"},
        {"the GET event stream", "get"},
        {"the answer after a redirect", "redirect"},
    };
    for (const auto &row : cases) {
        // Two attempts for each row, each with its own client, so a pass cannot come from one
        // lucky timing; the trace names the row and the attempt.
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(std::string(row.what) + ", attempt " + std::to_string(attempt));
            // Discards anything the firehose peer reported before, so that the single entry
            // expected below belongs to this attempt.
            static_cast<void>(peers.seen("firehose"));
            MCPClient::Configuration poured = configuration("firehose");
            // The query tells the peer which stream to flood: the POST answer, the GET event
            // stream, or the answer reached after a redirect.
            poured.endpoint.setQuery(QStringLiteral("on=") + QLatin1String(row.on));
            MCPClient client(poured, Scheduler::system());
            // Started just before connecting and stopped only after the peer has reported, so the
            // main thread stays busy for the whole flood.
            busy.start();
            const std::optional<MCPClientError> failed = QCoro::waitFor(client.connectToServer());
            const QJsonArray seen = seenUntil("firehose", [](const QJsonArray &all) { return !all.isEmpty(); });
            busy.stop();
            // Only the post and redirect rows require connecting to fail as tooLarge; for the get
            // row the result of connecting is not checked.
            if (std::string_view(row.on) != "get") {
                ASSERT_TRUE(failed);
                EXPECT_EQ(failed->kind(), MCPClientError::Kind::tooLarge) << failed->description().toStdString();
            }
            // Exactly one report is expected from the peer: how many bytes it managed to write
            // before the client stopped reading.
            ASSERT_EQ(seen.size(), 1);
            EXPECT_LT(seen[0]["sent"].toDouble(), double(bound)) << "bytes the server got out";
            // Disconnecting each time means the next attempt starts from a client with no open
            // stream.
            QCoro::waitFor(client.disconnectFromServer());
        }
    }
}

TEST_F(HostileToolServers, AFloodOfServerRequestsIsAnsweredAFewAtATimeAndACallStillEndsAtItsLimit)
{
    // The third timeout is 1, and the call below must fail on exactly that one-second limit.
    MCPClient client(configuration("pingFlood", {10, 10, 1}), Scheduler::system());
    ASSERT_EQ(QCoro::waitFor(client.connectToServer()), std::nullopt);
    // Waits until the client counts a dropped server request, which shows that the flood had
    // outrun what the client answers at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.droppedServerRequests() > 0; }, 20000));

    // Even while the client is being flooded, the call must still fail on its own time limit
    // instead of hanging.
    const auto called = QCoro::waitFor(client.callTool("anything"));
    ASSERT_TRUE(std::holds_alternative<MCPClientError>(called));
    EXPECT_EQ(std::get<MCPClientError>(called).description(), "The server did not answer within 1 second.");

    // The peer reports how many answers it received and the most that were outstanding at one
    // time; the second figure must stay within the client's maximumAnswersInFlight.
    const QJsonObject flood = peers.stats()["pingFlood"].toObject();
    EXPECT_GE(flood["answers"].toInt(), 1);
    EXPECT_LE(flood["most"].toInt(), MCPClient::maximumAnswersInFlight);
    QCoro::waitFor(client.disconnectFromServer());
}

TEST_F(HostileToolServers, AnEndedStreamIsResumedWithItsLastEventIDAfterTheServersRetryTime)
{
    MCPClient client(configuration("resumable"), Scheduler::system());
    ASSERT_EQ(QCoro::waitFor(client.connectToServer()), std::nullopt);
    // The "wait" call must return "resumed", so its answer was fetched even though its stream
    // ended before the answer came.
    const auto called = QCoro::waitFor(client.callTool("wait"));
    ASSERT_TRUE(std::holds_alternative<MCPClient::CallResult>(called))
        << std::get<MCPClientError>(called).description().toStdString();
    EXPECT_EQ(MCPClientManager::flatten(std::get<MCPClient::CallResult>(called).content), "resumed");

    // The GET event stream ends after each priming event and is opened
    // again, resuming after the id it gave.
    const QJsonArray seen = seenUntil("resumable", [](const QJsonArray &all) {
        // Counts requests whose Last-Event-ID begins with "get-", that is, GET streams resumed
        // after an id the GET stream itself gave; two of them show the reopening happened more
        // than once.
        int resumedStreams = 0;
        for (const QJsonValue &entry : all)
            resumedStreams += entry["lastEventID"].toString().startsWith("get-");
        return resumedStreams >= 2;
    });
    QStringList gets;
    // Only GET requests are listed: "none" for a GET without Last-Event-ID, otherwise the id's
    // first four characters, so "call-1" becomes "call" and every "get-…" id becomes "get-", which
    // count() can then tally.
    for (const QJsonValue &entry : seen) {
        if (entry["method"].toString() == "GET")
            gets.append(entry["lastEventID"].isNull() ? "none" : entry["lastEventID"].toString().left(4));
    }
    // At least the first GET and two resumed ones are needed before the three expectations below
    // mean anything.
    ASSERT_GE(gets.size(), 3);
    EXPECT_EQ(gets.first(), "none") << "the first event stream starts afresh";
    EXPECT_TRUE(gets.contains("call")) << "the call's answer is fetched with Last-Event-ID call-1";
    EXPECT_GE(gets.count("get-"), 2) << gets.join(", ").toStdString();
    QCoro::waitFor(client.disconnectFromServer());
}

// A server may send a call's answer on another stream of the session than
// the call's own: it is taken from there, whether it comes while the
// call's stream is open or after it ended, before it would be resumed.
TEST_F(HostileToolServers, AnAnswerOnTheEventStreamEndsItsCall)
{
    // The peer sends the call's answer on the GET event stream, either while the call's own stream
    // is open or after that stream has ended; each case uses its own client.
    for (const char *when : {"during", "between"}) {
        SCOPED_TRACE(when);
        // Here the third timeout is 5, so if the answer were never matched to the call, the call
        // would fail on the time limit instead of passing.
        MCPClient::Configuration elsewhere = configuration("answerElsewhere", {10, 10, 5});
        elsewhere.endpoint.setQuery(QStringLiteral("when=") + QLatin1String(when));
        MCPClient client(elsewhere, Scheduler::system());
        ASSERT_EQ(QCoro::waitFor(client.connectToServer()), std::nullopt);
        // The answer is to arrive on the event stream, so that stream must already be open when
        // the call is made.
        ASSERT_TRUE(client.hasEventStream());
        const auto called = QCoro::waitFor(client.callTool("elsewhere"));
        ASSERT_TRUE(std::holds_alternative<MCPClient::CallResult>(called))
            << std::get<MCPClientError>(called).description().toStdString();
        EXPECT_EQ(MCPClientManager::flatten(std::get<MCPClient::CallResult>(called).content), "on the event stream");
        QCoro::waitFor(client.disconnectFromServer());
    }
}

// What a server sends on whichever stream it has open when a request comes
// finds the GET event stream open: connecting waits for its answer.
TEST_F(HostileToolServers, ConnectingEndsOnceTheServerHasAnsweredTheEventStream)
{
    MCPClient client(configuration("lateStream"), Scheduler::system());
    // Connecting must succeed, and the stream must count as open as soon as connecting returns;
    // that shows connecting waited for the server to answer the GET.
    ASSERT_EQ(QCoro::waitFor(client.connectToServer()), std::nullopt);
    EXPECT_TRUE(client.hasEventStream());
    QCoro::waitFor(client.disconnectFromServer());
}

TEST_F(HostileToolServers, AnExpiredSessionIsRenewedWithAFreshInitialize)
{
    MCPClientManager manager(MCPClient::Timeouts{10, 10, 10}, Scheduler::system());
    const MCPServerConfig config{Uuid::fresh(), "Expiring", peers.url("expiring"), true};
    QCoro::waitFor(manager.refresh({config}, {}));
    // connected(1) means one tool is listed, and the listing was done in the first session.
    ASSERT_EQ(manager.status(config.id), Status::connected(1));

    // The answer "in s2" shows the call ran in the renewed session after the first one expired.
    const auto called = QCoro::waitFor(manager.callTool(ToolCall{"call-1", "where", {}}));
    ASSERT_TRUE(std::holds_alternative<QString>(called));
    EXPECT_EQ(std::get<QString>(called), "in s2");

    // Each POST is recorded as rpcMethod@session, with "none" when no session id was sent; the
    // expected steps show a second initialize without a second tools/list.
    QStringList steps;
    for (const QJsonValue &entry : peers.seen("expiring")) {
        if (entry["method"].toString() == "POST")
            steps.append(entry["rpcMethod"].toString() + "@" + entry["session"].toString("none"));
    }
    EXPECT_EQ(steps, (QStringList{"initialize@none", "notifications/initialized@s1", "tools/list@s1", "tools/call@s1",
                                  "initialize@none", "notifications/initialized@s2", "tools/call@s2"}));
}

// A message as large as the limit allows, on the answer stream of a call
// and on the GET event stream at once: text arrives whole, small values that
// would grow many times over once parsed are refused by what they would take.
TEST_F(HostileToolServers, LargeEventsOnEveryStreamAreReadWholeWithinWhatParsingThemTakes)
{
    // The one refusal expected for the rows that would grow too large once parsed.
    const QString tooIntricate = MCPClientError::tooIntricate(MCPExchange::parsedLimit).description();
    const struct {
        const char *what;
        const char *kind;
        QString outcome;
    } cases[] = {
        {"3.5 MB of text", "text", QString(3'500'000, 't')},
        {"4 MB of [0,0,…]", "values", tooIntricate},
        {"4 MB of [{\"a\":0},…]", "objects", tooIntricate},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        MCPClient::Configuration big = configuration("bigEvents", {30, 30, 30});
        // on=all with count=2 has the peer send the large message on a call's answer stream and on
        // the GET event stream; %1 is 3.5 million for text and 4 million for the other kinds.
        big.endpoint.setQuery(QStringLiteral("on=all&count=2&size=%1&kind=")
                                  .arg(row.kind == std::string_view("text") ? 3'500'000 : 4'000'000)
                              + QLatin1String(row.kind));
        MCPClient client(big, Scheduler::system());
        ASSERT_EQ(QCoro::waitFor(client.connectToServer()), std::nullopt);
        // Both calls are started before either is awaited, so both large messages are in flight at
        // the same time.
        QCoro::Task<MCPClient::Result<MCPClient::CallResult>> first = client.callTool("big");
        QCoro::Task<MCPClient::Result<MCPClient::CallResult>> second = client.callTool("big");
        for (auto *call : {&first, &second}) {
            // Each task is moved into waitFor in turn; the second one may already have finished
            // while the first was being awaited.
            const auto called = QCoro::waitFor(std::move(*call));
            const QString outcome = std::holds_alternative<MCPClientError>(called)
                                        ? std::get<MCPClientError>(called).description()
                                        : MCPClientManager::flatten(std::get<MCPClient::CallResult>(called).content);
            // EXPECT_TRUE is used instead of EXPECT_EQ so that a mismatch prints only the first
            // 200 characters rather than millions.
            EXPECT_TRUE(outcome == row.outcome) << outcome.left(200).toStdString();
        }
        QCoro::waitFor(client.disconnectFromServer());
    }
}

TEST_F(HostileToolServers, AStreamThatKeepsEndingIsOpenedAgainEverMoreSlowlyAndLoggedInSummary)
{
    // The client's timers run on a clock that the test moves by hand, so back-off waits of up to a
    // minute pass at once.
    VirtualScheduler clock;
    // Collects the lines logged under the client's category for the check below.
    LogLines log(lcMCPClient());
    MCPClient client(configuration("reopenFlood"), clock);
    ASSERT_EQ(QCoro::waitFor(client.connectToServer()), std::nullopt);
    // Each time the stream ended, its reopening is the one timer left; the
    // clock is moved on to it.
    QList<double> waits;
    // For each of nine reopenings, waits until the reopening is the only pending timer, records
    // its delay as nextDue minus now, then moves the clock forward by exactly that delay.
    for (int reopened = 0; reopened < 9; ++reopened) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return clock.pendingCount() == 1; }, 20000)) << "reopening " << reopened;
        const double wait = clock.nextDue() - clock.now();
        waits.append(wait);
        clock.advance(wait);
    }
    // The delay doubles from 0.5 seconds and is held at 60: 0.5 × 2⁷ would give 64, so the eighth
    // and ninth delays are 60.
    EXPECT_EQ(waits, (QList<double>{0.5, 1, 2, 4, 8, 16, 32, 60, 60}));
    QStringList reopens;
    for (const QString &line : log.lines()) {
        if (line.contains("reopens the event stream"))
            reopens.append(line);
    }
    // Nine reopenings produce only four log lines about reopening, and the last one gives the
    // count of endings instead of one line for each.
    ASSERT_EQ(reopens.size(), 4) << reopens.join('\n').toStdString();
    EXPECT_TRUE(reopens.last().contains("it ended 8 times in a row")) << reopens.last().toStdString();
    QCoro::waitFor(client.disconnectFromServer());
}

TEST_F(HostileToolServers, ASessionIDThatExpiresOnTheEventStreamStartsOneFreshSession)
{
    MCPClient client(configuration("expiringStream"), Scheduler::system());
    ASSERT_EQ(QCoro::waitFor(client.connectToServer()), std::nullopt);
    // The GET in session s1 finds the session expired; one fresh initialize follows, and the GET
    // of session s2 is the last step.
    const QStringList expected{"POST initialize@none", "POST notifications/initialized@s1", "GET @s1",
                               "POST initialize@none", "POST notifications/initialized@s2", "GET @s2"};
    QStringList steps;
    // Steps are rebuilt from all the entries on each poll, because the list grows, and waiting
    // stops once there are as many steps as expected.
    static_cast<void>(seenUntil("expiringStream", [&](const QJsonArray &all) {
        steps.clear();
        for (const QJsonValue &entry : all)
            steps.append(entry["method"].toString() + " " + entry["rpcMethod"].toString() + "@"
                         + entry["session"].toString("none"));
        return steps.size() >= expected.size();
    }));
    EXPECT_EQ(steps, expected);
    // The new session's stream opens after the peer has reported it, so this is a separate wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.hasEventStream(); }, 20000)) << "the new session's stream opens";
    EXPECT_EQ(client.sessionID(), "s2");
    QCoro::waitFor(client.disconnectFromServer());

    // A server whose every GET gets 404 is renewed for it once, not again and again.
    LogLines log(lcMCPClient());
    MCPClient streamless(configuration("streamless"), Scheduler::system());
    ASSERT_EQ(QCoro::waitFor(streamless.connectToServer()), std::nullopt);
    // Waits for the log line saying the GET also failed in the new session, which is the point
    // where the client gives up renewing.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !log.lines().filter("is not found in a new session either").isEmpty(); }, 20000))
        << log.lines().join('\n').toStdString();
    QStringList requests;
    for (const QJsonValue &entry : peers.seen("streamless"))
        requests.append(entry["method"].toString() + " " + entry["rpcMethod"].toString());
    // Exactly two initializations and two GETs: after the GET fails in the second session as well,
    // no third session is started.
    EXPECT_EQ(requests, (QStringList{"POST initialize", "POST notifications/initialized", "GET ", "POST initialize",
                                     "POST notifications/initialized", "GET "}));
    QCoro::waitFor(streamless.disconnectFromServer());
}

TEST_F(HostileToolServers, ServerTextIsCleanedAndCutBeforeItIsShown)
{
    // The expected reason phrase ends after 51 'r' characters with an ellipsis; building it in
    // code keeps that count exact.
    const QString reason = "Bad[31m " + QString(51, 'r') + "\u2026";
    const struct {
        const char *what;
        QString url;
        QString message;
    } cases[] = {
        {"a reason phrase of 3,047 characters with an escape sequence and a bell", peers.url("rawReason"),
         "The server answered HTTP 500 " + reason + ": oops"},
        {"a JSON-RPC error of three million characters", peers.url("rpcText"),
         "]0;owned" + QString(191, 'e') + "\u2026"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        // Each row runs against a fresh manager with timeouts of 10, so only the text of the
        // failure can differ.
        EXPECT_EQ(refreshed(row.url, {10, 10, 10}), Status::failed(row.message));
    }

    // A name is what a call sends back: one that cleaning would change is
    // not offered at all; descriptions are cleaned and cut.
    MCPClientManager manager(MCPClient::Timeouts{10, 10, 10}, Scheduler::system());
    const MCPServerConfig config{Uuid::fresh(), "Dirty", peers.url("dirtyTools"), true};
    QCoro::waitFor(manager.refresh({config}, {}));
    // (Nor is one that would read as another: "zw", U+200B, "tool".)
    ASSERT_EQ(manager.status(config.id), Status::connected(3));
    const QList<MCPToolDefinition> tools = manager.tools();
    ASSERT_EQ(tools.size(), 3);
    EXPECT_EQ(tools[0].name, "clean_tool");
    EXPECT_EQ(tools[0].description, "one[2J two three");
    EXPECT_EQ(tools[1].name, "long_description");
    // The description is cut to descriptionLimit characters with the ellipsis included:
    // descriptionLimit − 1 'd' characters followed by one '…'.
    EXPECT_EQ(tools[1].description, QString(MCPClient::descriptionLimit - 1, 'd') + "\u2026");
    EXPECT_EQ(tools[2].name, "invisible_description");
    // The zero-width joiner inside the emoji sequence remains in the expected description.
    EXPECT_EQ(tools[2].description, "abcd \U0001F469\u200D\U0001F4BB");
}

TEST_F(HostileToolServers, ServersConnectSideBySideAndEachOnesToolsAreOfferedWhenItIsReady)
{
    // "held" answers only once "prompt", listed after it, has its tools
    // offered: one after another, "held" would run out of time.
    MCPClientManager manager(MCPClient::Timeouts{10, 10, 10}, Scheduler::system());
    // Held is listed before prompt in the refresh, so a refresh that connected one server after
    // another would wait on held first.
    const MCPServerConfig held{Uuid::fresh(), "Held", peers.url("held"), true};
    const MCPServerConfig prompt{Uuid::fresh(), "Prompt", peers.url("prompt"), true};
    QList<QStringList> published;
    // Each publication is recorded as name@server; held is released only after the first
    // publication, so it can answer only if prompt's tools were offered while held was still
    // waiting.
    QObject::connect(&manager, &MCPClientManager::toolsChanged, [&] {
        QStringList names;
        for (const MCPToolDefinition &tool : manager.tools())
            names.append(tool.name + "@" + (tool.serverID == held.id ? "held" : "prompt"));
        published.append(names);
        if (published.size() == 1)
            peers.release("held");
    });
    QCoro::waitFor(manager.refresh({held, prompt}, {}));
    EXPECT_EQ(manager.status(held.id), Status::connected(2));
    // Prompt lists lookup too, but held comes earlier in the list and keeps that name, so only one
    // tool counts for prompt.
    EXPECT_EQ(manager.status(prompt.id), Status::connected(1)) << "the earlier server keeps the name both list";
    ASSERT_FALSE(published.isEmpty());
    EXPECT_EQ(published.first(), (QStringList{"lookup@prompt", "prompt_only@prompt"}))
        << "offered before held was ready";
    // In the final list, lookup belongs to held and prompt keeps only prompt_only.
    EXPECT_EQ(published.last(), (QStringList{"lookup@held", "held_only@held", "prompt_only@prompt"}));

    // The call must not fail as an MCPToolError: the name prompt_only still leads to the server
    // that provides it.
    const auto called = QCoro::waitFor(manager.callTool(ToolCall{"call-1", "prompt_only", {}}));
    EXPECT_FALSE(std::holds_alternative<MCPToolError>(called)) << "the tool has a server";
}

TEST_F(HostileToolServers, AnswersAreAskedForUncompressedSoNoneIsInflatedOnTheMainThread)
{
    // One tool is listed, so the exchanges went through even though the client refused
    // compression.
    EXPECT_EQ(refreshed(peers.url("gzip"), {10, 10, 10}), Status::connected(1));
    const QJsonArray seen = peers.seen("gzip");
    ASSERT_GE(seen.size(), 2) << "initialize and the listing";
    for (const QJsonValue &request : seen) {
        SCOPED_TRACE(QJsonDocument(request.toObject()).toJson().toStdString());
        // Every request the peer saw must ask for identity encoding, and the peer must report that
        // it compressed nothing.
        EXPECT_EQ(request["acceptEncoding"].toString(), "identity");
        EXPECT_FALSE(request["compressed"].toBool());
    }
}

TEST_F(HostileToolServers, AToolListingHasOneTimeLimitForAllItsPages)
{
    MCPClient::Timeouts timeouts{10, 10, 10};
    // Only the listing's time limit is short; the other limits stay at 10, so the listing limit is
    // the one that ends the refresh.
    timeouts.listing = 1.5;
    EXPECT_EQ(refreshed(peers.url("slowPages") + "?delay=400", timeouts),
              Status::failed("The server did not list all its tools within 1.5 seconds."));
    qsizetype pagesAsked = 0;
    for (const QJsonValue &entry : peers.seen("slowPages"))
        pagesAsked += entry["page"].isDouble();
    // With 400 ms for each page, requests start at about 0, 0.4, 0.8 and 1.2 seconds; one at 1.6
    // would fall past 1.5, so no more than four pages are asked for.
    EXPECT_LE(pagesAsked, 4);
}

} // namespace
