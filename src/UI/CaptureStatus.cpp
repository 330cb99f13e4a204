/*
 * Keeps a copy of the speech capture's figures and emits one changed signal whenever any of them
 * really takes a new value. The capture constructor first seeds every field from the capture, then
 * connects the capture's signals to the matching setters. The setters compare old and new values
 * through std::exchange, so a repeated equal value raises nothing. The model's name is read only
 * once, at construction.
 */
#include "UI/CaptureStatus.h"

#include "Core/FireAndForget.h"
#include "Core/Log.h"
#include "Speech/SpeechCapture.h"

#include <QPointer>

// Leaves every field at its default, and prepareModel as a call that does nothing; tests fill the
// fields in through the setters.
CaptureStatus::CaptureStatus(QObject *parent)
    : QObject(parent)
{
}

CaptureStatus::CaptureStatus(SpeechCapture &capture, QObject *parent)
    : QObject(parent)
{
    m_hearing = capture.isHearingSpeech();
    m_transcribing = capture.isTranscribing();
    m_pending = capture.modelPendingAudio();
    m_recognizer = capture.recognizer().state();
    m_progress = capture.modelProgress();
    m_modelSizeBytes = capture.recognizer().engine().modelSizeBytes();
    m_modelName = capture.recognizer().engine().displayName();
    // Through the guard, prepareModel turns into a no-op once the capture is destroyed. The
    // preparation it starts runs detached, and the call returns at once.
    QPointer<SpeechCapture> guard(&capture);
    prepareModel = [guard] {
        // The capture ignores a second preparation while one is under way.
        if (guard)
            fireAndForget(guard->prepareModel(), lcSpeechCapture);
    };
    connect(&capture, &SpeechCapture::isHearingSpeechChanged, this, &CaptureStatus::setHearingSpeech);
    connect(&capture, &SpeechCapture::isTranscribingChanged, this, &CaptureStatus::setTranscribing);
    connect(&capture, &SpeechCapture::modelPendingAudioChanged, this, &CaptureStatus::setModelPendingAudio);
    connect(&capture, &SpeechCapture::modelStateChanged, this, &CaptureStatus::setRecognizerState);
    // The hub's listing, once read, gives the download's true size.
    SpeechCapture *source = &capture;
    // The size is stored before the progress, so when the progress change is signalled the size
    // already matches it.
    connect(&capture, &SpeechCapture::modelProgressChanged, this, [this, source] {
        setModelSizeBytes(source->recognizer().engine().modelSizeBytes());
        setModelProgress(source->modelProgress());
    });
}

void CaptureStatus::setHearingSpeech(bool hearing)
{
    // std::exchange stores the new value and returns the old one, so changed fires only on a real
    // change. For example, calling setHearingSpeech(true) twice emits once.
    if (std::exchange(m_hearing, hearing) != hearing)
        emit changed();
}

void CaptureStatus::setTranscribing(bool transcribing)
{
    if (std::exchange(m_transcribing, transcribing) != transcribing)
        emit changed();
}

void CaptureStatus::setModelPendingAudio(bool pending)
{
    if (std::exchange(m_pending, pending) != pending)
        emit changed();
}

void CaptureStatus::setRecognizerState(const ModelState &state)
{
    if (std::exchange(m_recognizer, state) != state)
        emit changed();
}

void CaptureStatus::setModelProgress(const ModelDownloadProgress &progress)
{
    if (std::exchange(m_progress, progress) != progress)
        emit changed();
}

void CaptureStatus::setModelSizeBytes(qint64 bytes)
{
    if (std::exchange(m_modelSizeBytes, bytes) != bytes)
        emit changed();
}

void CaptureStatus::setModelName(const QString &name)
{
    if (std::exchange(m_modelName, name) != name)
        emit changed();
}
