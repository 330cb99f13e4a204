#pragma once

#include "Platform/AudioClip.h"
#include "Platform/AudioOutput.h"
#include "Platform/SynthesisEngine.h"

#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

// eSpeak NG behind the synthesizer interface. eSpeak keeps one global
// state, so generation runs on a worker thread under one process-wide lock;
// playback goes through an AudioOutput on the main thread.
class ESpeakSynthesizer final : public Synthesizer {
public:
    // How a catalogue voice is read by eSpeak NG.
    struct VoiceSetting {
        const char *identifier;
        const char *espeakVoice; // language plus variant, e.g. "en-us+f3"
        int wordsPerMinute;
        int pitch; // 0..100, 50 is eSpeak's default
    };
    static const VoiceSetting *settingFor(const QString &identifier);
    // The variant files of the voice table, relative to espeak-ng-data: a
    // variant eSpeak NG cannot find is dropped without an error, so a copy
    // of the data without one is incomplete.
    static QStringList variantFiles();

    // Throws EngineError when eSpeak NG cannot start from `modelFolder`.
    ESpeakSynthesizer(const QString &modelFolder, std::shared_ptr<AudioOutput> output);

    QCoro::Task<> speak(QString text, QString voiceIdentifier) override;
    void stopPlayback() override;

    // Generates `text` without playing it. Worker thread. Throws EngineError;
    // returns nothing when `abort` was raised meanwhile.
    static std::optional<AudioClip> generate(const QString &text, const VoiceSetting &voice,
                                             const std::shared_ptr<std::atomic<bool>> &abort);

private:
    std::shared_ptr<AudioOutput> m_output;
    std::shared_ptr<std::atomic<bool>> m_abort; // of the reading in progress
};
