/*
 * Feeds test audio into the named pipe that the environment names. open() takes a lock file beside
 * the pipe, drains stale bytes, then opens the pipe for unbuffered writing. write() sends raw
 * 16-bit samples, and recording() loads sample files from a fixed test data folder.
 */
#include "support/TestAudioPipe.h"

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

QList<qint16> TestAudioPipe::recording(const QString &name)
{
    QFile file(QStringLiteral("/usr/share/pocketsphinx/test/data/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // Bytes are taken as native-order 16-bit samples; an odd trailing byte is dropped.
    QList<qint16> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.constData(), size_t(samples.size()) * 2);
    return samples;
}

bool TestAudioPipe::isAvailable()
{
    return !qEnvironmentVariable("PONDERLY_TEST_AUDIO_PIPE").isEmpty();
}

std::unique_ptr<TestAudioPipe> TestAudioPipe::open()
{
    const QString path = qEnvironmentVariable("PONDERLY_TEST_AUDIO_PIPE");
    if (path.isEmpty() || !QFile::exists(path))
        return nullptr;
    std::unique_ptr<TestAudioPipe> pipe(new TestAudioPipe(path));
    // A stale time of 0 keeps an old lock from being taken over by age, so a long run keeps its
    // hold; tryLock waits up to 280 seconds.
    pipe->m_lock.setStaleLockTime(0);
    if (!pipe->m_lock.tryLock(280000))
        return nullptr;
    // Drained before opening for writing, so the next recorder does not hear the previous holder's
    // samples.
    discardLeftOverAudio(path);
    if (!pipe->m_pipe.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return nullptr;
    return pipe;
}

// The audio server reads the pipe only while something records: what the
// last holder wrote after its recorder stopped is still in it, and the next
// recorder would hear that first.
void TestAudioPipe::discardLeftOverAudio(const QString &path)
{
    // Non-blocking, so the open and the reads return at once instead of waiting for a writer or
    // for data.
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0)
        return;
    char scratch[4096];
    // Stops once the pipe is empty or closed, when read returns -1 or 0.
    while (::read(reader, scratch, sizeof scratch) > 0) {}
    ::close(reader);
}

TestAudioPipe::TestAudioPipe(const QString &path)
    : m_lock(path + QStringLiteral(".lock"))
    , m_pipe(path)
{
}

bool TestAudioPipe::write(const QList<qint16> &samples)
{
    const qint64 bytes = samples.size() * qint64(sizeof(qint16));
    // A short write counts as a refusal.
    return m_pipe.write(reinterpret_cast<const char *>(samples.constData()), bytes) == bytes;
}
