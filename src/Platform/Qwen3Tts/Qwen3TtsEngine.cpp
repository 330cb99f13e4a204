#include "Platform/Qwen3Tts/Qwen3TtsEngine.h"

#include "Platform/EngineError.h"
#include "Platform/EngineThreads.h"
#include "Platform/FileVerification.h"
#include "Platform/ModelFileCheck.h"
#include "Platform/ModelManifest.h"
#include "Platform/Qwen3Tts/Qwen3TtsSynthesizer.h"
#include "Platform/Qwen3Tts/Qwen3TtsVoiceModel.h"

#include <algorithm>

Qwen3TtsEngine::Model Qwen3TtsEngine::Model::customVoice06B()
{
    // No public repository was found that holds this model in the layout of
    // llama.cpp's converter (talker and audio projector); this is where
    // the converter's output is published under llama.cpp's own naming.
    // PONDERLY_VOICE_MODEL_REPOSITORY names another.
    const QString repository = qEnvironmentVariable("PONDERLY_VOICE_MODEL_REPOSITORY",
                                                    QStringLiteral("ggml-org/Qwen3-TTS-12Hz-0.6B-CustomVoice-GGUF"));
    return {.endpoint = QString::fromLatin1(ModelHubClient::publicEndpoint),
            .repository = repository,
            .revision = QStringLiteral("main"),
            .talkerFile = QStringLiteral("Qwen3-TTS-12Hz-0.6B-CustomVoice-Q8_0.gguf"),
            .projectorFile = QStringLiteral("mmproj-Qwen3-TTS-12Hz-0.6B-CustomVoice-Q8_0.gguf"),
            .displayName = QStringLiteral("Qwen3-TTS 0.6B"),
            .approximateBytes = 1'200'000'000};
}

Qwen3TtsEngine::Qwen3TtsEngine(Model model, ModelHubClient::Factory hub, std::shared_ptr<AudioOutput> output,
                               int threads)
    : m_model(std::move(model))
    , m_hub(std::move(hub))
    , m_output(std::move(output))
    , m_threads(threads)
{
}

qint64 Qwen3TtsEngine::modelSizeBytes() const
{
    const qint64 listed = m_listedBytes;
    return listed > 0 ? listed : m_model.approximateBytes;
}

QList<MeteredFiles> Qwen3TtsEngine::meteredFiles(const QString &downloadBase) const
{
    return {m_hub(downloadBase, m_model.endpoint)
                ->snapshotFiles(m_model.repository, {m_model.talkerFile, m_model.projectorFile})};
}

QString Qwen3TtsEngine::download(const QString &downloadBase, const ProgressHandler &progress)
{
    const std::unique_ptr<ModelHubClient> hub = m_hub(downloadBase, m_model.endpoint);
    const ProgressHandler listed = EngineDownloadProgress::keepingTotal(m_listedBytes, progress);
    return hub->snapshot(m_model.repository, m_model.revision, {m_model.talkerFile, m_model.projectorFile}, listed);
}

int Qwen3TtsEngine::readingThreads(int requested)
{
    return requested > 0 ? requested : std::clamp(EngineThreads::shared().total(), 1, 4);
}

std::shared_ptr<Synthesizer> Qwen3TtsEngine::load(const QString &modelFolder)
{
    // Each file must be what the hub listed when the snapshot was made.
    const std::optional<ModelManifest> manifest = ModelManifest::read(modelFolder);
    qint64 total = 0;
    for (const QString &file : {m_model.talkerFile, m_model.projectorFile}) {
        const ModelManifest::File *entry = manifest ? manifest->find(file) : nullptr;
        if (!entry)
            throw EngineError(QStringLiteral("The download of %1 is incomplete.").arg(file));
        const FileVerification::Expected expected{entry->size, entry->sha256, entry->gitBlobId};
        if (!FileVerification::confirm(modelFolder + "/" + file, expected, entry->verified))
            throw EngineError(QStringLiteral("%1 is damaged: it is not the file the model hub lists.").arg(file));
        total += entry->size;
    }
    m_listedBytes = total;
    // llama.cpp and libmtmd end the process on some files where they refuse
    // others: the pair is read in a process of its own first.
    const QString talker = modelFolder + "/" + m_model.talkerFile;
    const QString projector = modelFolder + "/" + m_model.projectorFile;
    ModelFileCheck::confirmVoicePair(talker, projector);
    auto model =
        std::make_shared<Qwen3TtsVoiceModel>(talker, projector, readingThreads(m_threads), EngineThreads::shared());
    return std::make_shared<Qwen3TtsSynthesizer>(std::move(model), m_output);
}
