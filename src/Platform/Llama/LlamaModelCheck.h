#pragma once

#include <QString>

// llama.cpp ends the process on some malformed files (an assertion, a
// division by zero) where it refuses others. Before a file is loaded here,
// ponderly-model-check loads its vocabulary and tensor layout in a process of
// its own; a file that ends, hangs or is refused there is refused here. A file
// passes once per identity for the life of the process.
namespace LlamaModelCheck {

// Throws EngineError ("The language model in … could not be read.") when the
// file does not pass.
void confirm(const QString &file);

} // namespace LlamaModelCheck
