/*
 * Turns text into speech samples with a talker model loaded through llama.cpp and a Qwen3-TTS
 * audio projector loaded through libmtmd. The constructor checks that the token table, context and
 * projector fit together and collects the control tokens, speakers and samplable codec tokens.
 * read splits the text into parts, takes the model's lock and a lease of engine threads, and reads
 * each part with readSentence; a part whose prompt and longest speech do not fit the context is
 * halved and both halves are read in its place. readSentence builds a prompt of summed embedding
 * rows and decodes it. It then loops: it samples a code from the talker's logits, the projector
 * predicts the frame's other codes and the next input row, and windows of codes are turned into
 * audio for the listener. The caller's stop flag, reached through m_stop, ends this early, even
 * inside llama_decode through the abort callback.
 */
#include "Platform/Qwen3Tts/Qwen3TtsVoiceModel.h"

#include "Core/Log.h"
#include "Platform/EngineError.h"
#include "Platform/Llama/LlamaBackend.h"

#include <QFile>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QScopeGuard>

#include <llama.h>
#include <mtmd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>

namespace {

// The talker's control tokens the prompt is made of.
constexpr const char *codecZero = "<|codec_0|>";
constexpr const char *codecBegin = "<|codec_bos|>";
constexpr const char *codecEnd = "<|codec_eos_token|>";
constexpr const char *codecPad = "<|codec_pad|>";
constexpr const char *codecThink = "<|codec_think|>";
constexpr const char *codecThinkBegin = "<|codec_think_bos|>";
constexpr const char *codecThinkEnd = "<|codec_think_eos|>";
constexpr const char *english = "<|codec_language_english|>";
constexpr const char *textPad = "<tts_pad>";
constexpr const char *textBegin = "<tts_text_bos>";
constexpr const char *textEnd = "<tts_text_eod>";
// Six characters long, which is why the constructor takes substr(6, size - 8): "<|spk_uncle_fu|>"
// (16 characters) gives "uncle_fu".
constexpr const char *speakerPrefix = "<|spk_";

// The model card's sampling of the talker's codes.
constexpr int topK = 50;
// Logit differences are divided by this before exponentiation, so values below 1 sharpen the
// distribution slightly.
constexpr float temperature = 0.9f;

const QString modelName = QStringLiteral("the Qwen3-TTS voice model");

// Marked permanent; the constructor throws it for every file that cannot serve as this model.
EngineError unusable(const QString &why)
{
    return EngineError(QStringLiteral("%1 cannot be used: %2.").arg(modelName, why),
                       EngineError::Persistence::permanent);
}

void quietProjectorLog()
{
    // libmtmd reports its loading line by line; only failures are of use.
    mtmd_log_set(
        [](ggml_log_level level, const char *text, void *) {
            // Lines below error level are dropped; error text is trimmed of its trailing newline
            // before logging.
            if (level == GGML_LOG_LEVEL_ERROR)
                qCCritical(lcSynthesizer, "%s", QByteArray(text).trimmed().constData());
        },
        nullptr);
}

// Sentences, so that each starts with a fresh context and its audio comes
// soon; a text without sentence ends is one sentence.
QStringList sentencesOf(const QString &text)
{
    // The lookbehind keeps the punctuation with the sentence before it, and only whitespace after
    // it splits: "Hi. Go!" gives "Hi." and "Go!", while "3.5" stays whole.
    static const QRegularExpression boundary(QStringLiteral("(?<=[.!?;:])\\s+"));
    QStringList sentences;
    for (const QString &part : text.split(boundary, Qt::SkipEmptyParts)) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            sentences << trimmed;
    }
    return sentences;
}

