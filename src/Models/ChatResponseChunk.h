#pragma once

#include "Models/ToolCall.h"

#include <QString>

#include <optional>

// One streamed piece of a model answer: a piece of text, one tool call, or
// the final chunk of the turn (which carries neither).
struct ChatResponseChunk {
    // To be appended to the text that came before.
    std::optional<QString> textDelta;
    std::optional<ToolCall> toolCall;
    bool isFinal = false;

    static ChatResponseChunk text(const QString &delta) { return {delta, std::nullopt, false}; }
    static ChatResponseChunk call(const ToolCall &toolCall) { return {std::nullopt, toolCall, false}; }
    static ChatResponseChunk final() { return {std::nullopt, std::nullopt, true}; }
};
