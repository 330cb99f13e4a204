#pragma once

#include "Platform/AudioBuffer.h"

#include <QString>

#include <functional>
#include <optional>

// The system's default audio input. The tap runs on the input's own thread,
// never on the main thread; everything else is called on the main thread.
class AudioInput {
public:
    struct Format {
        double sampleRate = 0;
        int channelCount = 0;
    };
    using Tap = std::function<void(const AudioBuffer &)>;

    virtual ~AudioInput() = default;

    // The default input's own format; a zero rate and no channels when
    // there is no input device.
    virtual Format inputFormat() const = 0;
    // Replaces any installed tap. Buffers of `frameCount` frames in `format`
    // reach it while the input runs.
    virtual void installTap(int frameCount, Format format, Tap tap) = 0;
    // Once this returns the tap is not running and will not be called again.
    virtual void removeTap() = 0;
    // Starts delivering; the error text when the input cannot start.
    virtual std::optional<QString> start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};
