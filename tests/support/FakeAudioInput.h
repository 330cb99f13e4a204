#pragma once

#include "Platform/AudioInput.h"

#include <QList>
#include <QString>

#include <functional>

// An audio input for tests: reports the format it is given, and plays
// samples into the installed tap in buffers of the tap's size, each one
// delivered from another thread as a real input does.
class FakeAudioInput final : public AudioInput {
public:
    Format format{16000, 1};
    // When set, start() fails with this text.
    std::optional<QString> startError;

    Format inputFormat() const override { return format; }
    void installTap(int frameCount, Format tapFormat, Tap tap) override;
    void removeTap() override;
    std::optional<QString> start() override;
    void stop() override;
    bool isRunning() const override { return m_running; }

    bool hasTap() const { return bool(m_tap); }
    int tapFrameCount() const { return m_frameCount; }
    int startCount() const { return m_startCount; }

    // Plays mono samples (copied to every channel of the format) in
    // tap-sized buffers; a last partial buffer is dropped, as a device
    // that stops does. `afterEachBuffer` runs on the calling thread after
    // every buffer, for example to move virtual time by its duration.
    // Buffers only reach a tap while the input runs.
    void play(const QList<float> &mono, const std::function<void()> &afterEachBuffer = {});
    // Delivers one buffer with the given channels (equal lengths).
    void deliver(const QList<QList<float>> &channels);
    // Delivers a buffer with no frames: with empty channels, or with none.
    void deliverEmpty(bool withChannels);

    // Seconds one tap buffer lasts in the current format.
    double bufferSeconds() const { return m_frameCount / format.sampleRate; }

    // 16-bit little-endian mono samples from a raw file, scaled to [-1, 1).
    static QList<float> readRaw16(const QString &path);

private:
    void deliverOffThread(const AudioBuffer &buffer);

    Tap m_tap;
    int m_frameCount = 2048;
    bool m_running = false;
    int m_startCount = 0;
};
