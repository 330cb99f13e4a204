#pragma once

#include "Platform/RecognizerEngine.h"

#include <QString>

#include <memory>

// Which speech recognition engine the application runs: whisper.cpp with
// Whisper small.en, the model that transcribes in at most 0.3 of an
// utterance's length on 4 cores, unless PONDERLY_SPEECH_ENGINE says
// "large-v3-turbo" (three times the download, more accurate, about half the
// utterance's length on 4 cores: 0.46 to 0.61 of it on an 8-core AVX-512
// machine, 0.30 to 0.44 on 8) or "pocketsphinx" (offline from the first
// start, needs no download, much less accurate).
class RecognizerEngineChoice {
public:
    static constexpr char variable[] = "PONDERLY_SPEECH_ENGINE";
    static constexpr char pocketSphinx[] = "pocketsphinx";
    static constexpr char whisperCpp[] = "whisper.cpp";
    static constexpr char whisperLargeV3Turbo[] = "large-v3-turbo";
    static constexpr char whisperSmallEnglish[] = "small.en";

    // The engine `name` stands for; an empty or unknown name (logged) means
    // whisper.cpp with small.en.
    static std::shared_ptr<RecognizerEngine> named(const QString &name);
    static std::shared_ptr<RecognizerEngine> fromEnvironment();
};
