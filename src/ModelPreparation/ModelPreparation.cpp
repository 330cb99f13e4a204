/*
 * Builds the callbacks that run() wires into a download. One makes per-attempt progress reports
 * that sample the shared meter and post to the queue. The other is the retry handler, which
 * publishes the waiting state and logs.
 */
#include "ModelPreparation/ModelPreparation.h"

namespace ModelPreparation {

std::function<Reports()> meteredReports(std::shared_ptr<DownloadMeter> meter, Scheduler *scheduler,
                                        std::shared_ptr<const ProgressQueue> progress)
{
    return [meter, scheduler, progress]() -> Reports {
        // Read once when the attempt starts, so every report carries the number of the attempt
        // that produced it.
        const int attempt = progress->attempt();
        return [meter, scheduler, progress, attempt](const EngineDownloadProgress &report) {
            progress->post(attempt, meter->sample(report, scheduler->now()));
        };
    };
}

std::function<void(int, const std::exception &)> loggedRetries(std::shared_ptr<DownloadMeter> meter,
                                                               std::function<void(int, const QString &)> log,
                                                               std::shared_ptr<ProgressQueue> progress)
{
    return [meter, log, progress](int attempt, const std::exception &error) {
        const QString reason = QString::fromUtf8(error.what());
        // attempt - 1 is the attempt that failed, so this wait matches the one withDownloadRetries
        // sleeps. After attempt 1 fails, `attempt` is 2 and the wait is 2 s.
        const ModelDownloadProgress waiting = meter->retrying(attempt, downloadRetryWait(attempt - 1), reason);
        // Shown at once: the failed attempt's reports still on their way
        // are dropped, so none replaces the wait.
        progress->retry(waiting);
        log(attempt, reason);
    };
}

} // namespace ModelPreparation
