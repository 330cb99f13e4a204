#pragma once

#include <QtGlobal>

#include <vector>

// A block of 32-bit float audio as an input delivers it: one list of
// samples per channel (not interleaved), all of the same length, on a full
// scale of 1.0.
struct AudioBuffer {
    double sampleRate = 0;
    std::vector<std::vector<float>> channels;

    int channelCount() const { return int(channels.size()); }
    qsizetype frameCount() const { return channels.empty() ? 0 : qsizetype(channels.front().size()); }
};
