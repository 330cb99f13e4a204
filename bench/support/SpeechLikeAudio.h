#pragma once

#include <vector>

// Voiced 16 kHz audio throughout, as the silence trimming leaves an
// utterance: a 180 Hz tone whose level swings three times a second.
std::vector<float> speechLikeAudio(double seconds);