// Where to cut `text` so that its start has at most `longest` characters:
// after its last comma there, else at its last space, else at `longest`.
qsizetype cutOf(const QString &text, qsizetype longest)
{
    // One character beyond `longest` is kept, so that a space at index `longest` can still be
    // found and the cut part has exactly `longest` characters.
    const QStringView head = QStringView(text).left(longest + 1);
    // Marks are tried in turn: any usable comma wins over a later dash, and each mark is searched
    // from its last occurrence backwards so the cut falls as late as it can.
    for (const QChar mark : {QChar(u','), QChar(0x2014), QChar(0x2013)}) {
        for (qsizetype at = head.lastIndexOf(mark); at > 0; at = head.lastIndexOf(mark, at - 1)) {
            // The mark must be followed by whitespace, so "1,000" is not cut, and the cut after it
            // must leave at most `longest` characters.
            if (at + 1 < text.size() && text.at(at + 1).isSpace() && at + 1 <= longest)
                return at + 1;
        }
    }
    // The cut falls on the space itself; partsOf trims it from both sides.
    for (qsizetype at = head.size() - 1; at > 0; --at) {
        if (head.at(at).isSpace())
            return at;
    }
    // One long word: not between the halves of a character.
    return text.at(longest - 1).isHighSurrogate() ? longest - 1 : longest;
}

// The halves of a part too long for the context, cut between words near
// its middle (anywhere in a single word).
std::pair<QString, QString> halvesOf(const QString &part)
{
    // Example: "aa bb cc" has size 8 and middle 4; distance 0 finds 'b', distance 1 checks 3 ('b')
    // then 5 (a space), so the halves are "aa bb" and "cc".
    const qsizetype middle = part.size() / 2;
    qsizetype cut = -1;
    for (qsizetype distance = 0; distance < middle && cut < 0; ++distance) {
        for (const qsizetype at : {middle - distance, middle + distance}) {
            if (at > 0 && at < part.size() && part.at(at).isSpace()) {
                cut = at;
                break;
            }
        }
    }
    // No space anywhere: cut at the middle, one earlier if that would split a surrogate pair. read
    // only calls this for parts of at least 2 characters, so middle - 1 is a valid index.
    if (cut < 0)
        cut = part.at(middle - 1).isHighSurrogate() ? middle - 1 : middle;
    // Either half may trim to empty; read skips empty halves.
    return {part.left(cut).trimmed(), part.mid(cut).trimmed()};
}

} // namespace

QStringList Qwen3TtsVoiceModel::partsOf(const QString &text, qsizetype longest)
{
    // With at least 2, cutOf never returns 0, so each pass of the loop below removes at least one
    // character and ends.
    longest = std::max<qsizetype>(longest, 2);
    QStringList parts;
    for (QString sentence : sentencesOf(text)) {
        while (sentence.size() > longest) {
            const qsizetype cut = cutOf(sentence, longest);
            const QString part = sentence.left(cut).trimmed();
            if (!part.isEmpty())
                parts << part;
            // The rest is cut again until it fits, so one long sentence may give several parts.
            sentence = sentence.mid(cut).trimmed();
        }
        if (!sentence.isEmpty())
            parts << sentence;
    }
    return parts;
}

// Example: 100 characters allow 236 frames; the cap of 4000 is reached at 1982 characters.
int Qwen3TtsVoiceModel::frameLimitFor(qsizetype characters)
{
    // Read English runs at about 15 characters a second, 0.8 frames each.
    return int(std::min<qsizetype>(36 + 2 * characters, 4000));
}

