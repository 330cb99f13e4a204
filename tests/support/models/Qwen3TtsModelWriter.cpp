/*
 * Writes a pair of random-weight Qwen3 TTS model files. The talker file's vocabulary is a
 * truncated text vocabulary followed by five control tokens and 3072 codec rows. The projector
 * file holds the code predictor and the codec decoder. Both go through writeFile, which describes
 * each tensor in a no-allocation ggml context, adds it to the GGUF context, and streams values
 * from RandomWeights one tensor at a time through GgufTensorData. A Shape sets the sizes that
 * vary, while the decoder transformer's sizes and the codec counts are constants.
 */
#include "models/Qwen3TtsModelWriter.h"

#include "models/GgufTensorData.h"
#include "models/GgufVocabulary.h"
#include "models/RandomWeights.h"

#include <ggml.h>
#include <gguf.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int codecRows = 3072; // the talker's output head, fixed in llama.cpp
// Rows of the first codebook and of the predictor's output embedding.
constexpr int semanticCodes = 2048;
// The acoustic codebooks, stacked as the third dimension of the predictor's and the decoder's
// codebook tensors.
constexpr int acousticBooks = 15;
// The codec decoder's transformer, fixed in libmtmd.
constexpr int64_t decoderWidth = 512;
constexpr int decoderLayers = 8;
constexpr int64_t decoderFeedForward = 1024;

using Init = TensorInit;

// One tensor to write; shape lists the innermost dimension first, as ggml's ne does, so shape[0]
// is the row length.
struct Tensor {
    std::string name;
    std::vector<int64_t> shape;
    Init init = Init::weight;
    // half asks for F16 unless writeFile quantizes the tensor instead.
    bool half = false;
    int64_t zeroRow = -1; // a row left at zero
};

// Codec rows with a meaning, as the converter names them from the config;
// every other row is "<|codec_N|>".
struct NamedRow {
    int row;
    std::string name;
};
// writeTalker puts these names over matching entries of its "<|codec_N|>" list. Speakers take rows
// from 3000 upward in the order speakers() lists them, so the nine speakers fill rows 3000 to
// 3008.
std::vector<NamedRow> namedCodecRows()
{
    std::vector<NamedRow> rows = {
        {2148, "<|codec_pad|>"},
        {2149, "<|codec_bos|>"},
        {2150, "<|codec_eos_token|>"},
        {2154, "<|codec_think|>"},
        {2156, "<|codec_think_bos|>"},
        {2157, "<|codec_think_eos|>"},
        {2050, "<|codec_language_english|>"},
        {2055, "<|codec_language_chinese|>"},
    };
    int row = 3000;
    for (const QString &speaker : Qwen3TtsModelWriter::speakers())
        rows.push_back({row++, "<|spk_" + speaker.toStdString() + "|>"});
    return rows;
}

void writeFile(gguf_context *g, const std::vector<Tensor> &tensors, const QString &target, uint32_t seed,
               bool quantized)
{
    // Matrices (not the convolutions, not the stacked codebooks) in Q8_0.
    const auto typeOf = [&](const Tensor &t) {
        // Q8_0 blocks hold 32 values, so only rows whose length is a multiple of 32 qualify. Norm
        // and small inits keep a float type, and a qualifying half tensor is quantized rather than
        // stored as F16. For example, token_embd with e = 1024 becomes Q8_0 when quantized is set.
        if (quantized && t.shape.size() == 2 && t.shape[0] % 32 == 0 && t.init == Init::weight)
            return GGML_TYPE_Q8_0;
        return t.half ? GGML_TYPE_F16 : GGML_TYPE_F32;
    };
    // The context holds only tensor descriptions, with one tensor overhead budgeted per tensor
    // plus one spare.
    GgmlPointer descriptors(ggml_init({ggml_tensor_overhead() * (tensors.size() + 1), nullptr, true}));
    for (const Tensor &t : tensors) {
        // Unused dimensions stay 1, so a one-dimensional norm of length e gets ne = {e, 1, 1, 1}.
        int64_t ne[4] = {1, 1, 1, 1};
        for (size_t d = 0; d < t.shape.size(); ++d)
            ne[d] = t.shape[d];
        ggml_tensor *tensor = ggml_new_tensor(descriptors.get(), typeOf(t), int(t.shape.size()), ne);
        ggml_set_name(tensor, t.name.c_str());
        gguf_add_tensor(g, tensor);
    }
    RandomWeights random(seed);
    GgufTensorData::write(g, target, [&](int64_t index, std::vector<float> &values) {
        const Tensor &t = tensors[size_t(index)];
        int64_t count = 1;
        for (const int64_t d : t.shape)
            count *= d;
        values.resize(size_t(count));
        // RandomWeights picks the values from the init kind and the row length.
        random.fill(values, t.init, t.shape[0]);
        if (t.zeroRow >= 0)
            std::fill_n(values.begin() + t.zeroRow * t.shape[0], t.shape[0], 0.0f);
        // The returned row length, shape[0], is what GgufTensorData quantizes by.
        return t.shape[0];
    });
}

