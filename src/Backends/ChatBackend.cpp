/*
 * Joins a backend's streamed answer into one string for callers that need no chunks.
 */
#include "Backends/ChatBackend.h"

#include "Core/Text.h"

QCoro::Task<std::variant<QString, ChatBackendError>> ChatBackend::complete(QList<ChatMessage> messages,
                                                                           QList<MCPToolDefinition> tools,
                                                                           std::optional<int> maxNewTokens)
{
    QString collected;
    auto answer = stream({std::move(messages), std::move(tools), {}, maxNewTokens});
    for (auto it = co_await answer.begin(); it != answer.end(); co_await ++it) {
        const ChatStreamItem &item = *it;
        // An error item returns at once and drops any text already collected.
        if (const auto *error = std::get_if<ChatBackendError>(&item))
            co_return *error;
        const auto &chunk = std::get<ChatResponseChunk>(item);
        if (chunk.textDelta)
            collected += *chunk.textDelta;
    }
    // Trimmed only once at the end, so whitespace between deltas is kept.
    co_return Text::trimmed(collected);
}
