/*
 * Checks how RecognizerEngineChoice turns an environment variable into a speech recognition
 * engine. The value is trimmed and matched case-insensitively. An empty value, "whisper.cpp" or
 * "small.en" gives the small English Whisper engine, and an unknown value falls back to that
 * engine with a log entry. A second test asks named() for each Whisper model and checks its
 * display name, model file, approximate size and its report that it invents text in silence.
 */
#include "RecognizerEngineChoice.h"

#include "Core/LogStore.h"
#include "Platform/PocketSphinx/PocketSphinxEngine.h"
#include "Platform/WhisperCpp/WhisperCppEngine.h"

#include <gtest/gtest.h>

namespace {

constexpr char turbo[] = "Whisper large-v3-turbo";
constexpr char smallEnglish[] = "Whisper small.en";

TEST(RecognizerEngineChoice, SmallEnglishUnlessAnotherModelOrPocketSphinxIsNamed)
{
    struct Case {
        const char *value;
        // A null model means the case expects a PocketSphinx engine.
        const char *whisperModel; // null: PocketSphinx
        bool logged;
    };
    const Case cases[] = {
        {"", smallEnglish, false},           {"whisper.cpp", smallEnglish, false}, {"small.en", smallEnglish, false},
        {"large-v3-turbo", turbo, false},    {" Large-V3-Turbo\n", turbo, false},  {"pocketsphinx", nullptr, false},
        {" PocketSphinx\n", nullptr, false}, {"sphinx", smallEnglish, true},       {"turbo", smallEnglish, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // The log is cleared for each case so the logged check sees only this lookup.
        LogStore::instance().clear();
        qputenv(RecognizerEngineChoice::variable, c.value);
        const std::shared_ptr<RecognizerEngine> engine = RecognizerEngineChoice::fromEnvironment();
        // The variable is unset straight away so no later case or test inherits it.
        qunsetenv(RecognizerEngineChoice::variable);
        EXPECT_EQ(dynamic_cast<PocketSphinxEngine *>(engine.get()) != nullptr, c.whisperModel == nullptr);
        EXPECT_EQ(dynamic_cast<WhisperCppEngine *>(engine.get()) != nullptr, c.whisperModel != nullptr);
        if (c.whisperModel) {
            EXPECT_EQ(engine->displayName(), QString::fromLatin1(c.whisperModel));
        }
        // Only "sphinx" and "turbo" log anything: partial names are not matched, so they fall back
        // to small.en and record a log entry.
        EXPECT_EQ(!LogStore::instance().entries().isEmpty(), c.logged);
    }
}

// What the user reads about each model before it is downloaded, and the file
// the hub is asked for.
TEST(RecognizerEngineChoice, EachWhisperModelNamesItsFileAndSize)
{
    struct Case {
        const char *value;
        const char *name;
        const char *file;
        qint64 approximateBytes;
    };
    const Case cases[] = {
        {"", smallEnglish, "ggml-small.en-q5_1.bin", 190'000'000},
        {"large-v3-turbo", turbo, "ggml-large-v3-turbo-q5_0.bin", 574'000'000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const std::shared_ptr<RecognizerEngine> whisper = RecognizerEngineChoice::named(QString::fromLatin1(c.value));
        EXPECT_EQ(whisper->displayName(), QString::fromLatin1(c.name));
        EXPECT_EQ(whisper->defaultVariant(), QString::fromLatin1(c.file));
        EXPECT_EQ(whisper->modelSizeBytes(), c.approximateBytes);
        // Both Whisper models report that they invent text in silence.
        EXPECT_TRUE(whisper->inventsTextInSilence());
    }
}

} // namespace
