#pragma once

#include "Platform/RecognizerEngine.h"

#include <QString>

#include <memory>

// Which speech recognition engine the application runs: whisper.cpp, unless
// PONDERLY_SPEECH_ENGINE says "pocketsphinx" (offline from the first start,
// needs no download, much less accurate).
class RecognizerEngineChoice {
public:
    static constexpr char variable[] = "PONDERLY_SPEECH_ENGINE";
    static constexpr char pocketSphinx[] = "pocketsphinx";
    static constexpr char whisperCpp[] = "whisper.cpp";

    // The engine `name` stands for; an empty or unknown name (logged) means
    // whisper.cpp.
    static std::shared_ptr<RecognizerEngine> named(const QString &name);
    static std::shared_ptr<RecognizerEngine> fromEnvironment();
};
