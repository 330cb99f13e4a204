/*
 * Stands in for an audio device. A test installs a tap, starts the input, then pushes sample
 * buffers. Each buffer reaches the tap on a new thread that is joined before returning, so
 * delivery still finishes before the caller goes on.
 */
#include "support/FakeAudioInput.h"

#include <QFile>

#include <cstring>
#include <thread>

void FakeAudioInput::installTap(int frameCount, Format, Tap tap)
{
    // The tap's format is ignored. Buffers always carry the sample rate held in format.
    m_frameCount = frameCount;
    m_tap = std::move(tap);
}

void FakeAudioInput::removeTap()
{
    m_tap = nullptr;
}

std::optional<QString> FakeAudioInput::start()
{
    ++m_startCount;
    if (startError)
        return startError;
    m_running = true;
    return std::nullopt;
}

void FakeAudioInput::stop()
{
    m_running = false;
}

void FakeAudioInput::deliverOffThread(const AudioBuffer &buffer)
{
    // Buffers are dropped without notice while stopped or with no tap.
    if (!m_running || !m_tap)
        return;
    // The lambda refers to buffer by reference. join() keeps the caller waiting until the tap has
    // returned.
    std::thread audioThread([&] { m_tap(buffer); });
    audioThread.join();
}

void FakeAudioInput::deliver(const QList<QList<float>> &channels)
{
    AudioBuffer buffer;
    buffer.sampleRate = format.sampleRate;
    for (const auto &channel : channels)
        buffer.channels.emplace_back(channel.begin(), channel.end());
    deliverOffThread(buffer);
}

void FakeAudioInput::deliverEmpty(bool withChannels)
{
    AudioBuffer buffer;
    buffer.sampleRate = format.sampleRate;
    if (withChannels)
        buffer.channels.assign(qMax(1, format.channelCount), std::vector<float>());
    deliverOffThread(buffer);
}

void FakeAudioInput::play(const QList<float> &mono, const std::function<void()> &afterEachBuffer)
{
    // Only whole buffers are sent. With 2048 frames and 5000 samples, chunks start at 0 and 2048,
    // and the 904 samples left over are never delivered.
    for (qsizetype at = 0; at + m_frameCount <= mono.size(); at += m_frameCount) {
        const QList<float> chunk = mono.mid(at, m_frameCount);
        deliver(QList<QList<float>>(qMax(1, format.channelCount), chunk));
        if (afterEachBuffer)
            afterEachBuffer();
    }
}

QList<float> FakeAudioInput::readRaw16(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // An odd trailing byte is dropped by the division.
    QList<float> samples(bytes.size() / 2);
    for (qsizetype i = 0; i < samples.size(); ++i) {
        qint16 value;
        std::memcpy(&value, bytes.constData() + 2 * i, 2);
        // Dividing by 32768 maps -32768 to -1 and 32767 to just under 1.
        samples[i] = float(value) / 32768.0f;
    }
    return samples;
}
