#include "Platform/Llama/LlamaChatSession.h"

#include "Platform/EngineError.h"
#include "Platform/EngineThreads.h"
#include "Platform/Llama/LlamaModel.h"
#include "Platform/Llama/QwenChatFormat.h"
#include "Platform/Llama/QwenOutputParser.h"

#include <llama.h>

#include <QElapsedTimer>

#include <algorithm>
#include <exception>
#include <future>
#include <memory>
#include <optional>

namespace {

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
        const qsizetype length = byte < 0x80           ? 1
                                 : (byte >> 5) == 0x6  ? 2
                                 : (byte >> 4) == 0xE  ? 3
                                 : (byte >> 3) == 0x1E ? 4
                                                       : 1;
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
    : m_model(std::move(model))
    , m_instructions(std::move(instructions))
    , m_settings(settings)
    , m_tools(std::move(tools))
    , m_threads(&EngineThreads::shared())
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

using LiveContext = LlamaModel::LiveContext;

// Sequence 0 holds the start a longer prompt shares; sequence 1 the rest of
// the prompt and the answer, or, while sequence 0 takes a step ahead, the
// state before that step.
constexpr llama_seq_id keptSequence = 0;
constexpr llama_seq_id replySequence = 1;

int contextFor(int tokens)
{
    return (tokens + 255) / 256 * 256;
}

std::unique_ptr<LiveContext> makeContext(llama_model *model, int length, int step, int threads)
{
    llama_context_params params = llama_context_default_params();
    params.n_ctx = uint32_t(length);
    params.n_batch = uint32_t(step);
    params.n_ubatch = uint32_t(step);
    params.n_seq_max = 2;
    // One cache for both sequences: the one that goes on from the kept
    // start shares its cells instead of holding a copy.
    params.kv_unified = true;
    // Only the last token's logits are ever read: the compute buffer need
    // not hold a step's worth of them (one a sequence, as llama.cpp reserves).
    params.n_outputs_max = params.n_seq_max;
    params.n_threads = params.n_threads_batch = threads;
    params.no_perf = true;
    llama_context *context = llama_init_from_model(model, params);
    if (!context)
        throw EngineError(QStringLiteral("The language model could not make room for the request."));
    return std::make_unique<LiveContext>(context, length, step);
}

// The tokens of one sequence at their positions, logits for the last only.
class Batch {
public:
    explicit Batch(int capacity)
        : m_capacity(capacity)
        , m_batch(llama_batch_init(capacity, 0, 1))
    {
    }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;
    ~Batch() { llama_batch_free(m_batch); }
    int capacity() const { return m_capacity; }
    llama_batch fill(const int *tokens, int count, int position, llama_seq_id sequence)
    {
        for (int i = 0; i < count; ++i) {
            m_batch.token[i] = tokens[i];
            m_batch.pos[i] = position + i;
            m_batch.n_seq_id[i] = 1;
            m_batch.seq_id[i][0] = sequence;
            m_batch.logits[i] = i == count - 1;
        }
        m_batch.n_tokens = count;
        return m_batch;
    }

private:
    int m_capacity;
    llama_batch m_batch;
};

// 0 is success, 1 a full context, 2 a stop; anything else throws.
int decode(llama_context *context, EngineThreads::Lease &threads, Batch &batch, const int *first, int count,
           int position, llama_seq_id sequence)
{
    const int share = threads.threads();
    llama_set_n_threads(context, share, share);
    const int result = llama_decode(context, batch.fill(first, count, position, sequence));
    if (result < 0 || result > 2)
        throw EngineError(QStringLiteral("The language model failed while computing (%1).").arg(result));
    return result;
}

void forget(llama_context *context, llama_seq_id sequence)
{
    llama_memory_seq_rm(llama_get_memory(context), sequence, -1, -1);
}

// How much of `tokens` the live context's kept start covers: all of it when
// it begins them and ends by `upTo`, else nothing (a recurrent state cannot
// be taken back to an earlier position).
int keptStart(const LiveContext *live, const std::vector<int> &tokens, int upTo)
{
    if (!live || live->kept.empty() || int(live->kept.size()) > upTo
        || !std::equal(live->kept.begin(), live->kept.end(), tokens.begin()))
        return 0;
    return int(live->kept.size());
}

// The live context ready for a prompt that goes on from its first `at`
// kept tokens: with room for `needed` tokens (a new one of `wanted` when it
// has less, the kept start copied into it), nothing beyond the kept start,
// and nothing at all when `at` is 0.
std::unique_ptr<LiveContext> prepare(std::unique_ptr<LiveContext> live, llama_model *model, int &at, int needed,
                                     int wanted, int step, int threads, bool &made)
{
    made = false;
    // A context much larger than needed is not kept for a new start.
    if (!live || live->length < needed || (at == 0 && live->length > 2 * wanted)) {
        std::unique_ptr<LiveContext> fresh = makeContext(model, wanted, step, threads);
        made = true;
        if (live && at > 0) {
            // The fallback: the kept start serialized into the larger context.
            std::vector<uint8_t> state(llama_state_seq_get_size(live->context, keptSequence));
            state.resize(llama_state_seq_get_data(live->context, state.data(), state.size(), keptSequence));
            if (!state.empty()
                && llama_state_seq_set_data(fresh->context, state.data(), state.size(), keptSequence) > 0)
                fresh->kept.assign(live->kept.begin(), live->kept.begin() + at);
            else
                at = 0;
        } else {
            at = 0;
        }
        live = std::move(fresh);
    }
    forget(live->context, replySequence);
    live->whole.clear();
    if (at == 0) {
        forget(live->context, keptSequence);
        live->kept.clear();
    }
    return live;
}

// Gives the live context back to the model when the work in it ends,
// unless a failure (an exception on its way) left its memory unknown.
struct GiveBack {
    LlamaModel &model;
    std::unique_ptr<LiveContext> live;
    const int failures = std::uncaught_exceptions();
    ~GiveBack()
    {
        if (!live || std::uncaught_exceptions() > failures)
            return;
        llama_set_abort_callback(live->context, nullptr, nullptr);
        model.keepLiveContext(std::move(live));
    }
};

} // namespace

