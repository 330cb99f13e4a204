#pragma once

#include "Platform/LanguageModelRuntime.h"

// The language-model runtime on llama.cpp: a GGUF model from the folder the
// downloader returns, its tokenizer from the tokenizer loader, chat in the
// model's own format (Qwen3.5).
class LlamaRuntime final : public LanguageModelRuntime {
public:
    std::shared_ptr<Model> load(const ModelConfiguration &configuration, Downloader &downloader,
                                TokenizerLoader &tokenizerLoader, const ProgressHandler &progress) override;

    // The model file in a downloaded folder: the first *.gguf, by name.
    static QString modelFile(const QString &folder);
};
