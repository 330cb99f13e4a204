#pragma once

#include <QtGlobal>

#include <vector>

// Synthesized speech ready to play: mono 16-bit samples.
struct AudioClip {
    int sampleRate = 0;
    std::vector<qint16> samples;

    double seconds() const { return sampleRate > 0 ? double(samples.size()) / sampleRate : 0; }
};
