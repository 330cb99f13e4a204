/*
 * Turns an engine name into a synthesis engine: the Qwen3-TTS constant gives a fallback engine
 * that puts that model in front of an eSpeak engine, and every other name gives eSpeak alone.
 * fromEnvironment takes the name from the environment variable, or from the stored preference when
 * the variable is empty or unset.
 */
#include "VoiceEngineChoice.h"

#include "Core/Log.h"
#include "Speech/FallbackSynthesisEngine.h"
#include "Platform/ESpeak/ESpeakEngine.h"
#include "Platform/ModelHub/NetworkModelHubClient.h"
#include "Platform/Qwen3Tts/Qwen3TtsEngine.h"
#include "Storage/Preferences.h"

std::shared_ptr<SynthesisEngine> VoiceEngineChoice::named(const QString &name, std::shared_ptr<AudioOutput> output)
{
    // Trimmed and lower-cased before it is compared with the Preferences constants.
    const QString chosen = name.trimmed().toLower();
    // Built for every name, either as the fallback or as the result.
    auto espeakEngine = std::make_shared<ESpeakEngine>(output);
    if (chosen == QLatin1String(Preferences::qwen3TtsVoiceEngine)) {
        auto qwen = std::make_shared<Qwen3TtsEngine>(Qwen3TtsEngine::Model::customVoice06B(),
                                                     NetworkModelHubClient::factory(), output);
        return std::make_shared<FallbackSynthesisEngine>(std::move(qwen), std::move(espeakEngine));
    }
    // An empty name selects eSpeak without a warning; only a non-empty, unrecognised name is
    // logged.
    if (!chosen.isEmpty() && chosen != QLatin1String(Preferences::espeakVoiceEngine))
        qCWarning(lcSynthesizer, "unknown voice engine \"%s\"; using %s", qUtf8Printable(name),
                  Preferences::espeakVoiceEngine);
    return espeakEngine;
}

std::shared_ptr<SynthesisEngine> VoiceEngineChoice::fromEnvironment(std::shared_ptr<AudioOutput> output)
{
    const QString variableValue = qEnvironmentVariable(variable);
    // An empty variable counts as unset, so the preference applies.
    const QString name = !variableValue.isEmpty() ? variableValue
                                                  : Preferences::shared().voiceEngine().value_or(QString());
    return named(name, std::move(output));
}
