#pragma once

#include "Platform/AudioOutput.h"
#include "Platform/SynthesisEngine.h"

#include <memory>
#include <vector>

class Qwen3TtsVoiceModel;

// Qwen3-TTS behind the synthesizer interface: the text is generated on a
// thread of its own, and each window of audio plays as soon as it is
// decoded, while the rest is generated. Main thread.
class Qwen3TtsSynthesizer final : public Synthesizer {
public:
    // The model's speaker that reads a catalogue voice ("uncle-fu" is the
    // model's "uncle_fu").
    static QString speakerFor(const QString &voiceIdentifier);

    Qwen3TtsSynthesizer(std::shared_ptr<Qwen3TtsVoiceModel> model, std::shared_ptr<AudioOutput> output);
    ~Qwen3TtsSynthesizer() override;

    QCoro::Task<> speak(QString text, QString voiceIdentifier) override;
    void stopPlayback() override;

    // A text being read, between its generation and its playback.
    class Reading;

private:
    std::shared_ptr<Qwen3TtsVoiceModel> m_model;
    std::shared_ptr<AudioOutput> m_output;
    std::shared_ptr<Reading> m_reading; // the one in progress
    std::vector<std::weak_ptr<Reading>> m_generating; // readings whose generation may still run
};
