#pragma once

#include "Platform/LanguageModelRuntime.h"

#include <QMutex>

#include <memory>
#include <optional>
#include <vector>

struct llama_context;
struct llama_model;

// A loaded GGUF model with its tokenizer; each session gets a context of its
// own over the shared weights.
class LlamaModel final : public LanguageModelRuntime::Model, public std::enable_shared_from_this<LlamaModel> {
public:
    // Throws EngineError when the file cannot be loaded.
    LlamaModel(const QString &file, std::shared_ptr<LanguageModelTokenizer> tokenizer);
    ~LlamaModel() override;

    std::shared_ptr<LanguageModelTokenizer> tokenizer() const override { return m_tokenizer; }
    std::unique_ptr<LanguageModelRuntime::ChatSession> openSession(
        const std::optional<QString> &instructions, const GenerationSettings &settings,
        const std::optional<QList<ToolSpecification>> &tools) override;

    llama_model *handle() const { return m_model; }

    // The context the latest prompt was computed in, kept live so that the
    // request which follows it answers in it without a copy: sequence 0
    // holds `kept`, the prompt's start up to where a longer prompt still
    // begins the same way; sequence 1, when `whole` is not empty, the whole
    // of the prompt computed ahead, its last token's logits still in the
    // context. One is kept per model (the running session's): whoever
    // takes it has it to themselves, and the one given back last is kept.
    struct LiveContext {
        LiveContext(llama_context *context, int length, int batch)
            : context(context)
            , length(length)
            , batch(batch)
        {
        }
        LiveContext(const LiveContext &) = delete;
        LiveContext &operator=(const LiveContext &) = delete;
        ~LiveContext();
        llama_context *context;
        int length; // tokens it has room for
        int batch; // tokens it computes at once at most
        std::vector<int> kept;
        std::vector<int> whole;
    };
    std::unique_ptr<LiveContext> takeLiveContext();
    void keepLiveContext(std::unique_ptr<LiveContext> live);
    // How much of `prompt` the kept context holds computed: the start in
    // sequence 0 (0 when it does not begin `prompt`), and whether it holds
    // `prompt` whole. For tests and benchmarks.
    struct Computed {
        int kept = 0;
        bool whole = false;
        int length = 0; // the context's room in tokens
    };
    Computed computedAhead(const std::vector<int> &prompt) const;

private:
    mutable QMutex m_liveLock;
    std::unique_ptr<LiveContext> m_live;
    llama_model *m_model = nullptr;
    std::shared_ptr<LanguageModelTokenizer> m_tokenizer;
};
