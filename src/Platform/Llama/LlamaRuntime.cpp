#include "Platform/Llama/LlamaRuntime.h"

#include "Core/Log.h"
#include "Platform/EngineError.h"
#include "Platform/Llama/LlamaModel.h"
#include "Platform/Llama/LlamaModelCheck.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

QString LlamaRuntime::modelFile(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, {QStringLiteral("*.gguf")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    if (files.isEmpty())
        throw EngineError(QStringLiteral("No model file (GGUF) was found in %1.").arg(folder));
    return files.first();
}

std::shared_ptr<LanguageModelRuntime::Model> LlamaRuntime::load(const ModelConfiguration &configuration,
                                                                Downloader &downloader,
                                                                TokenizerLoader &tokenizerLoader,
                                                                const ProgressHandler &progress)
{
    const QString folder =
        downloader.download(configuration.repository, configuration.revision, configuration.filePatterns, progress);
    const QString file = modelFile(folder);
    try {
        std::shared_ptr<LanguageModelTokenizer> tokenizer = tokenizerLoader.loadTokenizer(folder);
        return std::make_shared<LlamaModel>(file, std::move(tokenizer));
    } catch (const LlamaModelCheck::Refused &refusal) {
        // A file the engine cannot run is a damaged copy: the next download
        // finds it missing and fetches it again.
        if (refusal.fileAtFault() && QFile::remove(file))
            qCWarning(lcLanguageModel, "%s was refused by the engine; it is removed, to be downloaded again",
                      qUtf8Printable(file));
        throw;
    }
}
