#include "VoiceEngineChoice.h"

#include "Core/Log.h"
#include "Speech/FallbackSynthesisEngine.h"
#include "ModelPreparation/ModelHubDownloader.h"
#include "Platform/ESpeak/ESpeakEngine.h"
#include "Platform/Qwen3Tts/Qwen3TtsEngine.h"

std::shared_ptr<SynthesisEngine> VoiceEngineChoice::named(const QString &name, std::shared_ptr<AudioOutput> output)
{
    const QString chosen = name.trimmed().toLower();
    auto espeakEngine = std::make_shared<ESpeakEngine>(output);
    if (chosen == QLatin1String(qwen3Tts)) {
        auto qwen = std::make_shared<Qwen3TtsEngine>(Qwen3TtsEngine::Model::customVoice06B(),
                                                     ModelHubDownloader::networkClients(), output);
        return std::make_shared<FallbackSynthesisEngine>(std::move(qwen), std::move(espeakEngine));
    }
    if (!chosen.isEmpty() && chosen != QLatin1String(espeak))
        qCWarning(lcSynthesizer, "unknown voice engine \"%s\" in %s; using %s", qUtf8Printable(name), variable,
                  espeak);
    return espeakEngine;
}

std::shared_ptr<SynthesisEngine> VoiceEngineChoice::fromEnvironment(std::shared_ptr<AudioOutput> output)
{
    return named(qEnvironmentVariable(variable), std::move(output));
}
