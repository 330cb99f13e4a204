#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>

// What a speech engine reports while it makes a model available: the
// fraction done and its unit counts (files), and the size of the whole
// download once the source has said it (0 until then).
struct EngineDownloadProgress {
    double fractionCompleted = 0;
    qint64 completedUnitCount = 0;
    qint64 totalUnitCount = 0;
    qint64 totalBytes = 0;

    using Handler = std::function<void(const EngineDownloadProgress &)>;
    // `progress` (which may be empty) after keeping the download's size in
    // `listed` once the source has said it.
    static Handler keepingTotal(std::atomic<qint64> &listed, Handler progress)
    {
        return [&listed, progress = std::move(progress)](const EngineDownloadProgress &report) {
            if (report.totalBytes > 0)
                listed = report.totalBytes;
            if (progress)
                progress(report);
        };
    }
};
