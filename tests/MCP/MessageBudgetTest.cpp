// One limit over what the exchanges of every server hold: the one holding
// the most lets go when they pass it, and its error names it and the limit.

#include "MCP/MCPExchange.h"
#include "MCP/MessageBudget.h"

#include "Core/Scheduler.h"

#include "support/QtPrinters.h"

#include <QNetworkRequest>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

TEST(MessageBudget, TheHolderOfTheMostLetsGoWhenTheyPassTheLimitTogether)
{
    MessageBudget budget(100);
    QStringList told;
    const char *const names[] = {"a", "b", "c"};
    for (const char *name : names)
        budget.enter(name, [&, name] { told.append(QString::fromLatin1(name)); });
    budget.hold(names[0], 30);
    budget.hold(names[1], 50);
    budget.hold(names[2], 20);
    EXPECT_TRUE(told.isEmpty()) << "at the limit";
    EXPECT_EQ(budget.held(), 100);
    budget.hold(names[2], 21);
    EXPECT_EQ(told, QStringList{"b"}) << "the most, not the last to grow";
    EXPECT_EQ(budget.held(), 51);
    budget.hold(names[0], 90);
    EXPECT_EQ(told, (QStringList{"b", "a"}));
    EXPECT_EQ(budget.held(), 21);
    budget.leave(names[2]);
    EXPECT_EQ(budget.held(), 0);
    budget.hold(names[2], 1000);
    EXPECT_EQ(told, (QStringList{"b", "a"})) << "one that left is not counted";
}

// A reply of one event stream whose line never ends: all of it there at once.
class EndlessLineReply final : public QNetworkReply {
public:
    explicit EndlessLineReply(qsizetype size) : m_bytes("data: " + QByteArray(size, 'x'))
    {
        setUrl(QUrl(QStringLiteral("http://127.0.0.1:1/mcp")));
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/event-stream"));
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        QMetaObject::invokeMethod(this, [this] {
            emit metaDataChanged();
            emit readyRead();
        }, Qt::QueuedConnection);
    }
    void abort() override {}
    qint64 bytesAvailable() const override { return m_bytes.size() - m_read + QNetworkReply::bytesAvailable(); }
    bool allRead() const { return m_read == m_bytes.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 size = std::min<qint64>(maxSize, m_bytes.size() - m_read);
        std::memcpy(data, m_bytes.constData() + m_read, size_t(size));
        m_read += size;
        return size;
    }

private:
    QByteArray m_bytes;
    qint64 m_read = 0;
};

TEST(MessageBudget, TheExchangeHoldingTheMostFailsNamingItsServerAndTheLimit)
{
    MessageBudget budget(1024 * 1024);
    auto exchangeOf = [&](qsizetype size, const QString &server) {
        MCPExchange::Options options;
        options.awaitedID = 1;
        options.budget = &budget;
        options.server = server;
        return std::make_unique<MCPExchange>(new EndlessLineReply(size), options, Scheduler::system());
    };
    const auto small = exchangeOf(300 * 1024, QStringLiteral("http://small.example"));
    const auto large = exchangeOf(3 * 1024 * 1024, QStringLiteral("http://large.example"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return large->isFinished(); }, 20000));
    const auto *error = std::get_if<MCPClientError>(&large->outcome());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->description(),
              "The tool servers together sent more than 1 MB that Ponderly had not yet read through, the most of it "
              "from http://large.example; Ponderly stopped reading it.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<EndlessLineReply *>(small->reply())->allRead(); }, 20000));
    EXPECT_FALSE(small->isFinished()) << "what it holds alone fits";
    EXPECT_LE(budget.held(), budget.limit());
}

} // namespace
