/*
 * Loads only the tokenizer part of a GGUF vocabulary file. read opens it without tensor data, may
 * cut it to its first tokens through truncate, and then drops every key outside the tokenizer
 * prefix. truncate shortens the token list and the per-token arrays together. It also drops the
 * merges and special-token ids that point past the new end.
 */
#include "models/GgufVocabulary.h"

#include <gguf.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

void GgufVocabulary::truncate(gguf_context *vocabulary, int64_t tokens)
{
    // A missing key reads as an empty list.
    const auto strings = [&](const char *key) {
        std::vector<std::string> values;
        const int64_t id = gguf_find_key(vocabulary, key);
        if (id < 0)
            return values;
        for (size_t i = 0; i < gguf_get_arr_n(vocabulary, id); ++i)
            values.emplace_back(gguf_get_arr_str(vocabulary, id, i));
        return values;
    };
    const auto setStrings = [&](const char *key, const std::vector<std::string> &values) {
        // The pointers borrow from values, which stays alive for the whole gguf_set_arr_str call.
        std::vector<const char *> pointers;
        for (const std::string &value : values)
            pointers.push_back(value.c_str());
        gguf_set_arr_str(vocabulary, key, pointers.data(), pointers.size());
    };
    std::vector<std::string> texts = strings("tokenizer.ggml.tokens");
    texts.resize(size_t(tokens));
    setStrings("tokenizer.ggml.tokens", texts);
    const std::set<std::string> kept(texts.begin(), texts.end());
    std::vector<std::string> merges;
    for (const std::string &merge : strings("tokenizer.ggml.merges")) {
        // The search starts at index 1, so a left part that begins with a space is not split
        // there. For example, "a b" is kept only when "a", "b" and "ab" are all among the kept
        // tokens.
        const size_t space = merge.find(' ', 1);
        if (space != std::string::npos && kept.count(merge.substr(0, space)) && kept.count(merge.substr(space + 1))
            && kept.count(merge.substr(0, space) + merge.substr(space + 1)))
            merges.push_back(merge);
    }
    // A vocabulary that had no merges is not given an empty merges array.
    if (gguf_find_key(vocabulary, "tokenizer.ggml.merges") >= 0)
        setStrings("tokenizer.ggml.merges", merges);
    for (const char *key : {"tokenizer.ggml.token_type", "tokenizer.ggml.scores"}) {
        const int64_t id = gguf_find_key(vocabulary, key);
        if (id < 0)
            continue;
        const gguf_type type = gguf_get_arr_type(vocabulary, id);
        if (type != GGUF_TYPE_INT32 && type != GGUF_TYPE_FLOAT32)
            throw std::runtime_error(std::string("unexpected type of ") + key);
        // Both accepted types have 4-byte elements, so the first tokens entries span tokens * 4
        // bytes. They are copied out first because the array is then replaced from that copy.
        const auto *first = static_cast<const char *>(gguf_get_arr_data(vocabulary, id));
        const std::vector<char> data(first, first + tokens * 4);
        gguf_set_arr_data(vocabulary, key, type, data.data(), size_t(tokens));
    }
    // Special tokens past the end are no longer there.
    for (int64_t i = 0; i < gguf_get_n_kv(vocabulary); ++i) {
        const std::string key = gguf_get_key(vocabulary, i);
        if (key.size() > 9 && key.compare(key.size() - 9, 9, "_token_id") == 0
            && gguf_get_kv_type(vocabulary, i) == GGUF_TYPE_UINT32
            && gguf_get_val_u32(vocabulary, i) >= uint32_t(tokens)) {
            gguf_remove_key(vocabulary, key.c_str());
            // Removing a key moves the next one down to index i, and the decrement keeps it from
            // being skipped.
            --i;
        }
    }
}

GgufPointer GgufVocabulary::read(const QString &file, int64_t tokens)
{
    ggml_context *tensors = nullptr;
    // With no_alloc set, the tensors are only described in a ggml context and their data is not
    // read; the holder frees that context whether or not the file loaded.
    GgufPointer vocabulary(gguf_init_from_file(file.toLocal8Bit().constData(), {true, &tensors}));
    const GgmlPointer tensorsHolder(tensors);
    if (!vocabulary)
        throw std::runtime_error("cannot read the vocabulary " + file.toStdString());
    const int64_t all =
        int64_t(gguf_get_arr_n(vocabulary.get(), gguf_find_key(vocabulary.get(), "tokenizer.ggml.tokens")));
    // 0, a negative count, or a count at least as large as the vocabulary keeps every token.
    if (tokens > 0 && tokens < all)
        truncate(vocabulary.get(), tokens);
    for (int64_t i = 0; i < gguf_get_n_kv(vocabulary.get()); ++i) {
        const std::string key = gguf_get_key(vocabulary.get(), i);
        // rfind from position 0 tests only the prefix, so keys starting with "tokenizer." are
        // kept.
        if (key.rfind("tokenizer.", 0) == 0)
            continue;
        gguf_remove_key(vocabulary.get(), key.c_str());
        --i;
    }
    return vocabulary;
}
