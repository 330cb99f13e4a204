#include "models/WhisperModelWriter.h"

#include <QFile>
#include <QSaveFile>

#include <ggml.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int32_t helloToken = 0;
constexpr int32_t spaceToken = 220;
constexpr int32_t melBins = 201; // 400-point FFT

// Where whisper.cpp places the special tokens of a vocabulary, and how long
// its prompt is: a multilingual model's names the language and the task too.
struct SpecialTokens {
    explicit SpecialTokens(int32_t vocabulary)
    {
        const bool multilingual = vocabulary >= 51865;
        // The task tokens follow the languages, which the English-only
        // numbering leaves room for 98 of.
        const int32_t moreLanguages = multilingual ? vocabulary - 51766 - 98 : 0;
        endOfText = 50256 + (multilingual ? 1 : 0);
        noSpeech = 50361 + moreLanguages;
        promptLength = multilingual ? 4 : 2; // start, [language, task,] no timestamps
    }
    int32_t endOfText;
    int32_t noSpeech;
    int32_t promptLength;
};

struct Tensor {
    std::string name;
    ggml_type type;
    std::vector<int64_t> ne; // innermost first, as ggml counts
};

// Every tensor whisper.cpp's loader expects, with the shapes it checks.
std::vector<Tensor> tensorsOf(const WhisperModelWriter::Shape &s, ggml_type wtype)
{
    const ggml_type vtype = wtype == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
    const ggml_type f32 = GGML_TYPE_F32;
    const int64_t a = s.audioState;
    const int64_t t = s.textState;
    std::vector<Tensor> list = {
        {"encoder.positional_embedding", f32, {a, s.audioContext}},
        {"encoder.conv1.weight", vtype, {3, s.mels, a}},
        {"encoder.conv1.bias", f32, {1, a}},
        {"encoder.conv2.weight", vtype, {3, a, a}},
        {"encoder.conv2.bias", f32, {1, a}},
        {"encoder.ln_post.weight", f32, {a}},
        {"encoder.ln_post.bias", f32, {a}},
    };
    auto block = [&](const std::string &prefix, int64_t n, bool cross) {
        list.push_back({prefix + "mlp_ln.weight", f32, {n}});
        list.push_back({prefix + "mlp_ln.bias", f32, {n}});
        list.push_back({prefix + "mlp.0.weight", wtype, {n, 4 * n}});
        list.push_back({prefix + "mlp.0.bias", f32, {4 * n}});
        list.push_back({prefix + "mlp.2.weight", wtype, {4 * n, n}});
        list.push_back({prefix + "mlp.2.bias", f32, {n}});
        for (const std::string &attn :
             cross ? std::vector<std::string>{"attn", "cross_attn"} : std::vector<std::string>{"attn"}) {
            list.push_back({prefix + attn + "_ln.weight", f32, {n}});
            list.push_back({prefix + attn + "_ln.bias", f32, {n}});
            list.push_back({prefix + attn + ".query.weight", wtype, {n, n}});
            list.push_back({prefix + attn + ".query.bias", f32, {n}});
            list.push_back({prefix + attn + ".key.weight", wtype, {n, n}});
            list.push_back({prefix + attn + ".value.weight", wtype, {n, n}});
            list.push_back({prefix + attn + ".value.bias", f32, {n}});
            list.push_back({prefix + attn + ".out.weight", wtype, {n, n}});
            list.push_back({prefix + attn + ".out.bias", f32, {n}});
        }
    };
    for (int i = 0; i < s.audioLayers; ++i)
        block("encoder.blocks." + std::to_string(i) + ".", a, false);
    list.push_back({"decoder.positional_embedding", f32, {t, s.textContext}});
    list.push_back({"decoder.token_embedding.weight", wtype, {t, s.vocabulary}});
    list.push_back({"decoder.ln.weight", f32, {t}});
    list.push_back({"decoder.ln.bias", f32, {t}});
    for (int i = 0; i < s.textLayers; ++i)
        block("decoder.blocks." + std::to_string(i) + ".", t, true);
    return list;
}

