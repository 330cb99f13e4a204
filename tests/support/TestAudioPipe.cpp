#include "support/TestAudioPipe.h"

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
    pipe->m_lock.setStaleLockTime(0);
    if (!pipe->m_lock.tryLock(120000) || !pipe->m_pipe.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return nullptr;
    return pipe;
}

TestAudioPipe::TestAudioPipe(const QString &path) : m_lock(path + QStringLiteral(".lock")), m_pipe(path) {}

bool TestAudioPipe::write(const QList<qint16> &samples)
{
    const qint64 bytes = samples.size() * qint64(sizeof(qint16));
    return m_pipe.write(reinterpret_cast<const char *>(samples.constData()), bytes) == bytes;
}
