#pragma once

#include <QLoggingCategory>

#include <qcoro/qcorotask.h>

#include <exception>

// A category as Q_LOGGING_CATEGORY defines it: a function.
using LogCategory = const QLoggingCategory &(*)();

namespace FireAndForgetDetail {

// Awaits the task so that an exception it ends with is logged, not lost
// with the task nobody awaits.
template<typename T>
QCoro::Task<> loggingFailure(QCoro::Task<T> task, LogCategory category)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        qCCritical(category(), "task left running failed: %s", error.what());
    } catch (...) {
        qCCritical(category(), "task left running failed with an unknown exception");
    }
}

} // namespace FireAndForgetDetail

// Lets a task run on by itself (its coroutine frees itself when it ends) and
// logs to `category` an exception it ends with.
template<typename T>
void fireAndForget(QCoro::Task<T> &&task, LogCategory category)
{
    [[maybe_unused]] QCoro::Task<> running = FireAndForgetDetail::loggingFailure(std::move(task), category);
}
