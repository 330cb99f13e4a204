#pragma once

#include <QString>

#include <cstdint>
#include <functional>

struct gguf_context;

// Writes a random-weight model of the qwen35 architecture (gated delta-net
// layers with a full-attention layer every few, tied embeddings) as GGUF,
// with the vocabulary of a llama.cpp vocabulary file. Weights do not change
// the speed of a model, so the benchmarks use the real model's shapes; the
// tests use tiny ones. Tensors are generated and written one at a time, so
// a large model never sits in memory whole.
class QwenModelWriter {
public:
    struct Shape {
        int layers = 2;
        int fullAttentionInterval = 2;
        int embedding = 64;
        int feedForward = 128;
        int heads = 4;
        int kvHeads = 2;
        int headSize = 16;
        int ropeDimensions = 8;
        int ropeSections[4] = {2, 1, 1, 0};
        int convKernel = 4;
        int stateSize = 16; // key and value head size of the delta-net layers
        int keyHeads = 2; // delta-net key heads (groups)
        int valueHeads = 4; // delta-net value heads
        int contextLength = 32768;
        bool quantized = false; // Q4_K_M-like types for the large matrices, else F16/F32
        int vocabulary = 0; // the first tokens of the vocabulary file (with its merges); 0: all of them
    };
    // Changes the metadata once the shape's keys are set, before anything
    // is written: a file whose keys tell of other sizes than its tensors,
    // or of values no sound model has.
    using MetadataEdit = std::function<void(gguf_context *)>;

    // A model small enough for a test to write in well under a second.
    static Shape tiny() { return {}; }
    // The shapes of Qwen3.5-4B, with `layers` of its 32 layers.
    static Shape qwen35_4B(int layers = 32);

    // Throws std::runtime_error when the vocabulary cannot be read or the
    // file cannot be written.
    static void write(const QString &vocabularyFile, const QString &target, const Shape &shape, uint32_t seed,
                      const MetadataEdit &edit = {});
};
