/*
 * Builds the sentences about the on-device language model: its bare name, the titled form
 * sentences begin with, and why a request must wait given the model's state and download progress.
 */
#include "Backends/LocalModelTexts.h"

#include "ModelPreparation/ModelSubject.h"

QString LocalModelTexts::modelName()
{
    return QStringLiteral("Qwen3.5-4B");
}

QString LocalModelTexts::modelTitle()
{
    return ModelSubject::of(ModelSubject::Role::language, modelName());
}

std::optional<QString> LocalModelTexts::unavailableText(const ModelState &state, const ModelDownloadProgress &progress,
                                                        std::optional<double> retrySecondsLeft)
{
    const QString model = modelTitle();
    // Ready and idle let a request go ahead, and a failure gives its own text; only preparing
    // falls through to the progress checks below.
    switch (state.kind) {
    case ModelState::Kind::ready:
    case ModelState::Kind::idle:
        return std::nullopt;
    case ModelState::Kind::failed:
        // The way on ("Try again") is offered beside it, never inside it:
        // a long reason could cut it off.
        return state.failureText(model);
    case ModelState::Kind::preparing:
        break;
    }
    if (progress.isWaitingToRetry())
        return model + QStringLiteral(" is still downloading. ")
               + progress.retryLine(retrySecondsLeft.value_or(progress.retryWait));
    // A fraction above 0.999 counts as fully downloaded, so the model is said to be loading.
    if (progress.fraction > 0.999)
        return model + QStringLiteral(" is loading. Try again in a moment.");
    return model + QStringLiteral(" is still downloading (") + progress.summary()
           + QStringLiteral("). Echo and Assist answer once it is ready.");
}
