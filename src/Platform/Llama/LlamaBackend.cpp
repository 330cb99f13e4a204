/*
 * Initialises llama.cpp once per process, routing its error and warning log lines to the
 * language-model log category and dropping its other levels.
 */
#include "Platform/Llama/LlamaBackend.h"

#include "Core/Log.h"

#include <llama.h>

#include <mutex>

namespace LlamaBackend {

void ensureInitialized()
{
    static std::once_flag once;
    // call_once makes concurrent first callers wait until set-up ends; later calls return at once.
    std::call_once(once, [] {
        llama_log_set(
            [](ggml_log_level level, const char *text, void *) {
                // Text is trimmed because each log macro ends its own line.
                if (level == GGML_LOG_LEVEL_ERROR)
                    qCCritical(lcLanguageModel, "%s", QByteArray(text).trimmed().constData());
                else if (level == GGML_LOG_LEVEL_WARN)
                    qCWarning(lcLanguageModel, "%s", QByteArray(text).trimmed().constData());
            },
            nullptr);
        // The log hook is set first, so lines logged during initialisation are routed too.
        llama_backend_init();
    });
}

} // namespace LlamaBackend