void writeTalker(const QString &vocabularyFile, const QString &target, const Qwen3TtsModelWriter::Shape &s,
                 uint32_t seed)
{
    // A vocabulary size of 0 in the shape keeps the whole text vocabulary.
    const GgufPointer vocabulary = GgufVocabulary::read(vocabularyFile, s.vocabulary);

    // The text tokens of the prompt, then the codec's rows.
    std::vector<std::string> texts;
    std::vector<int32_t> types;
    {
        const int64_t id = gguf_find_key(vocabulary.get(), "tokenizer.ggml.tokens");
        const int64_t typesId = gguf_find_key(vocabulary.get(), "tokenizer.ggml.token_type");
        const auto *typeData = static_cast<const int32_t *>(gguf_get_arr_data(vocabulary.get(), typesId));
        for (size_t i = 0; i < gguf_get_arr_n(vocabulary.get(), id); ++i) {
            texts.emplace_back(gguf_get_arr_str(vocabulary.get(), id, i));
            types.push_back(typeData[i]);
        }
    }
    const int control = 3; // llama.cpp's LLAMA_TOKEN_TYPE_CONTROL
    // These five come directly after the text tokens, so codec row 0 sits at id firstCodec.
    for (const char *special : {"<|im_start|>", "<|im_end|>", "<tts_pad>", "<tts_text_bos>", "<tts_text_eod>"}) {
        texts.emplace_back(special);
        types.push_back(control);
    }
    // For example, a 150000-token text vocabulary gives firstCodec = 150005 and vocabularySize =
    // 150005 + 3072 = 153077.
    const int firstCodec = int(texts.size());
    std::vector<std::string> codec(codecRows);
    for (int i = 0; i < codecRows; ++i)
        codec[size_t(i)] = "<|codec_" + std::to_string(i) + "|>";
    for (const NamedRow &named : namedCodecRows())
        codec[size_t(named.row)] = named.name;
    for (const std::string &name : codec) {
        texts.push_back(name);
        types.push_back(control);
    }
    const int vocabularySize = int(texts.size());
    std::vector<const char *> pointers;
    for (const std::string &text : texts)
        pointers.push_back(text.c_str());
    gguf_set_arr_str(vocabulary.get(), "tokenizer.ggml.tokens", pointers.data(), pointers.size());
    gguf_set_arr_data(vocabulary.get(), "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
    // The scores are removed rather than extended to cover the new tokens.
    gguf_remove_key(vocabulary.get(), "tokenizer.ggml.scores");
    // Only codes and the end of speech may be sampled.
    const int endOfSpeech = firstCodec + 2150;
    std::vector<int32_t> suppressed;
    // The last 1024 ids are codec rows 2048 to 3071 (3072 - 1024 = 2048), so codec rows 0 to 2047
    // stay allowed, and row 2150 is the one exemption among the suppressed rows.
    for (int t = vocabularySize - 1024; t < vocabularySize; ++t) {
        if (t != endOfSpeech)
            suppressed.push_back(t);
    }
    gguf_set_arr_data(vocabulary.get(), "tokenizer.ggml.suppress_tokens", GGUF_TYPE_INT32, suppressed.data(),
                      suppressed.size());
    // The eos id is that same exempted codec row, 2150 rows past firstCodec.
    gguf_set_val_u32(vocabulary.get(), "tokenizer.ggml.eos_token_id", uint32_t(endOfSpeech));
    gguf_set_val_bool(vocabulary.get(), "tokenizer.ggml.add_eos_token", false);
    gguf_remove_key(vocabulary.get(), "tokenizer.chat_template");
    GgufPointer out(gguf_init_empty());
    gguf_context *g = out.get();
    // Copies every remaining key from the edited vocabulary into the new context before the
    // architecture keys are added.
    gguf_set_kv(g, vocabulary.get());
    const auto key = [](const char *name) { return std::string("qwen3tts.") + name; };
    gguf_set_val_str(g, "general.architecture", "qwen3tts");
    gguf_set_val_str(g, "general.name", "random-weight qwen3tts");
    gguf_set_val_u32(g, key("block_count").c_str(), uint32_t(s.talkerLayers));
    gguf_set_val_u32(g, key("context_length").c_str(), 32768);
    gguf_set_val_u32(g, key("embedding_length").c_str(), uint32_t(s.embedding));
    gguf_set_val_u32(g, key("feed_forward_length").c_str(), uint32_t(s.feedForward));
    gguf_set_val_u32(g, key("attention.head_count").c_str(), uint32_t(s.heads));
    gguf_set_val_u32(g, key("attention.head_count_kv").c_str(), uint32_t(s.kvHeads));
    gguf_set_val_u32(g, key("attention.key_length").c_str(), uint32_t(s.headSize));
    gguf_set_val_u32(g, key("attention.value_length").c_str(), uint32_t(s.headSize));
    gguf_set_val_f32(g, key("attention.layer_norm_rms_epsilon").c_str(), 1e-6f);
    gguf_set_val_u32(g, key("rope.dimension_count").c_str(), uint32_t(s.headSize));
    gguf_set_val_f32(g, key("rope.freq_base").c_str(), 1'000'000.0f);
    const int half = s.headSize / 2;
    // For headSize 128, half is 64 and the sections are {32, 16, 16, 0}, which add up to 64.
    // Writing the first as half - 2 * (half / 4) keeps the sum exact when half is not a multiple
    // of 4: half 6 gives {4, 1, 1, 0}.
    const int32_t sections[4] = {half - 2 * (half / 4), half / 4, half / 4, 0};
    gguf_set_arr_data(g, key("rope.dimension_sections").c_str(), GGUF_TYPE_INT32, sections, 4);
    gguf_set_val_u32(g, "general.file_type", 1);

    const int64_t e = s.embedding;
    // With customVoice06B, q = 128 * 16 = 2048 and kv = 128 * 8 = 1024.
    const int64_t q = int64_t(s.headSize) * s.heads;
    const int64_t kv = int64_t(s.headSize) * s.kvHeads;
    // token_embd covers every id, text and codec alike, while output.weight covers only the
    // codecRows codec rows.
    std::vector<Tensor> tensors{{"token_embd.weight", {e, vocabularySize}, Init::weight, true},
                                {"output_norm.weight", {e}, Init::norm},
                                // The end of speech scores 0, below the best random
                                // codes: the tests' model speaks to its frame limit.
                                {"output.weight", {e, codecRows}, Init::weight, true, 2150}};
    // Eleven tensors per talker layer.
    for (int il = 0; il < s.talkerLayers; ++il) {
        const std::string b = "blk." + std::to_string(il) + ".";
        tensors.push_back({b + "attn_norm.weight", {e}, Init::norm});
        tensors.push_back({b + "attn_q.weight", {e, q}});
        tensors.push_back({b + "attn_k.weight", {e, kv}});
        tensors.push_back({b + "attn_v.weight", {e, kv}});
        tensors.push_back({b + "attn_output.weight", {q, e}});
        tensors.push_back({b + "attn_q_norm.weight", {s.headSize}, Init::norm});
        tensors.push_back({b + "attn_k_norm.weight", {s.headSize}, Init::norm});
        tensors.push_back({b + "ffn_norm.weight", {e}, Init::norm});
        tensors.push_back({b + "ffn_gate.weight", {e, s.feedForward}});
        tensors.push_back({b + "ffn_up.weight", {e, s.feedForward}});
        tensors.push_back({b + "ffn_down.weight", {s.feedForward, e}});
    }
    // The tensor data is written in the order of this list.
    writeFile(g, tensors, target, seed, s.quantized);
}

void writeProjector(const QString &target, const Qwen3TtsModelWriter::Shape &s, uint32_t seed)
{
    GgufPointer out(gguf_init_empty());
    gguf_context *g = out.get();
    gguf_set_val_str(g, "general.architecture", "clip");
    gguf_set_val_str(g, "general.name", "random-weight qwen3tts projector");
    gguf_set_val_bool(g, "clip.has_gen_audio_encoder", true);
    gguf_set_val_str(g, "clip.gen.audio.projector_type", "qwen3tts_gen");
    gguf_set_val_u32(g, "clip.gen.audio.embedding_length", uint32_t(s.embedding));
    gguf_set_val_u32(g, "clip.gen.audio.feed_forward_length", uint32_t(s.feedForward));
    gguf_set_val_u32(g, "clip.gen.audio.block_count", uint32_t(s.predictorLayers));
    gguf_set_val_u32(g, "clip.gen.audio.attention.head_count", uint32_t(s.heads));
    gguf_set_val_u32(g, "clip.gen.audio.attention.head_count_kv", uint32_t(s.kvHeads));
    // The projection size equals the embedding size.
    gguf_set_val_u32(g, "clip.gen.audio.projection_dim", uint32_t(s.embedding));
    gguf_set_val_f32(g, "clip.gen.audio.attention.layer_norm_epsilon", 1e-6f);

    const int64_t e = s.embedding;
    const int64_t q = int64_t(s.headSize) * s.heads;
    const int64_t kv = int64_t(s.headSize) * s.kvHeads;
    const int64_t ac = s.acousticCodes;
    std::vector<Tensor> tensors;
    // The code predictor.
    for (int il = 0; il < s.predictorLayers; ++il) {
        const std::string b = "a.gen.code.blk." + std::to_string(il) + ".";
        tensors.push_back({b + "ln1.weight", {e}, Init::norm});
        tensors.push_back({b + "attn_q.weight", {e, q}});
        tensors.push_back({b + "attn_k.weight", {e, kv}});
        tensors.push_back({b + "attn_v.weight", {e, kv}});
        tensors.push_back({b + "attn_out.weight", {q, e}});
        tensors.push_back({b + "attn_q_norm.weight", {s.headSize}, Init::norm});
        tensors.push_back({b + "attn_k_norm.weight", {s.headSize}, Init::norm});
        tensors.push_back({b + "ln2.weight", {e}, Init::norm});
        tensors.push_back({b + "ffn_gate.weight", {e, s.feedForward}});
        tensors.push_back({b + "ffn_up.weight", {e, s.feedForward}});
        tensors.push_back({b + "ffn_down.weight", {s.feedForward, e}});
    }
    // The stacked codebooks are three-dimensional, so writeFile never quantizes them.
    tensors.push_back({"a.gen.code.embd.weight", {e, ac, acousticBooks}});
    tensors.push_back({"a.gen.code.head.weight", {e, ac, acousticBooks}});
    tensors.push_back({"a.gen.code.out_embd.weight", {e, semanticCodes}});
    tensors.push_back({"a.gen.code.output_norm.weight", {e}, Init::norm});

    // The codec decoder: codebooks, a transformer of fixed shape, then
    // upsampling convolutions down to one channel of 24 kHz samples.
    const int64_t cb = s.codebookDimension;
    const int64_t c1 = s.decoderChannels;
    tensors.push_back({"a.gen.wav.quant.first.in_proj.weight", {decoderWidth, cb}});
    tensors.push_back({"a.gen.wav.quant.first.out_proj.weight", {cb, decoderWidth}});
    tensors.push_back({"a.gen.wav.quant.first.codebook.weight", {cb, semanticCodes}});
    tensors.push_back({"a.gen.wav.quant.rest.in_proj.weight", {decoderWidth, cb}});
    tensors.push_back({"a.gen.wav.quant.rest.out_proj.weight", {cb, decoderWidth}});
    tensors.push_back({"a.gen.wav.quant.rest.codebook.weight", {cb, ac, acousticBooks}});
    // The three-tap input convolution takes decoderWidth inputs to c1 channels. mismatchedDecoder
    // makes its input size 511, one less than decoderWidth.
    tensors.push_back({"a.gen.wav.pre_conv.weight", {3, decoderWidth - (s.mismatchedDecoder ? 1 : 0), c1}});
    tensors.push_back({"a.gen.wav.pre_conv.bias", {c1}});
    tensors.push_back({"a.gen.wav.tfm.in_proj.weight", {c1, decoderWidth}});
    tensors.push_back({"a.gen.wav.tfm.in_proj.bias", {decoderWidth}});
    tensors.push_back({"a.gen.wav.tfm.out_proj.weight", {decoderWidth, c1}});
    tensors.push_back({"a.gen.wav.tfm.out_proj.bias", {c1}});
    tensors.push_back({"a.gen.wav.tfm.output_norm.weight", {decoderWidth}, Init::norm});
    // Every matrix in the decoder layers is 512 wide, a multiple of 32, so each is Q8_0 when
    // quantized is set and F16 otherwise.
    for (int il = 0; il < decoderLayers; ++il) {
        const std::string b = "a.gen.wav.tfm.blk." + std::to_string(il) + ".";
        for (const char *name : {"attn_q", "attn_k", "attn_v", "attn_out"})
            tensors.push_back({b + name + ".weight", {decoderWidth, decoderWidth}, Init::weight, true});
        tensors.push_back({b + "ln1.weight", {decoderWidth}, Init::norm});
        tensors.push_back({b + "ln2.weight", {decoderWidth}, Init::norm});
        tensors.push_back({b + "ls1.weight", {decoderWidth}, Init::small});
        tensors.push_back({b + "ls2.weight", {decoderWidth}, Init::small});
        tensors.push_back({b + "ffn_gate.weight", {decoderWidth, decoderFeedForward}, Init::weight, true});
        tensors.push_back({b + "ffn_up.weight", {decoderWidth, decoderFeedForward}, Init::weight, true});
        tensors.push_back({b + "ffn_down.weight", {decoderFeedForward, decoderWidth}, Init::weight, true});
    }
    // Two upsampling blocks, each keeping c1 channels.
    for (int il = 0; il < 2; ++il) {
        const std::string b = "a.gen.wav.up.blk." + std::to_string(il) + ".";
        tensors.push_back({b + "conv.weight", {2, c1, c1}});
        tensors.push_back({b + "conv.bias", {c1}});
        tensors.push_back({b + "dwconv.weight", {7, 1, c1}});
        tensors.push_back({b + "dwconv.bias", {c1}});
        tensors.push_back({b + "norm.weight", {c1}, Init::norm});
        tensors.push_back({b + "norm.bias", {c1}, Init::small});
        tensors.push_back({b + "pw1.weight", {c1, 4 * c1}});
        tensors.push_back({b + "pw1.bias", {4 * c1}, Init::small});
        tensors.push_back({b + "pw2.weight", {4 * c1, c1}});
        tensors.push_back({b + "pw2.bias", {c1}, Init::small});
        tensors.push_back({b + "gamma", {c1}, Init::small});
    }
    // 24 kHz from 12 Hz: 2 x 2 above, then 8 x 5 x 4 x 3.
    const int strides[4] = {8, 5, 4, 3};
    int64_t channels = s.vocoderChannels;
    tensors.push_back({"a.gen.wav.dac.entry.weight", {7, c1, channels}});
    tensors.push_back({"a.gen.wav.dac.entry.bias", {channels}});
    for (int il = 0; il < 4; ++il) {
        const std::string b = "a.gen.wav.dac.blk." + std::to_string(il) + ".";
        // The halving stops at 4. From customVoice06B's 1536, the channels go to 768, 384, 192 and
        // 96.
        const int64_t next = std::max<int64_t>(channels / 2, 4);
        tensors.push_back({b + "snake.alpha", {channels}, Init::norm});
        tensors.push_back({b + "snake.beta", {channels}, Init::norm});
        // The kernel is twice the stride: 16, 10, 8 and 6.
        tensors.push_back({b + "conv.weight", {2 * strides[il], next, channels}});
        tensors.push_back({b + "conv.bias", {next}, Init::small});
        for (int ir = 0; ir < 3; ++ir) {
            const std::string r = b + "res." + std::to_string(ir) + ".";
            tensors.push_back({r + "act1.alpha", {next}, Init::norm});
            tensors.push_back({r + "act1.beta", {next}, Init::norm});
            tensors.push_back({r + "conv1.weight", {7, next, next}});
            tensors.push_back({r + "conv1.bias", {next}, Init::small});
            tensors.push_back({r + "act2.alpha", {next}, Init::norm});
            tensors.push_back({r + "act2.beta", {next}, Init::norm});
            tensors.push_back({r + "conv2.weight", {1, next, next}});
            tensors.push_back({r + "conv2.bias", {next}, Init::small});
        }
        channels = next;
    }
    tensors.push_back({"a.gen.wav.dac.post_snake.alpha", {channels}, Init::norm});
    tensors.push_back({"a.gen.wav.dac.post_snake.beta", {channels}, Init::norm});
    // The final convolution narrows to a single output channel.
    tensors.push_back({"a.gen.wav.dac.post_conv.weight", {7, channels, 1}});
    tensors.push_back({"a.gen.wav.dac.post_conv.bias", {1}, Init::small});
    // The projector is seeded with seed + 1, so its seed differs from the talker's.
    writeFile(g, tensors, target, seed + 1, s.quantized);
}

} // namespace

