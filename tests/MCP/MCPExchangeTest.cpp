// One exchange against a reply whose bytes are all there before the first
// read: how a busy main thread finds a fast server's answer.

#include "MCP/MCPExchange.h"
#include "MCP/MessageBudget.h"

#include "Core/Scheduler.h"

#include "support/QtPrinters.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>

namespace {

// A reply whose bytes all wait before the first read (how a busy main
// thread finds a fast server's answer), or come one a turn of the event
// loop and never end (a server that writes a byte at a time).
class ScriptedReply final : public QNetworkReply {
public:
    // allAtOnce makes every byte readable from the start; byteATurn makes one more byte readable
    // on each turn of the loop, and the reply never ends.
    enum class Pace { allAtOnce, byteATurn };

    // `ends`: the reply also says it ended, as one whose last byte came does.
    ScriptedReply(const QByteArray &contentType, QByteArray bytes, bool ends = false, Pace pace = Pace::allAtOnce)
        : m_bytes(std::move(bytes))
        , m_sent(pace == Pace::allAtOnce ? m_bytes.size() : 0)
    {
        // An address, status 200 and a content type make the reply look like a live HTTP answer;
        // Unbuffered keeps QIODevice from reading ahead, so every read goes through readData.
        setUrl(QUrl(QStringLiteral("http://127.0.0.1:1/mcp")));
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        // Queued, so the signals arrive after the constructor has returned and the exchange has
        // connected to them.
        QMetaObject::invokeMethod(
            this,
            [this, ends] {
                emit metaDataChanged();
                emit readyRead();
                if (ends) {
                    setFinished(true);
                    emit finished();
                }
            },
            Qt::QueuedConnection);
        // The 0-interval timer fires on every turn, but a new byte is released only once the
        // previous one has been read, so each read brings exactly one byte.
        if (pace == Pace::byteATurn) {
            m_clock.callOnTimeout(this, [this] {
                if (m_sent == m_read && m_sent < m_bytes.size()) {
                    ++m_sent;
                    emit readyRead();
                }
            });
            m_clock.start(0);
        }
    }
    // Stops the drip and sets m_sent to m_read, so nothing unread remains available after an
    // abort.
    void abort() override
    {
        m_clock.stop();
        m_sent = m_read;
    }
    // The base class's count is added so that any bytes QIODevice holds are counted as well.
    qint64 bytesAvailable() const override { return m_sent - m_read + QNetworkReply::bytesAvailable(); }
    bool allRead() const { return m_read == m_bytes.size(); }

protected:
    // Copies at most maxSize bytes from those released but not yet read, and moves the read
    // position forward.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 size = std::min<qint64>(maxSize, m_sent - m_read);
        std::memcpy(data, m_bytes.constData() + m_read, size_t(size));
        m_read += size;
        return size;
    }

private:
    QByteArray m_bytes;
    qint64 m_sent;
    qint64 m_read = 0;
    QTimer m_clock;
};

// Builds an exchange that waits for id 1, gives it 20 seconds, and reduces the result to "not
// finished", "answered" or the error's text.
QString outcomeOf(const QByteArray &contentType, const QByteArray &bytes, bool ends = false)
{
    MCPExchange::Options options;
    options.awaitedID = 1;
    MCPExchange exchange(new ScriptedReply(contentType, bytes, ends), options, Scheduler::system());
    if (!QTest::qWaitFor([&] { return exchange.isFinished(); }, 20000))
        return QStringLiteral("not finished");
    const auto *error = std::get_if<MCPClientError>(&exchange.outcome());
    return error ? error->description() : QStringLiteral("answered");
}

TEST(MCPExchange, MoreWaitingThanTheBacklogLimitFailsAsTooLargeWhenAMessageInItIs)
{
    const QString tooLarge = MCPClientError::tooLarge(MCPExchange::messageLimit).description();
    const QString tooFast = MCPClientError::tooFast(MCPExchange::backlogLimit).description();
    // 1024 bytes past the backlog limit, so a message that never ends passes the limit with
    // certainty.
    const qsizetype past = MCPExchange::backlogLimit + 1024;
    const QByteArray ping = R"(data: {"jsonrpc":"2.0","id":"p","method":"ping"})"
                            "\n\n";
    const struct {
        const char *what;
        QByteArray contentType;
        QByteArray bytes;
        QString outcome;
    } cases[] = {
        {"an endless JSON body", "application/json",
         R"({"jsonrpc":"2.0","id":1,"result":{"p":")" + QByteArray(past, 'x'), tooLarge},
        {"an endless event line", "text/event-stream", "data: " + QByteArray(past, 'y'), tooLarge},
        {"small events, then one past the limit", "text/event-stream",
         ping.repeated(1000) + "data: " + QByteArray(past, 'z'), tooLarge},
        {"only small events", "text/event-stream", ping.repeated(past / ping.size() + 1), tooFast},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(outcomeOf(row.contentType, row.bytes), row.outcome);
    }
}

