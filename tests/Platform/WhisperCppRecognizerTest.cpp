/*
 * Tests WhisperCppRecognizer on tiny generated models whose weights make them say one word, hear
 * no speech, repeat the word or answer at random, in English-only and multilingual layouts. The
 * cases cover short and very long input, the token limit that ends a repetition loop, and
 * independence of an utterance from earlier ones. They also cover empty input, files that are no
 * model, and the helper that sizes the audio context.
 */
#include "Platform/WhisperCpp/WhisperCppRecognizer.h"

#include "Platform/EngineError.h"
#include "models/WhisperModelWriter.h"
#include "support/QtPrinters.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Tests run beside each other: a tiny model gains nothing from more.
constexpr int testThreads = 1;

std::vector<float> tone(double seconds, float amplitude = 0.2f)
{
    std::vector<float> samples(size_t(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * float(std::sin(2 * M_PI * 220 * double(i) / 16000));
    return samples;
}

class WhisperCppRecognizerTest : public testing::Test {
protected:
    // The file name carries the weights' enum value and the vocabulary size, so each pairing gets
    // its own file in dir. A failed write is reported but its path is still returned, and the
    // recognizer's constructor then fails on it.
    QString modelFile(WhisperModelWriter::Weights weights,
                      const WhisperModelWriter::Shape &shape = WhisperModelWriter::Shape::tiny())
    {
        const QString path = dir.filePath(QStringLiteral("model-%1-%2.bin").arg(int(weights)).arg(shape.vocabulary));
        QString error;
        EXPECT_TRUE(WhisperModelWriter::write(path, shape, weights, &error)) << error.toStdString();
        return path;
    }
    QTemporaryDir dir;
};

// English-only models and multilingual ones (large-v3-turbo's layout: the
// prompt names English and the task, the special tokens lie elsewhere).
TEST_F(WhisperCppRecognizerTest, TranscribesWhatTheModelSaysAndDropsNoSpeech)
{
    for (const auto &[name, shape] : WhisperModelWriter::Shape::tinyLayouts()) {
        SCOPED_TRACE(name);
        WhisperCppRecognizer hello(modelFile(WhisperModelWriter::Weights::SaysHello, shape), testThreads);
        // The three lengths span input shorter than a second and input longer than 30 seconds.
        // However many texts come back, together they must hold nothing but the word, once per
        // text.
        for (double seconds : {0.5, 5.0, 31.0}) {
            SCOPED_TRACE(seconds);
            const QStringList texts = hello.transcribe(tone(seconds));
            ASSERT_FALSE(texts.isEmpty());
            EXPECT_EQ(texts.join(' ').simplified(),
                      QStringList(texts.size(), QString::fromLatin1(WhisperModelWriter::word)).join(' '));
        }

        WhisperCppRecognizer quiet(modelFile(WhisperModelWriter::Weights::HearsNoSpeech, shape), testThreads);
        EXPECT_EQ(quiet.transcribe(tone(2)), QStringList());
    }
}

TEST_F(WhisperCppRecognizerTest, ARepetitionLoopEndsAtTheTokenLimitOfTheUtterance)
{
    WhisperCppRecognizer looping(modelFile(WhisperModelWriter::Weights::RepeatsHello), testThreads);
    for (double seconds : {1.0, 4.0}) {
        SCOPED_TRACE(seconds);
        const QStringList words = looping.transcribe(tone(seconds)).join(' ').split(' ', Qt::SkipEmptyParts);
        const int limit =
            WhisperCppRecognizer::tokenLimitFor(size_t(seconds * 16000), WhisperCppRecognizer::defaultTokensPerSecond);
        // For 1 s the limit is ceil(8) + 8 = 16, and for 4 s it is 32 + 8 = 40. The transcripts
        // then hold 17 and 41 words.
        EXPECT_EQ(limit, int(std::ceil(seconds * 8)) + 8);
        // The token that meets the limit is kept.
        EXPECT_EQ(words, QStringList(limit + 1, QString::fromLatin1(WhisperModelWriter::word)));
    }
}

// The encoder's window is fitted to each utterance: what a shorter one is
// heard as must not depend on the longer ones before it (whisper.cpp's
// flash attention reads unwritten rows past a fitted window).
TEST_F(WhisperCppRecognizerTest, AnUtteranceIsHeardAloneWhateverCameBefore)
{
    const QString path = modelFile(WhisperModelWriter::Weights::Random, WhisperModelWriter::Shape::tinyMultilingual());
    const std::vector<float> utterance = tone(2.5, 0.3f);
    WhisperCppRecognizer fresh(path, testThreads, 4);
    const QStringList alone = fresh.transcribe(utterance);
    ASSERT_FALSE(alone.join(QString()).trimmed().isEmpty());

    WhisperCppRecognizer used(path, testThreads, 4);
    // The longer utterances come first and are fitted to wider windows. The final result must
    // still equal the fresh recognizer's exactly.
    used.transcribe(tone(20, 0.1f));
    used.transcribe(tone(9, 0.25f));
    EXPECT_EQ(used.transcribe(utterance), alone);
}

TEST_F(WhisperCppRecognizerTest, AnEmptyInputGivesNothingRatherThanThePreviousResult)
{
    WhisperCppRecognizer hello(modelFile(WhisperModelWriter::Weights::SaysHello), testThreads);
    ASSERT_FALSE(hello.transcribe(tone(1)).isEmpty());
    // An empty input must return an empty list, not the texts of the previous call.
    EXPECT_EQ(hello.transcribe({}), QStringList());
}

TEST_F(WhisperCppRecognizerTest, AFileThatIsNoModelFailsWithAnEngineError)
{
    const QString path = dir.filePath("not-a-model.bin");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    // A file of 4096 'x' bytes and a path that does not exist must both throw at construction.
    EXPECT_THROW(WhisperCppRecognizer{path}, EngineError);
    EXPECT_THROW(WhisperCppRecognizer{dir.filePath("missing.bin")}, EngineError);
}

TEST(WhisperCppAudioContext, FitsTheUtteranceWithHeadroomWithinTheFullWindow)
{
    struct Case {
        double seconds;
        int expected;
    };
    // 50 positions a second, 16 more, rounded up to 64.
    const Case cases[] = {{0.31, 64}, {1.0, 128}, {2.0, 128}, {5.0, 320}, {10.0, 576}, {29.5, 1500}, {30.0, 1500}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(WhisperCppRecognizer::audioContextFor(size_t(c.seconds * 16000), 1500), c.expected);
    }
}

} // namespace
