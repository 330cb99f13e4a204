/*
 * Declares the QTimer-backed scheduler that Scheduler::system() hands out as one static instance.
 */
#pragma once

#include "Core/Scheduler.h"

#include <QHash>
#include <QTimer>

// Scheduler on QTimer and the wall clock.
class SystemScheduler final : public Scheduler {
public:
    Instant now() const override;
    TimerId callAfter(double seconds, QObject *context, std::function<void()> action) override;
    void cancel(TimerId timer) override;

private:
    TimerId m_nextId = 1;
    // Pending timers by id; a QPointer turns null once its timer object is deleted.
    QHash<TimerId, QPointer<QTimer>> m_timers;
};
