#pragma once

#include "Platform/AudioBuffer.h"

#include <QByteArray>

#include <functional>

// Cuts a stream of interleaved samples, arriving in pieces of any size, into
// buffers of exactly `frameCount` frames with one channel per array, the
// shape the input's tap hands on. Samples of an unfinished buffer wait for
// the next piece.
class AudioFrameChunker {
public:
    enum class SampleType { float32, int16 };
    using Sink = std::function<void(const AudioBuffer &)>;

    AudioFrameChunker(int frameCount, double sampleRate, int channelCount, SampleType type);

    // Feeds raw bytes; calls `sink` once per completed buffer.
    void write(const char *data, qsizetype size, const Sink &sink);
    // Drops what is waiting (a partial frame or buffer).
    void reset();

    int frameCount() const { return m_frameCount; }
    int channelCount() const { return m_channelCount; }

private:
    void appendFrame(const char *frame);

    int m_frameCount;
    double m_sampleRate;
    int m_channelCount;
    SampleType m_type;
    int m_bytesPerFrame;
    QByteArray m_partialFrame;
    AudioBuffer m_buffer;
    int m_filled = 0;
};
