#pragma once

#include "Platform/RecognizerEngine.h"

#include <QString>

#include <memory>

// Which speech recognition engine the application runs: whisper.cpp with
// Whisper large-v3-turbo, unless PONDERLY_SPEECH_ENGINE says "small.en"
// (whisper.cpp with Whisper small.en: a third of the download, faster, less
// accurate) or "pocketsphinx" (offline from the first start, needs no
// download, much less accurate).
class RecognizerEngineChoice {
public:
    static constexpr char variable[] = "PONDERLY_SPEECH_ENGINE";
    static constexpr char pocketSphinx[] = "pocketsphinx";
    static constexpr char whisperCpp[] = "whisper.cpp";
    static constexpr char whisperLargeV3Turbo[] = "large-v3-turbo";
    static constexpr char whisperSmallEnglish[] = "small.en";

    // The engine `name` stands for; an empty or unknown name (logged) means
    // whisper.cpp with large-v3-turbo.
    static std::shared_ptr<RecognizerEngine> named(const QString &name);
    static std::shared_ptr<RecognizerEngine> fromEnvironment();
};
