#pragma once

// Tells the user's voice from the playback that leaks into the microphone
// while a response is spoken. The capture feeds it the level of every
// microphone buffer while muted for playback; on a trigger the capture logs,
// restarts its silence count and reports speech over playback.
// All arithmetic is 32-bit float, as the thresholds were tuned that way.
struct BargeInDetector {
    float minimumLevel = 0.012f;
    float ratio = 2.0f;
    int triggerScore = 6;
    float baseline = 0.0f; // 0 or less: not measured since the last reset
    int score = 0;

    // The level a buffer must exceed to count as speech.
    float floor() const;

    // Back to unmeasured; the tuning fields stay.
    void reset();

    // Takes one buffer's level; true when the user is talking over playback.
    bool noteLevelDuringPlayback(float level);

    bool operator==(const BargeInDetector &) const = default;
};
