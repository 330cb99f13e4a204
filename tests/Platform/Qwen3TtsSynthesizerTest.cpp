#include "Platform/EngineError.h"
#include "Platform/Qwen3Tts/Qwen3TtsSynthesizer.h"
#include "Platform/Qwen3Tts/Qwen3TtsVoiceModel.h"
#include "support/RecordingAudioOutput.h"
#include "models/Qwen3TtsModelWriter.h"
#include "models/TinyModel.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Long enough for more than one window of audio at the frame limit.
const QString longText = QStringLiteral("This sentence is long enough to be read in more than one window of audio.");
constexpr int timeoutMs = 120'000;

class Qwen3TtsSynthesizerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir;
        Qwen3TtsModelWriter::write(TinyModel::vocabularyFile(), talker(), projector(), Qwen3TtsModelWriter::tiny(), 7);
        // One thread: each of the tiny model's thousands of small steps would
        // otherwise wait at the engine's barriers for a second thread, which
        // a busy machine may not run for a while (minutes for a window).
        model = std::make_shared<Qwen3TtsVoiceModel>(talker(), projector(), 1);
    }
    static void TearDownTestSuite()
    {
        model.reset();
        delete folder;
    }
    static QString talker() { return folder->filePath(QStringLiteral("talker.gguf")); }
    static QString projector() { return folder->filePath(QStringLiteral("mmproj.gguf")); }

    static inline QTemporaryDir *folder = nullptr;
    static inline std::shared_ptr<Qwen3TtsVoiceModel> model;

    std::shared_ptr<RecordingAudioOutput> output = [] {
        auto recording = std::make_shared<RecordingAudioOutput>();
        recording->endsAtOnce = false;
        return recording;
    }();
    Qwen3TtsSynthesizer synthesizer{model, output};
};

size_t windowSamples()
{
    return size_t(Qwen3TtsVoiceModel::framesPerWindow * 24000 / Qwen3TtsVoiceModel::framesPerSecond);
}

// How a reading ended, once it has.
struct Outcome {
    bool ended = false;
    std::optional<QString> error;
};

QCoro::Task<> observe(QCoro::Task<> reading, std::shared_ptr<Outcome> outcome)
{
    try {
        co_await std::move(reading);
    } catch (const EngineError &error) {
        outcome->error = error.description();
    }
    outcome->ended = true;
}

// Starts a reading and keeps how it ends.
std::shared_ptr<Outcome> start(Synthesizer &synthesizer, const QString &text, const QString &voice)
{
    auto outcome = std::make_shared<Outcome>();
    observe(synthesizer.speak(text, voice), outcome);
    return outcome;
}

TEST_F(Qwen3TtsSynthesizerTest, EveryCatalogueVoiceIsOneOfTheModelsSpeakers)
{
    const QStringList catalogue = {"ryan",  "aiden",  "ono-anna", "sohee",   "eric",
                                   "dylan", "serena", "vivian",   "uncle-fu"};
    for (const QString &voice : catalogue)
        EXPECT_TRUE(model->speakers().contains(Qwen3TtsSynthesizer::speakerFor(voice))) << voice.toStdString();
    EXPECT_EQ(model->sampleRate(), 24000);
}

TEST_F(Qwen3TtsSynthesizerTest, TheFirstWindowPlaysWhileTheRestIsStillBeingGenerated)
{
    const auto reading = start(synthesizer, longText, QStringLiteral("serena"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !output->clips.empty(); }, timeoutMs));
    EXPECT_FALSE(reading->ended);
    EXPECT_EQ(output->clips.front().sampleRate, 24000);
    EXPECT_EQ(output->clips.front().samples.size(), windowSamples());
    const auto loud = std::count_if(output->clips.front().samples.begin(), output->clips.front().samples.end(),
                                    [](qint16 sample) { return sample != 0; });
    EXPECT_GT(loud, 0);

    // Played to its end, the text's every window follows, the last one short.
    while (!reading->ended) {
        if (output->isPlaying())
            output->endPlayback();
        QTest::qWait(5);
    }
    EXPECT_FALSE(reading->error);
    const size_t frames = size_t(Qwen3TtsVoiceModel::frameLimitFor(longText.size()));
    size_t samples = 0;
    for (const AudioClip &clip : output->clips)
        samples += clip.samples.size();
    EXPECT_EQ(samples, frames * windowSamples() / Qwen3TtsVoiceModel::framesPerWindow);
    EXPECT_GT(output->clips.size(), 1u);
}

