#include "Speech/BargeInDetector.h"

#include <algorithm>
#include <limits>

// Built without floating-point contraction (see CMakeLists.txt): the baseline
// update is two float products and their sum, never a fused multiply-add.

float BargeInDetector::floor() const
{
    const float scaled = baseline * ratio;
    return std::max(minimumLevel, scaled);
}

void BargeInDetector::reset()
{
    baseline = 0.0f;
    score = 0;
}

bool BargeInDetector::noteLevelDuringPlayback(float level)
{
    if (baseline <= 0.0f) {
        // The first buffer after a reset only measures the leak.
        const float smallest = std::numeric_limits<float>::denorm_min();
        baseline = level > smallest ? level : smallest;
        return false;
    }

    if (level > floor()) {
        ++score;
    } else {
        score = std::max(score - 1, 0);
        // Learn the leak only while nothing speech-like is pending, so the
        // user's own voice does not raise the floor.
        if (score == 0) {
            const float fresh = level * 0.08f;
            const float kept = baseline * 0.92f;
            baseline = fresh + kept;
        }
    }

    if (score < triggerScore)
        return false;
    score = 0;
    return true;
}
