/*
 * Checks eSpeak NG synthesis and the installing of its voice data. The fixture creates one
 * synthesizer from the system data folder for the whole suite, because the engine starts only once
 * per process. The tests cover several cases: a voice missing from the data throws instead of
 * falling back; an abort flag gives no clip; a second data folder is refused; and installed voice
 * data lacking a variant file is either replaced or refused at its source.
 */
#include "Platform/ESpeak/ESpeakEngine.h"
#include "Platform/ESpeak/ESpeakSynthesizer.h"
#include "Platform/EngineError.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ESpeakSynthesizerTest : public testing::Test {
protected:
    // Straight from the system's data: eSpeak NG runs once per process.
    static void SetUpTestSuite() { synthesizer = new ESpeakSynthesizer(ESpeakEngine::systemDataFolder(), nullptr); }
    // The shared synthesizer is deleted only after every test in the suite has run.
    static void TearDownTestSuite() { delete synthesizer; }

    static inline ESpeakSynthesizer *synthesizer = nullptr;
    // Starts false. The abort test stores true, after which generate gives nothing.
    std::shared_ptr<std::atomic<bool>> keepGoing = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(ESpeakSynthesizerTest, AVoiceESpeakDoesNotHaveFailsInsteadOfReadingWithThePreviousOne)
{
    // settingFor returns a pointer, checked for null before use.
    const ESpeakSynthesizer::VoiceSetting *serena = ESpeakSynthesizer::settingFor(QStringLiteral("serena"));
    ASSERT_TRUE(serena);
    const auto clip = ESpeakSynthesizer::generate(QStringLiteral("Hello."), *serena, keepGoing);
    ASSERT_TRUE(clip);
    EXPECT_GT(clip->samples.size(), 1000u);

    // A setting whose voice identifier is not in the data must throw, not read with whatever voice
    // was set before.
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
    // Both a different folder and a path not named espeak-ng-data are refused while the suite's
    // synthesizer exists.
    EXPECT_THROW(ESpeakSynthesizer("/tmp/elsewhere/espeak-ng-data", nullptr), EngineError);
    EXPECT_THROW(ESpeakSynthesizer("/tmp/wrong-name", nullptr), EngineError);
}

// Copies the system's voice data to `target`, leaving out `omitted`.
bool copyVoiceData(const QString &target, const QString &omitted)
{
    // Walks every file, hidden ones included, through all subdirectories, creating each target
    // directory as needed. It returns false at the first failed step, possibly leaving a partial
    // copy.
    const QString source = ESpeakEngine::systemDataFolder();
    QDirIterator it(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(source).relativeFilePath(it.next());
        // omitted is compared as a path relative to the source folder.
        if (relative == omitted)
            continue;
        const QString to = target + "/" + relative;
        if (!QDir().mkpath(QFileInfo(to).path()) || !QFile::copy(it.filePath(), to))
            return false;
    }
    return true;
}

// eSpeak NG reads an unknown variant as the bare language without an error,
// so "uncle-fu" would quietly sound like any other voice.
TEST(ESpeakEngine, VoiceDataWithoutAVariantOfTheVoiceTableIsIncomplete)
{
    const QString variant = QStringLiteral("voices/!v/m7");
    // The variant must be one of the files the synthesizer requires, or leaving it out would prove
    // nothing.
    ASSERT_TRUE(ESpeakSynthesizer::variantFiles().contains(variant));

    {
        SCOPED_TRACE("an installed copy without it is replaced");
        QTemporaryDir models;
        // The incomplete copy is placed where download installs, so download must notice the
        // missing variant and replace the copy.
        ASSERT_TRUE(copyVoiceData(models.path() + "/espeak-ng-data", variant));
        ESpeakEngine engine(nullptr);
        const QString folder = engine.download(models.path(), {});
        EXPECT_TRUE(QFileInfo(folder + "/" + variant).isFile());
    }
    {
        SCOPED_TRACE("a source without it is refused");
        QTemporaryDir source;
        QTemporaryDir models;
        ASSERT_TRUE(copyVoiceData(source.path(), variant));
        // Given a source that lacks the variant, download throws and leaves no espeak-ng-data
        // folder behind.
        ESpeakEngine engine(nullptr, source.path());
        EXPECT_THROW(engine.download(models.path(), {}), EngineError);
        EXPECT_FALSE(QFileInfo::exists(models.path() + "/espeak-ng-data"));
    }
}

} // namespace
