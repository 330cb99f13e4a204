/*
 * Keeps timers in a map ordered by due time and then id; advance removes them one at a time, sets
 * now() to each due time, and drains the Qt event queue after each one.
 */
#include "support/VirtualScheduler.h"

#include <QCoreApplication>

Scheduler::TimerId VirtualScheduler::callAfter(double seconds, QObject *context, std::function<void()> action)
{
    const TimerId id = m_nextId++;
    // Negative delays are clamped to zero, so a timer never falls due before now(). hasContext
    // tells a timer given no context, which always runs, from one whose context has since been
    // destroyed, which is skipped.
    m_timers.emplace(std::make_pair(m_now + std::max(0.0, seconds), id),
                     Timer{QPointer<QObject>(context), context != nullptr, std::move(action)});
    return id;
}

void VirtualScheduler::cancel(TimerId timer)
{
    // The map is keyed by time, so finding an id takes a linear scan; an unknown id is ignored.
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->first.second == timer) {
            m_timers.erase(it);
            return;
        }
    }
}

void VirtualScheduler::runPending()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void VirtualScheduler::advance(double seconds)
{
    const Instant end = m_now + seconds;
    runPending();
    while (!m_timers.empty() && m_timers.begin()->first.first <= end) {
        // Taking the timer out before it runs lets its action schedule or cancel timers freely;
        // ones it schedules at or before end run in this same call.
        auto node = m_timers.extract(m_timers.begin());
        m_now = node.key().first;
        Timer &timer = node.mapped();
        if (!timer.hasContext || timer.context)
            timer.action();
        runPending();
    }
    m_now = end;
}
