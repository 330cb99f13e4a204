#pragma once

#include "Platform/AudioBuffer.h"

#include <optional>

typedef struct SRC_STATE_tag SRC_STATE;

// Converts audio of any rate and channel count to mono at one target rate.
// The filter state carries over from one buffer to the next, so a stream cut
// into buffers converts like one long buffer; it restarts when the input
// rate changes. Not thread-safe: one stream, one caller at a time.
class Resampler {
public:
    explicit Resampler(double targetRate = 16000);
    ~Resampler();
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;

    double targetRate() const { return m_targetRate; }

    // A mono buffer at the target rate (possibly with no frames while the
    // filter fills), or nothing when the input cannot be converted.
    std::optional<AudioBuffer> convert(const AudioBuffer &input);

private:
    double m_targetRate;
    double m_inputRate = 0;
    SRC_STATE *m_state = nullptr;
};
