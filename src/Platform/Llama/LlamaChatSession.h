#pragma once

#include "Platform/EngineThreads.h"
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
    // Room for the answer beyond the prompt. A larger context costs at every
    // step: 420 prompt tokens took twice as long in a context of 8,704 as in
    // one of 1,024 (Qwen3.5-4B shapes, 8 threads).
    static constexpr int answerTokens = 2048;

    LlamaChatSession(std::shared_ptr<LlamaModel> model, std::optional<QString> instructions,
                     GenerationSettings settings, std::optional<QList<ToolSpecification>> tools);

    void stream(const QString &prompt, const EventHandler &onEvent, const std::atomic_bool &cancelled) override;
    // Computes the prompt up to where a reply would keep its state, in steps
    // of `prewarmStep` tokens, keeping the state after each one. Starts only
    // when no other work holds engine threads and stops within a graph node
    // once another asks for them.
    void prewarm(const QString &prompt, const std::atomic_bool &cancelled) override;

    // The tokens of the prompt as this session renders it for `prompt`.
    std::vector<int> promptTokens(const QString &prompt) const { return render(prompt).tokens; }

    // Prompts shorter than this are computed whole every time.
    static constexpr int reuseMinimum = 64;
    // The kept start ends this many tokens before the end of the user's
    // text: appending to a text may change how its last tokens merge.
    static constexpr int reuseMargin = 8;
    // Small enough that little is lost when transcription interrupts, large
    // enough to compute at nearly the speed of whole steps.
    static constexpr int prewarmStep = 128;

private:
    struct Rendered {
        std::vector<int> tokens;
        int contentEnd = 0; // where the user's text ends
    };
    Rendered render(const QString &prompt) const;
    // Computes rendered.tokens[0, end) into `context`, from the kept state
    // where it covers a start. The state is kept at the reuse checkpoint,
    // and after every step when `keepEachStep`. False when it was stopped.
    bool prefill(llama_context *context, EngineThreads::Lease &threads, const Rendered &rendered, int end, int step,
                 bool keepEachStep, const std::atomic_bool &cancelled,
                 const PromptProgressHandler &onProgress = {}) const;
    void keepState(llama_context *context, const Rendered &rendered, int end) const;

    std::shared_ptr<LlamaModel> m_model;
    std::optional<QString> m_instructions;
    GenerationSettings m_settings;
    std::optional<QList<ToolSpecification>> m_tools;
};
