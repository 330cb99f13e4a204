#pragma once

#include "ModelPreparation/ModelDownloadProgress.h"
#include "Platform/EngineDownloadProgress.h"
#include "Platform/MeteredFiles.h"

#include <QString>
#include <QStringList>

#include <functional>

// What differs between the models one preparation makes ready. `Fetched` is
// what a download gives (the model's folder, or a runtime's model that
// loads as it downloads), `Loaded` what the engine then works with.
template <typename Fetched, typename Loaded> struct ModelPreparationSteps {
    using ProgressHandler = std::function<void(const EngineDownloadProgress &)>;

    // Created before anything else.
    QString modelsFolder;
    // Measured for the progress shown: this model's files and no other
    // model's (they may not exist yet).
    QList<MeteredFiles> meteredFiles;
    // Blocking, on a pool thread, retried; reports on that thread.
    std::function<Fetched(const ProgressHandler &)> download;
    // Blocking, on a pool thread, once the download is done. Left empty
    // when the download gives what the engine works with.
    std::function<Loaded(const Fetched &)> load;
    // The log line of a failed attempt, before attempt `attempt` starts.
    std::function<void(int attempt, const QString &reason)> logRetry;
    // The log lines of the outcome: the model is ready, or why it is not.
    std::function<void()> logReady;
    std::function<void(const QString &reason)> logFailure;
    // Receives every progress value on the main thread.
    std::function<void(const ModelDownloadProgress &)> publish;
};
