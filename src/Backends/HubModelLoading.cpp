/*
 * Supplies the runtime's download and tokenizer hooks. Downloads go through a network hub client
 * rooted at the models folder. The tokenizer read from the folder's model file is wrapped so the
 * runtime receives it as its own tokenizer type.
 */
#include "Backends/HubModelLoading.h"

#include "Platform/Llama/LlamaRuntime.h"
#include "Platform/Llama/LlamaTokenizer.h"
#include "Platform/ModelHub/NetworkModelHubClient.h"

namespace {

// The runtime's tokenizer made of the library's: every operation handed on unchanged.
class HubTokenizer final : public LanguageModelTokenizer {
public:
    // The wrapper owns a share of the library tokenizer, kept in a const member for the wrapper's
    // whole life.
    explicit HubTokenizer(std::shared_ptr<LanguageModelTokenizer> upstream) : upstream(std::move(upstream)) {}

    QList<int> encode(const QString &text, bool specialTokens) const override
    {
        return upstream->encode(text, specialTokens);
    }
    QString decode(const QList<int> &tokens, bool skipSpecialTokens) const override
    {
        return upstream->decode(tokens, skipSpecialTokens);
    }
    std::optional<int> tokenToId(const QString &token) const override { return upstream->tokenToId(token); }
    std::optional<QString> idToToken(int id) const override { return upstream->idToToken(id); }
    std::optional<QString> bosToken() const override { return upstream->bosToken(); }
    std::optional<QString> eosToken() const override { return upstream->eosToken(); }
    std::optional<QString> unknownToken() const override { return upstream->unknownToken(); }
    QList<int> applyChatTemplate(const QList<Message> &messages) const override
    {
        return upstream->applyChatTemplate(messages);
    }

    const std::shared_ptr<LanguageModelTokenizer> upstream;
};

} // namespace

QString PonderlyHubDownloader::download(const QString &repository, const std::optional<QString> &,
                                        const QStringList &patterns, bool,
                                        const LanguageModelRuntime::ProgressHandler &progress)
{
    // A fresh client is built on each call from the stored folder and endpoint. The revision and
    // latest flag passed in go unused, and "main" is always requested.
    NetworkModelHubClient client(downloadBase, m_endpoint);
    return client.snapshot(repository, QStringLiteral("main"), patterns, progress);
}

std::shared_ptr<LanguageModelTokenizer> PonderlyTokenizerLoader::loadTokenizer(const QString &modelFolder)
{
    // LlamaRuntime::modelFile locates the model file in the folder, and its tokenizer is read and
    // shared by the wrapper.
    return std::make_shared<HubTokenizer>(LlamaTokenizer::fromFile(LlamaRuntime::modelFile(modelFolder)));
}