// Every failure path frees what was made so far by hand, because the destructor does not run when
// a constructor throws.
Qwen3TtsVoiceModel::Qwen3TtsVoiceModel(const QString &talkerFile, const QString &projectorFile, int threads,
                                       EngineThreads &pool, int contextRows)
    : m_embeddings(talkerFile, "token_embd.weight")
    , m_random(std::random_device{}())
    , m_threads(std::max(1, threads))
    , m_pool(pool)
{
    LlamaBackend::ensureInitialized();
    quietProjectorLog();
    llama_model_params modelParams = llama_model_default_params();
    // No layers are offloaded: the talker runs on the CPU, as the projector does below.
    modelParams.n_gpu_layers = 0;
    m_model = llama_model_load_from_file(QFile::encodeName(talkerFile).constData(), modelParams);
    if (!m_model)
        throw unusable(QStringLiteral("its talker %1 does not load").arg(talkerFile));
    m_vocab = llama_model_get_vocab(m_model);
    m_embeddingLength = llama_model_n_embd(m_model);
    // Prompt rows are built from this table and fed as embeddings, so it must have the talker's
    // width and one row per vocabulary token.
    if (m_embeddings.rowLength() != m_embeddingLength || m_embeddings.rowCount() != llama_vocab_n_tokens(m_vocab)) {
        llama_model_free(m_model);
        throw unusable(QStringLiteral("its token table does not fit its talker"));
    }
    const llama_rope_type rope = llama_model_rope_type(m_model);
    // A multi-section rope takes four positions per row; decode fills all four with the same
    // value.
    m_positionsPerRow = rope == LLAMA_ROPE_TYPE_MROPE || rope == LLAMA_ROPE_TYPE_IMROPE ? 4 : 1;

    // The speech of a part and its prompt; a longer part is halved.
    m_contextLength = contextRows;
    // Never larger than the context; decode splits longer inputs into chunks of this size.
    m_batchSize = std::min(512, contextRows);
    llama_context_params contextParams = llama_context_default_params();
    contextParams.n_ctx = uint32_t(m_contextLength);
    contextParams.n_batch = uint32_t(m_batchSize);
    contextParams.n_ubatch = uint32_t(m_batchSize);
    // One sequence only: readSentence clears it before each part.
    contextParams.n_seq_max = 1;
    contextParams.n_threads = m_threads;
    contextParams.n_threads_batch = m_threads;
    // The projector predicts the other codebooks from the talker's hidden state.
    contextParams.embeddings = true;
    contextParams.pooling_type = LLAMA_POOLING_TYPE_NONE;
    m_context = llama_init_from_model(m_model, contextParams);
    if (!m_context) {
        llama_model_free(m_model);
        throw unusable(QStringLiteral("no context could be made for its talker"));
    }
    llama_set_abort_callback(
        m_context,
        [](void *data) {
            // m_stop is null outside read, and then llama_decode is never aborted.
            const std::atomic<bool> *stop = static_cast<Qwen3TtsVoiceModel *>(data)->m_stop.load();
            return stop && stop->load();
        },
        this);

    mtmd_context_params projectorParams = mtmd_context_params_default();
    projectorParams.use_gpu = false;
    projectorParams.n_threads = m_threads;
    projectorParams.print_timings = false;
    projectorParams.warmup = false;
    m_projector = mtmd_init_from_file(QFile::encodeName(projectorFile).constData(), m_model, projectorParams);
    // A missing projector is treated as type none, so one check covers both a failed load and the
    // wrong kind of projector.
    const mtmd_gen_audio_info info = m_projector ? mtmd_gen_audio_get_info(m_projector)
                                                 : mtmd_gen_audio_info{MTMD_GEN_AUDIO_TYPE_NONE, 0, nullptr, 0};
    if (info.type != MTMD_GEN_AUDIO_TYPE_QWEN3TTS || info.sample_rate <= 0) {
        if (m_projector)
            mtmd_free(m_projector);
        llama_free(m_context);
        llama_model_free(m_model);
        throw unusable(QStringLiteral("%1 is no Qwen3-TTS audio projector").arg(projectorFile));
    }
    m_sampleRate = info.sample_rate;

    // The special tokens by name; the speakers are tokens "<|spk_name|>".
    const int vocabulary = llama_vocab_n_tokens(m_vocab);
    for (int token = 0; token < vocabulary; ++token) {
        const char *text = llama_vocab_get_text(m_vocab, token);
        // Only texts starting with '<' can be control or speaker tokens, so only those are indexed
        // by exact text.
        if (!text || text[0] != '<')
            continue;
        const std::string piece(text);
        m_tokens.emplace(piece, token);
        // The length test guarantees a non-empty name between "<|spk_" and "|>".
        if (piece.starts_with(speakerPrefix) && piece.ends_with("|>") && piece.size() > 8) {
            const std::string name = piece.substr(6, piece.size() - 8);
            m_speakers.emplace(QString::fromStdString(name), token);
        }
    }
    // tokenNamed gives -1 for an absent name, and every token here is looked up later without a
    // check, so each must exist.
    for (const char *name : {codecZero, codecBegin, codecEnd, codecPad, codecThink, codecThinkBegin, codecThinkEnd,
                             english, textPad, textBegin, textEnd}) {
        if (tokenNamed(name) < 0) {
            mtmd_free(m_projector);
            llama_free(m_context);
            llama_model_free(m_model);
            throw unusable(QStringLiteral("its talker has no token %1").arg(QString::fromLatin1(name)));
        }
    }

    // The codes the talker may sample: the codec's rows that are codes
    // (not its control rows) and not suppressed, and its end of speech.
    int32_t suppressedCount = 0;
    const llama_token *suppressed = llama_vocab_get_suppress_tokens(m_vocab, &suppressedCount);
    // A negative count is treated as no suppressed tokens.
    const std::vector<llama_token> blocked(suppressed, suppressed + std::max(suppressedCount, 0));
    static const QRegularExpression codeName(QStringLiteral("^<\\|codec_\\d+\\|>$"));
    // Only tokens from codec_0's id onward count, and of those only names exactly of the form
    // "<|codec_N|>", so rows such as "<|codec_pad|>" are never sampled.
    for (int token = tokenNamed(codecZero); token < vocabulary; ++token) {
        if (std::find(blocked.begin(), blocked.end(), token) != blocked.end())
            continue;
        if (QString::fromUtf8(llama_vocab_get_text(m_vocab, token)).contains(codeName))
            m_samplable.push_back(token);
    }
    // End of speech is samplable so that generation can stop; it also makes this list non-empty,
    // which sampleCode relies on.
    m_samplable.push_back(tokenNamed(codecEnd));
}

