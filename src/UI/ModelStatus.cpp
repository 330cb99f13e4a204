/*
 * Implements the non-template parts of ModelStatus. The speech followers reuse the generic
 * template with each engine's display name and log category. The setters store a new value and
 * emit changed() only when it differs from the old one.
 */
#include "UI/ModelStatus.h"

#include "Speech/SpeechCapture.h"
#include "Speech/SpeechSynthesizer.h"

ModelStatus::ModelStatus(QObject *parent)
    : QObject(parent)
{
}

ModelStatus *ModelStatus::following(SpeechCapture &capture, QObject *parent)
{
    ModelStatus *status =
        following<SpeechCapture>(capture, capture.recognizer().engine().displayName(), parent, lcSpeechCapture);
    QPointer<SpeechCapture> guard(&capture);
    // If the capture is destroyed, the guard makes readiness read false instead of reaching a
    // dangling object.
    status->readiness = [guard] { return guard && guard->recognizer().state().isReady(); };
    return status;
}

ModelStatus *ModelStatus::following(SpeechSynthesizer &synthesizer, QObject *parent)
{
    return following<SpeechSynthesizer>(synthesizer, synthesizer.engine().displayName(), parent, lcSynthesizer);
}

void ModelStatus::setName(const QString &name)
{
    if (std::exchange(m_name, name) != name)
        emit changed();
}

void ModelStatus::setState(const ModelState &state)
{
    if (std::exchange(m_state, state) != state)
        emit changed();
}

void ModelStatus::setProgress(const ModelDownloadProgress &progress)
{
    if (std::exchange(m_progress, progress) != progress)
        emit changed();
}

void ModelStatus::prepare()
{
    if (prepareAction)
        prepareAction();
}
