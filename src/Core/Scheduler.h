#pragma once

#include "Core/Clock.h"

#include <QObject>
#include <QPointer>

#include <coroutine>
#include <functional>

// Timers and sleeps. Components take a Scheduler instead of using QTimer
// directly so that tests can run them in virtual time (VirtualScheduler in
// tests/support). A scheduler is also the clock its timers are measured by.
class Scheduler : public Clock {
public:
    using TimerId = quint64;

    // Runs `action` on the scheduler's thread once `seconds` have passed,
    // unless cancelled first or `context` (when given) was destroyed.
    virtual TimerId callAfter(double seconds, QObject *context, std::function<void()> action) = 0;
    // Cancelling a timer that already ran, or an unknown one, does nothing.
    virtual void cancel(TimerId timer) = 0;

    class SleepAwaiter {
    public:
        SleepAwaiter(Scheduler &scheduler, double seconds)
            : m_scheduler(scheduler)
            , m_seconds(seconds)
        {
        }
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            m_scheduler.callAfter(m_seconds, nullptr, [handle] { handle.resume(); });
        }
        void await_resume() const noexcept {}

    private:
        Scheduler &m_scheduler;
        double m_seconds;
    };

    // `co_await scheduler.sleep(2.0);` inside a QCoro::Task.
    SleepAwaiter sleep(double seconds) { return SleepAwaiter(*this, seconds); }

    // Real time, on the Qt event loop of the calling thread.
    static Scheduler &system();
};