bool endsWith(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The float values of one row of a tensor.
class RowSource {
public:
    RowSource(WhisperModelWriter::Weights weights, int32_t vocabulary)
        : m_weights(weights)
        , m_tokens(vocabulary)
    {
    }

    void fill(const Tensor &tensor, int64_t row, std::vector<float> &values)
    {
        const int64_t n = tensor.ne[0];
        values.assign(size_t(n), 0.0f);
        const bool layerNormWeight = endsWith(tensor.name, "ln.weight") || endsWith(tensor.name, "ln_post.weight");
        if (m_weights == WhisperModelWriter::Weights::Random) {
            if (layerNormWeight) {
                values.assign(size_t(n), 1.0f);
            } else if (!endsWith(tensor.name, "bias")) {
                std::uniform_real_distribution<float> spread(-0.05f, 0.05f);
                for (float &v : values)
                    v = spread(m_random);
            }
            return;
        }
        // Hand-set weights: every block adds nothing to its input, so the
        // decoder's output at a position is the layer norm of that token's
        // embedding plus the position's embedding, and the logits are that
        // vector against the token embeddings. Position 0 (start of
        // transcript, where no-speech is judged) points along dimension 2,
        // where the no-speech token lies in the silent model; the last
        // prompt token's along dimension 0, where "hello" lies in the
        // other; the one after the first word along dimension 1,
        // where the end of the text lies (the repeating model leaves it
        // out, so every position says "hello"). Without "hello", every word ties
        // and the first one wins with no confidence at all.
        if (tensor.name == "decoder.ln.weight") {
            values.assign(size_t(n), 1.0f);
        } else if (tensor.name == "decoder.positional_embedding") {
            if (row == 0)
                values[2] = 4.0f;
            if (row == m_tokens.promptLength - 1)
                values[0] = 4.0f;
            if (row == m_tokens.promptLength && m_weights != WhisperModelWriter::Weights::RepeatsHello)
                values[1] = 20.0f;
        } else if (tensor.name == "decoder.token_embedding.weight") {
            const bool hello = m_weights != WhisperModelWriter::Weights::HearsNoSpeech;
            if (row == helloToken && hello)
                values[0] = 2.0f;
            if (row == m_tokens.endOfText)
                values[1] = 2.0f;
            if (row == m_tokens.noSpeech && !hello)
                values[2] = 3.0f;
        }
    }

private:
    WhisperModelWriter::Weights m_weights;
    SpecialTokens m_tokens;
    std::mt19937 m_random{20260401};
};

class Output {
public:
    explicit Output(QSaveFile &file)
        : m_file(file)
    {
    }
    template <typename T> void put(T value) { write(&value, sizeof value); }
    void write(const void *data, size_t size)
    {
        if (m_ok && m_file.write(static_cast<const char *>(data), qint64(size)) != qint64(size))
            m_ok = false;
    }
    bool ok() const { return m_ok; }

private:
    QSaveFile &m_file;
    bool m_ok = true;
};

// Encodes rows in the tensor's type. Random rows are drawn once per row
// length and reused: quantizing hundreds of millions of values would cost
// the benchmark more than its measurements.
class RowEncoder {
public:
    RowEncoder(RowSource &source, bool reuseRows)
        : m_source(source)
        , m_reuse(reuseRows)
    {
    }

    void writeTensor(const Tensor &tensor, Output &out)
    {
        int64_t rows = 1;
        for (size_t i = 1; i < tensor.ne.size(); ++i)
            rows *= tensor.ne[i];
        const size_t rowBytes = ggml_row_size(tensor.type, tensor.ne[0]);
        if (m_reuse) {
            const std::vector<char> &pool = pooled(tensor, rowBytes);
            const int64_t poolRows = int64_t(pool.size() / rowBytes);
            for (int64_t r = 0; r < rows; r += poolRows) {
                const int64_t count = std::min(poolRows, rows - r);
                out.write(pool.data(), size_t(count) * rowBytes);
            }
            return;
        }
        std::vector<char> bytes(rowBytes);
        for (int64_t r = 0; r < rows; ++r) {
            encode(tensor, r, bytes.data());
            out.write(bytes.data(), rowBytes);
        }
    }

private:
    void encode(const Tensor &tensor, int64_t row, char *into)
    {
        m_source.fill(tensor, row, m_values);
        const int64_t n = tensor.ne[0];
        switch (tensor.type) {
        case GGML_TYPE_F32:
            memcpy(into, m_values.data(), size_t(n) * sizeof(float));
            break;
        case GGML_TYPE_F16:
            ggml_fp32_to_fp16_row(m_values.data(), reinterpret_cast<ggml_fp16_t *>(into), n);
            break;
        default:
            ggml_quantize_chunk(tensor.type, m_values.data(), into, 0, 1, n, nullptr);
            break;
        }
    }

    const std::vector<char> &pooled(const Tensor &tensor, size_t rowBytes)
    {
        // Layer-norm weights and biases differ from the other rows, so the
        // pool is keyed by what a row holds as well as by its length.
        const bool ones = endsWith(tensor.name, "ln.weight") || endsWith(tensor.name, "ln_post.weight");
        const bool zeros = endsWith(tensor.name, "bias");
        const std::string key = std::to_string(int(tensor.type)) + ":" + std::to_string(tensor.ne[0])
                                + (ones    ? ":1"
                                   : zeros ? ":0"
                                           : ":r");
        auto found = m_pools.find(key);
        if (found != m_pools.end())
            return found->second;
        constexpr int64_t poolRows = 64;
        std::vector<char> pool(rowBytes * poolRows);
        for (int64_t r = 0; r < poolRows; ++r)
            encode(tensor, r, pool.data() + size_t(r) * rowBytes);
        return m_pools.emplace(key, std::move(pool)).first->second;
    }

    RowSource &m_source;
    const bool m_reuse;
    std::vector<float> m_values;
    std::map<std::string, std::vector<char>> m_pools;
};

} // namespace

