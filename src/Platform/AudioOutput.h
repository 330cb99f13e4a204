#pragma once

#include "Platform/AudioClip.h"

#include <QString>

#include <functional>
#include <optional>

// The system's default audio output. Main thread only.
class AudioOutput {
public:
    // Called once per play(), always through the event loop (never from
    // inside play() or stop()): nothing when the clip played to its end or
    // was stopped, else the reason it could not be played.
    using Finished = std::function<void(std::optional<QString> error)>;

    virtual ~AudioOutput() = default;

    // Plays `clip`, stopping whatever was playing.
    virtual void play(AudioClip clip, Finished finished) = 0;
    // Stops at once, without waiting for buffered audio to drain.
    virtual void stop() = 0;
};