// A message within the size limit is held to what it becomes once parsed:
// small values grow many times over, text does not.
TEST(MCPExchange, AMessageIsReadOnlyWhenItsParsedFormStaysWithinItsLimit)
{
    const QString tooIntricate = MCPClientError::tooIntricate(MCPExchange::parsedLimit).description();
    const qsizetype size = 4'000'000;
    auto answer = [](const QByteArray &result) { return R"({"jsonrpc":"2.0","id":1,"result":)" + result + "}"; };
    auto filled = [&](const QByteArray &piece) {
        // Wraps about size bytes of one small piece in a result, the shape that grows many times
        // over once parsed.
        return answer(R"({"content":[],"p":[)" + piece.repeated(size / piece.size()) + "0]}");
    };
    const QByteArray text = answer(R"({"content":[{"type":"text","text":")" + QByteArray(3'500'000, 't') + R"("}]})");
    // Brackets, commas and escaped quotes inside a string are text.
    const QByteArray punctuation =
        answer(R"({"content":[{"type":"text","text":")" + QByteArray(R"([{,:\"}])").repeated(size / 9) + R"("}]})");
    const struct {
        const char *what;
        QByteArray json;
        QString outcome;
    } cases[] = {
        {"an ordinary result of 3.5 MB of text", text, "answered"},
        {"a string of brackets and commas", punctuation, "answered"},
        {"empty objects, which take no container",
         answer(R"({"content":[],"p":[)" + QByteArray("{},").repeated(300'000) + "0]}"), "answered"},
        {"4 MB of [0,0,…]", filled("0,"), tooIntricate},
        {"4 MB of [{\"a\":0},…]", filled(R"({"a":0},)"), tooIntricate},
        {"4 MB of [[0],…]", filled("[0],"), tooIntricate},
    };
    for (const auto &row : cases) {
        // Each row is sent once as a JSON body and once as a single event; in both cases the reply
        // ends, so only the size limit can refuse it.
        for (const bool asEvent : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (asEvent ? ", as an event" : ", as a JSON body"));
            EXPECT_EQ(asEvent ? outcomeOf("text/event-stream", "data: " + row.json + "\n\n", true)
                              : outcomeOf("application/json", row.json, true),
                      row.outcome);
        }
    }
}

TEST(MCPExchange, WhatIsReadHoldsMemoryForItsBytesHoweverFewEachReadBrings)
{
    const struct {
        const char *what;
        QByteArray contentType;
        QByteArray bytes;
    } cases[] = {
        {"a JSON body", "application/json", R"({"jsonrpc":"2.0","id":1,"result":{"p":")" + QByteArray(2000, 'x')},
        {"an event's data line", "text/event-stream", "data: " + QByteArray(2000, 'y')},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        MCPExchange::Options options;
        options.awaitedID = 1;
        // The reply drips one byte at a time and never ends, so the exchange keeps everything it
        // has read and cannot finish.
        auto *reply = new ScriptedReply(row.contentType, row.bytes, false, ScriptedReply::Pace::byteATurn);
        MCPExchange exchange(reply, options, Scheduler::system());
        // Turn after turn without the waits of qWaitFor: a byte a turn.
        QElapsedTimer elapsed;
        elapsed.start();
        // Calls processEvents directly, because each turn releases one byte and the waits inside
        // qWaitFor would make 2,000 turns take far too long.
        while (!reply->allRead() && elapsed.elapsed() < 60000)
            QCoreApplication::processEvents();
        ASSERT_TRUE(reply->allRead());
        EXPECT_FALSE(exchange.isFinished());
        // Memory held must stay within four times the bytes plus 4096, however small each read
        // was; for the event row that is about 2,006 × 4 + 4096.
        EXPECT_LE(exchange.occupied(), 4 * row.bytes.size() + 4096);
    }
}

TEST(MCPExchange, TheExchangeHoldingTheMostOfTheBudgetFailsNamingItsServerAndTheLimit)
{
    // One budget of 1 MB is shared by both exchanges; 300 KB fits within it alone, 3 MB does not.
    MessageBudget budget(1024 * 1024);
    auto exchangeOf = [&](ScriptedReply *reply, const QString &server) {
        MCPExchange::Options options;
        options.awaitedID = 1;
        options.budget = &budget;
        options.server = server;
        return std::make_unique<MCPExchange>(reply, options, Scheduler::system());
    };
    // Event lines that never end, all there at once.
    auto *smallReply = new ScriptedReply("text/event-stream", "data: " + QByteArray(300 * 1024, 'x'));
    const auto small = exchangeOf(smallReply, QStringLiteral("http://small.example"));
    const auto large = exchangeOf(new ScriptedReply("text/event-stream", "data: " + QByteArray(3 * 1024 * 1024, 'y')),
                                  QStringLiteral("http://large.example"));
    // The large exchange must fail and name its own server, since it holds most of the shared
    // budget.
    ASSERT_TRUE(QTest::qWaitFor([&] { return large->isFinished(); }, 20000));
    const auto *error = std::get_if<MCPClientError>(&large->outcome());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->description(),
              "The tool servers together sent more than 1 MB that Ponderly had not yet read through, the most of it "
              "from http://large.example; Ponderly stopped reading it.");
    // The small exchange goes on reading all its bytes and does not finish, because its 300 KB
    // fits within the budget.
    ASSERT_TRUE(QTest::qWaitFor([&] { return smallReply->allRead(); }, 20000));
    EXPECT_FALSE(small->isFinished()) << "what it holds alone fits";
    EXPECT_LE(budget.held(), budget.limit());
}

