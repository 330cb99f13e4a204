/*
 * Each callAfter creates a one-shot precise QTimer tracked by id; firing or cancelling removes it
 * from the map and deletes it later.
 */
#include "Core/SystemScheduler.h"

#include <algorithm>
#include <cmath>

Instant SystemScheduler::now() const
{
    return Clock::system().now();
}

Scheduler::TimerId SystemScheduler::callAfter(double seconds, QObject *context, std::function<void()> action)
{
    const TimerId id = m_nextId++;
    auto *timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // Non-finite delays become zero, and others are clamped to zero through one year; the
    // milliseconds are then capped at the int range the timer takes.
    const double clamped = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 86400.0 * 365) : 0.0;
    timer->setInterval(int(std::min<double>(std::llround(clamped * 1000.0), INT32_MAX)));
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, guard, hasContext, action = std::move(action)] {
        m_timers.remove(id);
        timer->deleteLater();
        // Only a context that was given and then destroyed skips the action.
        if (hasContext && !guard)
            return;
        action();
    });
    m_timers.insert(id, timer);
    timer->start();
    return id;
}

void SystemScheduler::cancel(TimerId timer)
{
    if (QPointer<QTimer> t = m_timers.take(timer)) {
        t->stop();
        t->deleteLater();
    }
}

Scheduler &Scheduler::system()
{
    static SystemScheduler scheduler;
    return scheduler;
}
