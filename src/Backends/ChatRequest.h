#pragma once

#include "Models/ChatMessage.h"
#include "Models/MCPToolDefinition.h"

#include <QList>

#include <functional>
#include <optional>

// One request to a backend: the whole conversation (system messages
// included), the tools on offer and how the answer is to be streamed.
struct ChatRequest {
    // Told the share (0 to 1) of the prompt computed so far, on the main
    // thread, while a stream has not yielded its first chunk.
    using PromptProgressHandler = std::function<void(double share)>;

    QList<ChatMessage> messages;
    QList<MCPToolDefinition> tools;
    // Reports how far the prompt has been read; a backend that cannot tell
    // reports nothing.
    PromptProgressHandler onPromptRead;
    // Cuts the reply after this many tokens, for a request that needs only a
    // word; a backend that cannot cut its replies streams them whole.
    std::optional<int> maxNewTokens;
};
