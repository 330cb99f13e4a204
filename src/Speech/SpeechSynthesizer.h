#pragma once

#include "Core/Scheduler.h"
#include "ModelPreparation/ModelDownloadProgress.h"
#include "ModelPreparation/ModelPreparationSteps.h"
#include "ModelPreparation/ModelState.h"
#include "ModelPreparation/PreparedModel.h"
#include "Platform/SynthesisEngine.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

// Reads texts aloud, one at a time, and stops at once when asked. Makes the
// voice model ready and publishes whether it is speaking, the model's state
// and its download progress. Main thread.
//
// Until the model is ready, the engine's stand-in reads, when it has one; so
// it does while the model still computes a reading that was stopped.
//
// The completion given to speak() runs at most once, on the main thread:
// at once when there is nothing to read or nothing to read it with, when the
// reading ends by itself (also after an engine failure), and inside
// cancel(true); never after cancel(false) or when a new speak() takes over.
class SpeechSynthesizer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSpeaking READ isSpeaking NOTIFY isSpeakingChanged)
    Q_PROPERTY(ModelState modelState READ modelState NOTIFY modelStateChanged)
    Q_PROPERTY(ModelDownloadProgress modelProgress READ modelProgress NOTIFY modelProgressChanged)

public:
    using Completion = std::function<void()>;

    // No model is touched until prepareModel().
    SpeechSynthesizer(std::shared_ptr<SynthesisEngine> engine, Scheduler &scheduler, QString modelsFolder,
                      QObject *parent = nullptr);
    ~SpeechSynthesizer() override;

    bool isSpeaking() const { return m_isSpeaking; }
    ModelState modelState() const { return m_prepared.state(); }
    ModelDownloadProgress modelProgress() const { return m_prepared.progress(); }
    const SynthesisEngine &engine() const { return *m_engine; }
    // How fast the voice model computed its last reading, once it read one.
    std::optional<SpeechPace> pace() const { return m_pace; }

    // Downloads (with retries) and loads the voice model; never fails outward.
    QCoro::Task<> prepareModel();

    // Reads the trimmed `text` with `voiceIdentifier` ("serena" when none is
    // given), stopping a reading in progress without its completion.
    void speak(const QString &text, std::optional<QString> voiceIdentifier = std::nullopt, Completion completion = {});
    // Stops the reading in progress; its completion runs only when asked.
    void cancel(bool runCompletion);

signals:
    void isSpeakingChanged(bool isSpeaking);
    void modelStateChanged(const ModelState &state);
    void modelProgressChanged(const ModelDownloadProgress &progress);
    void paceChanged();

private:
    static QCoro::Task<> read(QPointer<SpeechSynthesizer> self, std::shared_ptr<Synthesizer> tts, QString text,
                              QString voice, std::shared_ptr<bool> cancelled);
    ModelPreparationSteps<QString, std::shared_ptr<Synthesizer>> preparationSteps();
    void finishedSpeaking();
    void notePace(const Synthesizer &reader);
    void setSpeaking(bool speaking);

    std::shared_ptr<SynthesisEngine> m_engine;
    Scheduler &m_scheduler;
    const QString m_modelsFolder;

    bool m_isSpeaking = false;
    PreparedModel<std::shared_ptr<Synthesizer>> m_prepared;
    // The reading in progress, as the flag that tells it it was cancelled,
    // and the synthesizer reading it (the stand-in's, or the model's).
    std::shared_ptr<bool> m_speaking;
    std::shared_ptr<Synthesizer> m_reader;
    Completion m_onFinish;
    std::optional<SpeechPace> m_pace;
};
