#pragma once

#include "Platform/EngineThreads.h"
#include "Platform/LanguageModelRuntime.h"

#include <QList>

#include <vector>

class LlamaModel;
struct llama_context;

// One conversation on a LlamaModel. A reply computes its prompt in steps
// of `prefillStep` tokens and samples until the model ends its turn, the
// context is full or the caller cancels. It runs in the model's live
// context (LlamaModel::LiveContext) when that is large enough: from what it
// holds when that begins the prompt, else from the start; otherwise in a
// context made for it (sized to the prompt plus room for the answer, at
// most `maxContextTokens`), which it leaves to the model as the live one.
// Its compute threads are a share of the engine threads, renegotiated at
// every step.
class LlamaChatSession final : public LanguageModelRuntime::ChatSession {
public:
    // Room for the answer beyond the prompt.
    static constexpr int answerTokens = 2048;
    // Room a context made ahead keeps beyond that for what is said before
    // the request, so that a growing transcript is not moved every segment.
    static constexpr int growthTokens = 1024;

    LlamaChatSession(std::shared_ptr<LlamaModel> model, std::optional<QString> instructions,
                     GenerationSettings settings, std::optional<QList<ToolSpecification>> tools);

    void stream(const QString &prompt, const EventHandler &onEvent, const std::atomic_bool &cancelled) override;
    // Computes the prompt in the model's live context: its start up to where
    // a longer prompt still begins the same way, in steps of at most
    // `prewarmStep` tokens, then the whole of it beside that, so that the
    // request for this very prompt samples at once. Runs on a fair share of
    // the engine threads beside other work, renegotiated between steps; a
    // cancel stops it within a graph node and loses the step under way, a
    // supersede stops it between steps and loses nothing.
    using LanguageModelRuntime::ChatSession::prewarm;
    void prewarm(const QString &prompt, const std::atomic_bool &cancelled, const std::atomic_bool &superseded) override;

    // The tokens of the prompt as this session renders it for `prompt`.
    std::vector<int> promptTokens(const QString &prompt) const { return render(prompt).tokens; }

    // How the latest reply or computing ahead began, for tests and
    // benchmarks: the prompt tokens it found computed, whether that was the
    // whole prompt with its logits, and whether it had to make a context.
    struct Start {
        int computedAhead = 0;
        bool whole = false;
        bool madeContext = false;
        // The prompt tokens it computed itself, of them those it added to
        // the kept start (which the next prompt takes up), and those of a
        // step stopped halfway (computed in vain).
        int decoded = 0;
        int decodedKept = 0;
        int discarded = 0;
    };
    Start lastStart() const { return m_lastStart; }
    // The engine threads it runs on: the process's shared ones unless set.
    void setEngineThreads(EngineThreads &threads) { m_threads = &threads; }

    // Prompts shorter than this are computed whole every time.
    static constexpr int reuseMinimum = 64;
    // The kept start ends this many tokens before the end of the user's
    // text: appending to a text may change how its last tokens merge.
    static constexpr int reuseMargin = 8;
    // Steps ahead are sized to take about this long, so that work asking
    // for threads waits little for the step under way to end, between
    // `prewarmStepMinimum` tokens (a step still shares one reading of the
    // weights among a few dozen tokens) and `prewarmStep`.
    static constexpr double prewarmStepSeconds = 0.25;
    static constexpr int prewarmStepMinimum = 32;
    static constexpr int prewarmStep = 128;

private:
    struct Rendered {
        std::vector<int> tokens;
        int contentEnd = 0; // where the user's text ends
    };
    Rendered render(const QString &prompt) const;
    // The context a prompt of `promptLength` tokens answers in; 0 when it
    // does not fit.
    int contextLength(int promptLength) const;
    int contextLimit() const;

    std::shared_ptr<LlamaModel> m_model;
    std::optional<QString> m_instructions;
    GenerationSettings m_settings;
    std::optional<QList<ToolSpecification>> m_tools;
    EngineThreads *m_threads;
    Start m_lastStart;
};