// With these sizes and a 150000-token text vocabulary, the talker's vocabulary has 153077 ids.
// quantized makes every qualifying matrix Q8_0.
Qwen3TtsModelWriter::Shape Qwen3TtsModelWriter::customVoice06B()
{
    Shape shape;
    shape.talkerLayers = 28;
    shape.embedding = 1024;
    shape.feedForward = 3072;
    shape.heads = 16;
    shape.kvHeads = 8;
    shape.headSize = 128;
    shape.predictorLayers = 5;
    shape.acousticCodes = 2048;
    shape.codebookDimension = 256;
    shape.decoderChannels = 1024;
    shape.vocoderChannels = 1536;
    shape.quantized = true;
    shape.vocabulary = 150'000; // about the real text vocabulary's size
    return shape;
}

QStringList Qwen3TtsModelWriter::speakers()
{
    // This order fixes each speaker's codec row in namedCodecRows: aiden at 3000 through vivian at
    // 3008.
    return {QStringLiteral("aiden"),    QStringLiteral("dylan"),    QStringLiteral("eric"),
            QStringLiteral("ono_anna"), QStringLiteral("ryan"),     QStringLiteral("serena"),
            QStringLiteral("sohee"),    QStringLiteral("uncle_fu"), QStringLiteral("vivian")};
}

void Qwen3TtsModelWriter::write(const QString &vocabularyFile, const QString &talkerTarget,
                                const QString &projectorTarget, const Shape &shape, uint32_t seed)
{
    // If the talker throws, the projector is never written; the projector does not read the
    // vocabulary.
    writeTalker(vocabularyFile, talkerTarget, shape, seed);
    writeProjector(projectorTarget, shape, seed);
}