int LlamaChatSession::contextLimit() const
{
    int limit = m_settings.maxContextTokens;
    if (llama_model_n_ctx_train(m_model->handle()) > 0)
        limit = std::min(limit, llama_model_n_ctx_train(m_model->handle()));
    return limit;
}

int LlamaChatSession::contextLength(int promptLength) const
{
    const int length = std::min(contextLimit(), contextFor(promptLength + answerTokens));
    return promptLength < length ? length : 0;
}

void LlamaChatSession::prewarm(const QString &prompt, const std::atomic_bool &cancelled,
                               const std::atomic_bool &superseded)
{
    m_lastStart = {};
    const Rendered rendered = render(prompt);
    const std::vector<int> &tokens = rendered.tokens;
    const int promptLength = int(tokens.size());
    const int checkpoint = rendered.contentEnd - reuseMargin;
    const int needed = contextLength(promptLength);
    if (checkpoint < reuseMinimum || needed == 0)
        return;
    // Beside other engine work (a transcription): a fair share of the
    // threads, asked again before every step. A step once begun runs to its
    // end, so whoever asks for threads meanwhile waits for that end.
    EngineThreads &pool = *m_threads;
    std::optional<EngineThreads::Lease> threads =
        pool.acquire(pool.total(), [&] { return cancelled.load() || superseded.load(); });
    if (!threads)
        return;

    GiveBack held{*m_model, m_model->takeLiveContext()};
    if (held.live && held.live->whole == tokens && held.live->length >= needed) {
        m_lastStart = {promptLength, true, false};
        return;
    }
    int at = keptStart(held.live.get(), tokens, checkpoint);
    const int wanted =
        std::max(needed, std::min(contextLimit(), contextFor(promptLength + answerTokens + growthTokens)));
    held.live = prepare(std::move(held.live), m_model->handle(), at, needed, wanted,
                        std::max(m_settings.prefillStep, prewarmStep), threads->threads(), m_lastStart.madeContext);
    m_lastStart.computedAhead = at;
    llama_context *context = held.live->context;
    llama_memory_t memory = llama_get_memory(context);
    // Only a cancel stops a step halfway: what it computes is of no more use.
    llama_set_abort_callback(
        context, [](void *flag) { return static_cast<const std::atomic_bool *>(flag)->load(); },
        const_cast<std::atomic_bool *>(&cancelled));
    // A context made for a request of small steps computes small steps ahead.
    const int largest = std::min(prewarmStep, held.live->batch);
    Batch batch(largest);
    int step = largest;
    QElapsedTimer clock;

    // Each step is taken with the state before it kept beside it, so that a
    // cancel within the step (which leaves the recurrent state half
    // computed) goes back to where it began.
    while (at < checkpoint) {
        if (cancelled || superseded)
            return;
        const int count = std::min(step, checkpoint - at);
        llama_memory_seq_cp(memory, keptSequence, replySequence, -1, -1);
        clock.start();
        const int result = decode(context, *threads, batch, tokens.data() + at, count, at, keptSequence);
        if (result != 0) {
            forget(context, keptSequence);
            llama_memory_seq_cp(memory, replySequence, keptSequence, -1, -1);
            forget(context, replySequence);
            m_lastStart.discarded += count;
            return;
        }
        forget(context, replySequence);
        at += count;
        m_lastStart.decoded += count;
        m_lastStart.decodedKept += count;
        held.live->kept.assign(tokens.begin(), tokens.begin() + at);
        if (onPromptProgress)
            onPromptProgress(at, promptLength);
        // The next step sized to take about `prewarmStepSeconds` at this one's
        // pace, so that work asking for threads does not wait long for them.
        const double seconds = std::max(1e-6, double(clock.nsecsElapsed()) / 1e9);
        step = std::clamp(int(count * prewarmStepSeconds / seconds), std::min(prewarmStepMinimum, largest), largest);
    }

    // The rest of the prompt beside the kept start: if the request asks for
    // this very prompt, it samples at once.
    llama_memory_seq_cp(memory, keptSequence, replySequence, -1, -1);
    for (int from = checkpoint; from < promptLength;) {
        const int count = std::min(batch.capacity(), promptLength - from);
        if (cancelled || superseded) {
            forget(context, replySequence);
            return;
        }
        if (decode(context, *threads, batch, tokens.data() + from, count, from, replySequence) != 0) {
            forget(context, replySequence);
            m_lastStart.discarded += count;
            return;
        }
        from += count;
        m_lastStart.decoded += count;
    }
    held.live->whole = tokens;
}