Qwen3TtsVoiceModel::~Qwen3TtsVoiceModel()
{
    // Freed in the reverse order of creation: the projector was made against the model.
    mtmd_free(m_projector);
    llama_free(m_context);
    llama_model_free(m_model);
}

QStringList Qwen3TtsVoiceModel::speakers() const
{
    QStringList names;
    for (const auto &[name, token] : m_speakers)
        names << name;
    return names;
}

// Returns -1 when no token has exactly this text.
int Qwen3TtsVoiceModel::tokenNamed(const char *text) const
{
    const auto found = m_tokens.find(text);
    return found == m_tokens.end() ? -1 : found->second;
}

std::vector<float> Qwen3TtsVoiceModel::row(int token)
{
    return m_embeddings.row(token);
}

// The prompt overlays a text track and a codec track by adding their rows element by element; both
// have m_embeddingLength values, as the constructor checked.
std::vector<float> Qwen3TtsVoiceModel::sumOfRows(int first, int second)
{
    std::vector<float> sum = row(first);
    const std::vector<float> other = row(second);
    for (size_t i = 0; i < sum.size(); ++i)
        sum[i] += other[i];
    return sum;
}

void Qwen3TtsVoiceModel::decode(const std::vector<float> &rows, int count, int firstPosition)
{
    // Embedding rows and their positions (each of a multi-section rope's
    // sections at the same place: text and codes are one stream). With
    // hidden states asked for, llama.cpp outputs every row anyway.
    for (int start = 0; start < count; start += m_batchSize) {
        // Each chunk holds at most m_batchSize rows, and its positions continue from firstPosition
        // + start.
        const int n = std::min(m_batchSize, count - start);
        // The lease's share now: it shrinks while other engine work runs.
        const int threads = m_lease ? m_lease->threads() : m_threads;
        llama_set_n_threads(m_context, threads, threads);
        m_lastThreads = threads;
        // Laid out section by section: four sections, three rows from position 10 give 10,11,12
        // four times over.
        std::vector<llama_pos> positions(size_t(n) * size_t(m_positionsPerRow));
        for (int section = 0; section < m_positionsPerRow; ++section) {
            for (int i = 0; i < n; ++i)
                positions[size_t(section) * size_t(n) + size_t(i)] = firstPosition + start + i;
        }
        std::vector<int32_t> seqCounts(size_t(n), 1);
        llama_seq_id sequence = 0;
        // Every row points at the same sequence id 0.
        std::vector<llama_seq_id *> sequences(size_t(n), &sequence);
        std::vector<int8_t> outputs(size_t(n), 1);
        llama_batch batch{};
        batch.n_tokens = n;
        // llama_batch takes a non-const pointer; the chunk starts `start` rows into `rows`.
        batch.embd = const_cast<float *>(rows.data()) + size_t(start) * size_t(m_embeddingLength);
        batch.pos = positions.data();
        batch.n_seq_id = seqCounts.data();
        batch.seq_id = sequences.data();
        batch.logits = outputs.data();
        if (llama_decode(m_context, batch) != 0) {
            const std::atomic<bool> *stop = m_stop.load();
            // Readers check the stop flag after decode, so a decode aborted by it returns quietly.
            if (stop && stop->load())
                return; // cut short by the reading's stop
            throw EngineError(QStringLiteral("%1 could not compute the speech.").arg(modelName));
        }
    }
}

