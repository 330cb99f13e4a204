#pragma once

#include "ModelPreparation/ModelDownloadProgress.h"
#include "ModelPreparation/ModelState.h"

#include <QString>

#include <optional>

// The sentences the user reads about the language model on this computer.
class LocalModelTexts {
public:
    // "Qwen3.5-4B", as failures and notices name it.
    static QString modelName();
    // "The language model (Qwen3.5-4B)", as a sentence about it begins.
    static QString modelTitle();
    // Why a request cannot be answered now, said as the model stands: still
    // downloading (with its progress), waiting to retry, loading, or failed
    // (with its reason and where to try again). None when a request may go
    // ahead: the model is loaded, or it was released and is loaded again
    // from disk (or has not started yet; the launch preparation starts it).
    // While waiting to retry, the countdown says `retrySecondsLeft` (the
    // whole wait when none is given).
    static std::optional<QString> unavailableText(const ModelState &state, const ModelDownloadProgress &progress,
                                                  std::optional<double> retrySecondsLeft = std::nullopt);
};
