#include "Platform/EngineThreads.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(EngineThreadsTest, WorkSidebySideSharesTheThreadsAndNeverExceedsThem)
{
    EngineThreads pool(4);
    auto first = std::make_optional(pool.acquire(8));
    EXPECT_EQ(first->threads(), 4);

    std::atomic_int second{0};
    std::atomic_bool release{false};
    std::thread other([&] {
        auto lease = pool.acquire(8);
        second = lease.threads();
        while (!release)
            QThread::msleep(1);
    });
    // The newcomer waits until the first shrinks at its next step.
    QElapsedTimer deadline;
    deadline.start();
    int share = 4;
    while (second == 0 && deadline.elapsed() < 10'000) {
        share = first->threads();
        EXPECT_LE(pool.inUse(), 4);
        QThread::msleep(1);
    }
    EXPECT_EQ(share, 2);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(pool.inUse(), 4);

    release = true;
    other.join();
    EXPECT_EQ(first->threads(), 4) << "the share grows back when the other work ends";
    first.reset();
    EXPECT_EQ(pool.inUse(), 0);
    EXPECT_GE(EngineThreads::physicalCores(), 1);
}

TEST(EngineThreadsTest, ThreadsFollowTheFreeCoresAndTheOtherEngine)
{
    struct Case {
        int cores;
        double busyElsewhere;
        int othersHere;
        int threads;
    };
    const Case cases[] = {
        {8, 0.0, 0, 8}, // idle machine: every core
        {8, 0.4, 0, 8}, // background noise takes no core
        {8, 1.6, 0, 6}, // a core taken once mostly used
        {8, 5.0, 0, 3},  {8, 7.0, 0, 2}, // busy machine: two threads still
        {8, 8.0, 0, 2}, // ... even when every core is busy
        {8, 30.0, 0, 2}, // ... or oversubscribed
        {8, 0.0, 1, 4}, // beside a transcription: half each
        {8, 0.0, 3, 2},  {8, 5.0, 1, 3}, // the fewer of free cores and even share
        {8, 8.0, 1, 2},  {2, 0.0, 0, 2}, {2, 4.0, 0, 2},
        {2, 0.0, 1, 1},  {1, 3.0, 0, 1}, // one core: one thread, never two
        {4, 0.0, 7, 1}, // never none
        {8, -1.0, 0, 8}, // a reading that cannot be right counts as idle
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cores << " cores, " << c.busyElsewhere << " busy elsewhere, "
                                        << c.othersHere << " other engine work");
        EXPECT_EQ(EngineThreads::threadsFor(c.cores, c.busyElsewhere, c.othersHere), c.threads);
    }
}

TEST(EngineThreadsTest, WorkStartedOnABusyMachineKeepsToTheFreeCores)
{
    double busy = 5;
    EngineThreads pool(8, [&busy] { return busy; });
    auto lease = pool.acquire(8);
    EXPECT_EQ(lease.threads(), 3);
    busy = 0;
    EXPECT_EQ(lease.threads(), 3) << "a share is fixed for the work it started with";
    EXPECT_EQ(pool.acquire(8).threads(), 4) << "new work sees the idle machine and shares with the first";
}
