#pragma once

#include "Platform/AudioClip.h"
#include "Platform/AudioOutput.h"

#include <coroutine>
#include <optional>

// Awaits one clip played through an AudioOutput: resumes when it ended, was
// stopped (nothing) or could not be played (the reason). Main thread.
class PlaybackAwaiter {
public:
    PlaybackAwaiter(AudioOutput &output, AudioClip clip)
        : m_output(output)
        , m_clip(std::move(clip))
    {
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_output.play(std::move(m_clip), [this, handle](std::optional<QString> error) {
            m_error = std::move(error);
            handle.resume();
        });
    }
    std::optional<QString> await_resume() { return std::move(m_error); }

private:
    AudioOutput &m_output;
    AudioClip m_clip;
    std::optional<QString> m_error;
};