// A message handed to a parse stays counted until it is freed, however
// the exchange ended: with every thread of the pool busy, nothing can free
// it yet.
TEST(MCPExchange, AMessageHandedToAParseStaysCountedUntilItIsFreed)
{
    // Four times inlineParseLimit, so the message goes to a parse on the thread pool instead of
    // being parsed while it is read.
    const QByteArray event = R"(data: {"jsonrpc":"2.0","method":"notifications/message","params":{"p":")"
                             + QByteArray(MCPExchange::inlineParseLimit * 4, 'x') + "\"}}\n\n";
    QThreadPool *pool = QThreadPool::globalInstance();
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "the exchange destroyed" : "the exchange cancelled");
        MessageBudget budget;
        QSemaphore busy;
        // Releases the pool and waits for it even if an ASSERT returns early, so no blocked task
        // outlives the semaphore it waits on.
        const auto release = qScopeGuard([&] {
            busy.release(pool->maxThreadCount());
            pool->waitForDone();
        });
        // Every thread of the global pool is blocked on the semaphore, so the parse that receives
        // the message cannot run yet.
        for (int thread = 0; thread < pool->maxThreadCount(); ++thread)
            pool->start([&busy] { busy.acquire(); });
        MCPExchange::Options options;
        options.awaitedID = 1;
        options.budget = &budget;
        auto exchange =
            std::make_unique<MCPExchange>(new ScriptedReply("text/event-stream", event), options, Scheduler::system());
        // Waits until the budget counts the whole message, which shows it has been handed to a
        // parse.
        ASSERT_TRUE(QTest::qWaitFor([&] { return budget.held() >= MCPExchange::inlineParseLimit * 4; }, 20000));
        // The exchange is ended in one of two ways: destroyed, or cancelled with a closed error.
        if (destroyed)
            exchange.reset();
        else
            exchange->cancel(MCPClientError::closed());
        // Gives any queued cleanup a turn to run, yet the count must still stay, because the
        // message is not freed until the parse runs.
        QCoreApplication::processEvents();
        EXPECT_GE(budget.held(), MCPExchange::inlineParseLimit * 4) << "nothing could free the message yet";
        busy.release(pool->maxThreadCount());
        // Once the pool is released, the parse runs and frees the message, and the count drops to
        // under 4096 bytes.
        EXPECT_TRUE(QTest::qWaitFor([&] { return budget.held() < 4096; }, 20000)) << budget.held();
    }
}

} // namespace
