#pragma once

#include "Platform/LanguageModelRuntime.h"

// The tokenizer stored in the GGUF model file of a downloaded folder.
class LlamaTokenizerLoader final : public LanguageModelRuntime::TokenizerLoader {
public:
    std::shared_ptr<LanguageModelTokenizer> loadTokenizer(const QString &modelFolder) override;
};
