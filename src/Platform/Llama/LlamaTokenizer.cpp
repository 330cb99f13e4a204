/*
 * Reads only the vocabulary of a GGUF file through llama.cpp and serves it as a tokenizer.
 * fromFile() has the file confirmed before llama.cpp reads it, loads it without weights, and hands
 * the model handle to the object, which frees it on destruction. encode() and decode() size their
 * buffer by a guess and call llama.cpp a second time with the size it reports when the guess was
 * short. applyChatTemplate() renders messages in the Qwen format and encodes each piece.
 */
#include "Platform/Llama/LlamaTokenizer.h"

#include "Platform/EngineError.h"
#include "Platform/Llama/LlamaBackend.h"
#include "Platform/Llama/QwenChatFormat.h"
#include "Platform/ModelFileCheck.h"

#include <llama.h>

#include <vector>

std::shared_ptr<LlamaTokenizer> LlamaTokenizer::fromFile(const QString &ggufFile)
{
    // The confirmation comes before llama_model_load_from_file, so a file refused there is never
    // opened by the engine in this process.
    ModelFileCheck::confirm(ggufFile, ModelFileCheck::Part::vocabulary);
    LlamaBackend::ensureInitialized();
    llama_model_params params = llama_model_default_params();
    // Only the vocabulary is read, not the weights.
    params.vocab_only = true;
    llama_model *model = llama_model_load_from_file(ggufFile.toLocal8Bit().constData(), params);
    if (!model)
        throw EngineError(QStringLiteral("The tokenizer of %1 could not be read.").arg(ggufFile));
    // The constructor is private, so std::make_shared cannot reach it; the object is built with
    // new and handed to the shared_ptr.
    return std::shared_ptr<LlamaTokenizer>(new LlamaTokenizer(model));
}

LlamaTokenizer::LlamaTokenizer(llama_model *model)
    : m_model(model)
    , m_vocab(llama_model_get_vocab(model))
{
}

LlamaTokenizer::~LlamaTokenizer()
{
    llama_model_free(m_model);
}

int LlamaTokenizer::vocabularySize() const
{
    return llama_vocab_n_tokens(m_vocab);
}

QList<int> LlamaTokenizer::encode(const QString &text, bool specialTokens) const
{
    const QByteArray utf8 = text.toUtf8();
    // First guess of one token per byte plus 8, e.g. 13 slots for a 5-byte text. A negative result
    // is the count actually needed, and the second call uses exactly that. The false asks for no
    // BOS or EOS to be added; specialTokens lets the text of special tokens become those tokens.
    std::vector<llama_token> tokens(size_t(utf8.size()) + 8);
    int n = llama_tokenize(m_vocab, utf8.constData(), int(utf8.size()), tokens.data(), int(tokens.size()), false,
                           specialTokens);
    if (n < 0) {
        tokens.resize(size_t(-n));
        n = llama_tokenize(m_vocab, utf8.constData(), int(utf8.size()), tokens.data(), int(tokens.size()), false,
                           specialTokens);
    }
    if (n < 0)
        throw EngineError(QStringLiteral("The text could not be tokenized."));
    return QList<int>(tokens.begin(), tokens.begin() + n);
}

QString LlamaTokenizer::decode(const QList<int> &tokens, bool skipSpecialTokens) const
{
    std::vector<llama_token> ids(tokens.begin(), tokens.end());
    // Guess of 8 bytes per token plus 16; as in encode(), a negative result is the byte count
    // needed. With skipSpecialTokens, special tokens are written as nothing.
    QByteArray text(qsizetype(ids.size()) * 8 + 16, Qt::Uninitialized);
    int n = llama_detokenize(m_vocab, ids.data(), int(ids.size()), text.data(), int(text.size()), false,
                             !skipSpecialTokens);
    if (n < 0) {
        text.resize(-n);
        n = llama_detokenize(m_vocab, ids.data(), int(ids.size()), text.data(), int(text.size()), false,
                             !skipSpecialTokens);
    }
    // A failure after the retry gives an empty string, where encode() throws.
    return n < 0 ? QString() : QString::fromUtf8(text.constData(), n);
}

std::optional<int> LlamaTokenizer::tokenToId(const QString &token) const
{
    // Encoded with special tokens parsed, so a special token's text maps to its id; taken only
    // when it is a single id whose stored text is exactly the token.
    const QList<int> ids = encode(token, true);
    if (ids.size() == 1 && idToToken(ids.first()) == token)
        return ids.first();
    // Byte-level vocabularies store pieces in their own alphabet ("Ġ" for a
    // space): look the stored text up as well.
    const QByteArray wanted = token.toUtf8();
    // A linear scan over every id; the first id whose stored text matches wins.
    for (int id = 0; id < vocabularySize(); ++id) {
        if (wanted == llama_vocab_get_text(m_vocab, id))
            return id;
    }
    return std::nullopt;
}

std::optional<QString> LlamaTokenizer::idToToken(int id) const
{
    // Ids outside the vocabulary, a negative one included, give no token, so bosToken() and
    // eosToken() give none for a vocabulary without them.
    if (id < 0 || id >= vocabularySize())
        return std::nullopt;
    return QString::fromUtf8(llama_vocab_get_text(m_vocab, id));
}

std::optional<QString> LlamaTokenizer::bosToken() const
{
    return idToToken(llama_vocab_bos(m_vocab));
}

std::optional<QString> LlamaTokenizer::eosToken() const
{
    return idToToken(llama_vocab_eos(m_vocab));
}

std::optional<QString> LlamaTokenizer::unknownToken() const
{
    return std::nullopt; // byte-level vocabularies have no unknown token
}

QList<int> LlamaTokenizer::applyChatTemplate(const QList<Message> &messages) const
{
    QList<int> tokens;
    // Each piece is encoded by itself with its own flag, so marker pieces become special tokens
    // while message text that happens to spell a marker stays ordinary text.
    for (const QwenChatFormat::Piece &piece : QwenChatFormat::render(messages, std::nullopt))
        tokens += encode(piece.text, piece.special);
    return tokens;
}
