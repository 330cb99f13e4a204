#include "Speech/SampleBuffer.h"

#include <QMutexLocker>

#include <algorithm>

SampleBuffer::SampleBuffer(double maxSeconds, double sampleRate)
    : m_capacity(qsizetype(maxSeconds * sampleRate))
    , m_sampleRate(sampleRate)
{
}

void SampleBuffer::append(const float *samples, qsizetype count)
{
    if (count <= 0 || m_capacity <= 0)
        return;
    QMutexLocker locker(&m_lock);
    // Only the newest `capacity` samples of this call can survive.
    if (count > m_capacity) {
        m_dropped += count - m_capacity;
        samples += count - m_capacity;
        count = m_capacity;
    }
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype size = qsizetype(m_ring.size());
        if (m_count < size) {
            // Storage kept from an earlier utterance.
            m_ring[size_t((m_start + m_count) % size)] = samples[i];
            ++m_count;
        } else if (size < m_capacity) {
            // Not yet wrapped, so the oldest sample is at index 0.
            m_ring.push_back(samples[i]);
            ++m_count;
        } else {
            // Full: the newest overwrites the oldest.
            m_ring[size_t(m_start)] = samples[i];
            m_start = (m_start + 1) % size;
            ++m_dropped;
        }
    }
}

std::vector<float> SampleBuffer::take()
{
    QMutexLocker locker(&m_lock);
    std::vector<float> result;
    result.reserve(size_t(m_count));
    const qsizetype size = qsizetype(m_ring.size());
    for (qsizetype i = 0; i < m_count; ++i)
        result.push_back(m_ring[size_t((m_start + i) % size)]);
    m_start = 0;
    m_count = 0;
    return result;
}

void SampleBuffer::keepNewest(qsizetype count)
{
    QMutexLocker locker(&m_lock);
    if (count < 0 || m_count <= count)
        return;
    const qsizetype size = qsizetype(m_ring.size());
    if (size < m_capacity) {
        // Still growing, which needs the oldest sample at index 0 (it is, so
        // the samples are in order from there): the kept ones move to the front.
        std::copy(m_ring.begin() + (m_count - count), m_ring.begin() + m_count, m_ring.begin());
    } else {
        m_start = (m_start + (m_count - count)) % size;
    }
    m_count = count;
}

qsizetype SampleBuffer::count() const
{
    QMutexLocker locker(&m_lock);
    return m_count;
}

qsizetype SampleBuffer::dropped() const
{
    QMutexLocker locker(&m_lock);
    return m_dropped;
}

double SampleBuffer::bufferedSeconds() const
{
    QMutexLocker locker(&m_lock);
    return double(m_count) / m_sampleRate;
}
