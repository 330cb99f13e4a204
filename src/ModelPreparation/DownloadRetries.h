#pragma once

#include "Core/Scheduler.h"
#include "ModelPreparation/DownloadCancelled.h"
#include "ModelPreparation/ModelDownloadProgress.h"
#include "Platform/EngineError.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>

// The wait after failed attempt `attempt`: 2, 4, then 6 s.
inline constexpr double downloadRetryWait(int attempt)
{
    return attempt * 2.0;
}

// The retry procedure around every model download: at most 4 attempts,
// waiting 2, 4 and 6 s on `scheduler` between them. `onRetry` receives the
// number of the attempt about to start and the error of the failed one.
// A DownloadCancelled from the operation ends it at once, without a retry,
// and so does a permanent EngineError, which is rethrown; the fourth
// ordinary error is rethrown.
template <typename Result>
QCoro::Task<Result> withDownloadRetries(Scheduler &scheduler,
                                        std::function<void(int attempt, const std::exception &error)> onRetry,
                                        std::function<QCoro::Task<Result>()> operation)
{
    // g++ 12 mishandles co_return inside try blocks, so a try block here
    // only ever holds a single co_await assignment.
    constexpr int attempts = ModelDownloadProgress::attempts;
    for (int attempt = 1;; ++attempt) {
        std::optional<Result> result;
        std::exception_ptr failure;
        try {
            result.emplace(co_await operation());
        } catch (...) {
            failure = std::current_exception();
        }
        if (result)
            co_return std::move(*result);
        try {
            std::rethrow_exception(failure);
        } catch (const DownloadCancelled &) {
            throw DownloadCancelled();
        } catch (const EngineError &error) {
            if (attempt == attempts || error.isPermanent())
                throw;
            if (onRetry)
                onRetry(attempt + 1, error);
        } catch (const std::exception &error) {
            if (attempt == attempts)
                throw;
            if (onRetry)
                onRetry(attempt + 1, error);
        }
        co_await scheduler.sleep(downloadRetryWait(attempt));
    }
}
