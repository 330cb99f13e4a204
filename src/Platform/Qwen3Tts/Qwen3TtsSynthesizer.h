#pragma once

#include "Platform/AudioOutput.h"
#include "Platform/SynthesisEngine.h"

#include <memory>
#include <vector>

class SpeechGeneration;

// Qwen3-TTS behind the synthesizer interface: the text is generated on a
// thread of its own and plays while the rest is generated. A part's audio
// starts once, at the rate measured so far, what remains of it will be
// computed before what is buffered has played; a part the voice cannot
// read is read by the stand-in. Main thread.
class Qwen3TtsSynthesizer final : public Synthesizer {
public:
    // The model's speaker that reads a catalogue voice ("uncle-fu" is the
    // model's "uncle_fu").
    static QString speakerFor(const QString &voiceIdentifier);

    Qwen3TtsSynthesizer(std::shared_ptr<SpeechGeneration> model, std::shared_ptr<AudioOutput> output);
    ~Qwen3TtsSynthesizer() override;

    QCoro::Task<> speak(QString text, QString voiceIdentifier) override;
    void stopPlayback() override;
    void setStandIn(std::shared_ptr<Synthesizer> standIn) override { m_standIn = std::move(standIn); }
    bool isFinishingAStoppedReading() const override;
    std::optional<SpeechPace> pace() const override { return *m_pace; }

    // A text being read, between its generation and its playback.
    class Reading;

private:
    std::shared_ptr<SpeechGeneration> m_model;
    std::shared_ptr<AudioOutput> m_output;
    std::shared_ptr<Synthesizer> m_standIn;
    std::shared_ptr<Reading> m_reading; // the one in progress
    std::vector<std::weak_ptr<Reading>> m_generating; // readings whose generation may still run
    // Shared with the readings' coroutines, which may outlive this.
    std::shared_ptr<std::optional<SpeechPace>> m_pace = std::make_shared<std::optional<SpeechPace>>();
};
