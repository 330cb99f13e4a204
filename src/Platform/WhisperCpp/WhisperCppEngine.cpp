#include "Platform/WhisperCpp/WhisperCppEngine.h"

#include "Platform/EngineError.h"
#include "Platform/ModelFileCheck.h"
#include "Platform/ModelManifest.h"
#include "Platform/WhisperCpp/WhisperCppRecognizer.h"
#include "Platform/WhisperCpp/WhisperModelFile.h"

namespace {

// A model of whisper.cpp's own repository on the public hub.
WhisperCppEngine::Model published(const char *file, const char *displayName, qint64 approximateBytes)
{
    return {.endpoint = QString::fromLatin1(ModelHubClient::publicEndpoint),
            .repository = QStringLiteral("ggerganov/whisper.cpp"),
            .revision = QStringLiteral("main"),
            .file = QString::fromLatin1(file),
            .displayName = QString::fromLatin1(displayName),
            .approximateBytes = approximateBytes};
}

} // namespace

WhisperCppEngine::Model WhisperCppEngine::Model::largeV3Turbo()
{
    return published("ggml-large-v3-turbo-q5_0.bin", "Whisper large-v3-turbo", 574'000'000);
}

WhisperCppEngine::Model WhisperCppEngine::Model::smallEnglish()
{
    return published("ggml-small.en-q5_1.bin", "Whisper small.en", 190'000'000);
}

WhisperCppEngine::WhisperCppEngine(Model model, HubFactory hub, int threads)
    : m_model(std::move(model))
    , m_hub(std::move(hub))
    , m_threads(threads)
{
}

qint64 WhisperCppEngine::modelSizeBytes() const
{
    const qint64 listed = m_listedBytes;
    return listed > 0 ? listed : m_model.approximateBytes;
}

void WhisperCppEngine::checkVariant(const QString &name) const
{
    if (name != defaultVariant())
        throw EngineError(QStringLiteral("Unknown speech model \"%1\".").arg(name));
}

QList<MeteredFiles> WhisperCppEngine::meteredFiles(const QString &variant, const QString &downloadBase) const
{
    Q_UNUSED(variant);
    // The repository's folder keeps every Whisper model downloaded so far.
    return {m_hub(downloadBase, m_model.endpoint)->snapshotFiles(m_model.repository, {m_model.file})};
}

QString WhisperCppEngine::download(const QString &variant, const QString &downloadBase, const ProgressHandler &progress)
{
    checkVariant(variant);
    const std::unique_ptr<ModelHubClient> hub = m_hub(downloadBase, m_model.endpoint);
    const ProgressHandler listed = EngineDownloadProgress::keepingTotal(m_listedBytes, progress);
    return hub->snapshot(m_model.repository, m_model.revision, {m_model.file}, listed);
}

std::shared_ptr<Recognizer> WhisperCppEngine::load(const QString &variant, const QString &modelFolder)
{
    checkVariant(variant);
    // What the hub listed for the file when the snapshot was made, and the
    // file's identity when it last matched.
    const std::optional<ModelManifest> manifest = ModelManifest::read(modelFolder);
    const ModelManifest::File *listed = manifest ? manifest->find(m_model.file) : nullptr;
    if (!listed)
        throw EngineError(QStringLiteral("The download of %1 is incomplete.").arg(m_model.file));
    const QString file = modelFolder + "/" + m_model.file;
    WhisperModelFile::verify(file, listed->listing(), listed->verified);
    m_listedBytes = listed->size;
    // whisper.cpp ends the process on some files, and a kernel may fault on
    // this computer: it loads and computes with the file in a process of
    // its own first.
    ModelFileCheck::confirm(file, ModelFileCheck::Part::speechModel);
    return std::make_shared<WhisperCppRecognizer>(file, m_threads);
}
