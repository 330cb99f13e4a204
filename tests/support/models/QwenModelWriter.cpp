/*
 * Writes a qwen35 GGUF from a Shape. It copies the tokenizer keys from the vocabulary file, sets
 * the architecture's hyperparameters, and lets an optional edit change them. It then lists every
 * tensor with its shape and fill kind, and declares them in a data-less ggml context so gguf knows
 * each one's type and size. Finally it hands GgufTensorData::write a callback that fills tensors
 * by index with seeded random values. The callback's index is the position in the tensor list,
 * because tensors are added to gguf in that same order.
 */
#include "models/QwenModelWriter.h"

#include "models/GgufTensorData.h"
#include "models/GgufVocabulary.h"
#include "models/RandomWeights.h"

#include <ggml.h>
#include <gguf.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Init = TensorInit;

// One tensor to write. The shape is innermost first, as ggml counts. A false quantizable keeps the
// tensor F32 whatever the shape says.
struct Tensor {
    std::string name;
    std::vector<int64_t> shape;
    Init init = Init::weight;
    bool quantizable = true;
};

} // namespace

QwenModelWriter::Shape QwenModelWriter::qwen35_4B(int layers)
{
    Shape shape;
    shape.layers = layers;
    shape.fullAttentionInterval = 4;
    shape.embedding = 2560;
    shape.feedForward = 9216;
    shape.heads = 16;
    shape.kvHeads = 4;
    shape.headSize = 256;
    shape.ropeDimensions = 64;
    shape.ropeSections[0] = 11;
    shape.ropeSections[1] = 11;
    shape.ropeSections[2] = 10;
    shape.ropeSections[3] = 0;
    shape.convKernel = 4;
    shape.stateSize = 128;
    shape.keyHeads = 16;
    shape.valueHeads = 32;
    shape.quantized = true;
    return shape;
}

