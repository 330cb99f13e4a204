#include "Platform/Llama/LlamaChatSession.h"

#include "Platform/EngineError.h"
#include "Platform/EngineThreads.h"
#include "Platform/Llama/LlamaModel.h"
#include "Platform/Llama/QwenChatFormat.h"
#include "Platform/Llama/QwenOutputParser.h"

#include <llama.h>

#include <QElapsedTimer>

#include <memory>

namespace {

struct ContextDeleter {
    void operator()(llama_context *context) const { llama_free(context); }
};
struct SamplerDeleter {
    void operator()(llama_sampler *sampler) const { llama_sampler_free(sampler); }
};

// The length of the longest start of `bytes` that ends on a whole UTF-8
// character: a character may come in pieces over several tokens.
qsizetype completeUtf8(const QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= std::min<qsizetype>(4, size); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: look further back
        const qsizetype length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
        return length > back ? size - back : size;
    }
    return size;
}

llama_sampler *makeSampler(const GenerationSettings &settings)
{
    llama_sampler *chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
    if (settings.temperature <= 0) {
        llama_sampler_chain_add(chain, llama_sampler_init_greedy());
        return chain;
    }
    if (settings.topK > 0)
        llama_sampler_chain_add(chain, llama_sampler_init_top_k(settings.topK));
    if (settings.topP < 1.0)
        llama_sampler_chain_add(chain, llama_sampler_init_top_p(float(settings.topP), 1));
    if (settings.minP > 0)
        llama_sampler_chain_add(chain, llama_sampler_init_min_p(float(settings.minP), 1));
    llama_sampler_chain_add(chain, llama_sampler_init_temp(float(settings.temperature)));
    llama_sampler_chain_add(chain, llama_sampler_init_dist(settings.seed.value_or(LLAMA_DEFAULT_SEED)));
    return chain;
}

} // namespace

LlamaChatSession::LlamaChatSession(std::shared_ptr<LlamaModel> model, std::optional<QString> instructions,
                                   GenerationSettings settings, std::optional<QList<ToolSpecification>> tools)
    : m_model(std::move(model)), m_instructions(std::move(instructions)), m_settings(settings), m_tools(std::move(tools))
{
}

LlamaChatSession::Rendered LlamaChatSession::render(const QString &prompt) const
{
    QList<LanguageModelTokenizer::Message> messages;
    if (m_instructions)
        messages.append({QStringLiteral("system"), *m_instructions});
    messages.append({QStringLiteral("user"), prompt});
    Rendered rendered;
    const auto tokenizer = m_model->tokenizer();
    const QString content = prompt.trimmed();
    for (const QwenChatFormat::Piece &piece : QwenChatFormat::render(messages, m_tools)) {
        for (int token : tokenizer->encode(piece.text, piece.special))
            rendered.tokens.push_back(token);
        if (!piece.special && piece.text == content)
            rendered.contentEnd = int(rendered.tokens.size());
    }
    return rendered;
}

namespace {

using Context = std::unique_ptr<llama_context, ContextDeleter>;

Context makeContext(llama_model *model, int length, int step, int threads, ggml_abort_callback abort, void *data)
{
    llama_context_params params = llama_context_default_params();
    params.n_ctx = uint32_t(length);
    params.n_batch = uint32_t(step);
    params.n_ubatch = uint32_t(step);
    params.n_seq_max = 1;
    params.n_threads = params.n_threads_batch = threads;
    params.no_perf = true;
    // ggml asks between graph nodes, so a stop ends even a long step.
    params.abort_callback = abort;
    params.abort_callback_data = data;
    Context context(llama_init_from_model(model, params));
    if (!context)
        throw EngineError(QStringLiteral("The language model could not make room for the request."));
    return context;
}

int contextFor(int tokens)
{
    return (tokens + 255) / 256 * 256;
}

} // namespace

void LlamaChatSession::keepState(llama_context *context, const Rendered &rendered, int end) const
{
    LlamaModel::PromptState state;
    state.tokens.assign(rendered.tokens.begin(), rendered.tokens.begin() + end);
    state.state.resize(llama_state_seq_get_size(context, 0));
    state.state.resize(llama_state_seq_get_data(context, state.state.data(), state.state.size(), 0));
    if (!state.state.empty())
        m_model->keepPromptState(std::move(state));
}

bool LlamaChatSession::prefill(llama_context *context, EngineThreads::Lease &threads, const Rendered &rendered,
                               int end, int step, bool keepEachStep, const std::atomic_bool &cancelled,
                               const PromptProgressHandler &onProgress) const
{
    std::vector<llama_token> tokens(rendered.tokens.begin(), rendered.tokens.begin() + end);
    // The start this prompt shares with the latest one is taken as computed;
    // the state kept for the next one ends a little before the user's text does.
    int at = 0;
    if (const auto kept = m_model->promptState(rendered.tokens); kept && int(kept->tokens.size()) <= end) {
        if (llama_state_seq_set_data(context, kept->state.data(), kept->state.size(), 0) > 0)
            at = int(kept->tokens.size());
        else
            llama_memory_clear(llama_get_memory(context), true);
    }
    const int checkpoint = rendered.contentEnd - reuseMargin;
    while (at < end) {
        int count = std::min(step, end - at);
        if (checkpoint >= reuseMinimum && at < checkpoint)
            count = std::min(count, checkpoint - at);
        if (cancelled)
            return false;
        const int share = threads.threads();
        llama_set_n_threads(context, share, share);
        // 0 is success, 1 a full context, 2 a stop; anything else a failure.
        const int result = llama_decode(context, llama_batch_get_one(tokens.data() + at, count));
        if (result < 0 || result > 2)
            throw EngineError(QStringLiteral("The language model failed while computing (%1).").arg(result));
        if (result != 0)
            return false;
        at += count;
        if ((at == checkpoint && checkpoint >= reuseMinimum) || (keepEachStep && at <= checkpoint))
            keepState(context, rendered, at);
        if (onProgress)
            onProgress(at, end);
    }
    return true;
}