int Qwen3TtsVoiceModel::sampleCode()
{
    // Index -1 is the last row decoded, the prompt's final row or the previous frame's row.
    const float *logits = llama_get_logits_ith(m_context, -1);
    if (!logits)
        throw EngineError(QStringLiteral("%1 gave no next code.").arg(modelName));
    std::vector<std::pair<float, int>> candidates;
    candidates.reserve(m_samplable.size());
    for (const int token : m_samplable)
        candidates.emplace_back(logits[token], token);
    // m_samplable always holds end of speech, so at least one candidate remains.
    const size_t kept = std::min<size_t>(size_t(topK), candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + ptrdiff_t(kept), candidates.end(),
                      [](const auto &a, const auto &b) { return a.first > b.first; });
    candidates.resize(kept);
    std::vector<double> weights;
    weights.reserve(kept);
    // Subtracting the highest logit keeps exp from overflowing: logits 2.0 and 1.1 give weights 1
    // and exp(-1), about 0.37.
    const float highest = candidates.front().first;
    for (const auto &[logit, token] : candidates)
        weights.push_back(std::exp(double(logit - highest) / double(temperature)));
    std::discrete_distribution<size_t> draw(weights.begin(), weights.end());
    return candidates[draw(m_random)].second;
}

void Qwen3TtsVoiceModel::read(const QString &text, const QString &speaker, const std::atomic<bool> &stop,
                              const Listener &listener)
{
    // An unknown speaker fails before the lock and the thread lease are taken.
    const auto found = m_speakers.find(speaker);
    if (found == m_speakers.end())
        throw EngineError(QStringLiteral("%1 has no speaker \"%2\".").arg(modelName, speaker));
    // The model has one context and one generation state, so one reading runs on it at a time.
    QMutexLocker locker(&m_lock);
    // The engines' threads are shared: a transcription beside this reading
    // and this reading together never run more than the pool holds.
    std::optional<EngineThreads::Lease> lease = m_pool.acquire(m_threads, [&] { return stop.load(); });
    // Without a lease nothing is read and the listener gets no calls.
    if (!lease)
        return;
    // decode and the abort callback reach the stop flag and lease through these members; the guard
    // clears them on every exit, throws included.
    m_stop = &stop;
    m_lease = &*lease;
    const auto forget = qScopeGuard([this] {
        m_stop = nullptr;
        m_lease = nullptr;
    });
    const QStringList parts = partsOf(text);
    // A deque, so the halves of a part too long can be put in front and read next, in order.
    std::deque<QString> left(parts.begin(), parts.end());
    while (!left.empty() && !stop.load()) {
        const QString part = left.front();
        left.pop_front();
        try {
            // True when the part was read or cut short by stop; false when it does not fit the
            // context.
            if (readSentence(part, found->second, stop, listener))
                continue;
        } catch (const EngineError &error) {
            // Errors after stop are swallowed, since the reading was abandoned anyway.
            if (stop.load())
                return;
            qCWarning(lcSynthesizer, "%s could not read a part of %lld characters: %s", qUtf8Printable(modelName),
                      static_cast<long long>(part.size()), qUtf8Printable(error.description()));
            // The listener is told, and the remaining parts are still read.
            listener.unreadable(part, error.description());
            continue;
        }
        // A part of one character cannot be halved.
        if (part.size() < 2) {
            listener.unreadable(part, QStringLiteral("A part is too long for %1 to read.").arg(modelName));
            continue;
        }
        const auto [first, second] = halvesOf(part);
        // Pushing the second half first leaves the first half at the front.
        for (const QString &half : {second, first}) {
            if (!half.isEmpty())
                left.push_front(half);
        }
    }
}

