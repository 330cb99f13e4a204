#pragma once

#include "Platform/AudioFrameChunker.h"
#include "Platform/AudioInput.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <memory>

class QAudioSource;
class QIODevice;

// AudioInput on Qt Multimedia's QAudioSource. The source lives on a thread
// of its own, so the tap never waits for the main thread; the main thread
// talks to it with blocking calls that return once the change is made.
class QtAudioInput final : public AudioInput {
public:
    QtAudioInput();
    ~QtAudioInput() override;

    Format inputFormat() const override;
    void installTap(int frameCount, Format format, Tap tap) override;
    void removeTap() override;
    std::optional<QString> start() override;
    void stop() override;
    bool isRunning() const override;

    // Called on the audio thread with what the source read.
    void deliver(const char *data, qsizetype size);

private:
    void stopOnAudioThread();

    QThread m_thread;
    QObject *m_audioThreadContext = nullptr; // lives on m_thread
    QAudioSource *m_source = nullptr; // created, used and deleted on m_thread
    QIODevice *m_sink = nullptr; // likewise

    QMutex m_tapMutex; // guards the tap and the chunker
    Tap m_tap;
    std::unique_ptr<AudioFrameChunker> m_chunker;
    int m_frameCount = 2048;
    Format m_tapFormat;

    std::atomic<bool> m_running = false;
};
