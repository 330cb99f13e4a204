#pragma once

#include <QFile>
#include <QList>
#include <QLockFile>

#include <memory>

// The microphone of the test audio server: a FIFO behind PulseAudio's pipe
// source (16 kHz mono s16le), started by scripts/with-test-services. Only
// one test at a time may speak into it; holding this object holds the lock.
class TestAudioPipe {
public:
    static constexpr int sampleRate = 16000;

    // A 16 kHz mono recording of pocketsphinx-testdata ("goforward.raw");
    // empty when it cannot be read.
    static QList<qint16> recording(const QString &name);

    // Whether the test audio server runs (its pipe is named in the environment).
    static bool isAvailable();
    // Waits for the lock (a whole end-to-end run, under load), empties the
    // pipe of what earlier holders left in it and opens it; null when that
    // failed.
    static std::unique_ptr<TestAudioPipe> open();

    // Writes 16-bit samples; false when the pipe refused them.
    bool write(const QList<qint16> &samples);
    // The pipe's file descriptor, to poll before writing.
    int handle() const { return m_pipe.handle(); }

private:
    explicit TestAudioPipe(const QString &path);
    static void discardLeftOverAudio(const QString &path);

    QLockFile m_lock;
    QFile m_pipe;
};
