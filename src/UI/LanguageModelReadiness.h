#pragma once

#include "Speech/ModelState.h"

// How the language model stands when the history window is asked for an
// after-the-fact response. A model released for idleness is loaded again by
// the next request; one that was never loaded, is loading or failed is not
// asked, so a click in the window never starts the model's first download.
enum class LanguageModelReadiness { ready, released, unavailable };

// `wasLoaded`: the model has been ready at least once in this process.
inline LanguageModelReadiness languageModelReadiness(const ModelState &state, bool wasLoaded)
{
    if (state.isReady())
        return LanguageModelReadiness::ready;
    if (state.kind == ModelState::Kind::idle && wasLoaded)
        return LanguageModelReadiness::released;
    return LanguageModelReadiness::unavailable;
}
