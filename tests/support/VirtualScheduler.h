#pragma once

#include "Core/Scheduler.h"

#include <map>
#include <utility>

// Virtual time for tests: nothing runs until the test advances the clock,
// and then every due timer runs in time order (equal times in the order
// they were scheduled), with now() set to each timer's time as it runs.
class VirtualScheduler final : public Scheduler {
public:
    explicit VirtualScheduler(Instant start = Instant::fromSeconds(1'800'000'000))
        : m_now(start)
    {
    }

    Instant now() const override { return m_now; }
    TimerId callAfter(double seconds, QObject *context, std::function<void()> action) override;
    void cancel(TimerId timer) override;

    // Moves time forward by `seconds`, running what falls due on the way.
    // Queued Qt events (queued calls, finished coroutines) are processed
    // after each timer, so work that a timer starts can schedule more.
    void advance(double seconds);
    // Runs queued Qt events without moving time.
    void runPending();
    // Sets the clock without running timers (for tests of clock changes).
    void setNow(Instant now) { m_now = now; }

    qsizetype pendingCount() const { return qsizetype(m_timers.size()); }
    // When the next timer falls due; now() when none waits.
    Instant nextDue() const { return m_timers.empty() ? m_now : m_timers.begin()->first.first; }

private:
    struct Timer {
        QPointer<QObject> context;
        bool hasContext = false;
        std::function<void()> action;
    };
    Instant m_now;
    TimerId m_nextId = 1;
    // Ordered by due time, then by id (scheduling order).
    std::map<std::pair<Instant, TimerId>, Timer> m_timers;
};
