#pragma once

#include "models/GgufPointers.h"

#include <QString>

#include <cstdint>

// The tokenizer keys of a llama.cpp vocabulary file, edited for the models
// the tests write.
class GgufVocabulary {
public:
    // The tokenizer keys of the vocabulary file alone, with its first
    // `tokens` tokens (0: all of them). Throws std::runtime_error when the
    // file cannot be read.
    static GgufPointer read(const QString &file, int64_t tokens);
    // Keeps the first `tokens` tokens and the merges that make only those.
    static void truncate(gguf_context *vocabulary, int64_t tokens);
};