void LlamaChatSession::stream(const QString &prompt, const EventHandler &onEvent, const std::atomic_bool &cancelled)
{
    QElapsedTimer clock;
    clock.start();
    // The threads are asked for beside the rendering and, when the prompt
    // was computed ahead whole, the first token: asking reads the machine's
    // load, which may take a moment.
    EngineThreads *pool = m_threads;
    std::future<EngineThreads::Lease> leasing =
        std::async(std::launch::async, [pool] { return pool->acquire(pool->total()); });
    std::optional<EngineThreads::Lease> lease;
    const auto threads = [&]() -> EngineThreads::Lease & {
        if (!lease)
            lease.emplace(leasing.get());
        return *lease;
    };
    const Rendered rendered = render(prompt);
    const std::vector<int> &tokens = rendered.tokens;
    const int promptLength = int(tokens.size());
    const int length = contextLength(promptLength);
    if (length == 0)
        throw EngineError(QStringLiteral("The request is too long for the language model (%1 tokens, at most %2).")
                              .arg(promptLength)
                              .arg(std::min(contextLimit(), contextFor(promptLength + answerTokens)) - 1));
    const llama_vocab *vocab = llama_model_get_vocab(m_model->handle());

    m_lastStart = {};
    GiveBack held{*m_model, m_model->takeLiveContext()};
    int step = std::max(1, m_settings.prefillStep);
    Batch batch(step);
    if (held.live && held.live->whole == tokens && held.live->length >= length) {
        // Computed ahead to the end: its logits are the first token's.
        held.live->whole.clear();
        m_lastStart = {promptLength, true, false};
        if (onPromptProgress)
            onPromptProgress(promptLength, promptLength);
    } else {
        int at = keptStart(held.live.get(), tokens, promptLength - 1);
        held.live = prepare(std::move(held.live), m_model->handle(), at, length, length, step, threads().threads(),
                            m_lastStart.madeContext);
        m_lastStart.computedAhead = at;
        step = std::min(step, held.live->batch);
        llama_context *context = held.live->context;
        llama_set_abort_callback(
            context, [](void *flag) { return static_cast<const std::atomic_bool *>(flag)->load(); },
            const_cast<std::atomic_bool *>(&cancelled));
        // The start a longer prompt shares is computed into sequence 0, where
        // it stays for the next request; the rest beside it.
        const int checkpoint = rendered.contentEnd - reuseMargin;
        const int kept = checkpoint >= reuseMinimum ? checkpoint : 0;
        const auto compute = [&](int to, llama_seq_id sequence) {
            while (at < to) {
                const int count = std::min(step, to - at);
                if (cancelled || decode(context, threads(), batch, tokens.data() + at, count, at, sequence) != 0)
                    return false;
                at += count;
                m_lastStart.decoded += count;
                if (sequence == keptSequence)
                    m_lastStart.decodedKept += count;
                if (onPromptProgress)
                    onPromptProgress(at, promptLength);
            }
            return true;
        };
        if (!compute(kept, keptSequence)) {
            // A stop within a step leaves the recurrent state half computed.
            forget(context, keptSequence);
            held.live->kept.clear();
            return;
        }
        if (at == kept && kept > 0)
            held.live->kept.assign(tokens.begin(), tokens.begin() + kept);
        llama_memory_seq_cp(llama_get_memory(context), keptSequence, replySequence, -1, -1);
        if (!compute(promptLength, replySequence)) {
            forget(context, replySequence);
            return;
        }
    }
    llama_context *context = held.live->context;
    llama_set_abort_callback(
        context, [](void *flag) { return static_cast<const std::atomic_bool *>(flag)->load(); },
        const_cast<std::atomic_bool *>(&cancelled));
    // Whatever ends the reply, the answer's cells go: the kept start stays.
    struct Forget {
        llama_context *context;
        ~Forget() { forget(context, replySequence); }
    } forgetReply{context};

    std::unique_ptr<llama_sampler, SamplerDeleter> sampler(makeSampler(m_settings));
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
        llama_token token = llama_sampler_sample(sampler.get(), context, -1);
        if (llama_vocab_is_eog(vocab, token))
            break;
        ++info.generatedTokens;
        char piece[256];
        const int size = llama_token_to_piece(vocab, token, piece, sizeof piece, 0, false);
        if (size > 0)
            bytes.append(piece, size);
        const qsizetype whole = completeUtf8(bytes);
        if (whole > 0) {
            deliver(parser.feed(QString::fromUtf8(bytes.left(whole))));
            bytes.remove(0, whole);
        }
        if (position + 1 >= length) {
            info.reachedContextLimit = true;
            break;
        }
        if (m_settings.maxNewTokens && info.generatedTokens >= *m_settings.maxNewTokens)
            break;
        if (cancelled)
            return;
        const int result = decode(context, threads(), batch, &token, 1, position, replySequence);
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
