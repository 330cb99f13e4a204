#pragma once

#include "Core/Instant.h"
#include "ModelPreparation/ModelDownloadProgress.h"
#include "Platform/EngineDownloadProgress.h"
#include "Platform/MeteredFiles.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <optional>

// Turns an engine's progress reports into ModelDownloadProgress values for
// one preparation of one model: measures that model's files alone at most
// once a second and smooths the download rate. Callable from any thread.
class DownloadMeter {
public:
    explicit DownloadMeter(QList<MeteredFiles> files);
    explicit DownloadMeter(const QString &folder)
        : DownloadMeter(QList<MeteredFiles>{{folder, {}}})
    {
    }

    ModelDownloadProgress sample(const EngineDownloadProgress &progress, Instant now);
    // Before attempt `attempt` starts: the rate is unknown again.
    void noteRetry(int attempt);
    // noteRetry, and the progress to show while waiting `wait` seconds
    // before that attempt: the last sample's, with the wait and its reason.
    ModelDownloadProgress retrying(int attempt, double wait, const QString &reason);

    // Bytes allocated by the files below `folder`, hidden items and
    // everything inside hidden folders left out; 0 when it cannot be read.
    static qint64 directorySize(const QString &folder);
    // The same of the files `files` holds below its folder.
    static qint64 sizeOf(const MeteredFiles &files);

    static constexpr double smoothing = 0.3;
    static constexpr double minimumInterval = 1.0;

private:
    const QList<MeteredFiles> m_files;
    QMutex m_lock;
    qint64 m_lastBytes = 0;
    std::optional<Instant> m_lastAt;
    double m_rate = 0;
    int m_attempt = 1;
    std::optional<qint64> m_baselineBytes;
    ModelDownloadProgress m_last;
};