void QwenModelWriter::write(const QString &vocabularyFile, const QString &target, const Shape &s, uint32_t seed,
                            const MetadataEdit &edit)
{
    // The tokenizer as the vocabulary file has it; the model's own keys below.
    const GgufPointer vocabulary = GgufVocabulary::read(vocabularyFile, s.vocabulary);
    // The token count comes from the trimmed vocabulary's own token array, so token_embd has
    // exactly as many rows as the file has tokens.
    const int64_t tokens =
        int64_t(gguf_get_arr_n(vocabulary.get(), gguf_find_key(vocabulary.get(), "tokenizer.ggml.tokens")));
    GgufPointer out(gguf_init_empty());
    gguf_context *g = out.get();
    // The tokenizer keys are copied first. The model's keys below are set after them.
    gguf_set_kv(g, vocabulary.get());

    const auto key = [](const char *name) { return std::string("qwen35.") + name; };
    gguf_set_val_str(g, "general.architecture", "qwen35");
    gguf_set_val_str(g, "general.name", "random-weight qwen35");
    gguf_set_val_u32(g, key("block_count").c_str(), s.layers);
    gguf_set_val_u32(g, key("context_length").c_str(), s.contextLength);
    gguf_set_val_u32(g, key("embedding_length").c_str(), s.embedding);
    gguf_set_val_u32(g, key("feed_forward_length").c_str(), s.feedForward);
    gguf_set_val_u32(g, key("attention.head_count").c_str(), s.heads);
    gguf_set_val_u32(g, key("attention.head_count_kv").c_str(), s.kvHeads);
    gguf_set_val_u32(g, key("attention.key_length").c_str(), s.headSize);
    gguf_set_val_u32(g, key("attention.value_length").c_str(), s.headSize);
    gguf_set_val_f32(g, key("attention.layer_norm_rms_epsilon").c_str(), 1e-6f);
    gguf_set_val_u32(g, key("rope.dimension_count").c_str(), s.ropeDimensions);
    gguf_set_val_f32(g, key("rope.freq_base").c_str(), 10'000'000.0f);
    gguf_set_arr_data(g, key("rope.dimension_sections").c_str(), GGUF_TYPE_INT32, s.ropeSections, 4);
    gguf_set_val_u32(g, key("full_attention_interval").c_str(), s.fullAttentionInterval);
    gguf_set_val_u32(g, key("ssm.conv_kernel").c_str(), s.convKernel);
    gguf_set_val_u32(g, key("ssm.state_size").c_str(), s.stateSize);
    gguf_set_val_u32(g, key("ssm.group_count").c_str(), s.keyHeads);
    gguf_set_val_u32(g, key("ssm.time_step_rank").c_str(), s.valueHeads);
    // The delta-net inner width is stateSize × valueHeads, e.g. 16 × 4 = 64 for tiny() and 128 ×
    // 32 = 4096 for qwen35_4B.
    gguf_set_val_u32(g, key("ssm.inner_size").c_str(), s.stateSize * s.valueHeads);
    gguf_set_val_u32(g, "general.file_type", s.quantized ? 15 : 1);
    // The edit runs after every key is set and before any tensor is declared, so it can make the
    // metadata disagree with the tensors that follow.
    if (edit)
        edit(g);

    const int64_t e = s.embedding;
    const int64_t keyDim = int64_t(s.stateSize) * s.keyHeads;
    const int64_t valueDim = int64_t(s.stateSize) * s.valueHeads;
    // Only token_embd holds vocabulary rows. No separate output matrix is listed.
    std::vector<Tensor> tensors{{"token_embd.weight", {e, tokens}}, {"output_norm.weight", {e}, Init::norm}};
    for (int il = 0; il < s.layers; ++il) {
        const std::string b = "blk." + std::to_string(il) + ".";
        tensors.push_back({b + "attn_norm.weight", {e}, Init::norm});
        tensors.push_back({b + "post_attention_norm.weight", {e}, Init::norm});
        // Every fullAttentionInterval-th layer, counting from one, is full attention. With an
        // interval of 4 that is layers 3, 7, 11 and so on. With tiny()'s interval of 2 and two
        // layers, layer 0 is delta-net and layer 1 is full attention.
        if ((il + 1) % s.fullAttentionInterval == 0) {
            // The query is twice heads × headSize wide (tiny: 128), while attn_output takes back
            // only heads × headSize (64).
            tensors.push_back({b + "attn_q.weight", {e, int64_t(s.headSize) * s.heads * 2}});
            tensors.push_back({b + "attn_k.weight", {e, int64_t(s.headSize) * s.kvHeads}});
            tensors.push_back({b + "attn_v.weight", {e, int64_t(s.headSize) * s.kvHeads}});
            tensors.push_back({b + "attn_output.weight", {int64_t(s.headSize) * s.heads, e}});
            tensors.push_back({b + "attn_q_norm.weight", {s.headSize}, Init::norm});
            tensors.push_back({b + "attn_k_norm.weight", {s.headSize}, Init::norm});
        } else {
            // Query, key and value are packed together: tiny 32·2 + 64 = 128 wide, 4B 2048·2 +
            // 4096 = 8192.
            tensors.push_back({b + "attn_qkv.weight", {e, keyDim * 2 + valueDim}});
            tensors.push_back({b + "attn_gate.weight", {e, valueDim}});
            // The flag matters only when quantized and the row is a multiple of 256. At 4B,
            // ssm_beta and ssm_alpha have rows of 2560 = 10·256 and would otherwise become Q4_K.
            tensors.push_back({b + "ssm_conv1d.weight", {s.convKernel, keyDim * 2 + valueDim}, Init::weight, false});
            tensors.push_back({b + "ssm_dt.bias", {s.valueHeads}, Init::bias});
            tensors.push_back({b + "ssm_a", {s.valueHeads}, Init::negative});
            tensors.push_back({b + "ssm_beta.weight", {e, s.valueHeads}, Init::weight, false});
            tensors.push_back({b + "ssm_alpha.weight", {e, s.valueHeads}, Init::weight, false});
            tensors.push_back({b + "ssm_norm.weight", {s.stateSize}, Init::norm});
            tensors.push_back({b + "ssm_out.weight", {valueDim, e}});
        }
        tensors.push_back({b + "ffn_gate.weight", {e, s.feedForward}});
        tensors.push_back({b + "ffn_up.weight", {e, s.feedForward}});
        tensors.push_back({b + "ffn_down.weight", {s.feedForward, e}});
    }

    // Picks each tensor's type. 1-D and non-quantizable tensors are F32. Unquantized, only
    // token_embd is F16. Quantized, rows not a multiple of the 256-value K-quant block stay F32,
    // so tiny()'s 64-wide rows all stay F32. At 4B, ffn_down's 9216 = 36·256 becomes Q4_K and
    // token_embd becomes Q6_K.
    const auto typeOf = [&](const Tensor &t) {
        if (t.shape.size() < 2 || !t.quantizable)
            return GGML_TYPE_F32;
        if (!s.quantized)
            return t.name == "token_embd.weight" ? GGML_TYPE_F16 : GGML_TYPE_F32;
        if (t.shape[0] % 256 != 0)
            return GGML_TYPE_F32;
        return t.name == "token_embd.weight" ? GGML_TYPE_Q6_K : GGML_TYPE_Q4_K;
    };

    // With no_alloc the context holds descriptors only. It gives gguf the names, types and sizes,
    // and no tensor data.
    GgmlPointer descriptors(ggml_init({ggml_tensor_overhead() * (tensors.size() + 1), nullptr, true}));
    for (const Tensor &t : tensors) {
        // The list holds only 1-D and 2-D shapes.
        ggml_tensor *tensor = t.shape.size() == 1
                                  ? ggml_new_tensor_1d(descriptors.get(), typeOf(t), t.shape[0])
                                  : ggml_new_tensor_2d(descriptors.get(), typeOf(t), t.shape[0], t.shape[1]);
        ggml_set_name(tensor, t.name.c_str());
        gguf_add_tensor(g, tensor);
    }

    // One generator serves every tensor, so each tensor's values depend on those drawn before it.
    // The same seed and order give the same file.
    RandomWeights random(seed);
    GgufTensorData::write(g, target, [&](int64_t index, std::vector<float> &values) {
        const Tensor &t = tensors[size_t(index)];
        const int64_t rowLength = t.shape[0];
        // A 1-D tensor counts as one row of its full length, so its weight scale is
        // 1/sqrt(length).
        const int64_t rows = t.shape.size() > 1 ? t.shape[1] : 1;
        values.resize(size_t(rowLength * rows));
        random.fill(values, t.init, rowLength);
        // The row length is returned along with the values.
        return rowLength;
    });
}
