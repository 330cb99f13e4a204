/*
 * Finds the first and last window whose level passes the capture's voice threshold. It returns the
 * samples between them, widened by the pre-roll and post-roll and clamped to the input.
 */
#include "Speech/SilenceTrimmer.h"

#include "Speech/SpeechCapture.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// The capture's level: sum of squares in 32-bit float, in order, over the
// count, square root.
float level(const float *samples, size_t count)
{
    float sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += samples[i] * samples[i];
    // No window is empty here: the loop passes only counts of at least one.
    return std::sqrt(sum / float(count));
}

} // namespace

std::vector<float> SilenceTrimmer::trimmed(const std::vector<float> &samples)
{
    std::optional<size_t> firstVoiced;
    size_t endOfVoice = 0;
    for (size_t at = 0; at < samples.size(); at += windowSamples) {
        const size_t count = std::min(windowSamples, samples.size() - at);
        if (level(samples.data() + at, count) > SpeechCapture::voiceThreshold) {
            if (!firstVoiced)
                firstVoiced = at;
            endOfVoice = at + count;
        }
    }
    if (!firstVoiced)
        return {};
    // Example: a first voiced window at sample 3200 lies within the 4800-sample pre-roll, so the
    // cut starts at 0 instead of going below it.
    const size_t begin = *firstVoiced > preRollSamples ? *firstVoiced - preRollSamples : 0;
    const size_t end = std::min(samples.size(), endOfVoice + postRollSamples);
    return std::vector<float>(samples.begin() + std::ptrdiff_t(begin), samples.begin() + std::ptrdiff_t(end));
}
