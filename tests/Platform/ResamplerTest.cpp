/*
 * Checks that Resampler turns audio of any sample rate and channel count into mono at its target
 * rate, including when the audio arrives as a stream of chunks. sine() builds each input, and its
 * offset argument keeps the phase continuous, so chunks cut from one signal join without a step.
 * The tests cover the output rate and length, chunked against whole conversion, down-mixing by
 * averaging, and rejection of unusable buffers without losing the converter's state.
 */
#include "Platform/Resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Every channel gets the same sine of amplitude 0.5. The offset shifts the sample index, so a
// chunk made with offset 2048 continues exactly where the previous 2048-frame chunk stopped.
AudioBuffer sine(double rate, int channels, qsizetype frames, double frequency, qsizetype offset = 0)
{
    AudioBuffer buffer;
    buffer.sampleRate = rate;
    buffer.channels.assign(size_t(channels), std::vector<float>(size_t(frames)));
    for (qsizetype i = 0; i < frames; ++i) {
        const float value = float(0.5 * std::sin(2 * std::numbers::pi * frequency * double(i + offset) / rate));
        for (auto &channel : buffer.channels)
            channel[size_t(i)] = value;
    }
    return buffer;
}

TEST(Resampler, ConvertsAnyRateAndChannelCountToMonoAtTheTarget)
{
    struct Case {
        double rate;
        int channels;
    };
    for (const Case c : {Case{48000, 2}, Case{44100, 1}, Case{8000, 1}, Case{96000, 6}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch");
        Resampler resampler(16000);
        // produced sums the output of every chunk. The final check allows 2% of 16000, which is
        // 320 frames or 20 ms, for what the filter still holds back.
        qsizetype produced = 0;
        // A frame count equal to the rate makes one second of input. The last chunk is the
        // remainder: 44100 = 21 × 2048 + 1092, so the final chunk has 1092 frames.
        const qsizetype frames = qsizetype(c.rate); // one second in chunks
        for (qsizetype at = 0; at < frames; at += 2048) {
            const auto out =
                resampler.convert(sine(c.rate, c.channels, std::min<qsizetype>(2048, frames - at), 440, at));
            ASSERT_TRUE(out);
            EXPECT_EQ(out->sampleRate, 16000);
            ASSERT_EQ(out->channelCount(), 1);
            produced += out->frameCount();
        }
        // The filter holds back a few milliseconds until more input arrives.
        EXPECT_NEAR(double(produced), 16000, 16000 * 0.02);
    }
}

TEST(Resampler, StreamedBuffersMatchOneLongBuffer)
{
    const AudioBuffer whole = sine(48000, 2, 48000, 300);
    Resampler once;
    const std::vector<float> expected = once.convert(whole)->channels.front();

    Resampler streamed;
    std::vector<float> joined;
    for (qsizetype at = 0; at < 48000; at += 2048) {
        AudioBuffer part;
        part.sampleRate = 48000;
        for (const auto &channel : whole.channels)
            part.channels.emplace_back(channel.begin() + at, channel.begin() + std::min<qsizetype>(at + 2048, 48000));
        const auto out = streamed.convert(part);
        ASSERT_TRUE(out);
        joined.insert(joined.end(), out->channels.front().begin(), out->channels.front().end());
    }
    // The stream may end up to 64 samples short of the whole conversion, since the tail of the
    // last chunk can stay inside the filter. The samples both runs produced must agree within
    // 1e-4.
    ASSERT_GE(joined.size(), expected.size() - 64);
    const size_t common = std::min(joined.size(), expected.size());
    for (size_t i = 0; i < common; ++i)
        ASSERT_NEAR(joined[i], expected[i], 1e-4) << "at " << i;
}

TEST(Resampler, DownMixesByAveragingChannels)
{
    AudioBuffer buffer = sine(32000, 2, 32000, 200);
    for (float &s : buffer.channels[1])
        s = 0; // the second channel is silent: the mix is half the first
    Resampler resampler;
    const auto out = resampler.convert(buffer);
    ASSERT_TRUE(out);
    float peak = 0;
    for (float s : out->channels.front())
        peak = std::max(peak, std::abs(s));
    // Channel 0 peaks at 0.5 and channel 1 is 0, so their average peaks at 0.25. The tolerance of
    // 0.01 allows for the small change of peak that resampling causes.
    EXPECT_NEAR(peak, 0.25f, 0.01f);
}

TEST(Resampler, RejectsUnusableInput)
{
    Resampler resampler;
    AudioBuffer noChannels;
    noChannels.sampleRate = 48000;
    // No channels, a zero or negative rate, and channels of 100 and 50 frames must each give a
    // false result rather than output.
    EXPECT_FALSE(resampler.convert(noChannels));
    EXPECT_FALSE(resampler.convert(sine(0, 1, 100, 1)));
    EXPECT_FALSE(resampler.convert(sine(-44100, 1, 100, 1)));
    AudioBuffer ragged = sine(48000, 2, 100, 100);
    ragged.channels[1].resize(50);
    EXPECT_FALSE(resampler.convert(ragged));
    // Still usable afterwards.
    EXPECT_TRUE(resampler.convert(sine(48000, 1, 2048, 100)));
}

} // namespace
