#include "Backends/ChatBackend.h"

#include "Core/Text.h"

QCoro::Task<std::variant<QString, ChatBackendError>> ChatBackend::complete(QList<ChatMessage> messages,
                                                                           QList<MCPToolDefinition> tools,
                                                                           std::optional<int> maxNewTokens)
{
    QString collected;
    auto stream = maxNewTokens ? streamLimited(std::move(messages), std::move(tools), *maxNewTokens)
                               : streamResponse(std::move(messages), std::move(tools));
    for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
        const ChatStreamItem &item = *it;
        if (const auto *error = std::get_if<ChatBackendError>(&item))
            co_return *error;
        const auto &chunk = std::get<ChatResponseChunk>(item);
        if (chunk.textDelta)
            collected += *chunk.textDelta;
    }
    co_return Text::trimmed(collected);
}
