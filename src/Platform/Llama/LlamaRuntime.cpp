/*
 * Finds the model file in a downloaded folder and loads it: load() has the downloader fetch the
 * configured files, reads the tokenizer from the folder the downloader returns, then builds a
 * LlamaModel over the file modelFile() picks there.
 */
#include "Platform/Llama/LlamaRuntime.h"

#include "Platform/EngineError.h"
#include "Platform/Llama/LlamaModel.h"

#include <QDir>
#include <QDirIterator>

QString LlamaRuntime::modelFile(const QString &folder)
{
    QStringList files;
    // Subdirectories are searched too, and only regular files whose names end in .gguf are taken.
    QDirIterator it(folder, {QStringLiteral("*.gguf")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // Sorting the full paths makes the choice independent of the order the directory lists them
    // in: folder/a/x.gguf sorts before folder/b.gguf, so the nested file wins.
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
    // A file the engine refuses is kept: it matched the hub's listing, so
    // fetched again it would be refused again (the check records why).
    std::shared_ptr<LanguageModelTokenizer> tokenizer = tokenizerLoader.loadTokenizer(folder);
    // The tokenizer is read before the model's file is looked up and loaded; LlamaModel's
    // constructor throws EngineError when llama.cpp cannot load that file.
    return std::make_shared<LlamaModel>(modelFile(folder), std::move(tokenizer));
}
