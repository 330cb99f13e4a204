/*
 * Tests audio capture in two parts. AudioFrameChunker takes interleaved int16 or float32 bytes in
 * arbitrary pieces and emits whole, deinterleaved float buffers of a fixed frame count.
 * QtAudioInput is run against a PulseAudio pipe source that is fed through TestAudioPipe. Each
 * server test installs a tap, starts the input and writes a known signal into the pipe. It then
 * polls under a mutex until the signal has been heard, removes the tap before stopping, and
 * compares the samples exactly.
 */
#include "Platform/AudioFrameChunker.h"
#include "Platform/QtAudio/QtAudioInput.h"
#include "support/TestAudioPipe.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

namespace {

struct Received {
    QList<qsizetype> frameCounts;
    QList<QList<float>> channels; // every buffer's samples, per channel
};

// Feeds the bytes to the chunker in the given piece sizes, in order, and collects every buffer
// each write emits. The pieces must not add up to more than bytes.size().
Received chunk(AudioFrameChunker &chunker, const QByteArray &bytes, const QList<qsizetype> &pieces)
{
    Received received;
    received.channels.resize(chunker.channelCount());
    qsizetype at = 0;
    for (qsizetype piece : pieces) {
        chunker.write(bytes.constData() + at, piece, [&](const AudioBuffer &buffer) {
            received.frameCounts << buffer.frameCount();
            for (int c = 0; c < buffer.channelCount(); ++c)
                for (float sample : buffer.channels[c])
                    received.channels[c] << sample;
        });
        at += piece;
    }
    return received;
}

QByteArray int16Bytes(const QList<qint16> &values)
{
    // The int16 values' storage is copied as raw bytes, two per value, in host byte order.
    return QByteArray(reinterpret_cast<const char *>(values.constData()), values.size() * 2);
}

} // namespace

TEST(AudioFrameChunker, CutsAnySplitOfTheStreamIntoWholeDeinterleavedBuffers)
{
    // Two int16 channels (4 bytes a frame): 7 frames make two buffers of 3
    // frames and leave one frame waiting.
    QList<qint16> interleaved;
    for (qint16 frame = 0; frame < 7; ++frame)
        interleaved << qint16(1000 * frame) << qint16(-1000 * frame);
    const QByteArray bytes = int16Bytes(interleaved);

    const struct {
        const char *name;
        QList<qsizetype> pieces;
    } cases[] = {
        {"all at once", {28}},
        {"byte by byte", QList<qsizetype>(28, 1)},
        {"pieces split inside a sample", {3, 6, 1, 11, 7}},
        {"buffer boundary inside a frame", {13, 15}},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        // Three frames a buffer at 16000 Hz, with two int16 channels.
        AudioFrameChunker chunker(3, 16000, 2, AudioFrameChunker::SampleType::int16);
        const Received received = chunk(chunker, bytes, row.pieces);
        EXPECT_EQ(received.frameCounts, QList<qsizetype>({3, 3}));
        ASSERT_EQ(received.channels[0].size(), 6);
        for (int i = 0; i < 6; ++i) {
            // Each int16 sample is scaled by 1/32768; for example, frame 2 on the first channel
            // gives 2000/32768 ≈ 0.061.
            EXPECT_FLOAT_EQ(received.channels[0][i], 1000.0f * i / 32768.0f);
            EXPECT_FLOAT_EQ(received.channels[1][i], -1000.0f * i / 32768.0f);
        }
    }
}

TEST(AudioFrameChunker, ReadsFloatSamplesAndResetDropsWhatWaits)
{
    const QList<float> samples{0.5f, -0.25f, 1.0f, 0.125f};
    const QByteArray bytes(reinterpret_cast<const char *>(samples.constData()), samples.size() * 4);
    AudioFrameChunker chunker(2, 48000, 1, AudioFrameChunker::SampleType::float32);

    // One sample and half of the next wait; a reset forgets them.
    EXPECT_TRUE(chunk(chunker, bytes, {6}).frameCounts.isEmpty());
    chunker.reset();
    // After the reset, all 16 bytes give four samples in two buffers of 2. They start at 0.5, so
    // the dropped 6 bytes shifted nothing.
    const Received received = chunk(chunker, bytes, {16});
    EXPECT_EQ(received.frameCounts, QList<qsizetype>({2, 2}));
    EXPECT_EQ(received.channels[0], samples);
}

