/*
 * Plays generated tones through QtAudioOutput to the default device and checks the Finished
 * callback. The callback must never run inside play(), must end a clip that plays to its end with
 * no error, and must run exactly once when stop() is called, even if stop() is called twice.
 * Calling play() again must end the first clip. Every test is skipped when there is no audio
 * output device.
 */
#include "Platform/QtAudio/QtAudioOutput.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A 16-bit sine wave at 22050 Hz with amplitude 8000. At 0.06 radians a sample it is about 210 Hz,
// and 0.2 seconds gives 4410 samples.
AudioClip tone(double seconds)
{
    AudioClip clip;
    clip.sampleRate = 22050;
    clip.samples.resize(size_t(seconds * clip.sampleRate));
    for (size_t i = 0; i < clip.samples.size(); ++i)
        clip.samples[i] = qint16(8000 * std::sin(double(i) * 0.06));
    return clip;
}

// Plays to the default output: the test services' null sink.
class QtAudioOutputTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (QMediaDevices::defaultAudioOutput().isNull())
            GTEST_SKIP() << "no audio output (run under scripts/with-test-services)";
    }

    QtAudioOutput output;
    int finishedCount = 0;
    std::optional<QString> lastError;
    // Counts calls and keeps the last error, which stays nullopt only if the report carried no
    // error.
    AudioOutput::Finished record = [this](std::optional<QString> error) {
        ++finishedCount;
        lastError = std::move(error);
    };
};

TEST_F(QtAudioOutputTest, AShortClipPlaysToItsEnd)
{
    output.play(tone(0.2), record);
    EXPECT_EQ(finishedCount, 0) << "never reported from inside play()";
    EXPECT_TRUE(QTest::qWaitFor([&] { return finishedCount == 1; }, 10000));
    EXPECT_EQ(lastError, std::nullopt);
}

TEST_F(QtAudioOutputTest, StopEndsALongClipAtOnceAndReportsOnce)
{
    output.play(tone(60), record);
    // Lets playback run for 200 ms before it is stopped.
    QTest::qWait(200);
    output.stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return finishedCount == 1; }, 5000));
    // A second stop after the report must add nothing; the 50 ms wait gives any queued report time
    // to arrive.
    output.stop();
    QTest::qWait(50);
    EXPECT_EQ(finishedCount, 1);
}

TEST_F(QtAudioOutputTest, PlayingAgainEndsTheFirstClip)
{
    int first = 0;
    output.play(tone(60), [&](std::optional<QString>) { ++first; });
    output.play(tone(0.1), record);
    EXPECT_TRUE(QTest::qWaitFor([&] { return finishedCount == 1; }, 10000));
    // The 60-second clip cannot have ended by itself within the wait, so its single report comes
    // from the second play().
    EXPECT_EQ(first, 1);
}

} // namespace
