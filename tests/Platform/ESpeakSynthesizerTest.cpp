#include "Platform/ESpeak/ESpeakEngine.h"
#include "Platform/ESpeak/ESpeakSynthesizer.h"
#include "Platform/EngineError.h"

#include <gtest/gtest.h>

namespace {

class ESpeakSynthesizerTest : public testing::Test {
protected:
    // Straight from the system's data: eSpeak NG runs once per process.
    static void SetUpTestSuite() { synthesizer = new ESpeakSynthesizer(ESpeakEngine::systemDataFolder(), nullptr); }
    static void TearDownTestSuite() { delete synthesizer; }

    static inline ESpeakSynthesizer *synthesizer = nullptr;
    std::shared_ptr<std::atomic<bool>> keepGoing = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(ESpeakSynthesizerTest, AVoiceESpeakDoesNotHaveFailsInsteadOfReadingWithThePreviousOne)
{
    const ESpeakSynthesizer::VoiceSetting *serena = ESpeakSynthesizer::settingFor(QStringLiteral("serena"));
    ASSERT_TRUE(serena);
    const auto clip = ESpeakSynthesizer::generate(QStringLiteral("Hello."), *serena, keepGoing);
    ASSERT_TRUE(clip);
    EXPECT_GT(clip->samples.size(), 1000u);

    const ESpeakSynthesizer::VoiceSetting missing{"ghost", "xx-nowhere+m9", 170, 50};
    EXPECT_THROW(ESpeakSynthesizer::generate(QStringLiteral("Hello."), missing, keepGoing), EngineError);
}

TEST_F(ESpeakSynthesizerTest, AnAbortedGenerationGivesNothing)
{
    keepGoing->store(true);
    EXPECT_FALSE(ESpeakSynthesizer::generate(QStringLiteral("Hello there, this is long enough."),
                                             *ESpeakSynthesizer::settingFor(QStringLiteral("ryan")), keepGoing));
}

TEST_F(ESpeakSynthesizerTest, ASecondDataFolderIsRefusedRatherThanRestartingTheEngine)
{
    EXPECT_THROW(ESpeakSynthesizer("/tmp/elsewhere/espeak-ng-data", nullptr), EngineError);
    EXPECT_THROW(ESpeakSynthesizer("/tmp/wrong-name", nullptr), EngineError);
}

} // namespace
