/*
 * Synthesizes a modulated tone at 16 kHz for benchmarks.
 */
#include "support/SpeechLikeAudio.h"

#include <cmath>
#include <cstddef>

std::vector<float> speechLikeAudio(double seconds)
{
    std::vector<float> samples(size_t(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / 16000;
        // The envelope runs from 0.2 to 1.0, so samples stay within ±0.2.
        samples[i] = float(0.2 * std::sin(2 * M_PI * 180 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)));
    }
    return samples;
}