TEST_F(Qwen3TtsSynthesizerTest, AStopEndsTheReadingWhetherGeneratingOrPlaying)
{
    {
        SCOPED_TRACE("while generating");
        const auto reading = start(synthesizer, longText, QStringLiteral("ryan"));
        synthesizer.stopPlayback();
        ASSERT_TRUE(QTest::qWaitFor([&] { return reading->ended; }, timeoutMs));
        EXPECT_FALSE(reading->error);
        EXPECT_TRUE(output->clips.empty());
    }
    {
        SCOPED_TRACE("while playing");
        const auto reading = start(synthesizer, longText, QStringLiteral("ryan"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return output->isPlaying(); }, timeoutMs));
        const int stopsBefore = output->stops;
        synthesizer.stopPlayback();
        EXPECT_GT(output->stops, stopsBefore);
        ASSERT_TRUE(QTest::qWaitFor([&] { return reading->ended; }, timeoutMs));
        EXPECT_FALSE(reading->error);
        EXPECT_EQ(output->clips.size(), 1u) << "nothing plays after the stop";
    }
}

TEST_F(Qwen3TtsSynthesizerTest, ASynthesizerLeftMidReadingHasItsGenerationLetGoOfTheModelFirst)
{
    // A generation left running past its synthesizer would still be inside
    // the engine when the process exits and the engine is torn down.
    const long owners = model.use_count();
    for (const bool playing : {false, true}) {
        SCOPED_TRACE(playing ? "while playing" : "while generating");
        std::shared_ptr<Outcome> reading;
        {
            Qwen3TtsSynthesizer leaving(model, output);
            reading = start(leaving, longText, QStringLiteral("aiden"));
            if (playing)
                ASSERT_TRUE(QTest::qWaitFor([&] { return output->isPlaying(); }, timeoutMs));
        }
        EXPECT_EQ(model.use_count(), owners);
        output->endPlayback();
        ASSERT_TRUE(QTest::qWaitFor([&] { return reading->ended; }, timeoutMs));
    }
}

TEST_F(Qwen3TtsSynthesizerTest, ANewReadingWithAnotherVoiceTakesOverFromTheOneInProgress)
{
    const auto first = start(synthesizer, longText, QStringLiteral("vivian"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return output->isPlaying(); }, timeoutMs));
    synthesizer.stopPlayback();
    const auto second = start(synthesizer, QStringLiteral("Short."), QStringLiteral("uncle-fu"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->ended; }, timeoutMs));
    EXPECT_FALSE(first->error);
    ASSERT_TRUE(QTest::qWaitFor([&] { return output->clips.size() == 2 && output->isPlaying(); }, timeoutMs));
    const size_t frames = size_t(Qwen3TtsVoiceModel::frameLimitFor(QStringLiteral("Short.").size()));
    EXPECT_EQ(output->clips.back().samples.size(), frames * windowSamples() / Qwen3TtsVoiceModel::framesPerWindow);
    output->endPlayback();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->ended; }, timeoutMs));
    EXPECT_FALSE(second->error);
}

TEST_F(Qwen3TtsSynthesizerTest, AVoiceTheModelDoesNotHaveIsRefused)
{
    const auto reading = start(synthesizer, QStringLiteral("Hello."), QStringLiteral("ghost"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reading->ended; }, timeoutMs));
    EXPECT_TRUE(reading->error);
    EXPECT_TRUE(output->clips.empty());
}

} // namespace
