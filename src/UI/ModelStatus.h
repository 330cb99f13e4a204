#pragma once

#include "Core/FireAndForget.h"
#include "Core/Log.h"
#include "ModelPreparation/ModelDownloadProgress.h"
#include "ModelPreparation/ModelState.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class SpeechCapture;
class SpeechSynthesizer;

// One on-device model as the onboarding rows show it: its name, state and
// download progress, and a way to start preparing it again. Follows a model
// component (the capture's recognizer, the synthesizer, the language-model
// backend: anything with modelState(), modelProgress(), prepareModel() and
// their change signals), or is set by hand in tests.
class ModelStatus : public QObject {
    Q_OBJECT

public:
    explicit ModelStatus(QObject *parent = nullptr);

    // A preparation started here that fails is logged to `log`.
    template <class Model>
    static ModelStatus *following(Model &model, const QString &name, QObject *parent = nullptr,
                                  LogCategory log = lcLocalBackend);
    // The recognizer's readiness comes from the recognizer itself.
    static ModelStatus *following(SpeechCapture &capture, QObject *parent = nullptr);
    static ModelStatus *following(SpeechSynthesizer &synthesizer, QObject *parent = nullptr);

    QString name() const { return m_name; }
    ModelState state() const { return m_state; }
    ModelDownloadProgress progress() const { return m_progress; }
    // Whether the model can be used now.
    bool isReady() const { return readiness ? readiness() : m_state.isReady(); }

    void setName(const QString &name);
    void setState(const ModelState &state);
    void setProgress(const ModelDownloadProgress &progress);
    // Starts a preparation in its own task and returns at once.
    void prepare();

    std::function<void()> prepareAction;
    // Overrides isReady(); empty means "the state is ready".
    std::function<bool()> readiness;

signals:
    void changed();

private:
    QString m_name;
    ModelState m_state;
    ModelDownloadProgress m_progress;
};

template <class Model>
ModelStatus *ModelStatus::following(Model &model, const QString &name, QObject *parent, LogCategory log)
{
    auto *status = new ModelStatus(parent);
    status->setName(name);
    status->setState(model.modelState());
    status->setProgress(model.modelProgress());
    QPointer<Model> guard(&model);
    QObject::connect(&model, &Model::modelStateChanged, status, [status, guard] {
        if (guard)
            status->setState(guard->modelState());
    });
    QObject::connect(&model, &Model::modelProgressChanged, status, [status, guard] {
        if (guard)
            status->setProgress(guard->modelProgress());
    });
    status->prepareAction = [guard, log] {
        // The model ignores a second preparation while one is under way.
        if (guard)
            fireAndForget(guard->prepareModel(), log);
    };
    return status;
}
