// ponderly-model-check <file.gguf>
// Exits 0 when llama.cpp reads the file's vocabulary and tensor layout, 1
// when it refuses the file, 2 on wrong use; a file that trips one of the
// engine's assertions ends this process by a signal instead.
#include <llama.h>

#include <cstdio>

namespace {

bool loads(const char *path, bool vocabularyOnly)
{
    llama_model_params params = llama_model_default_params();
    params.n_gpu_layers = 0;
    params.vocab_only = vocabularyOnly;
    // Tensors are created and checked against the architecture, no weight is
    // read (a mapped file cannot be used without allocating).
    params.no_alloc = !vocabularyOnly;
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
    if (argc != 2) {
        std::fprintf(stderr, "usage: ponderly-model-check <file.gguf>\n");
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
    // The same two loads the application makes: the tokenizer's, then the model's.
    const bool ok = loads(argv[1], true) && loads(argv[1], false);
    llama_backend_free();
    return ok ? 0 : 1;
}
