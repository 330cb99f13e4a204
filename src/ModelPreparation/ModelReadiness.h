#pragma once

#include "ModelPreparation/ModelDownloadProgress.h"
#include "ModelPreparation/ModelState.h"

#include <QObject>

#include <functional>

// A model's state and download progress as the one object that prepares it
// keeps them: each change is announced once, on the main thread. The
// windows and the session read them through the model's owner.
class ModelReadiness : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    ModelState state() const { return m_state; }
    ModelDownloadProgress progress() const { return m_progress; }

signals:
    void stateChanged(const ModelState &state);
    void progressChanged(const ModelDownloadProgress &progress);

protected:
    void setState(ModelState state);
    void setProgress(const ModelDownloadProgress &progress);
    // Sets the progress for as long as this object lives.
    std::function<void(const ModelDownloadProgress &)> progressPublisher();

private:
    ModelState m_state;
    ModelDownloadProgress m_progress;
};
