#include "Platform/Llama/LlamaModel.h"

#include "Platform/EngineError.h"
#include "Platform/Llama/LlamaBackend.h"
#include "Platform/Llama/LlamaChatSession.h"
#include "Platform/ModelFileCheck.h"

#include <llama.h>

LlamaModel::LlamaModel(const QString &file, std::shared_ptr<LanguageModelTokenizer> tokenizer)
    : m_tokenizer(std::move(tokenizer))
{
    ModelFileCheck::confirm(file, ModelFileCheck::Part::model);
    LlamaBackend::ensureInitialized();
    llama_model_params params = llama_model_default_params();
    params.n_gpu_layers = 0;
    // The CPU backend repacks most weights into buffers of its own layout; a
    // mapping of the file would stay resident beside them and hold the
    // weights twice. Read into the buffers instead, so they are held once.
    params.load_mode = LLAMA_LOAD_MODE_NONE;
    m_model = llama_model_load_from_file(file.toLocal8Bit().constData(), params);
    if (!m_model)
        throw EngineError(QStringLiteral("The engine could not load the file %1.").arg(file));
}

LlamaModel::~LlamaModel()
{
    // The live context goes before the weights it computes with.
    m_live.reset();
    if (m_model)
        llama_model_free(m_model);
}

std::unique_ptr<LanguageModelRuntime::ChatSession> LlamaModel::openSession(
    const std::optional<QString> &instructions, const GenerationSettings &settings,
    const std::optional<QList<ToolSpecification>> &tools)
{
    return std::make_unique<LlamaChatSession>(shared_from_this(), instructions, settings, tools);
}

LlamaModel::LiveContext::~LiveContext()
{
    llama_free(context);
}

std::unique_ptr<LlamaModel::LiveContext> LlamaModel::takeLiveContext()
{
    QMutexLocker locker(&m_liveLock);
    return std::move(m_live);
}

void LlamaModel::keepLiveContext(std::unique_ptr<LiveContext> live)
{
    std::unique_ptr<LiveContext> older;
    QMutexLocker locker(&m_liveLock);
    older = std::exchange(m_live, std::move(live));
    locker.unlock();
    // `older` is freed here, outside the lock.
}

LlamaModel::Computed LlamaModel::computedAhead(const std::vector<int> &prompt) const
{
    QMutexLocker locker(&m_liveLock);
    Computed computed;
    if (!m_live)
        return computed;
    const auto begins = [&](const std::vector<int> &start) {
        return start.size() <= prompt.size() && std::equal(start.begin(), start.end(), prompt.begin());
    };
    if (begins(m_live->kept))
        computed.kept = int(m_live->kept.size());
    computed.whole = !m_live->whole.empty() && m_live->whole == prompt;
    computed.length = m_live->length;
    return computed;
}
