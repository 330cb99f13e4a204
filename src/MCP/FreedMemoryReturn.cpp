#include "MCP/FreedMemoryReturn.h"

#include <QThreadPool>

#include <malloc.h>

#include <mutex>
#include <utility>

void FreedMemoryReturn::pinAllocatorThresholds()
{
    static std::once_flag pinned;
    std::call_once(pinned, [] {
        // Setting either turns glibc's raising of both off.
        mallopt(M_MMAP_THRESHOLD, mappedFrom);
        mallopt(M_TRIM_THRESHOLD, topKept);
    });
}

FreedMemoryReturn &FreedMemoryReturn::process()
{
    pinAllocatorThresholds();
    static FreedMemoryReturn freed(Scheduler::system(), [] {
        // (Past the end of the application there is no pool.)
        if (QThreadPool *pool = QThreadPool::globalInstance())
            pool->start([] { malloc_trim(0); });
    });
    return freed;
}

FreedMemoryReturn::FreedMemoryReturn(Scheduler &scheduler, std::function<void()> trim)
    : m_scheduler(scheduler)
    , m_trim(std::move(trim))
{
}

void FreedMemoryReturn::largeBlocksFreed()
{
    if (m_waiting) {
        m_askedAgain = true;
        return;
    }
    m_waiting = true;
    m_scheduler.callAfter(trimDelay, nullptr, [this] { runTrim(); });
}

void FreedMemoryReturn::runTrim()
{
    m_waiting = false;
    m_trim();
    // What was freed since it was asked for may not be freed yet.
    if (std::exchange(m_askedAgain, false))
        largeBlocksFreed();
}
