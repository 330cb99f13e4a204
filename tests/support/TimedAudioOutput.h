#pragma once

#include "Platform/AudioOutput.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <vector>

// An audio output that plays each clip for as long as it lasts, in real
// time, and keeps when each began and ended. Main thread.
class TimedAudioOutput final : public AudioOutput {
public:
    using Clock = std::chrono::steady_clock;
    struct Played {
        Clock::time_point began;
        Clock::time_point ended;
    };

    TimedAudioOutput() { m_timer.setSingleShot(true); }

    void play(AudioClip clip, Finished finished) override
    {
        stop();
        played.push_back({Clock::now(), {}});
        m_finished = std::move(finished);
        QObject::connect(
            &m_timer, &QTimer::timeout, &m_timer, [this] { end(); }, Qt::SingleShotConnection);
        m_timer.start(int(clip.seconds() * 1000));
    }
    void stop() override
    {
        m_timer.stop();
        m_timer.disconnect();
        end();
    }
    bool isPlaying() const { return bool(m_finished); }

    // The longest silence between two clips that followed each other.
    double longestGapSeconds(size_t from, size_t to) const
    {
        double longest = 0;
        for (size_t i = from + 1; i < to && i < played.size(); ++i)
            longest = std::max(longest, std::chrono::duration<double>(played[i].began - played[i - 1].ended).count());
        return longest;
    }

    std::vector<Played> played;

private:
    void end()
    {
        if (Finished finished = std::exchange(m_finished, nullptr)) {
            played.back().ended = Clock::now();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [finished] { finished(std::nullopt); }, Qt::QueuedConnection);
        }
    }

    QTimer m_timer;
    Finished m_finished;
};
