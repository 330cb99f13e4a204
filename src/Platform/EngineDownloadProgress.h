#pragma once

#include <QtGlobal>

// What a speech engine reports while it makes a model available: the
// fraction done and its unit counts (files), and the size of the whole
// download once the source has said it (0 until then).
struct EngineDownloadProgress {
    double fractionCompleted = 0;
    qint64 completedUnitCount = 0;
    qint64 totalUnitCount = 0;
    qint64 totalBytes = 0;
};
