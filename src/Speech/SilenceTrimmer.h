#pragma once

#include <cstddef>
#include <vector>

// Cuts the silence around the speech in an utterance's 16 kHz samples. The
// recognizer's buffer holds the silence before an utterance (up to the
// capture's lead-in) and after it, and Whisper makes up words for silence. Speech is what the capture itself
// counts as voice: a level (root mean square) above its voice threshold,
// judged here on windows shorter than the capture's buffers, so no window
// the capture heard as voice is missed. A short margin stays on each side
// for the quiet start and end of a word.
class SilenceTrimmer {
public:
    static constexpr size_t windowSamples = 640; // 40 ms
    static constexpr size_t preRollSamples = 4800; // 0.3 s
    static constexpr size_t postRollSamples = 8000; // 0.5 s

    // The samples from the pre-roll before the first voiced window to the
    // post-roll after the last one; nothing when no window is voiced.
    static std::vector<float> trimmed(const std::vector<float> &samples);
};
