/*
 * Lets std::unique_ptr own gguf and ggml contexts, releasing them with gguf_free and ggml_free.
 */
#pragma once

#include <ggml.h>
#include <gguf.h>

#include <memory>

// Owning pointers to ggml's and GGUF's contexts.
struct GgufDeleter {
    void operator()(gguf_context *context) const { gguf_free(context); }
};
struct GgmlDeleter {
    void operator()(ggml_context *context) const { ggml_free(context); }
};
using GgufPointer = std::unique_ptr<gguf_context, GgufDeleter>;
using GgmlPointer = std::unique_ptr<ggml_context, GgmlDeleter>;
