#include "Platform/EngineError.h"
#include "Platform/Qwen3Tts/Qwen3TtsSynthesizer.h"
#include "support/PacedSpeechGeneration.h"
#include "support/ReadingOutcome.h"
#include "support/RecordingAudioOutput.h"
#include "support/ScriptedSynthesisEngine.h"
#include "support/TimedAudioOutput.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr int timeoutMs = 60'000;

std::shared_ptr<ReadingOutcome> start(Synthesizer &synthesizer, const QString &text)
{
    return ReadingOutcome::start(synthesizer, text, QStringLiteral("serena"));
}

// Whatever the voice's speed, a sentence plays without a gap: its audio
// waits until, at the rate measured, the rest will be computed before what
// is buffered has played (of 2 s: 1.6 s at twice real time, 0.8 s at half).
TEST(Qwen3TtsPacing, ASentencePlaysWithoutAGapWhetherTheVoiceIsSlowerOrFasterThanRealTime)
{
    struct Case {
        double realTimeFactor;
        int windowsBeforeTheFirstSound; // at the voice's own pace
    };
    for (const Case row : {Case{2.0, 4}, Case{0.5, 2}}) {
        SCOPED_TRACE(row.realTimeFactor);
        auto voice = std::make_shared<PacedSpeechGeneration>();
        voice->realTimeFactor = row.realTimeFactor;
        voice->windowSeconds = 0.4;
        voice->windowsPerPart = 5;
        auto output = std::make_shared<TimedAudioOutput>();
        Qwen3TtsSynthesizer synthesizer(voice, output);
        const auto reading = start(synthesizer, QStringLiteral("One sentence of five windows."));
        ASSERT_TRUE(QTest::qWaitFor([&] { return reading->ended; }, timeoutMs));
        EXPECT_FALSE(reading->error);
        ASSERT_EQ(output->played.size(), 5u);
        EXPECT_LT(output->longestGapSeconds(0, 5), 0.15);

        const std::optional<SpeechPace> pace = synthesizer.pace();
        ASSERT_TRUE(pace);
        EXPECT_GE(pace->realTimeFactor, row.realTimeFactor * 0.95);
        // The first sound waits for as many windows as the rate asks, no more
        // than the time a busy machine adds to them.
        const double windowCompute = 0.4 * row.realTimeFactor;
        EXPECT_GE(pace->firstSoundSeconds, row.windowsBeforeTheFirstSound * windowCompute * 0.95);
        EXPECT_LT(pace->firstSoundSeconds, (row.windowsBeforeTheFirstSound + 1) * windowCompute + 0.1);
    }
}

// A part the voice cannot read is read by the stand-in in its place, and
// the reading goes on with the next.
TEST(Qwen3TtsPacing, APartTheVoiceCannotReadIsReadByTheStandInInItsPlace)
{
    auto voice = std::make_shared<PacedSpeechGeneration>();
    voice->realTimeFactor = 0.01;
    voice->windowsPerPart = 2;
    auto output = std::make_shared<RecordingAudioOutput>();
    auto standIn = std::make_shared<ScriptedSynthesizer>();
    Qwen3TtsSynthesizer synthesizer(voice, output);
    synthesizer.setStandIn(standIn);
    const auto reading = start(synthesizer, QStringLiteral("First part. The unreadable part. Last part."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !standIn->readings.empty(); }, timeoutMs));
    EXPECT_EQ(standIn->readings.front()->text, QStringLiteral("The unreadable part"));
    EXPECT_EQ(standIn->readings.front()->voice, QStringLiteral("serena"));
    EXPECT_EQ(output->clips.size(), 2u) << "the stand-in reads after the part before it";
    EXPECT_FALSE(reading->ended);
    standIn->end(standIn->readings.front());
    ASSERT_TRUE(QTest::qWaitFor([&] { return reading->ended; }, timeoutMs));
    EXPECT_FALSE(reading->error);
    EXPECT_EQ(output->clips.size(), 4u);
    EXPECT_EQ(voice->parts, (QStringList{QStringLiteral("First part"), QStringLiteral("Last part")}));

    // A stop while the stand-in reads reaches it.
    const auto stopped = start(synthesizer, QStringLiteral("The unreadable part."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return standIn->readings.size() == 2; }, timeoutMs));
    synthesizer.stopPlayback();
    EXPECT_EQ(standIn->stops, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped->ended; }, timeoutMs));
    EXPECT_FALSE(stopped->error);
}

// A stopped reading's window decodes to its end; meanwhile the synthesizer
// says so, and says no more once it has ended.
TEST(Qwen3TtsPacing, AStoppedReadingIsFinishingUntilItsWindowHasBeenComputed)
{
    auto voice = std::make_shared<PacedSpeechGeneration>();
    voice->holdWindows = true;
    auto output = std::make_shared<RecordingAudioOutput>();
    Qwen3TtsSynthesizer synthesizer(voice, output);
    const auto reading = start(synthesizer, QStringLiteral("A reading."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return voice->windowsWaiting() == 1; }, timeoutMs));
    EXPECT_FALSE(synthesizer.isFinishingAStoppedReading());
    synthesizer.stopPlayback();
    EXPECT_TRUE(synthesizer.isFinishingAStoppedReading());
    ASSERT_TRUE(QTest::qWaitFor([&] { return reading->ended; }, timeoutMs));
    voice->releaseWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !synthesizer.isFinishingAStoppedReading(); }, timeoutMs));
    EXPECT_EQ(voice->readsEnded(), 1);
    EXPECT_TRUE(output->clips.empty());
}

} // namespace