// Needs the PulseAudio server with the pipe source as the default input
// that scripts/with-test-services starts.
class QtAudioInputWithServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestAudioPipe::isAvailable())
            GTEST_SKIP() << "no PulseAudio pipe source (run under scripts/with-test-services)";
        pipe = TestAudioPipe::open();
        ASSERT_TRUE(pipe) << "the test audio pipe could not be opened";
    }
    std::unique_ptr<TestAudioPipe> pipe;
};

// Whether this process may run a thread with round-robin real time.
bool realTimeAllowed()
{
    bool allowed = false;
    // The probe runs on a thread of its own at the lowest round-robin priority, so the calling
    // thread's policy is left unchanged.
    std::thread probe([&] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_RR);
        allowed = pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
    });
    probe.join();
    return allowed;
}

TEST_F(QtAudioInputWithServer, DeliversTheDefaultInputInTapSizedBuffersOffTheMainThreadInRealTimeWhereAllowed)
{
    QtAudioInput input;
    const AudioInput::Format format = input.inputFormat();
    EXPECT_EQ(format.sampleRate, 16000);
    EXPECT_EQ(format.channelCount, 1);

    QMutex mutex;
    QList<float> heard;
    QList<qsizetype> frameCounts;
    bool onMainThread = false;
    int policy = -1;
    QThread *const mainThread = QThread::currentThread();
    // The callback records under the mutex, notes whether any call ran on the main thread, and
    // keeps the scheduling policy of the last calling thread.
    input.installTap(2048, format, [&](const AudioBuffer &buffer) {
        QMutexLocker lock(&mutex);
        onMainThread = onMainThread || QThread::currentThread() == mainThread;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
        frameCounts << buffer.frameCount();
        for (float sample : buffer.channels[0])
            heard << sample;
    });
    ASSERT_EQ(input.start(), std::nullopt);
    EXPECT_TRUE(input.isRunning());

    // A ramp that starts at 1 and does not repeat within the signal.
    QList<qint16> written;
    // The values 1 to 6144 are all distinct and positive as int16.
    for (int i = 0; i < 3 * 2048; ++i)
        written << qint16(i + 1);
    ASSERT_TRUE(pipe->write(written));

    const float firstSample = 1.0f / 32768.0f;
    auto heardAll = [&] {
        QMutexLocker lock(&mutex);
        // The sample 1/32768 marks where the ramp begins in what was heard, since the stream may
        // start with other samples.
        const qsizetype first = heard.indexOf(firstSample);
        return first >= 0 && heard.size() - first >= written.size();
    };
    // Silence after the ramp completes the last buffer.
    ASSERT_TRUE(pipe->write(QList<qint16>(2 * 2048, 0)));
    QDeadlineTimer deadline(10000);
    while (!heardAll() && !deadline.hasExpired())
        QThread::msleep(10);
    // The tap is removed before the input stops.
    input.removeTap();
    input.stop();
    EXPECT_FALSE(input.isRunning());

    ASSERT_TRUE(heardAll());
    EXPECT_FALSE(onMainThread);
    // Round-robin scheduling is expected only where the probe could obtain it; otherwise the
    // default policy is expected.
    EXPECT_EQ(policy, realTimeAllowed() ? SCHED_RR : SCHED_OTHER);
    for (qsizetype count : frameCounts)
        EXPECT_EQ(count, 2048);
    const qsizetype first = heard.indexOf(firstSample);
    for (qsizetype i = 0; i < written.size(); ++i)
        ASSERT_NEAR(heard[first + i], written[i] / 32768.0f, 1e-6) << "sample " << i;
}

