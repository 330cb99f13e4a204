/*
 * Maps an engine name to a newly made speech recognizer. The name is trimmed and lowercased first,
 * so " PocketSphinx " picks PocketSphinx. Both whisper.cpp models are built with the network model
 * hub's factory, and fromEnvironment passes the variable's value, which is empty when it is unset.
 */
#include "RecognizerEngineChoice.h"

#include "Core/Log.h"
#include "Platform/ModelHub/NetworkModelHubClient.h"
#include "Platform/PocketSphinx/PocketSphinxEngine.h"
#include "Platform/WhisperCpp/WhisperCppEngine.h"

std::shared_ptr<RecognizerEngine> RecognizerEngineChoice::named(const QString &name)
{
    const QString chosen = name.trimmed().toLower();
    if (chosen == QLatin1String(pocketSphinx))
        return std::make_shared<PocketSphinxEngine>();
    if (chosen == QLatin1String(whisperLargeV3Turbo))
        return std::make_shared<WhisperCppEngine>(WhisperCppEngine::Model::largeV3Turbo(),
                                                  NetworkModelHubClient::factory());
    // Empty, "whisper.cpp" and "small.en" reach the small.en default silently; any other name is
    // first logged as it was given.
    if (!chosen.isEmpty() && chosen != QLatin1String(whisperCpp) && chosen != QLatin1String(whisperSmallEnglish))
        qCWarning(lcWhisper, "unknown speech engine \"%s\" in %s; using %s", qUtf8Printable(name), variable,
                  whisperSmallEnglish);
    return std::make_shared<WhisperCppEngine>(WhisperCppEngine::Model::smallEnglish(),
                                              NetworkModelHubClient::factory());
}

std::shared_ptr<RecognizerEngine> RecognizerEngineChoice::fromEnvironment()
{
    return named(qEnvironmentVariable(variable));
}
