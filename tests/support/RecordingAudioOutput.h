#pragma once

#include "Platform/AudioOutput.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <vector>

// An audio output that keeps every clip instead of playing it. A clip
// "plays" until the test calls endPlayback(), or ends at once when
// `endsAtOnce` is set; stop() ends it too. Main thread.
class RecordingAudioOutput final : public AudioOutput {
public:
    void play(AudioClip clip, Finished finished) override
    {
        stop();
        clips.push_back(std::move(clip));
        m_finished = std::move(finished);
        if (endsAtOnce)
            endPlayback();
    }
    void stop() override
    {
        ++stops;
        endPlayback();
    }

    // Ends the clip in progress, with `error` when given.
    void endPlayback(std::optional<QString> error = std::nullopt)
    {
        if (Finished finished = std::exchange(m_finished, nullptr)) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [finished, error] { finished(error); }, Qt::QueuedConnection);
        }
    }
    bool isPlaying() const { return bool(m_finished); }

    bool endsAtOnce = true;
    std::vector<AudioClip> clips;
    int stops = 0;

private:
    Finished m_finished;
};
