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
