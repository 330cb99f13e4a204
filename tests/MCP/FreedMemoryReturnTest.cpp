// What glibc keeps of large messages once they are freed goes back to the
// system: no worker thread's arena keeps megabytes at its top, and the trims
// come a moment after the frees, at most one per delay.

#include "MCP/FreedMemoryReturn.h"

#include "support/VirtualScheduler.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace {

// Kilobytes resident in the process.
long residentKilobytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(FreedMemoryReturn, ATrimGivesBackWhatAWorkerThreadFreedAfterAMessageOfMegabytesWasFreed)
{
    FreedMemoryReturn::pinAllocatorThresholds();
    // A parsed message's buffer of megabytes, freed: unpinned, glibc takes
    // blocks up to its size from the arenas from then on, and keeps twice
    // that free at the top of each, where no trim reaches but the main
    // thread's.
    constexpr size_t messageBuffer = 8 * 1024 * 1024;
    void *volatile message = std::malloc(messageBuffer);
    std::memset(message, 1, messageBuffer);
    std::free(message);

    // A worker parses the next message into blocks of 256 KiB, frees them
    // and trims.
    long grew = 0;
    long kept = 0;
    std::thread worker([&] {
        void *volatile first = std::malloc(64); // the thread's arena, before counting
        const long before = residentKilobytes();
        std::vector<void *> blocks;
        for (int i = 0; i < 16; ++i) {
            blocks.push_back(std::malloc(256 * 1024));
            std::memset(blocks.back(), 1, 256 * 1024);
        }
        grew = residentKilobytes() - before;
        for (void *block : blocks)
            std::free(block);
        malloc_trim(0);
        kept = residentKilobytes() - before;
        std::free(first);
    });
    worker.join();
    EXPECT_GE(grew, 4000) << "the blocks were resident";
    EXPECT_LT(kept, 1024) << "kilobytes of 4 MiB freed";
}

TEST(FreedMemoryReturn, TrimsADelayAfterTheFreesAtMostOncePerDelayAndOnceMoreAfterTheLastRequest)
{
    VirtualScheduler scheduler;
    int trims = 0;
    FreedMemoryReturn freed(scheduler, [&trims] { ++trims; });
    const double delay = FreedMemoryReturn::trimDelay;

    freed.largeBlocksFreed();
    scheduler.advance(delay * 0.5);
    EXPECT_EQ(trims, 0) << "the frees handed to the pool may not be done yet";
    for (int message = 0; message < 10; ++message) {
        freed.largeBlocksFreed();
        scheduler.advance(delay * 0.1);
    }
    EXPECT_EQ(trims, 1) << "a busy client";
    scheduler.advance(delay * 0.4);
    EXPECT_EQ(trims, 1) << "trimmed at most once per delay";
    scheduler.advance(delay * 0.2);
    EXPECT_EQ(trims, 2);
    scheduler.advance(delay * 10);
    EXPECT_EQ(trims, 3) << "once more a whole delay after the last request, and no more";

    freed.largeBlocksFreed();
    scheduler.advance(delay * 1.01);
    EXPECT_EQ(trims, 4);
}

} // namespace
