#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <vector>

// Marks the end of one commit of the speech capture. Any number of
// coroutines may await it (the next commit in the chain, and callers of
// waitForPendingTranscriptions); they resume on the main thread once it is
// finished, at once when it already is.
class CommitCompletion {
public:
    bool isFinished() const { return m_finished; }

    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        for (std::coroutine_handle<> waiter : std::exchange(m_waiters, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    class Awaiter {
    public:
        // A null completion is ready at once.
        explicit Awaiter(std::shared_ptr<CommitCompletion> completion)
            : m_completion(std::move(completion))
        {
        }
        bool await_ready() const noexcept { return !m_completion || m_completion->m_finished; }
        void await_suspend(std::coroutine_handle<> handle) { m_completion->m_waiters.push_back(handle); }
        void await_resume() const noexcept {}

    private:
        std::shared_ptr<CommitCompletion> m_completion;
    };

private:
    bool m_finished = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};
