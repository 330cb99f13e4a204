#pragma once

#include "Platform/AudioOutput.h"
#include "Platform/SynthesisEngine.h"

#include <QString>

#include <memory>

// Which speech synthesis engine reads aloud: eSpeak NG, which needs no
// download, unless PONDERLY_VOICE_ENGINE or else the preference the Voice
// pane sets says "qwen3-tts" (the Qwen3-TTS 0.6B model from the model hub,
// eSpeak NG while it cannot be prepared or loaded). Qwen3-TTS is not the default: on 4 threads of this class of
// machine it reads at several times real time, where the default must
// read within 0.7 of it.
class VoiceEngineChoice {
public:
    static constexpr char variable[] = "PONDERLY_VOICE_ENGINE";

    // The engine `name` stands for, playing through `output`; an empty or
    // unknown name (logged) means eSpeak NG.
    static std::shared_ptr<SynthesisEngine> named(const QString &name, std::shared_ptr<AudioOutput> output);
    // The variable's engine when it is set, else the preference's.
    static std::shared_ptr<SynthesisEngine> fromEnvironment(std::shared_ptr<AudioOutput> output);
};