WhisperModelWriter::Shape WhisperModelWriter::Shape::tinyMultilingual()
{
    Shape shape;
    shape.vocabulary = 51866;
    shape.textLayers = 4;
    shape.mels = 128;
    return shape;
}

const std::vector<std::pair<const char *, WhisperModelWriter::Shape>> &WhisperModelWriter::Shape::tinyLayouts()
{
    static const std::vector<std::pair<const char *, Shape>> layouts = {{"English-only", tiny()},
                                                                        {"multilingual", tinyMultilingual()}};
    return layouts;
}

WhisperModelWriter::Shape WhisperModelWriter::Shape::smallEnglishQ5_1()
{
    return {.vocabulary = 51864,
            .audioContext = 1500,
            .audioState = 768,
            .audioHeads = 12,
            .audioLayers = 12,
            .textContext = 448,
            .textState = 768,
            .textHeads = 12,
            .textLayers = 12,
            .mels = 80,
            .fileType = GGML_FTYPE_MOSTLY_Q5_1};
}

WhisperModelWriter::Shape WhisperModelWriter::Shape::largeV3TurboQ5_0()
{
    return {.vocabulary = 51866,
            .audioContext = 1500,
            .audioState = 1280,
            .audioHeads = 20,
            .audioLayers = 32,
            .textContext = 448,
            .textState = 1280,
            .textHeads = 20,
            .textLayers = 4,
            .mels = 128,
            .fileType = GGML_FTYPE_MOSTLY_Q5_0};
}

bool WhisperModelWriter::write(const QString &path, const Shape &shape, Weights weights, QString *error)
{
    const ggml_type wtype = ggml_ftype_to_ggml_type(ggml_ftype(shape.fileType));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    Output out(file);
    out.put<uint32_t>(GGML_FILE_MAGIC);
    const bool quantized = wtype != GGML_TYPE_F32 && wtype != GGML_TYPE_F16;
    for (int32_t value : {shape.vocabulary, shape.audioContext, shape.audioState, shape.audioHeads, shape.audioLayers,
                          shape.textContext, shape.textState, shape.textHeads, shape.textLayers, shape.mels,
                          shape.fileType + (quantized ? GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR : 0)})
        out.put<int32_t>(value);

    // Mel filters: any finite values give a spectrogram.
    out.put<int32_t>(shape.mels);
    out.put<int32_t>(melBins);
    const std::vector<float> filters(size_t(shape.mels) * melBins, weights == Weights::Random ? 0.01f : 0.0f);
    out.write(filters.data(), filters.size() * sizeof(float));

    // The vocabulary up to the space token; whisper.cpp names the rest itself.
    out.put<int32_t>(spaceToken + 1);
    for (int32_t id = 0; id <= spaceToken; ++id) {
        const std::string text = id == helloToken   ? std::string(" ") + word
                                 : id == spaceToken ? std::string(" ")
                                                    : "t" + std::to_string(id);
        out.put<uint32_t>(uint32_t(text.size()));
        out.write(text.data(), text.size());
    }

    RowSource source(weights, shape.vocabulary);
    RowEncoder encoder(source, weights == Weights::Random);
    for (const Tensor &tensor : tensorsOf(shape, wtype)) {
        out.put<int32_t>(int32_t(tensor.ne.size()));
        out.put<int32_t>(int32_t(tensor.name.size()));
        out.put<int32_t>(int32_t(tensor.type));
        for (int64_t n : tensor.ne)
            out.put<int32_t>(int32_t(n));
        out.write(tensor.name.data(), tensor.name.size());
        encoder.writeTensor(tensor, out);
    }
    if (!out.ok() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
