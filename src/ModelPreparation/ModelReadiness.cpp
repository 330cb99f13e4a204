/*
 * Holds a model's state and progress, and emits a signal only when a value actually changes.
 */
#include "ModelPreparation/ModelReadiness.h"

#include <QPointer>

void ModelReadiness::setState(ModelState state)
{
    if (m_state == state)
        return;
    m_state = std::move(state);
    emit stateChanged(m_state);
}

void ModelReadiness::setProgress(const ModelDownloadProgress &progress)
{
    if (m_progress == progress)
        return;
    m_progress = progress;
    emit progressChanged(m_progress);
}

std::function<void(const ModelDownloadProgress &)> ModelReadiness::progressPublisher()
{
    // The QPointer lets the publisher outlive this object; calls made after it is destroyed do
    // nothing.
    return [self = QPointer<ModelReadiness>(this)](const ModelDownloadProgress &progress) {
        if (self)
            self->setProgress(progress);
    };
}
