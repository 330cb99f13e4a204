/*
 * Tests the Scheduler interface in two forms. VirtualScheduler's clock moves only when advance is
 * called, and it then runs due callbacks by due time and then by scheduling order. The system
 * scheduler is driven by the real event loop. Both serve callAfter, cancel and the sleep awaitable
 * that coroutines use. A LogStore test checks that messages in the app's own categories are stored
 * with time, category and type, while uncategorised ones are not.
 */
#include "Core/Log.h"
#include "Core/LogStore.h"
#include "Core/Scheduler.h"
#include "support/VirtualScheduler.h"

#include <QCoroTask>
#include <QElapsedTimer>

#include <gtest/gtest.h>

TEST(VirtualScheduler, RunsDueTimersInTimeThenSchedulingOrder)
{
    VirtualScheduler scheduler(Instant::fromSeconds(100));
    QStringList order;
    // Expected run: a at 101, then b and c, both due at 102, in the order scheduled; the cancelled
    // timer due at 101.5 never runs.
    scheduler.callAfter(2, nullptr, [&] { order << QStringLiteral("b@%1").arg(scheduler.now().secondsSince1970); });
    scheduler.callAfter(1, nullptr, [&] { order << QStringLiteral("a@%1").arg(scheduler.now().secondsSince1970); });
    scheduler.callAfter(2, nullptr, [&] { order << QStringLiteral("c"); });
    const auto cancelled = scheduler.callAfter(1.5, nullptr, [&] { order << QStringLiteral("cancelled"); });
    scheduler.cancel(cancelled);

    // 100 + 1.99 passes a's 101 but not 102; the next 0.01 lands exactly on 102.
    scheduler.advance(1.99);
    EXPECT_EQ(order, QStringList({QStringLiteral("a@101")}));
    scheduler.advance(0.01);
    EXPECT_EQ(order, QStringList({QStringLiteral("a@101"), QStringLiteral("b@102"), QStringLiteral("c")}));
    EXPECT_EQ(scheduler.now(), Instant::fromSeconds(102));
}

TEST(VirtualScheduler, SkipsTimersWhoseContextIsGone)
{
    VirtualScheduler scheduler;
    auto *context = new QObject;
    bool ran = false;
    scheduler.callAfter(1, context, [&] { ran = true; });
    delete context;
    // The context was destroyed before its timer came due, so the callback is dropped rather than
    // run.
    scheduler.advance(5);
    EXPECT_FALSE(ran);
}

namespace {
QCoro::Task<int> sleepTwiceThenCount(Scheduler &scheduler, int *steps)
{
    co_await scheduler.sleep(2);
    ++*steps;
    co_await scheduler.sleep(4);
    ++*steps;
    co_return *steps;
}
} // namespace

TEST(VirtualScheduler, DrivesCoroutineSleepsInVirtualTime)
{
    VirtualScheduler scheduler;
    int steps = 0;
    auto task = sleepTwiceThenCount(scheduler, &steps);
    // The first sleep ends at 2 and the second at 2 + 4 = 6, so 1.9 wakes nothing, 2.0 resumes
    // once and 6.0 finishes the task.
    scheduler.advance(1.9);
    EXPECT_EQ(steps, 0);
    scheduler.advance(0.1);
    EXPECT_EQ(steps, 1);
    scheduler.advance(4);
    EXPECT_EQ(steps, 2);
    EXPECT_TRUE(task.isReady());
}

TEST(SystemScheduler, FiresOnTheEventLoopAndHonoursCancel)
{
    Scheduler &scheduler = Scheduler::system();
    bool cancelledRan = false;
    const auto cancelled = scheduler.callAfter(0.01, nullptr, [&] { cancelledRan = true; });
    scheduler.cancel(cancelled);
    int steps = 0;
    auto task = sleepTwiceThenCount(scheduler, &steps);
    // Real sleeps of 2 and then 4 seconds pass on the event loop here, long after the cancelled
    // 0.01 s timer would have fired.
    EXPECT_EQ(QCoro::waitFor(task), 2);
    EXPECT_FALSE(cancelledRan);
}

TEST(LogStore, KeepsOwnEntriesWithTimeAndComponent)
{
    LogStore::instance().clear();
    const Instant before = Clock::system().now();
    qCInfo(lcSessionStore, "loaded %d sessions", 3);
    qCCritical(lcMCPServer) << "listener failed";
    qInfo("not one of ours");

    // Clearing first and reading only from before keeps the count to the two categorised messages;
    // the uncategorised qInfo is not stored.
    const QList<LogStore::Entry> entries = LogStore::instance().entries(before);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].category, QStringLiteral("SessionStore"));
    EXPECT_EQ(entries[0].message, QStringLiteral("loaded 3 sessions"));
    EXPECT_EQ(entries[0].type, QtInfoMsg);
    EXPECT_EQ(entries[1].category, QStringLiteral("MCPServer"));
    EXPECT_EQ(entries[1].type, QtCriticalMsg);
    EXPECT_GE(entries[0].time, before);
    // A start time a minute ahead matches no entry.
    EXPECT_TRUE(LogStore::instance().entries(Clock::system().now() + 60).isEmpty());
}
