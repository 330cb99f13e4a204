#pragma once

#include <cstdint>

struct gguf_context;

// The tokenizer keys of a llama.cpp vocabulary file, edited for the models
// the tests write.
class GgufVocabulary {
public:
    // Keeps the first `tokens` tokens and the merges that make only those.
    static void truncate(gguf_context *vocabulary, int64_t tokens);
};
