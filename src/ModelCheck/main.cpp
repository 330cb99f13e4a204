// ponderly-model-check [--vocabulary] <file.gguf>
// Exits 0 when llama.cpp reads the file's vocabulary and tensor layout (with
// --vocabulary: its vocabulary alone), 1 when it refuses the file, 2 on wrong
// use; a file that trips one of the engine's assertions ends this process by
// a signal instead.
#include <llama.h>

#include <cstdio>
#include <cstring>

namespace {

// Reads what the application's loads read before the weights: the
// hyperparameters, the vocabulary (all a tokenizer's load reads) and the
// tensors' layout, checked against the architecture.
bool loads(const char *path, bool vocabularyOnly)
{
    llama_model_params params = llama_model_default_params();
    params.n_gpu_layers = 0;
    params.vocab_only = vocabularyOnly;
    params.no_alloc = !vocabularyOnly;
    // A mapped file cannot be used without allocating.
    params.load_mode = LLAMA_LOAD_MODE_NONE;
    llama_model *model = llama_model_load_from_file(path, params);
    if (!model)
        return false;
    llama_model_free(model);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const bool vocabularyOnly = argc == 3 && std::strcmp(argv[1], "--vocabulary") == 0;
    if (argc != 2 && !vocabularyOnly) {
        std::fprintf(stderr, "usage: ponderly-model-check [--vocabulary] <file.gguf>\n");
        return 2;
    }
    // Only the reason for a refusal is of use to the caller.
    llama_log_set(
        [](ggml_log_level level, const char *text, void *) {
            if (level == GGML_LOG_LEVEL_ERROR)
                std::fputs(text, stderr);
        },
        nullptr);
    llama_backend_init();
    const bool ok = loads(argv[argc - 1], vocabularyOnly);
    llama_backend_free();
    return ok ? 0 : 1;
}
