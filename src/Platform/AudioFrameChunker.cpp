/*
 * Turns interleaved float32 or int16 bytes into fixed-size buffers of floats, one per channel.
 * write() first completes any frame left over from the previous call, converts each whole frame
 * through appendFrame(), and hands every full buffer to the sink. A trailing partial frame is kept
 * for the next call. One AudioBuffer is reused, so its contents are overwritten once the sink
 * returns.
 */
#include "Platform/AudioFrameChunker.h"

#include <cstring>

AudioFrameChunker::AudioFrameChunker(int frameCount, double sampleRate, int channelCount, SampleType type)
    : m_frameCount(qMax(1, frameCount))
    , m_sampleRate(sampleRate)
    , m_channelCount(qMax(1, channelCount))
    , m_type(type)
    , m_bytesPerFrame(m_channelCount * (type == SampleType::float32 ? 4 : 2))
{
    m_buffer.sampleRate = m_sampleRate;
    m_buffer.channels.assign(m_channelCount, std::vector<float>(m_frameCount));
}

void AudioFrameChunker::reset()
{
    m_partialFrame.clear();
    m_filled = 0;
}

void AudioFrameChunker::appendFrame(const char *frame)
{
    for (int c = 0; c < m_channelCount; ++c) {
        float value;
        if (m_type == SampleType::float32) {
            std::memcpy(&value, frame + c * 4, 4);
        } else {
            qint16 raw;
            std::memcpy(&raw, frame + c * 2, 2);
            // Scales to the 1.0 full scale: -32768 becomes -1.0, and 32767 comes out just under
            // 1.0.
            value = float(raw) / 32768.0f;
        }
        m_buffer.channels[c][m_filled] = value;
    }
    ++m_filled;
}

void AudioFrameChunker::write(const char *data, qsizetype size, const Sink &sink)
{
    auto flushIfFull = [&] {
        if (m_filled < m_frameCount)
            return;
        sink(m_buffer);
        m_filled = 0;
    };

    // A frame split across two writes is completed first.
    if (!m_partialFrame.isEmpty()) {
        const qsizetype missing = m_bytesPerFrame - m_partialFrame.size();
        const qsizetype taken = qMin(missing, size);
        m_partialFrame.append(data, taken);
        data += taken;
        size -= taken;
        if (m_partialFrame.size() < m_bytesPerFrame)
            return;
        appendFrame(m_partialFrame.constData());
        m_partialFrame.clear();
        flushIfFull();
    }
    while (size >= m_bytesPerFrame) {
        appendFrame(data);
        data += m_bytesPerFrame;
        size -= m_bytesPerFrame;
        flushIfFull();
    }
    if (size > 0)
        m_partialFrame.append(data, size);
}
