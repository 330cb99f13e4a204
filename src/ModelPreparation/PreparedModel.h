#pragma once

#include "Core/Scheduler.h"
#include "ModelPreparation/ModelPreparation.h"
#include "ModelPreparation/ModelReadiness.h"

#include <QCoroTask>
#include <QPointer>

// The one owner of a model that a preparation makes ready: what the engine
// works with, the model's state and its download progress. `Loaded` is
// empty unless the model is ready. Main thread.
template <typename Loaded> class PreparedModel final : public ModelReadiness {
public:
    using ModelReadiness::ModelReadiness;

    const Loaded &loaded() const { return m_loaded; }

    // Runs `steps` (whose `publish` it sets) unless the model is ready or
    // being prepared: the state goes to preparing, each progress value is
    // published, and then the model is in place before the state goes to
    // ready, or the state goes to failed with the reason; the outcome is
    // logged after. Never fails outward.
    template <typename Fetched>
    QCoro::Task<> prepare(ModelPreparationSteps<Fetched, Loaded> steps, Scheduler &scheduler);

    // Lets the model go: idle, without progress, until prepared again.
    void release()
    {
        m_loaded = Loaded{};
        setState(ModelState::idle());
        setProgress(ModelDownloadProgress());
    }

private:
    Loaded m_loaded{};
};

template <typename Loaded>
template <typename Fetched>
QCoro::Task<> PreparedModel<Loaded>::prepare(ModelPreparationSteps<Fetched, Loaded> steps, Scheduler &scheduler)
{
    if (state().isReady() || state().isPreparing())
        co_return;
    setState(ModelState::preparing());
    steps.publish = progressPublisher();
    const std::function<void()> logReady = steps.logReady;
    const std::function<void(const QString &)> logFailure = steps.logFailure;
    QPointer<ModelReadiness> self(this);
    QCoro::Task<ModelPreparationOutcome<Loaded>> preparing = ModelPreparation::prepare(std::move(steps), scheduler);
    ModelPreparationOutcome<Loaded> outcome = co_await std::move(preparing);
    if (!self)
        co_return;
    if (outcome.loaded) {
        m_loaded = std::move(outcome.loaded);
        setState(ModelState::ready());
        if (logReady)
            logReady();
        co_return;
    }
    m_loaded = Loaded{};
    setState(ModelState::failed(outcome.failure));
    if (logFailure)
        logFailure(outcome.failure);
}
