#pragma once

#include "Platform/LanguageModelRuntime.h"

#include <QList>

#include <vector>

class LlamaModel;
struct llama_context;

// One conversation on a LlamaModel. Each reply computes its prompt in steps
// of `prefillStep` tokens in a context sized to the prompt plus room for the
// answer (at most `maxContextTokens`), then samples until the model ends its
// turn, the context is full or the caller cancels. Its compute threads are
// a share of the process's engine threads, renegotiated at every step.
class LlamaChatSession final : public LanguageModelRuntime::ChatSession {
public:
    // Room for the answer beyond the prompt.
    static constexpr int answerTokens = 8192;

    LlamaChatSession(std::shared_ptr<LlamaModel> model, std::optional<QString> instructions,
                     GenerationSettings settings, std::optional<QList<ToolSpecification>> tools);

    void stream(const QString &prompt, const EventHandler &onEvent, const std::atomic_bool &cancelled) override;

    // The tokens of the prompt as this session renders it for `prompt`.
    std::vector<int> promptTokens(const QString &prompt) const;

private:
    std::shared_ptr<LlamaModel> m_model;
    std::optional<QString> m_instructions;
    GenerationSettings m_settings;
    std::optional<QList<ToolSpecification>> m_tools;
};
