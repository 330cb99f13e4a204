#pragma once

#include <QtGlobal>

// What a speech engine reports while it makes a model available: the
// fraction done and its unit counts (files).
struct EngineDownloadProgress {
    double fractionCompleted = 0;
    qint64 completedUnitCount = 0;
    qint64 totalUnitCount = 0;
};
