#pragma once

#include <QString>

// llama.cpp ends the process on some malformed files (an assertion, a
// division by zero) where it refuses others. Before a file is loaded here,
// ponderly-model-check reads it as the load would, short of the weights, in a
// process of its own; a file that ends, hangs or is refused there is refused
// here. What a file passed is kept per identity for the life of the process.
namespace LlamaModelCheck {

enum class Part {
    vocabulary, // a tokenizer's load
    model,      // the whole model's
};

// Throws EngineError ("The language model in … could not be read.") when the
// file does not pass.
void confirm(const QString &file, Part part);

} // namespace LlamaModelCheck
