/*
 * Gives a downloaded folder's tokenizer from the same GGUF file LlamaRuntime::modelFile() picks
 * for the model.
 */
#include "Platform/Llama/LlamaTokenizerLoader.h"

#include "Platform/Llama/LlamaRuntime.h"
#include "Platform/Llama/LlamaTokenizer.h"

std::shared_ptr<LanguageModelTokenizer> LlamaTokenizerLoader::loadTokenizer(const QString &modelFolder)
{
    return LlamaTokenizer::fromFile(LlamaRuntime::modelFile(modelFolder));
}
