#pragma once

#include "Core/OffMainThread.h"
#include "Core/Scheduler.h"
#include "ModelPreparation/DownloadMeter.h"
#include "ModelPreparation/DownloadRetries.h"
#include "ModelPreparation/ModelPreparationOutcome.h"
#include "ModelPreparation/ModelPreparationSteps.h"
#include "ModelPreparation/ProgressQueue.h"
#include "Platform/EngineError.h"

#include <QCoroTask>
#include <QDir>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

// The one way every model is made ready: create the models folder, download
// with metered progress and logged retries (each report queued to the main
// thread behind the ones before it; none lands after its attempt failed),
// report the download complete (nothing queued lands after that), load.
namespace ModelPreparation {

using Reports = std::function<void(const EngineDownloadProgress &)>;

// Not coroutines: g++ 12 mishandles lambdas inside coroutine bodies.
// Called as an attempt starts: the reports of that attempt.
std::function<Reports()> meteredReports(std::shared_ptr<DownloadMeter> meter, Scheduler *scheduler,
                                        std::shared_ptr<const ProgressQueue> progress);
std::function<void(int, const std::exception &)> loggedRetries(std::shared_ptr<DownloadMeter> meter,
                                                               std::function<void(int, const QString &)> log,
                                                               std::shared_ptr<ProgressQueue> progress);

template <typename Fetched>
std::function<QCoro::Task<Fetched>()> inBackground(std::function<Fetched(const Reports &)> download,
                                                   std::function<Reports()> reportsOfAttempt)
{
    return [download, reportsOfAttempt] {
        Reports report = reportsOfAttempt();
        return awaitOffMainThread([download, report] { return download(report); });
    };
}

template <typename Fetched, typename Loaded>
std::function<Loaded()> bound(std::function<Loaded(const Fetched &)> load, Fetched fetched)
{
    return [load, fetched] { return load(fetched); };
}

// Throws what the failing step threw.
template <typename Fetched, typename Loaded>
QCoro::Task<Loaded> run(ModelPreparationSteps<Fetched, Loaded> steps, Scheduler *scheduler)
{
    if (!QDir().mkpath(steps.modelsFolder))
        throw EngineError(QStringLiteral("The models folder %1 could not be created.").arg(steps.modelsFolder));

    auto meter = std::make_shared<DownloadMeter>(steps.meteredFiles);
    auto progress = std::make_shared<ProgressQueue>(steps.publish);
    // A failure ends the reports too: the failed state's progress stays.
    struct CloseOnExit {
        std::shared_ptr<ProgressQueue> progress;
        ~CloseOnExit() { progress->close(); }
    } closeOnExit{progress};
    // Named, not temporaries: g++ 12 destroys temporaries in the arguments
    // of an awaited coroutine call twice.
    std::function<Reports()> reports = meteredReports(meter, scheduler, progress);
    std::function<void(int, const std::exception &)> onRetry = loggedRetries(meter, steps.logRetry, progress);
    std::function<QCoro::Task<Fetched>()> attempt = inBackground<Fetched>(steps.download, reports);
    QCoro::Task<Fetched> downloading = withDownloadRetries<Fetched>(*scheduler, std::move(onRetry), std::move(attempt));
    Fetched fetched = co_await std::move(downloading);

    ModelDownloadProgress complete;
    complete.fraction = 1;
    progress->close(complete);

    if constexpr (std::is_same_v<Fetched, Loaded>) {
        if (!steps.load)
            co_return fetched;
    }
    std::function<Loaded()> work = bound<Fetched, Loaded>(steps.load, fetched);
    QCoro::Task<Loaded> loading = awaitOffMainThread(std::move(work));
    Loaded loaded = co_await std::move(loading);
    co_return loaded;
}

// Never fails outward: the outcome holds the model or the failure.
template <typename Fetched, typename Loaded>
QCoro::Task<ModelPreparationOutcome<Loaded>> prepare(ModelPreparationSteps<Fetched, Loaded> steps, Scheduler &scheduler)
{
    ModelPreparationOutcome<Loaded> outcome;
    QCoro::Task<Loaded> preparing = run(std::move(steps), &scheduler);
    try {
        outcome.loaded = co_await std::move(preparing);
    } catch (const std::exception &error) {
        outcome.failure = QString::fromUtf8(error.what());
    }
    co_return outcome;
}

} // namespace ModelPreparation
