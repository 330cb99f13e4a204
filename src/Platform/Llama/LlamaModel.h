#pragma once

#include "Platform/LanguageModelRuntime.h"

#include <QMutex>

#include <optional>
#include <vector>

struct llama_model;

// A loaded GGUF model with its tokenizer; each session gets a context of its
// own over the shared weights.
class LlamaModel final : public LanguageModelRuntime::Model,
                         public std::enable_shared_from_this<LlamaModel> {
public:
    // Throws EngineError when the file cannot be loaded.
    LlamaModel(const QString &file, std::shared_ptr<LanguageModelTokenizer> tokenizer);
    ~LlamaModel() override;

    std::shared_ptr<LanguageModelTokenizer> tokenizer() const override { return m_tokenizer; }
    std::unique_ptr<LanguageModelRuntime::ChatSession>
    openSession(const std::optional<QString> &instructions, const GenerationSettings &settings,
                const std::optional<QList<ToolSpecification>> &tools) override;

    llama_model *handle() const { return m_model; }

    // The computed state of the latest prompt's start, so that a prompt that
    // begins the same way (a transcript that only grew) computes only what
    // is new. One is kept; any session may take it or replace it.
    struct PromptState {
        std::vector<int> tokens;
        std::vector<uint8_t> state;
    };
    std::optional<PromptState> promptState(const std::vector<int> &prompt) const;
    void keepPromptState(PromptState state);

private:
    mutable QMutex m_promptStateLock;
    std::optional<PromptState> m_promptState;
    llama_model *m_model = nullptr;
    std::shared_ptr<LanguageModelTokenizer> m_tokenizer;
};
