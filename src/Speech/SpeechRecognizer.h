#pragma once

#include "Core/Scheduler.h"
#include "ModelPreparation/ModelDownloadProgress.h"
#include "ModelPreparation/ModelPreparationSteps.h"
#include "ModelPreparation/ModelState.h"
#include "ModelPreparation/PreparedModel.h"
#include "Platform/AudioBuffer.h"
#include "Platform/RecognizerEngine.h"
#include "Platform/Resampler.h"
#include "Speech/SampleBuffer.h"

#include <QCoroTask>
#include <QMutex>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

// Turns microphone audio into text: keeps the utterance in progress in a
// bounded buffer of 16 kHz mono samples, transcribes it in one piece when
// the capture closes the utterance, and makes the speech model ready,
// publishing its state and download progress. Main thread, except append(),
// which the audio thread calls.
class SpeechRecognizer : public QObject {
    Q_OBJECT

public:
    using State = ModelState;

    static constexpr double sampleRate = 16000;
    static constexpr double maxBufferedSeconds = 120;
    // Utterances this short or shorter are not worth transcribing.
    static constexpr double minimumUtteranceSeconds = 0.3;

    SpeechRecognizer(std::shared_ptr<RecognizerEngine> engine, Scheduler &scheduler, QString modelsFolder,
                     std::optional<QString> model = std::nullopt, QObject *parent = nullptr);

    State state() const { return m_prepared.state(); }
    ModelDownloadProgress progress() const { return m_prepared.progress(); }
    // The model variant that prepare() makes ready.
    QString modelName() const;
    const RecognizerEngine &engine() const { return *m_engine; }
    SampleBuffer &buffer() { return m_buffer; }

    // Any thread: converts to 16 kHz mono when needed and buffers it; a
    // buffer that cannot be converted is dropped.
    void append(const AudioBuffer &audio);

    // Transcribes and clears the buffered audio. Never fails: no model, 0.3 s
    // or less of audio, or a failed transcription give "". For an engine
    // that invents text in silence, the silence around the speech is cut
    // first, and audio without any voice gives "".
    QCoro::Task<QString> finishUtterance();

    // Downloads (with retries) and loads the model; the outcome is in state().
    QCoro::Task<> prepare();

signals:
    void stateChanged(const ModelState &state);
    void progressChanged(const ModelDownloadProgress &progress);

private:
    ModelPreparationSteps<QString, std::shared_ptr<Recognizer>> preparationSteps();

    std::shared_ptr<RecognizerEngine> m_engine;
    Scheduler &m_scheduler;
    const QString m_modelsFolder;
    const std::optional<QString> m_model;
    PreparedModel<std::shared_ptr<Recognizer>> m_prepared;
    SampleBuffer m_buffer{maxBufferedSeconds, sampleRate};

    QMutex m_resamplerLock; // one audio thread at a time through the filter
    Resampler m_resampler{sampleRate};
};
