// Clients lend their network managers from the pool: one that goes must
// not delete its manager (that joins Qt's HTTP thread on the main thread),
// and the next borrower must not inherit what the last one was sent.

#include "MCP/MCPClient.h"
#include "MCP/NetworkAccessPool.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

MCPClient::Configuration configuration(const QString &endpoint = QStringLiteral("http://127.0.0.1:1/mcp"))
{
    MCPClient::Configuration configuration;
    configuration.endpoint = QUrl(endpoint);
    return configuration;
}

TEST(NetworkAccessPool, AClientThatGoesLeavesItsManagerToTheNext)
{
    NetworkAccessPool &pool = NetworkAccessPool::mainThread();
    {
        MCPClient client(configuration(), Scheduler::system());
    }
    const qsizetype idle = pool.idleCount();
    EXPECT_GE(idle, 1);
    MCPClient next(configuration(), Scheduler::system());
    EXPECT_EQ(pool.idleCount(), idle - 1);
}

// Qt keeps credentials from the address in a cache of the manager's own.
TEST(NetworkAccessPool, AManagerThatWasGivenCredentialsIsNotLentAgain)
{
    NetworkAccessPool &pool = NetworkAccessPool::mainThread();
    const qsizetype idle = pool.idleCount();
    {
        MCPClient client(configuration(QStringLiteral("http://someone:secret@127.0.0.1:1/mcp")), Scheduler::system());
        EXPECT_EQ(pool.idleCount(), qMax<qsizetype>(idle - 1, 0));
    }
    EXPECT_EQ(pool.idleCount(), qMax<qsizetype>(idle - 1, 0));
}

TEST(NetworkAccessPool, ALentManagerHasNoCookiesOfItsLastBorrower)
{
    NetworkAccessPool &pool = NetworkAccessPool::mainThread();
    const QUrl server(QStringLiteral("http://127.0.0.1:1/mcp"));
    QPointer<QNetworkAccessManager> first = pool.take();
    first->cookieJar()->setCookiesFromUrl({QNetworkCookie("session", "of-the-first")}, server);
    ASSERT_EQ(first->cookieJar()->cookiesForUrl(server).size(), 1);
    pool.giveBack(first);

    QNetworkAccessManager *again = pool.take();
    EXPECT_EQ(again, first.data());
    EXPECT_TRUE(again->cookieJar()->cookiesForUrl(server).isEmpty());
    pool.giveBack(again);
}

} // namespace
