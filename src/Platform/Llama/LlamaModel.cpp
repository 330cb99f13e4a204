#include "Platform/Llama/LlamaModel.h"

#include "Platform/EngineError.h"
#include "Platform/Llama/LlamaBackend.h"
#include "Platform/Llama/LlamaChatSession.h"
#include "Platform/Llama/LlamaModelCheck.h"

#include <llama.h>

LlamaModel::LlamaModel(const QString &file, std::shared_ptr<LanguageModelTokenizer> tokenizer)
    : m_tokenizer(std::move(tokenizer))
{
    LlamaModelCheck::confirm(file, LlamaModelCheck::Part::model);
    LlamaBackend::ensureInitialized();
    llama_model_params params = llama_model_default_params();
    params.n_gpu_layers = 0;
    // The CPU backend repacks most weights into buffers of its own layout; a
    // mapping of the file would stay resident beside them and hold the
    // weights twice. Read into the buffers instead, so they are held once.
    params.load_mode = LLAMA_LOAD_MODE_NONE;
    m_model = llama_model_load_from_file(file.toLocal8Bit().constData(), params);
    if (!m_model)
        throw EngineError(QStringLiteral("The language model in %1 could not be loaded.").arg(file));
}

LlamaModel::~LlamaModel()
{
    if (m_model)
        llama_model_free(m_model);
}

std::unique_ptr<LanguageModelRuntime::ChatSession>
LlamaModel::openSession(const std::optional<QString> &instructions, const GenerationSettings &settings,
                        const std::optional<QList<ToolSpecification>> &tools)
{
    return std::make_unique<LlamaChatSession>(shared_from_this(), instructions, settings, tools);
}

std::optional<LlamaModel::PromptState> LlamaModel::promptState(const std::vector<int> &prompt) const
{
    QMutexLocker locker(&m_promptStateLock);
    if (!m_promptState || m_promptState->tokens.size() > prompt.size()
        || !std::equal(m_promptState->tokens.begin(), m_promptState->tokens.end(), prompt.begin()))
        return std::nullopt;
    return m_promptState;
}

void LlamaModel::keepPromptState(PromptState state)
{
    QMutexLocker locker(&m_promptStateLock);
    m_promptState = std::move(state);
}
