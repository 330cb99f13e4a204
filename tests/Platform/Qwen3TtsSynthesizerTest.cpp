/*
 * Tests the speech synthesizer and its voice model against a tiny model whose files are written
 * once per suite into a temporary folder. SetUpTestSuite writes the files and loads one shared
 * voice model. Each test gets a new recording output and a new synthesizer built on that model.
 * Readings start through ReadingOutcome and are waited on with QTest::qWaitFor, which keeps the Qt
 * event loop running. The output does not end clips by itself, so tests end playback by hand.
 * Audio sizes are checked against each text's frame limit, and separate tests cover cutting long
 * sentences into parts and leasing threads from an engine pool.
 */
#include "Platform/EngineError.h"
#include "Platform/EngineThreads.h"
#include "Platform/Qwen3Tts/Qwen3TtsSynthesizer.h"
#include "Platform/Qwen3Tts/Qwen3TtsVoiceModel.h"
#include "support/ReadingOutcome.h"
#include "support/RecordingAudioOutput.h"
#include "models/Qwen3TtsModelWriter.h"
#include "models/TinyModel.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Long enough for more than one window of audio at the frame limit.
const QString longText = QStringLiteral("This sentence is long enough to be read in more than one window of audio.");
// Each wait is allowed two minutes because every window is computed on a single engine thread.
constexpr int timeoutMs = 120'000;

class Qwen3TtsSynthesizerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The folder is on the heap so that TearDownTestSuite can remove it at a chosen point,
        // after the model built from its files is gone.
        folder = new QTemporaryDir;
        // The talker and projector files must exist before the model below loads them from the
        // same paths.
        Qwen3TtsModelWriter::write(TinyModel::vocabularyFile(), talker(), projector(), Qwen3TtsModelWriter::tiny(), 7);
        // One thread: each of the tiny model's thousands of small steps would
        // otherwise wait at the engine's barriers for a second thread, which
        // a busy machine may not run for a while (minutes for a window).
        model = std::make_shared<Qwen3TtsVoiceModel>(talker(), projector(), 1);
    }
    static void TearDownTestSuite()
    {
        // The model is let go before the folder that holds its files is deleted.
        model.reset();
        delete folder;
    }
    static QString talker() { return folder->filePath(QStringLiteral("talker.gguf")); }
    static QString projector() { return folder->filePath(QStringLiteral("mmproj.gguf")); }

    // These statics are shared by every test in the suite; the member initializers below read
    // model, so SetUpTestSuite must have run before any fixture is built.
    static inline QTemporaryDir *folder = nullptr;
    static inline std::shared_ptr<Qwen3TtsVoiceModel> model;

    // With endsAtOnce off, a clip keeps playing until a test calls endPlayback, so tests can see
    // isPlaying and stop a reading in the middle of a clip.
    std::shared_ptr<RecordingAudioOutput> output = [] {
        auto recording = std::make_shared<RecordingAudioOutput>();
        recording->endsAtOnce = false;
        return recording;
    }();
    // Declared after output, so output is already built when this initializer passes it in.
    Qwen3TtsSynthesizer synthesizer{model, output};
};

// Samples in one full window at 24 kHz. Multiplying before dividing keeps integer precision: a
// window holding one second's worth of frames gives 24000 samples.
size_t windowSamples()
{
    return size_t(Qwen3TtsVoiceModel::framesPerWindow * 24000 / Qwen3TtsVoiceModel::framesPerSecond);
}

// Starts a reading and keeps how it ends.
std::shared_ptr<ReadingOutcome> start(Synthesizer &synthesizer, const QString &text, const QString &voice)
{
    return ReadingOutcome::start(synthesizer, text, voice);
}

// Each catalogue name, mapped through speakerFor, must be a speaker the model has; the 24 kHz rate
// is the one windowSamples assumes.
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
    // A clip arriving while the reading has not yet ended shows that playback overlaps generation.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !output->clips.empty(); }, timeoutMs));
    EXPECT_FALSE(reading->ended);
    EXPECT_EQ(output->clips.front().sampleRate, 24000);
    EXPECT_EQ(output->clips.front().samples.size(), windowSamples());
    // At least one non-zero sample means the first window is not silence.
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
    // All windows together hold exactly the frame limit's frames, at windowSamples /
    // framesPerWindow samples each, so speech runs to its limit and the last window holds the
    // remainder.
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
        // A stop issued at once, before any window is computed, ends the reading without an error
        // and without any clip.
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
        // The stop reaches the output before stopPlayback returns, because the count has risen by
        // the next line.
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
        std::shared_ptr<ReadingOutcome> reading;
        {
            Qwen3TtsSynthesizer leaving(model, output);
            reading = start(leaving, longText, QStringLiteral("aiden"));
            if (playing)
                ASSERT_TRUE(QTest::qWaitFor([&] { return output->isPlaying(); }, timeoutMs));
        }
        EXPECT_EQ(model.use_count(), owners);
        // Ending the clip that was left playing lets the orphaned reading report its end.
        output->endPlayback();
        ASSERT_TRUE(QTest::qWaitFor([&] { return reading->ended; }, timeoutMs));
    }
}

