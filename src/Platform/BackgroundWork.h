#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QCoroTask>
#include <QMetaObject>
#include <QThreadPool>

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>

// Runs blocking work (download, load, transcription, synthesis, a large
// search) on the thread pool and resumes the awaiting coroutine on the
// thread that awaited (the main thread, in the application) with its
// result, or rethrows what it threw. The work must own everything it
// touches: the awaiting object may be gone when it ends.
template <typename Result>
class BackgroundWork {
public:
    explicit BackgroundWork(std::function<Result()> work) : m_work(std::move(work)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // The awaiting thread's event dispatcher lives in that thread.
        QObject *resumeOn = QAbstractEventDispatcher::instance();
        if (!resumeOn)
            resumeOn = QCoreApplication::instance();
        QThreadPool::globalInstance()->start([this, handle, resumeOn] {
            try {
                if constexpr (std::is_void_v<Result>) {
                    m_work();
                    m_done = true;
                } else {
                    m_result.emplace(m_work());
                }
            } catch (...) {
                m_error = std::current_exception();
            }
            QMetaObject::invokeMethod(resumeOn, [handle] { handle.resume(); },
                                      Qt::QueuedConnection);
        });
    }
    Result await_resume()
    {
        if (m_error)
            std::rethrow_exception(m_error);
        if constexpr (!std::is_void_v<Result>)
            return std::move(*m_result);
    }

private:
    std::function<Result()> m_work;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> m_result{};
    bool m_done = false;
    std::exception_ptr m_error;
};

template <typename Result>
QCoro::Task<Result> runInBackground(std::function<Result()> work)
{
    BackgroundWork<Result> awaiter(std::move(work));
    co_return co_await awaiter;
}