void LlamaChatSession::prewarm(const QString &prompt, const std::atomic_bool &cancelled)
{
    const Rendered rendered = render(prompt);
    const int checkpoint = rendered.contentEnd - reuseMargin;
    if (checkpoint < reuseMinimum)
        return;
    if (const auto kept = m_model->promptState(rendered.tokens); kept && int(kept->tokens.size()) >= checkpoint)
        return;
    // Low priority: never waits for threads others hold, and gives them
    // back as soon as another asks.
    EngineThreads &pool = EngineThreads::shared();
    if (pool.inUse() > 0)
        return;
    struct Yield {
        const std::atomic_bool *cancelled;
        EngineThreads::Lease threads;
        int share;
    } yield{&cancelled, pool.acquire(pool.total()), 0};
    yield.share = yield.threads.threads();
    const auto stop = [](void *data) {
        auto *self = static_cast<Yield *>(data);
        return self->cancelled->load() || self->threads.threads() < self->share;
    };
    const Context context =
        makeContext(m_model->handle(), contextFor(checkpoint + 1), prewarmStep, yield.share, stop, &yield);
    prefill(context.get(), yield.threads, rendered, checkpoint, prewarmStep, true, cancelled);
}

void LlamaChatSession::stream(const QString &prompt, const EventHandler &onEvent, const std::atomic_bool &cancelled)
{
    const Rendered rendered = render(prompt);
    const int promptLength = int(rendered.tokens.size());
    llama_model *model = m_model->handle();
    const llama_vocab *vocab = llama_model_get_vocab(model);

    int limit = m_settings.maxContextTokens;
    if (llama_model_n_ctx_train(model) > 0)
        limit = std::min(limit, llama_model_n_ctx_train(model));
    const int contextLength = std::min(limit, contextFor(promptLength + answerTokens));
    if (promptLength >= contextLength)
        throw EngineError(QStringLiteral("The request is too long for the language model (%1 tokens, at most %2).")
                              .arg(promptLength)
                              .arg(contextLength - 1));

    EngineThreads::Lease threads = EngineThreads::shared().acquire(EngineThreads::shared().total());
    const Context context = makeContext(
        model, contextLength, m_settings.prefillStep, threads.threads(),
        [](void *flag) { return static_cast<const std::atomic_bool *>(flag)->load(); },
        const_cast<std::atomic_bool *>(&cancelled));
    std::unique_ptr<llama_sampler, SamplerDeleter> sampler(makeSampler(m_settings));

    // 0 is success, 1 a full context, 2 a cancel; anything else a failure.
    const auto decode = [&](llama_token *first, int count) {
        const int share = threads.threads();
        llama_set_n_threads(context.get(), share, share);
        const int result = llama_decode(context.get(), llama_batch_get_one(first, count));
        if (result < 0 || result > 2)
            throw EngineError(QStringLiteral("The language model failed while computing (%1).").arg(result));
        return result;
    };

    QElapsedTimer clock;
    clock.start();
    if (!prefill(context.get(), threads, rendered, promptLength, m_settings.prefillStep, false, cancelled,
                 onPromptProgress))
        return;
    LanguageModelEvent::Info info;
    info.promptTokens = promptLength;
    info.promptSeconds = double(clock.nsecsElapsed()) / 1e9;
    clock.restart();

    QwenOutputParser parser(m_tools.value_or(QList<ToolSpecification>()));
    QByteArray bytes;
    const auto deliver = [&](const QList<LanguageModelEvent> &events) {
        for (const LanguageModelEvent &event : events)
            onEvent(event);
    };
    for (int position = promptLength;; ++position) {
        if (cancelled)
            return;
        llama_token token = llama_sampler_sample(sampler.get(), context.get(), -1);
        if (llama_vocab_is_eog(vocab, token))
            break;
        ++info.generatedTokens;
        char piece[256];
        const int length = llama_token_to_piece(vocab, token, piece, sizeof piece, 0, false);
        if (length > 0)
            bytes.append(piece, length);
        const qsizetype whole = completeUtf8(bytes);
        if (whole > 0) {
            deliver(parser.feed(QString::fromUtf8(bytes.left(whole))));
            bytes.remove(0, whole);
        }
        if (position + 1 >= contextLength) {
            info.reachedContextLimit = true;
            break;
        }
        if (cancelled)
            return;
        const int result = decode(&token, 1);
        if (result == 2)
            return;
        if (result == 1) {
            info.reachedContextLimit = true;
            break;
        }
    }
    if (!bytes.isEmpty())
        deliver(parser.feed(QString::fromUtf8(bytes)));
    deliver(parser.finish());
    info.generationSeconds = double(clock.nsecsElapsed()) / 1e9;
    onEvent(LanguageModelEvent::generationInfo(info));
}