TEST_F(QtAudioInputWithServer, LosesNoSampleWhileTheMainThreadIsBusy)
{
    QtAudioInput input;
    const AudioInput::Format format = input.inputFormat();
    QMutex mutex;
    QList<float> heard;
    input.installTap(2048, format, [&](const AudioBuffer &buffer) {
        QMutexLocker lock(&mutex);
        for (float sample : buffer.channels[0])
            heard << sample;
    });
    ASSERT_EQ(input.start(), std::nullopt);

    // Four seconds of a ramp that never repeats a value, written in real
    // time by a thread of its own as a microphone would.
    constexpr int rate = TestAudioPipe::sampleRate;
    constexpr int total = 4 * rate;
    constexpr int piece = 1024;
    std::atomic<int> written = 0;
    std::atomic<bool> refused = false;
    std::thread microphone([&] {
        const auto began = std::chrono::steady_clock::now();
        // Runs past the ramp by 4096 zero samples so that the ramp's last samples fill whole
        // buffers.
        for (int at = 0; at < total + 2 * 2048; at += piece) {
            QList<qint16> samples;
            for (int i = at; i < at + piece; ++i)
                samples << qint16(i < total ? 1 + i % 30000 : 0);
            // Each piece is written at its real-time moment, at/rate seconds after the start.
            std::this_thread::sleep_until(began + std::chrono::microseconds(qint64(at) * 1'000'000 / rate));
            if (!pipe->write(samples)) {
                refused = true;
                return;
            }
            written = at + piece;
        }
    });

    // The main thread does not come back to its event loop while the first
    // three seconds arrive.
    QDeadlineTimer deadline(60000);
    // A busy wait that processes no events, so delivery must not depend on the main thread's event
    // loop.
    while (written < 3 * rate && !deadline.hasExpired() && !refused) {}

    auto heardAll = [&] {
        QMutexLocker lock(&mutex);
        const qsizetype first = heard.indexOf(1.0f / 32768.0f);
        return first >= 0 && heard.size() - first >= total;
    };
    while (!heardAll() && !deadline.hasExpired())
        QThread::msleep(10);
    microphone.join();
    input.removeTap();
    input.stop();
    ASSERT_FALSE(refused);

    ASSERT_TRUE(heardAll());
    const qsizetype first = heard.indexOf(1.0f / 32768.0f);
    for (qsizetype i = 0; i < total; ++i)
        ASSERT_EQ(heard[first + i], float(1 + i % 30000) / 32768.0f) << "sample " << i << " of " << total;
}

// The server reads the pipe only while something records, so what a test
// wrote after its recorder had gone would reach the next test's recorder
// first: a word of one test heard in another.
TEST_F(QtAudioInputWithServer, ARecorderHearsNothingAnEarlierWriterLeftInThePipe)
{
    const qint16 leftOver = 12345;
    // A quarter second of one value is written while no recorder is running, then the pipe is
    // reopened.
    ASSERT_TRUE(pipe->write(QList<qint16>(TestAudioPipe::sampleRate / 4, leftOver)));
    pipe.reset();
    pipe = TestAudioPipe::open();
    ASSERT_TRUE(pipe);

    QtAudioInput input;
    QMutex mutex;
    QList<float> heard;
    input.installTap(2048, input.inputFormat(), [&](const AudioBuffer &buffer) {
        QMutexLocker lock(&mutex);
        for (float sample : buffer.channels[0])
            heard << sample;
    });
    ASSERT_EQ(input.start(), std::nullopt);
    const qint16 marker = 7;
    // 2048 zero samples come first, followed by two buffers of the marker value.
    ASSERT_TRUE(pipe->write(QList<qint16>(2048, 0) + QList<qint16>(2 * 2048, marker)));
    auto heardMarker = [&] {
        QMutexLocker lock(&mutex);
        return heard.contains(marker / 32768.0f);
    };
    QDeadlineTimer deadline(10000);
    while (!heardMarker() && !deadline.hasExpired())
        QThread::msleep(10);
    input.removeTap();
    input.stop();

    ASSERT_TRUE(heardMarker());
    // Hearing the marker without hearing the left-over value shows that the earlier writer's
    // samples were not delivered.
    EXPECT_FALSE(heard.contains(leftOver / 32768.0f)) << "the first samples heard were the earlier writer's";
}
