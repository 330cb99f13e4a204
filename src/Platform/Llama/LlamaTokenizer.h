#pragma once

#include "Platform/LanguageModelTokenizer.h"

#include <memory>

struct llama_model;
struct llama_vocab;

// The tokenizer stored in a GGUF model file, read with llama.cpp (the
// vocabulary only, not the weights).
class LlamaTokenizer final : public LanguageModelTokenizer {
public:
    // Throws EngineError when the file has no readable vocabulary.
    static std::shared_ptr<LlamaTokenizer> fromFile(const QString &ggufFile);
    ~LlamaTokenizer() override;

    QList<int> encode(const QString &text, bool specialTokens) const override;
    QString decode(const QList<int> &tokens, bool skipSpecialTokens) const override;
    std::optional<int> tokenToId(const QString &token) const override;
    std::optional<QString> idToToken(int id) const override;
    std::optional<QString> bosToken() const override;
    std::optional<QString> eosToken() const override;
    std::optional<QString> unknownToken() const override;
    QList<int> applyChatTemplate(const QList<Message> &messages) const override;

    int vocabularySize() const;

private:
    explicit LlamaTokenizer(llama_model *model);
    llama_model *m_model;
    const llama_vocab *m_vocab;
};
