#pragma once

#include "ModelPreparation/ModelDownloadProgress.h"
#include "ModelPreparation/ModelState.h"

#include <QObject>
#include <QString>

#include <functional>

class SpeechCapture;

// What the popover shows of the speech capture: whether it hears speech or
// transcribes, whether audio is held for a model that is not ready, and the
// recognizer's state. Follows a SpeechCapture, or is set by hand in tests.
class CaptureStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isHearingSpeech READ isHearingSpeech NOTIFY changed)
    Q_PROPERTY(bool isTranscribing READ isTranscribing NOTIFY changed)
    Q_PROPERTY(bool modelPendingAudio READ modelPendingAudio NOTIFY changed)
    Q_PROPERTY(ModelState recognizerState READ recognizerState NOTIFY changed)

public:
    explicit CaptureStatus(QObject *parent = nullptr);
    // Mirrors `capture` for as long as both live.
    explicit CaptureStatus(SpeechCapture &capture, QObject *parent = nullptr);

    bool isHearingSpeech() const { return m_hearing; }
    bool isTranscribing() const { return m_transcribing; }
    bool modelPendingAudio() const { return m_pending; }
    ModelState recognizerState() const { return m_recognizer; }
    // The speech model's download progress, a retry's wait included.
    ModelDownloadProgress modelProgress() const { return m_progress; }
    // The size of the speech model's download, as its engine reports it.
    qint64 modelSizeBytes() const { return m_modelSizeBytes; }
    // The speech model's name, as its engine reports it ("Whisper large-v3-turbo").
    QString modelName() const { return m_modelName; }

    void setHearingSpeech(bool hearing);
    void setTranscribing(bool transcribing);
    void setModelPendingAudio(bool pending);
    void setRecognizerState(const ModelState &state);
    void setModelProgress(const ModelDownloadProgress &progress);
    void setModelSizeBytes(qint64 bytes);
    void setModelName(const QString &name);

    // Starts the speech model's preparation again; returns at once.
    std::function<void()> prepareModel = [] {};

signals:
    void changed();

private:
    bool m_hearing = false;
    bool m_transcribing = false;
    bool m_pending = false;
    ModelState m_recognizer;
    ModelDownloadProgress m_progress;
    qint64 m_modelSizeBytes = 0;
    QString m_modelName;
};
