/*
 * Checks that ThreadBudget's leases never add up to more than its total, that a request waits
 * while nothing is free, and that its physical core count lies within the hardware's threads.
 */
#include "Platform/ThreadBudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace {

TEST(ThreadBudget, LeasesNeverAddUpToMoreThanTheBudget)
{
    ThreadBudget budget(4);
    // The optional lets the test release this lease midway with reset().
    std::optional<ThreadBudget::Lease> first(budget.acquire(3));
    EXPECT_EQ(first->count(), 3);
    {
        const ThreadBudget::Lease second = budget.acquire(8);
        EXPECT_EQ(second.count(), 1); // only one is free
    }
    const ThreadBudget::Lease third = budget.acquire(0);
    EXPECT_EQ(third.count(), 1); // at least one

    // Everything is out: the next lease waits for a release.
    std::atomic<int> granted = 0;
    std::thread waiter([&] { granted = budget.acquire(4).count(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(granted, 0);
    // Releasing the 3-thread lease frees 3 threads while third still holds 1, so the waiting
    // request for 4 is granted 3.
    first.reset();
    waiter.join();
    EXPECT_EQ(granted, 3);
}

TEST(ThreadBudget, ThePhysicalCoresAreAtLeastOneAndAtMostTheHardwareThreads)
{
    EXPECT_GE(ThreadBudget::physicalCores(), 1);
    EXPECT_LE(ThreadBudget::physicalCores(), int(std::thread::hardware_concurrency()));
}

} // namespace
