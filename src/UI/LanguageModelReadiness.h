#pragma once

#include "ModelPreparation/ModelState.h"

// How the language model stands when the history window is asked for an
// after-the-fact response. A model released for idleness is loaded again by
// the next request; one that was never loaded or is loading is not asked, so
// a click in the window never starts the model's first download; one that
// failed is not asked either, and the window offers to try again.
enum class LanguageModelReadiness { ready, released, unavailable, failed };

// `wasLoaded`: the model has been ready at least once in this process.
inline LanguageModelReadiness languageModelReadiness(const ModelState &state, bool wasLoaded)
{
    if (state.isReady())
        return LanguageModelReadiness::ready;
    if (state.kind == ModelState::Kind::idle && wasLoaded)
        return LanguageModelReadiness::released;
    if (state.isFailed())
        return LanguageModelReadiness::failed;
    return LanguageModelReadiness::unavailable;
}
