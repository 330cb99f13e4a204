#pragma once

#include <QLoggingCategory>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

// A category as Q_LOGGING_CATEGORY defines it: a function.
using LogCategory = const QLoggingCategory &(*)();

// What a task left running ended with: the exception's text, null for an
// exception that is no std::exception.
using TaskFailure = std::function<void(const char *what)>;

namespace FireAndForgetDetail {

// Awaits the task so that an exception it ends with is handed on, not lost
// with the task nobody awaits.
template <typename T> QCoro::Task<> handingOnFailure(QCoro::Task<T> task, TaskFailure failed)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        failed(error.what());
    } catch (...) {
        failed(nullptr);
    }
}

} // namespace FireAndForgetDetail

// Lets a task run on by itself (its coroutine frees itself when it ends) and
// hands `failed` what an exception it ends with says.
template <typename T> void fireAndForget(QCoro::Task<T> &&task, TaskFailure failed)
{
    [[maybe_unused]] QCoro::Task<> running = FireAndForgetDetail::handingOnFailure(std::move(task), std::move(failed));
}

// The same, logging the exception to `category`.
template <typename T> void fireAndForget(QCoro::Task<T> &&task, LogCategory category)
{
    fireAndForget(std::move(task), [category](const char *what) {
        if (what)
            qCCritical(category(), "task left running failed: %s", what);
        else
            qCCritical(category(), "task left running failed with an unknown exception");
    });
}
