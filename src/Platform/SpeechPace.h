#pragma once

// How fast a voice computed its last reading on this computer.
struct SpeechPace {
    // Seconds of computing per second of speech: above 1, slower than it speaks.
    double realTimeFactor = 0;
    // From the request to the first sound.
    double firstSoundSeconds = 0;
};
