#pragma once

#include <QMutex>

#include <vector>

// The audio of the utterance in progress: 16 kHz mono samples, oldest first,
// shared between the audio thread (append) and the main thread (take). It
// keeps at most `capacity` samples, the newest ones, in a ring that never
// grows past that.
class SampleBuffer {
public:
    SampleBuffer(double maxSeconds, double sampleRate);

    qsizetype capacity() const { return m_capacity; }
    double sampleRate() const { return m_sampleRate; }

    void append(const float *samples, qsizetype count);
    void append(const std::vector<float> &samples) { append(samples.data(), qsizetype(samples.size())); }

    // Every buffered sample, oldest first; the buffer is then empty and keeps
    // its storage for the next utterance.
    std::vector<float> take();

    // Lets go of all but the newest `count` samples. Unlike a full ring's
    // overwrite, this is a choice and is not counted as dropped.
    void keepNewest(qsizetype count);

    qsizetype count() const;
    // Samples the full ring has let go since it was made, oldest first.
    qsizetype dropped() const;
    // Seconds of buffered audio.
    double bufferedSeconds() const;

private:
    mutable QMutex m_lock;
    const qsizetype m_capacity;
    const double m_sampleRate;
    std::vector<float> m_ring; // grows up to m_capacity, then wraps
    qsizetype m_start = 0; // index of the oldest sample
    qsizetype m_count = 0;
    qsizetype m_dropped = 0;
};