bool Qwen3TtsVoiceModel::readSentence(const QString &sentence, int speakerToken, const std::atomic<bool> &stop,
                                      const Listener &listener)
{
    // A fresh context for each part, so its positions start at 0.
    llama_memory_clear(llama_get_memory(m_context), true);

    // The prompt: the assistant's turn opening, then the codec's lead-in
    // (thinking markers, the language, the speaker) over padded text, then
    // the whole sentence over codec padding, its end, and the codec's start.
    const QByteArray opening = QByteArrayLiteral("<|im_start|>assistant\n");
    const QByteArray body = sentence.toUtf8();
    std::vector<llama_token> openingTokens(size_t(opening.size()) + 8);
    const int openingCount = llama_tokenize(m_vocab, opening.constData(), int32_t(opening.size()), openingTokens.data(),
                                            int32_t(openingTokens.size()), false, true);
    std::vector<llama_token> textTokens(size_t(body.size()) + 8);
    // The text is read, never parsed for control tokens.
    const int textCount = llama_tokenize(m_vocab, body.constData(), int32_t(body.size()), textTokens.data(),
                                         int32_t(textTokens.size()), false, false);
    // A negative count, which llama_tokenize returns when the buffer is too small, is a failure
    // too.
    if (openingCount <= 0 || textCount <= 0)
        throw EngineError(QStringLiteral("%1 could not read the text.").arg(modelName));

    const int pad = tokenNamed(textPad);
    const int codecPadToken = tokenNamed(codecPad);
    // The prompt has openingCount + textCount + 8 rows: four lead-ins, the speaker, the text's
    // begin and end, and the codec's start.
    std::vector<std::vector<float>> prompt;
    for (int i = 0; i < openingCount; ++i)
        prompt.push_back(row(openingTokens[size_t(i)]));
    for (const char *lead : {codecThink, codecThinkBegin, english, codecThinkEnd})
        prompt.push_back(sumOfRows(pad, tokenNamed(lead)));
    prompt.push_back(sumOfRows(pad, speakerToken));
    prompt.push_back(sumOfRows(tokenNamed(textBegin), codecPadToken));
    for (int i = 0; i < textCount; ++i)
        prompt.push_back(sumOfRows(textTokens[size_t(i)], codecPadToken));
    prompt.push_back(sumOfRows(tokenNamed(textEnd), codecPadToken));
    prompt.push_back(sumOfRows(pad, tokenNamed(codecBegin)));

    // The prompt and the longest speech allowed must both fit, or the
    // speech would be cut off before its end.
    const int promptLength = int(prompt.size());
    const int limit = frameLimitFor(sentence.size());
    // Example: a 100-character part allows 236 frames; with a 40-row prompt it needs a context of
    // at least 277 rows, or read halves it.
    if (promptLength + limit + 1 > m_contextLength)
        return false;
    // The most it may speak: a part that plays before its end is computed
    // then never runs dry, however long its speech turns out.
    listener.partBegins(sentence, double(limit) / framesPerSecond);
    std::vector<float> rows;
    rows.reserve(prompt.size() * size_t(m_embeddingLength));
    for (const std::vector<float> &r : prompt)
        rows.insert(rows.end(), r.begin(), r.end());
    decode(rows, promptLength, 0);
    if (stop.load())
        return true;

    mtmd_gen_state_params stateParams = mtmd_gen_state_params_default();
    stateParams.seed = uint32_t(m_random());
    // The generation state is freed on every exit from here on.
    const std::unique_ptr<mtmd_gen_state, decltype(&mtmd_gen_state_free)> state(
        mtmd_gen_state_init(m_projector, stateParams), &mtmd_gen_state_free);
    if (!state)
        throw EngineError(QStringLiteral("%1 could not start generating.").arg(modelName));

    std::vector<int32_t> window;
    size_t codesPerFrame = 0;
    // Turns the buffered codes into samples. The last call reaches the listener even with no
    // samples, so it always learns that the part ended, unless stopped.
    const auto decodeWindow = [&](bool last) {
        if (window.empty()) {
            if (last && !stop.load())
                listener.audio({}, true);
            return;
        }
        mtmd_gen_inp input = mtmd_gen_inp_default(m_projector);
        input.type = MTMD_GEN_PROCESS_TYPE_GEN_WAV;
        input.codes = window.data();
        input.n_codes = window.size();
        mtmd_gen_out output{};
        if (mtmd_gen_audio_process(m_projector, state.get(), &input, &output) != 0)
            throw EngineError(QStringLiteral("%1 could not decode the speech.").arg(modelName));
        window.clear();
        if (output.n_samples > 0 && !stop.load())
            listener.audio(std::vector<float>(output.audio, output.audio + output.n_samples), last);
        else if (last && !stop.load())
            listener.audio({}, true);
    };

    const std::vector<float> padRow = row(pad);
    const int firstCode = tokenNamed(codecZero);
    const int endOfSpeech = tokenNamed(codecEnd);
    int position = promptLength;
    std::vector<float> hidden(static_cast<size_t>(m_embeddingLength));
    // Each frame: the talker's logits give the first code, its hidden state lets the projector
    // give the frame's other codes, and their summed row is the next input.
    for (int frame = 0; frame < limit && !stop.load(); ++frame) {
        const int code = sampleCode();
        // The remaining window is decoded with `last` set after the loop.
        if (code == endOfSpeech || llama_vocab_is_eog(m_vocab, code))
            break;
        const float *state0 = llama_get_embeddings_ith(m_context, -1);
        if (!state0)
            throw EngineError(QStringLiteral("%1 gave no hidden state.").arg(modelName));
        std::memcpy(hidden.data(), state0, hidden.size() * sizeof(float));

        mtmd_gen_inp input = mtmd_gen_inp_default(m_projector);
        input.type = MTMD_GEN_PROCESS_TYPE_GEN_CODE;
        // The projector takes the code's index from codec_0: token codec_0's id + 17 gives 17.
        input.code0 = code - firstCode;
        input.embd = hidden.data();
        mtmd_gen_out output{};
        if (mtmd_gen_audio_process(m_projector, state.get(), &input, &output) != 0 || output.n_codes == 0
            || !output.embd)
            throw EngineError(QStringLiteral("%1 could not predict the speech.").arg(modelName));
        codesPerFrame = output.n_codes;
        window.insert(window.end(), output.codes, output.codes + output.n_codes);
        // The next step's input: the frame's codes summed, over padded text.
        std::vector<float> next(output.embd, output.embd + m_embeddingLength);
        for (size_t i = 0; i < next.size(); ++i)
            next[i] += padRow[i];
        // Full windows are decoded early, so audio reaches the listener while later frames are
        // still computed.
        if (window.size() / codesPerFrame >= size_t(framesPerWindow))
            decodeWindow(false);
        if (stop.load())
            return true;
        // Each frame's row goes at the next position after the prompt.
        decode(next, 1, position++);
    }
    if (!stop.load())
        decodeWindow(true);
    // True even when stopped, so read does not halve a part it was told to abandon.
    return true;
}
