#pragma once

#include <QList>
#include <QString>

#include <optional>

// A model's tokenizer. Callable from any thread.
class LanguageModelTokenizer {
public:
    struct Message {
        QString role;
        QString content;
    };

    virtual ~LanguageModelTokenizer() = default;

    // `specialTokens`: marks such as "<|im_end|>" in `text` become their
    // control tokens; otherwise they are ordinary text.
    virtual QList<int> encode(const QString &text, bool specialTokens) const = 0;
    virtual QString decode(const QList<int> &tokens, bool skipSpecialTokens) const = 0;
    virtual std::optional<int> tokenToId(const QString &token) const = 0;
    virtual std::optional<QString> idToToken(int id) const = 0;
    virtual std::optional<QString> bosToken() const = 0;
    virtual std::optional<QString> eosToken() const = 0;
    virtual std::optional<QString> unknownToken() const = 0;
    // The model's chat format applied to `messages` (ending with the opener
    // of the assistant's turn). Throws EngineError for a conversation the
    // format cannot express.
    virtual QList<int> applyChatTemplate(const QList<Message> &messages) const = 0;
};