TEST_F(Qwen3TtsSynthesizerTest, ANewReadingWithAnotherVoiceTakesOverFromTheOneInProgress)
{
    const auto first = start(synthesizer, longText, QStringLiteral("vivian"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return output->isPlaying(); }, timeoutMs));
    // The stop is followed at once by a reading with another voice. The first reading must still
    // end cleanly, and the second reading's one clip follows it as the second clip in all.
    synthesizer.stopPlayback();
    const auto second = start(synthesizer, QStringLiteral("Short."), QStringLiteral("uncle-fu"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->ended; }, timeoutMs));
    EXPECT_FALSE(first->error);
    ASSERT_TRUE(QTest::qWaitFor([&] { return output->clips.size() == 2 && output->isPlaying(); }, timeoutMs));
    const size_t frames = size_t(Qwen3TtsVoiceModel::frameLimitFor(QStringLiteral("Short.").size()));
    // The short text's whole speech fits in one clip of its frame limit's length.
    EXPECT_EQ(output->clips.back().samples.size(), frames * windowSamples() / Qwen3TtsVoiceModel::framesPerWindow);
    output->endPlayback();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->ended; }, timeoutMs));
    EXPECT_FALSE(second->error);
}

TEST_F(Qwen3TtsSynthesizerTest, AVoiceTheModelDoesNotHaveIsRefused)
{
    // A voice name outside the model's speakers ends the reading with an error before any audio is
    // made.
    const auto reading = start(synthesizer, QStringLiteral("Hello."), QStringLiteral("ghost"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reading->ended; }, timeoutMs));
    EXPECT_TRUE(reading->error);
    EXPECT_TRUE(output->clips.empty());
}

} // namespace

