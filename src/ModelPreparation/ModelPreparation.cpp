#include "ModelPreparation/ModelPreparation.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace ModelPreparation {

namespace {

void publishQueued(const std::function<void(const ModelDownloadProgress &)> &publish,
                   const ModelDownloadProgress &progress)
{
    if (!publish)
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [publish, progress] { publish(progress); }, Qt::QueuedConnection);
}

} // namespace

Reports meteredReports(std::shared_ptr<DownloadMeter> meter, Scheduler *scheduler,
                       std::function<void(const ModelDownloadProgress &)> publish)
{
    return [meter, scheduler, publish](const EngineDownloadProgress &progress) {
        publishQueued(publish, meter->sample(progress, scheduler->now()));
    };
}

std::function<void(int, const std::exception &)>
loggedRetries(std::shared_ptr<DownloadMeter> meter, std::function<void(int, const QString &)> log,
              std::function<void(const ModelDownloadProgress &)> publish)
{
    return [meter, log, publish](int attempt, const std::exception &error) {
        const QString reason = QString::fromUtf8(error.what());
        const ModelDownloadProgress waiting = meter->retrying(attempt, downloadRetryWait(attempt - 1), reason);
        log(attempt, reason);
        // Queued behind the failed attempt's own reports.
        publishQueued(publish, waiting);
    };
}

} // namespace ModelPreparation
