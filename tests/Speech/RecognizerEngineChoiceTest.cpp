/*
 * Checks which speech engine RecognizerEngineChoice builds from its environment variable. It
 * builds PocketSphinx only when the value names it, ignoring case and surrounding white space, and
 * Whisper.cpp otherwise. A log line is written only for a value it does not recognise. It also
 * pins what the Whisper engine built from an empty name reports.
 */
#include "Speech/RecognizerEngineChoice.h"

#include "Core/LogStore.h"
#include "Platform/PocketSphinx/PocketSphinxEngine.h"
#include "Platform/WhisperCpp/WhisperCppEngine.h"

#include <gtest/gtest.h>

namespace {

TEST(RecognizerEngineChoice, WhisperCppUnlessPocketSphinxIsNamed)
{
    struct Case {
        const char *value;
        bool pocketSphinx;
        bool logged;
    };
    // An empty value is not logged. "sphinx" is not a known name: it still gives Whisper.cpp but
    // leaves an entry in the log.
    const Case cases[] = {
        {"", false, false},
        {"whisper.cpp", false, false},
        {"pocketsphinx", true, false},
        {" PocketSphinx\n", true, false},
        {"sphinx", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        LogStore::instance().clear();
        qputenv(RecognizerEngineChoice::variable, c.value);
        const std::shared_ptr<RecognizerEngine> engine = RecognizerEngineChoice::fromEnvironment();
        // Unset right after reading, so no later case or test inherits the choice.
        qunsetenv(RecognizerEngineChoice::variable);
        EXPECT_EQ(dynamic_cast<PocketSphinxEngine *>(engine.get()) != nullptr, c.pocketSphinx);
        EXPECT_EQ(dynamic_cast<WhisperCppEngine *>(engine.get()) != nullptr, !c.pocketSphinx);
        EXPECT_EQ(!LogStore::instance().entries().isEmpty(), c.logged);
    }
    // An empty name also gives the Whisper engine, whose display name, default model file and
    // silence flag are fixed here.
    const std::shared_ptr<RecognizerEngine> whisper = RecognizerEngineChoice::named({});
    EXPECT_EQ(whisper->displayName(), QStringLiteral("Whisper small.en"));
    EXPECT_EQ(whisper->defaultVariant(), QStringLiteral("ggml-small.en-q5_1.bin"));
    EXPECT_TRUE(whisper->inventsTextInSilence());
}

} // namespace