namespace {

// Joining with spaces and collapsing white space makes the result independent of where parts were
// cut. Comparing it with the simplified text therefore checks that no word is lost, added or
// reordered.
QString wordsFrom(const QStringList &parts)
{
    return parts.join(u' ').simplified();
}

TEST(Qwen3TtsVoiceModelParts, ALongSentenceIsCutAtACommaElseBetweenWordsAndNoWordIsLost)
{
    const QString words = QStringLiteral("alpha beta gamma delta epsilon zeta eta theta iota kappa");
    struct Case {
        const char *name;
        QString text;
        qsizetype longest;
        QStringList parts;
    };
    // Example for the word case with longest 20: "alpha beta gamma" is 16 characters and adding "
    // delta" makes 22, so the cut falls there. "eta theta iota kappa" is exactly 20 and stays
    // whole.
    const QList<Case> cases = {
        {"short sentences stay whole",
         QStringLiteral("First one. Second one! Third?"),
         20,
         {QStringLiteral("First one."), QStringLiteral("Second one!"), QStringLiteral("Third?")}},
        {"at the last comma that fits",
         QStringLiteral("one two, three four, five six seven."),
         22,
         {QStringLiteral("one two, three four,"), QStringLiteral("five six seven.")}},
        {"between words without a comma",
         words,
         20,
         {QStringLiteral("alpha beta gamma"), QStringLiteral("delta epsilon zeta"),
          QStringLiteral("eta theta iota kappa")}},
        {"one long word anywhere",
         QStringLiteral("abcdefghij"),
         4,
         {QStringLiteral("abcd"), QStringLiteral("efgh"), QStringLiteral("ij")}},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        // partsOf splits at sentence ends first, then at the last comma that fits, then between
        // words, and cuts a single word that is too long every longest characters.
        const QStringList parts = Qwen3TtsVoiceModel::partsOf(row.text, row.longest);
        EXPECT_EQ(parts, row.parts);
        for (const QString &part : parts)
            EXPECT_LE(part.size(), row.longest) << part.toStdString();
    }

    // A sentence of 2,100 words: every word in order, in parts that fit.
    QString longSentence = QStringLiteral("First one. ");
    // Every seventh word carries a comma (i % 7 == 6), so commas are available as cut points; the
    // parts use the default bound longestPart.
    for (int i = 0; i < 2100; ++i)
        longSentence += QStringLiteral("word%1%2 ").arg(i).arg(i % 7 == 6 ? "," : "");
    longSentence += QStringLiteral("end. Last one.");
    const QStringList parts = Qwen3TtsVoiceModel::partsOf(longSentence);
    EXPECT_EQ(wordsFrom(parts), longSentence.simplified());
    EXPECT_EQ(parts.front(), QStringLiteral("First one."));
    EXPECT_EQ(parts.back(), QStringLiteral("Last one."));
    for (const QString &part : parts)
        EXPECT_LE(part.size(), Qwen3TtsVoiceModel::longestPart);
}

TEST_F(Qwen3TtsSynthesizerTest, ASentenceTooLongForTheContextIsReadWholeInPartsThatEachFit)
{
    // A context of 256 rows holds the prompt and speech of about 90
    // characters: the sentence of 230 is halved between words until each
    // part fits, and every part's speech reaches its frame limit (this
    // random model never ends it sooner) instead of the context's end.
    EngineThreads pool(1);
    // The last argument gives the model a context of 256 rows; the other tests use the fixture's
    // model.
    Qwen3TtsVoiceModel small(talker(), projector(), 1, pool, 256);
    QString sentence;
    for (int i = 0; sentence.size() < 230; ++i)
        sentence += QStringLiteral("word%1 ").arg(i);
    const QString text = QStringLiteral("First one. ") + sentence.trimmed() + QStringLiteral(" end. Last one.");

    QStringList begun;
    std::vector<size_t> samples;
    int ended = 0;
    SpeechGeneration::Listener listener;
    // Each part that begins opens its own sample count; audio adds to the latest count, and
    // endsPart counts each part's end.
    listener.partBegins = [&](const QString &part, double) {
        begun << part;
        samples.push_back(0);
    };
    listener.audio = [&](std::vector<float> audio, bool endsPart) {
        samples.back() += audio.size();
        ended += endsPart ? 1 : 0;
    };
    QStringList unread;
    listener.unreadable = [&](const QString &part, const QString &) { unread << part; };
    const std::atomic<bool> keepGoing{false};
    // read runs on the calling thread and returns only after every part, so the checks below see
    // the whole reading.
    small.read(text, QStringLiteral("serena"), keepGoing, listener);

    EXPECT_TRUE(unread.isEmpty());
    EXPECT_EQ(wordsFrom(begun), text.simplified());
    ASSERT_GT(begun.size(), 3);
    EXPECT_EQ(begun.back(), QStringLiteral("Last one."));
    // Every part ends exactly once, including the parts made by halving.
    EXPECT_EQ(ended, begun.size());
    const size_t perFrame = windowSamples() / Qwen3TtsVoiceModel::framesPerWindow;
    // Each part's audio equals its own frame limit times the samples per frame, so no part was cut
    // short by the context.
    for (qsizetype i = 0; i < begun.size(); ++i)
        EXPECT_EQ(samples[size_t(i)], size_t(Qwen3TtsVoiceModel::frameLimitFor(begun[i].size())) * perFrame)
            << begun[i].toStdString();
}

TEST_F(Qwen3TtsSynthesizerTest, AReadingLeasesItsThreadsFromTheEnginesPool)
{
    // Two threads in all: alone the reading takes both, and beside other
    // engine work holding one (a transcription) it steps on the one left.
    EngineThreads pool(2);
    Qwen3TtsVoiceModel leased(talker(), projector(), 2, pool);
    for (const bool beside : {false, true}) {
        SCOPED_TRACE(beside ? "beside other engine work" : "alone");
        // In the beside case, the lease holds one of the pool's two threads until the optional
        // goes out of scope at the end of the iteration.
        std::optional<EngineThreads::Lease> other;
        if (beside)
            other.emplace(pool.acquire(1));
        int inUse = -1;
        int threads = -1;
        SpeechGeneration::Listener listener;
        // Sampled during the reading: in both cases two threads are in use, either the reading's
        // two or the reading's one beside the other lease.
        listener.audio = [&](std::vector<float>, bool) {
            inUse = pool.inUse();
            threads = leased.lastThreads();
        };
        const std::atomic<bool> keepGoing{false};
        leased.read(QStringLiteral("Short."), QStringLiteral("ryan"), keepGoing, listener);
        EXPECT_EQ(inUse, 2);
        EXPECT_EQ(threads, beside ? 1 : 2);
        // Once read returns, only the other lease, if any, still holds a thread.
        EXPECT_EQ(pool.inUse(), beside ? 1 : 0) << "the lease ends with the reading";
    }
}

} // namespace
