#include "ModelPreparation/ModelPreparation.h"

namespace ModelPreparation {

Reports meteredReports(std::shared_ptr<DownloadMeter> meter, Scheduler *scheduler,
                       std::shared_ptr<const ProgressQueue> progress)
{
    return [meter, scheduler, progress](const EngineDownloadProgress &report) {
        progress->post(meter->sample(report, scheduler->now()));
    };
}

std::function<void(int, const std::exception &)> loggedRetries(std::shared_ptr<DownloadMeter> meter,
                                                               std::function<void(int, const QString &)> log,
                                                               std::shared_ptr<const ProgressQueue> progress)
{
    return [meter, log, progress](int attempt, const std::exception &error) {
        const QString reason = QString::fromUtf8(error.what());
        const ModelDownloadProgress waiting = meter->retrying(attempt, downloadRetryWait(attempt - 1), reason);
        log(attempt, reason);
        // Queued behind the failed attempt's own reports.
        progress->post(waiting);
    };
}

} // namespace ModelPreparation
