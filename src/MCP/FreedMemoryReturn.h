#pragma once

#include "Core/Scheduler.h"

#include <functional>

// Gives the system back what glibc's allocator keeps of large messages once
// they are freed. Two things keep it. Once a block of megabytes is freed,
// glibc raises its thresholds for the process (such blocks are taken from
// the arenas from then on, and each arena keeps up to twice that free at
// its top), and malloc_trim does not give back the top of any arena but the
// main thread's: the worker threads that parse and free the messages each
// kept megabytes. pinAllocatorThresholds() fixes the thresholds instead.
// And what lies free between blocks in use stays until malloc_trim: the
// trim (malloc_trim on the thread pool, for process()) runs trimDelay after
// largeBlocksFreed() (so that the frees handed to the pool are done), at
// most once per trimDelay however often it is asked for, and once more
// after a request that came while one waited. Main thread only.
class FreedMemoryReturn {
public:
    static constexpr double trimDelay = 1; // seconds
    // Blocks of this size or more are mapped for themselves and go back to
    // the system as they are freed; an arena's top is given back past
    // topKept.
    static constexpr int mappedFrom = 1024 * 1024;
    static constexpr int topKept = 128 * 1024;

    // Once for the process; the application does it first thing, before
    // anything large is freed.
    static void pinAllocatorThresholds();

    // The one the remote tool-server client uses: real time, malloc_trim on
    // the thread pool. Pins the thresholds.
    static FreedMemoryReturn &process();

    FreedMemoryReturn(Scheduler &scheduler, std::function<void()> trim);
    FreedMemoryReturn(const FreedMemoryReturn &) = delete;
    FreedMemoryReturn &operator=(const FreedMemoryReturn &) = delete;

    // Large blocks were freed, or were just handed to the pool to be.
    void largeBlocksFreed();

private:
    void runTrim();

    Scheduler &m_scheduler;
    std::function<void()> m_trim;
    bool m_waiting = false; // a trim is scheduled
    bool m_askedAgain = false; // since it was scheduled
};
