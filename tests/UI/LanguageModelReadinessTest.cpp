/*
 * Checks languageModelReadiness, which combines a model state with whether a model was loaded
 * before. Only an idle model that had been loaded counts as released. An idle model that was never
 * loaded, or a preparing one, is unavailable. Ready and failed states pass through whatever the
 * flag says.
 */
#include "UI/LanguageModelReadiness.h"

#include <gtest/gtest.h>

TEST(LanguageModelReadiness, OnlyAModelReleasedForIdlenessIsLoadedAgainByARequest)
{
    struct Case {
        ModelState state;
        bool wasLoaded;
        LanguageModelReadiness expected;
    };
    const Case cases[] = {
        {ModelState::ready(), true, LanguageModelReadiness::ready},
        {ModelState::idle(), true, LanguageModelReadiness::released},
        {ModelState::idle(), false, LanguageModelReadiness::unavailable},
        {ModelState::preparing(), true, LanguageModelReadiness::unavailable},
        {ModelState::preparing(), false, LanguageModelReadiness::unavailable},
        {ModelState::failed(QStringLiteral("disk full")), true, LanguageModelReadiness::failed},
        {ModelState::failed(QStringLiteral("disk full")), false, LanguageModelReadiness::failed},
    };
    for (const Case &c : cases) {
        // Several rows share a state, so the trace label adds the flag to tell them apart.
        SCOPED_TRACE(c.state.toString().toStdString() + (c.wasLoaded ? " after a load" : " never loaded"));
        EXPECT_EQ(languageModelReadiness(c.state, c.wasLoaded), c.expected);
    }
}
